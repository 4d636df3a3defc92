// tarvelle-cli paths, saves, and the editor's own backup folder, on a fake home: Steam roots (one
// a link), libraries in both libraryfolders.vdf forms, Proton prefixes, save folders with saves of
// both families and junk.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/fake_home.hpp"
#include "tests/support/process.hpp"
#include "tests/support/s2_save_builder.hpp"
#include "tests/support/xray_save_builder.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Checks what tarvelle-cli finds on a machine by building one under a fake home: two Steam roots,
// a shared library, three installed games and folders with saves. The fixture's constructor lays
// out Steam and the games; put_saves adds the saves and the junk for the tests that need them.
// Commands go through run, or through run_json when success and a silent stderr are expected.
// Paths are compared as text, so it matters whether one is spelled through the ~/.steam/steam link
// or through the real folder.
void write_bytes(const fs::path& path, const Bytes& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Keeps the array's order, so ElementsAre on the result checks the order as well as the content.
// An entry that is not a string throws and fails the test.
std::vector<std::string> strings(const json& array) {
    std::vector<std::string> out;
    for (const auto& value : array) {
        out.push_back(value.get<std::string>());
    }
    return out;
}

class CliPlatformTest : public ::testing::Test {
  protected:
    CliPlatformTest() {
        fake_.make_dir(steam_);
        // The link below needs its parent folder to exist first.
        fs::create_directories(home_ / ".steam");
        // From here on the same root has two spellings, and the program meets both: the link in
        // the home folder and the real path in the root's own library file.
        fs::create_directory_symlink(steam_, home_ / ".steam/steam");
        fake_.library_folders(steam_, {steam_, library_});
        fake_.make_dir(library_);
        fake_.make_dir(flatpak_);
        // The second root names the same library_, so that library is reachable from two roots and
        // still has to be reported once.
        fake_.library_folders(flatpak_, {library_}, /*flat=*/true);
        // Stalker 2 lives in the root with two spellings, the other two games in the shared
        // library. The counts in the tests below follow from this split.
        s2_dir_ = fake_.install(steam_, 1643320, "S.T.A.L.K.E.R. 2 Heart of Chornobyl");
        cop_dir_ = fake_.install(library_, 41700, "Stalker Call of Pripyat");
        fake_.install(library_, 2427420, "STALKER Clear Sky - Enhanced Edition");
    }

    // Takes the environment by value because the defaults are added to it. emplace leaves an
    // existing key alone, so whatever a test passes wins: XDG_DATA_HOME set to "relative/dir"
    // stays and is not replaced by nullopt.
    test::ProcessResult run(const std::vector<std::string>& args,
                            std::map<std::string, std::optional<std::string>> environment = {}) const {
        const auto decoder_dir = fs::path(TARVELLE_TEST_STANDIN_DECODER).parent_path().string();
        environment.emplace("LD_LIBRARY_PATH", decoder_dir);
        // The real user's folders are never touched.
        environment.emplace("HOME", home_.string());
        environment.emplace("XDG_DATA_HOME", std::nullopt);
        return test::run_process(fs::path(TARVELLE_TEST_BUNDLE_DIR) / "tarvelle-cli", args,
                                 {.environment = std::move(environment)});
    }

    // For runs that must succeed silently. A run that is expected to warn on stderr has to use
    // run, as the refused settings file does below.
    json run_json(const std::vector<std::string>& args,
                  std::map<std::string, std::optional<std::string>> environment = {}) const {
        const auto result = run(args, std::move(environment));
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return json::parse(result.out);
    }

    // Saves in the Proton prefix of S.T.A.L.K.E.R. 2 and in a Call of Pripyat profile folder, and
    // junk the search must survive.
    void put_saves() const {
        // The first write into each save folder goes through write_bytes, which creates the
        // folders; mkfifo and the links below need them to be there.
        write_bytes(s2_saves() / "QuickSave.SAV", test::S2SaveBuilder().money(1).file());
        write_bytes(cop_saves() / "all.scop", test::XRaySaveBuilder::for_release("stalker-cop").file());
        // Has a save's extension but no save's content, so it must be listed and marked as
        // unrecognised, while readme.txt drops out by its name.
        fake_.write(cop_saves() / "notes.sav", "not a save at all");
        fake_.write(cop_saves() / "readme.txt", "ignored: not a save name");
        // Opening a FIFO for reading blocks until somebody writes to it, so a search that opened
        // it would hang the test. ASSERT_EQ works here because the function returns void.
        ASSERT_EQ(::mkfifo((cop_saves() / "pipe.sav").c_str(), 0600), 0);
        // Nothing creates gone.sav, so this link leads nowhere.
        fs::create_symlink(cop_saves() / "gone.sav", cop_saves() / "dangling.sav");
        // /dev/zero has no end: a search that followed the link and read the whole file would not
        // finish.
        fs::create_symlink("/dev/zero", cop_saves() / "zero.sav");
    }
    // Goes through the ~/.steam/steam link. Written files land in the real root, but the program
    // reports this spelling, and the tests compare it as text.
    fs::path s2_saves() const {
        // As the first library that holds the game spells it.
        return home_ /
               ".steam/steam/steamapps/compatdata/1643320/pfx/drive_c/users/steamuser/AppData/Local/Stalker2/"
               "Saved/SaveGames";
    }
    // An ordinary Documents folder in the home directory, outside any Proton prefix, so it is
    // found without Steam's help.
    fs::path cop_saves() const { return home_ / "Documents/Stalker-COP/savedgames"; }

    // Declared first because the paths below are computed from it, in declaration order.
    test::FakeHome fake_;
    fs::path home_ = fake_.home();
    fs::path steam_ = fake_.steam();
    fs::path library_ = fake_.base() / "games/SteamLibrary";
    fs::path flatpak_ = home_ / ".var/app/com.valvesoftware.Steam/data/Steam";
    fs::path s2_dir_;
    fs::path cop_dir_;
};

TEST_F(CliPlatformTest, PathsReportsFoldersSteamGamesAndSearchPaths) {
    const auto result = run({"paths"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Checks the raw text, since key order and indentation are lost once the JSON is parsed.
    EXPECT_THAT(result.out, StartsWith("{\n  \"backup_dirs\": [\n")) << "sorted keys, two-space indent";
    const json doc = json::parse(result.out);
    const fs::path data = home_ / ".local/share/Tarvelle";
    EXPECT_EQ(doc["user_data_dir"], data.string());
    EXPECT_EQ(doc["legacy_data_dir"], (home_ / "Tarvelle").string());
    EXPECT_THAT(strings(doc["backup_dirs"]),
                ElementsAre((data / "backups").string(), (home_ / "Tarvelle/backups").string()));
    EXPECT_EQ(doc["settings_path"], (data / "settings.json").string());
    // ~/.local/share/Steam is the linked ~/.steam/steam: one root, but its own library file names it again.
    EXPECT_THAT(strings(doc["steam_roots"]),
                ElementsAre((home_ / ".steam/steam").string(), flatpak_.string()));
    // Four entries: the root as linked, the same root as its library file names it, the shared
    // library once although both roots list it, and the second root.
    EXPECT_THAT(strings(doc["steam_libraries"]),
                ElementsAre((home_ / ".steam/steam").string(), steam_.string(), library_.string(),
                            flatpak_.string()));

    ASSERT_EQ(doc["installed_games"].size(), 4u);  // S.T.A.L.K.E.R. 2 through both root spellings
    // Here Stalker 2 counts once: four games found become three releases, and the entry keeps the
    // first spelling of its library, the linked one.
    ASSERT_EQ(doc["installed_releases"].size(), 3u);
    const json& s2 = doc["installed_releases"][0];
    // Compares the whole object, so an added or missing key fails as well as a wrong value.
    EXPECT_EQ(s2,
              (json{{"game_id", "stalker2"},
                    {"app_id", 1643320},
                    {"edition", "stalker2"},
                    {"library_root", (home_ / ".steam/steam").string()},
                    {"install_dir",
                     (home_ / ".steam/steam/steamapps/common/S.T.A.L.K.E.R. 2 Heart of Chornobyl").string()},
                    {"release_id", "stalker2"}}));
    EXPECT_EQ(doc["installed_releases"][1]["release_id"], "stalker-cop");
    EXPECT_EQ(doc["installed_releases"][2]["release_id"], "stalker-cs-ee");

    const json& searches = doc["save_search_paths"];
    // Seven entries although three releases are installed, so a release does not need an install
    // to have folders to search.
    EXPECT_EQ(searches.size(), 7u);
    // Call of Pripyat has at least two places: one inside the game's own folder, one below the
    // user's Documents.
    EXPECT_THAT(strings(searches["stalker-cop"]), Contains((cop_dir_ / "_appdata_/savedgames").string()));
    EXPECT_THAT(strings(searches["stalker-cop"]), Contains(cop_saves().string()));
    // The Proton prefix lies in the library that holds the game, library_ here, and not in the
    // main Steam root.
    EXPECT_THAT(strings(searches["stalker-cs-ee"]),
                Contains((library_ / "steamapps/compatdata/2427420/pfx/drive_c/users/steamuser/Saved Games/"
                                     "STALKER Clear Sky - EE/STEAM/savedgames")
                             .string()));
}

TEST_F(CliPlatformTest, PathsSearchesAnotherSystemAndExplicitSteamRoots) {
    const fs::path root = fake_.base() / "windows-disk";
    fake_.make_dir(root / "D/Steam");
    const auto windows =
        run_json({"paths", "--system", "Windows", "--home", "/Users/bob", "--root", root.string()},
                 {{"APPDATA", "C:\\Users\\bob\\AppData\\Roaming"}, {"PROGRAMFILES(X86)", "D:\\"}});
    // The APPDATA text is kept as it was given, backslashes included, and the editor's folder is
    // joined with a slash. It is not moved below --root, unlike the Steam folder on the next line.
    EXPECT_EQ(windows["user_data_dir"], "C:\\Users\\bob\\AppData\\Roaming/Tarvelle");
    EXPECT_THAT(strings(windows["steam_roots"]), ElementsAre((root / "D/Steam").string()));
    EXPECT_THAT(strings(windows["steam_libraries"]), ElementsAre((root / "D/Steam").string()));

    const auto only = run_json({"paths", "--steam-root", library_.string()});
    // An explicit root replaces the usual search. That leaves the two games of library_, because
    // Stalker 2 is installed in the other root.
    EXPECT_THAT(strings(only["steam_libraries"]), ElementsAre(library_.string()));
    EXPECT_EQ(only["installed_releases"].size(), 2u);
    // The search starts from the editor's own data folder: XDG_DATA_HOME when absolute only.
    const auto relative = run_json({"paths"}, {{"XDG_DATA_HOME", "relative/dir"}});
    EXPECT_EQ(relative["user_data_dir"], (home_ / ".local/share/Tarvelle").string());
}

TEST_F(CliPlatformTest, SavesListsEverySaveWithTheDetectorsVerdict) {
    put_saves();
    const auto doc = run_json({"saves", "--home", home_.string()});
    // Keyed by file name, so two slots with the same name would collapse into one. The names in
    // put_saves are distinct for that reason to stay harmless.
    std::map<std::string, json> by_name;
    for (const auto& slot : doc["slots"]) {
        by_name[fs::path(slot["path"].get<std::string>()).filename().string()] = slot;
    }
    // The Stalker 2 save, all.scop and notes.sav make three.
    EXPECT_THAT(by_name, ::testing::SizeIs(3)) << doc.dump(2);  // the FIFO and both links are skipped
    const json& s2 = by_name["QuickSave.SAV"];
    EXPECT_EQ(s2["format_id"], "stalker2");
    EXPECT_EQ(s2["game_id"], "stalker2");
    EXPECT_EQ(s2["candidate_release_id"], "stalker2");
    EXPECT_EQ(s2["detected_release_id"], "stalker2");
    EXPECT_EQ(s2["unsupported_reason"], nullptr);
    EXPECT_EQ(s2["status_text"], "S.T.A.L.K.E.R. 2: Heart of Chornobyl [stalker2]");
    EXPECT_GT(s2["size"].get<std::int64_t>(), 0);
    EXPECT_GT(s2["modified_ns"].get<std::int64_t>(), 0);

    const json& cop = by_name["all.scop"];
    EXPECT_EQ(cop["candidate_game_id"], "cop");
    EXPECT_EQ(cop["candidate_game_title"], "S.T.A.L.K.E.R.: Call of Pripyat");
    EXPECT_EQ(cop["detected_release_id"], "stalker-cop");

    const json& junk = by_name["notes.sav"];
    // An unrecognised file keeps its slot with a null format and a reason, so the user can see
    // that it was found and why it cannot be opened.
    EXPECT_EQ(junk["format_id"], nullptr);
    EXPECT_EQ(junk["game_title"], "Игра не определена");
    EXPECT_EQ(junk["unsupported_reason"],
              (json{{"code", "unknown_format"}, {"message", "Не распознано зарегистрированным форматом"}}));
    EXPECT_THAT(strings(doc["searched_paths"]), Contains(cop_saves().string()));
    EXPECT_THAT(strings(doc["searched_paths"]), Contains(s2_saves().string()));

    // One release only; its folders and no others.
    const auto cop_only = run_json({"saves", "--release", "stalker-cop"});
    // all.scop and notes.sav: the junk file still counts, as it lies in this release's folder.
    ASSERT_EQ(cop_only["slots"].size(), 2u);
    EXPECT_THAT(strings(cop_only["searched_paths"]), Not(Contains(s2_saves().string())));

    const auto unknown = run({"saves", "--release", "anomaly"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err, "LookupError: Unknown official release: 'anomaly'\n");
}

TEST_F(CliPlatformTest, SavesFollowsTheSettingsFileAndReportsARefusedOne) {
    put_saves();
    const fs::path manual = fake_.make_dir(fake_.base() / "my saves");
    write_bytes(manual / "manual.sav", test::XRaySaveBuilder::for_release("stalker-cop").file());
    // The folder is filed under the game id "cop", while the command line asks for the release
    // "stalker-cop"; the program has to map one to the other.
    const fs::path settings =
        fake_.write(fake_.base() / "settings.json",
                    json{{"schema_version", 1}, {"save_roots", {{"cop", manual.string()}}}}.dump());
    const auto doc = run_json({"saves", "--release", "stalker-cop", "--settings", settings.string()});
    // The configured folder replaces the usual ones instead of joining them, so the saves from
    // put_saves do not appear here.
    EXPECT_THAT(strings(doc["searched_paths"]), ElementsAre(manual.string()));
    ASSERT_EQ(doc["slots"].size(), 1u);
    EXPECT_EQ(doc["slots"][0]["path"], (manual / "manual.sav").string());

    // The default settings file of the data folder is used when it exists.
    fs::create_directories(home_ / ".local/share/Tarvelle");
    // Copied while the file is still valid. The rewrite further down changes just the original, so
    // this copy keeps pointing to the manual folder.
    fs::copy_file(settings, home_ / ".local/share/Tarvelle/settings.json");
    EXPECT_THAT(strings(run_json({"saves", "--release", "stalker-cop"})["searched_paths"]),
                ElementsAre(manual.string()));

    // A schema version that differs from the accepted 1 gets the file refused.
    fake_.write(settings, "{\"schema_version\": 2}");
    const auto refused = run({"saves", "--release", "stalker-cop", "--settings", settings.string()});
    // A refused settings file is a warning, not a failure: the search goes on with the usual
    // folders. It does not fall back to the valid copy in the data folder, as cop_saves() is among
    // the searched paths again.
    EXPECT_EQ(refused.exit_code, 0);
    EXPECT_THAT(refused.err, StartsWith("tarvelle-cli: Настройки не загружены: "));
    EXPECT_THAT(strings(json::parse(refused.out)["searched_paths"]), Contains(cop_saves().string()));
}

TEST_F(CliPlatformTest, EditWithoutABackupFolderUsesTheEditorsOwnAndRestoreFindsTheJournal) {
    const fs::path save = fake_.base() / "quick.sav";
    write_bytes(save, test::S2SaveBuilder().money(777).file());
    const fs::path out = fake_.base() / "edited.sav";
    // No --backup-dir is given, which is the point: the backup has to land in the data folder of
    // the fake home.
    const auto edited = run_json({"edit", save.string(), "--money", "5000", "--out", out.string()});
    const fs::path backups = home_ / ".local/share/Tarvelle/backups";
    const fs::path backup = edited["receipt"]["backup_path"].get<std::string>();
    EXPECT_EQ(backup.parent_path(), backups);
    // The program creates both folders during the edit, and both must be open to the owner alone.
    // The mask 0777 drops the file type bits of st_mode before the comparison.
    for (const auto& dir : {home_ / ".local/share/Tarvelle", backups}) {
        struct stat info {};
        ASSERT_EQ(::stat(dir.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
    }

    const auto listed = run_json({"backups"});
    // The one edit above must give one entry, which ties the backup file to its journal.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["backup_path"], backup.string());
    EXPECT_EQ(listed[0]["journal_status"], "verified");
    const fs::path journal = listed[0]["journal_path"].get<std::string>();
    EXPECT_EQ(journal.parent_path(), backups);

    // A bare journal name is found in the backup folder.
    const fs::path restored = fake_.base() / "restored.sav";
    // Passes the journal's file name without its folder and no backup folder either, so the
    // restore works just if the default folder is searched.
    const auto receipt = run_json({"restore", journal.filename().string(), "--out", restored.string()});
    EXPECT_EQ(receipt["output_path"], restored.string());
    EXPECT_TRUE(fs::exists(restored));

    // An explicit folder that does not exist is still a failure.
    const auto missing = run({"backups", "--dir", (fake_.base() / "nope").string()});
    EXPECT_EQ(missing.exit_code, 1);
}

}  // namespace
}  // namespace tarvelle
