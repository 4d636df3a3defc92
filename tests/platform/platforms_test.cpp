// The editor's data directories, Steam roots and libraries, and the installed releases, over fake
// homes on real directories.

#include "core/platform/platforms.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <fstream>

#include "core/platform/text_files.hpp"
#include "tests/support/fake_home.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The warnings of the Steam search while the object lives.
class Warnings {
  public:
    // The buffer keeps the latest 64 messages and drops older ones, which bounds what a test can
    // look back on.
    Warnings() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
        // spdlog throws when a second logger is registered under a taken name, so an existing one
        // is looked up first. stderr_logger_mt registers the new logger, and a later lookup by
        // that name finds it.
        logger_ = spdlog::get("platforms");
        if (!logger_) {
            logger_ = spdlog::stderr_logger_mt("platforms");  // the search takes it over
        }
        // spdlog does not lock this list, so the object has to be created and destroyed while no
        // other thread is logging through the logger.
        logger_->sinks().push_back(sink_);
    }
    // A copy would remove a second sink in its destructor, one that it had never added.
    Warnings(const Warnings&) = delete;
    Warnings& operator=(const Warnings&) = delete;
    // Removes whichever sink is last. That is this object's own as long as nested objects end in
    // reverse order and nothing else adds a sink meanwhile.
    ~Warnings() { logger_->sinks().pop_back(); }
    // The lines carry the logger's prefix, such as time and level, so tests look for a piece of
    // text and not for a whole line.
    [[nodiscard]] std::vector<std::string> lines() const { return sink_->last_formatted(); }

  private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::shared_ptr<spdlog::logger> logger_;
};

// The environment is given but empty, so the expected paths follow from the home folder alone.
SearchContext linux_at(const test::FakeHome& fake) {
    return {.system = "Linux", .environment = Environment{}, .home = fake.home()};
}

// Order and repeats are kept, so comparing with ElementsAre also checks the sorting and how often
// a release appears.
std::vector<std::string> release_ids_of(const std::vector<InstalledGame>& games) {
    std::vector<std::string> out;
    for (const auto& game : games) {
        out.push_back(game.release_id());
    }
    return out;
}

TEST(DataDirectoriesTest, AlwaysAbsoluteAndTheLegacyFolderOnlyWhenDifferent) {
    // Nothing below this path is created: the data directories are computed from the context
    // without having to exist.
    const fs::path home = "/home/stalker";
    struct Case {
        const char* system;
        Environment environment;
        fs::path data_dir;
    };
    // An empty or relative variable counts as unset: an empty APPDATA passes the choice on to
    // LOCALAPPDATA, and "Roaming" leads to the default below home. Drive and \\server paths must
    // be accepted as absolute under Windows rules, although the path class of a POSIX host would
    // call them relative.
    const Case cases[] = {
        {"Linux", {}, home / ".local/share/Tarvelle"},
        {"Linux", {{"XDG_DATA_HOME", "/data"}}, "/data/Tarvelle"},
        {"Linux", {{"XDG_DATA_HOME", "~/xdg"}}, home / "xdg/Tarvelle"},
        // Not absolute: ignored, as a relative backup folder would break every later restore.
        {"Linux", {{"XDG_DATA_HOME", "relative/data"}}, home / ".local/share/Tarvelle"},
        {"Linux", {{"XDG_DATA_HOME", ""}}, home / ".local/share/Tarvelle"},
        {"Windows",
         {{"APPDATA", ""}, {"LOCALAPPDATA", "C:\\Users\\s\\AppData\\Local"}},
         fs::path("C:\\Users\\s\\AppData\\Local") / "Tarvelle"},
        {"Windows", {{"APPDATA", "Roaming"}}, home / "AppData/Roaming/Tarvelle"},
        {"Windows", {{"appdata", "C:\\x"}}, home / "AppData/Roaming/Tarvelle"},  // exact names only
        {"Windows",
         {{"APPDATA", "\\\\server\\profiles\\s"}},
         fs::path("\\\\server\\profiles\\s") / "Tarvelle"},
    };
    for (const auto& [system, environment, data_dir] : cases) {
        SCOPED_TRACE(testing::Message()
                     << system << " " << (environment.empty() ? "" : environment[0].second));
        const SearchContext context{.system = system, .environment = environment, .home = home};
        EXPECT_EQ(user_data_dir(context), data_dir);
        // The current folder comes before the legacy one, and both are named without existing.
        EXPECT_THAT(backup_dirs(context), ElementsAre(data_dir / "backups", home / "Tarvelle/backups"));
    }
    // With XDG_DATA_HOME equal to home, the data directory becomes home/Tarvelle, which is the
    // legacy folder itself, so the backup list shrinks from two entries to one.
    const SearchContext same{
        .system = "Linux", .environment = Environment{{"XDG_DATA_HOME", home.string()}}, .home = home};
    EXPECT_EQ(legacy_data_dir(same), home / "Tarvelle");
    EXPECT_THAT(backup_dirs(same), ElementsAre(home / "Tarvelle/backups"));
}

TEST(SteamRootsTest, WindowsRegistryAndProgramFilesUnderAFilesystemRootAreOneRoot) {
    const test::FakeHome fake;
    const fs::path root = fake.base() / "mnt";
    // The registry names the Steam folder itself, while the variable names its parent and gets
    // "Steam" appended. Both give C:\Program Files (x86)\Steam, which maps to C/Program Files
    // (x86)/Steam below the filesystem root, so one entry remains.
    const SearchContext context{
        .system = "windows",
        .environment = Environment{{"ProgramFiles(x86)", "C:\\Program Files (x86)"}},
        .home = fs::path("/Users/s"),
        .filesystem_root = root,
        .registry_reader = [] { return std::optional<std::string>("C:\\Program Files (x86)\\Steam"); }};
    EXPECT_THAT(steam_roots(context), ElementsAre(root / "C/Program Files (x86)/Steam"));

    // An empty registry answer leaves the variable as the source. Here it is spelled in capitals,
    // so both spellings have to be read.
    SearchContext without_registry = context;
    without_registry.registry_reader = [] { return std::optional<std::string>(); };
    without_registry.environment = Environment{{"PROGRAMFILES(X86)", "D:\\Apps"}};
    EXPECT_THAT(steam_roots(without_registry), ElementsAre(root / "D/Apps/Steam"));
}

TEST(SteamRootsTest, LinuxRootsNativeShareAndFlatpakExistingOrNot) {
    const test::FakeHome fake;
    // Roots are listed as possible places even though none of these folders exists;
    // steam_libraries below drops the ones that are not there.
    EXPECT_THAT(steam_roots(linux_at(fake)),
                ElementsAre(fake.home() / ".steam/steam", fake.home() / ".local/share/Steam",
                            fake.home() / ".var/app/com.valvesoftware.Steam/data/Steam"));
    EXPECT_THAT(steam_libraries(linux_at(fake)), IsEmpty());
}

// ~/.steam/steam links to ~/.local/share/Steam, whose libraryfolders.vdf names itself by its real
// path and a second library; the Flatpak client has the old flat form.
struct LinkedSteam {
    // The paths below are initialised from `fake`, so it has to remain the first member.
    test::FakeHome fake;
    fs::path library2 = fake.base() / "games/SteamLibrary";
    fs::path flatpak = fake.home() / ".var/app/com.valvesoftware.Steam/data/Steam";
    fs::path flatpak_library = fake.base() / "flatpak-lib";

    LinkedSteam() {
        // The Steam folder and then .steam are made first, because the link needs an existing
        // parent folder to be created in.
        fake.make_dir(fake.steam());
        fs::create_directories(fake.home() / ".steam");
        fs::create_directory_symlink(fake.steam(), fake.home() / ".steam/steam");
        fake.library_folders(fake.steam(), {fake.steam(), library2});
        fake.make_dir(library2);
        fake.make_dir(flatpak);
        fake.make_dir(flatpak_library);
        // This file repeats library2 and names a folder that is never made, so one search covers
        // both a duplicate and a missing library.
        fake.library_folders(flatpak, {flatpak_library, library2, fake.base() / "missing"}, /*flat=*/true);
    }
};

TEST(SteamLibrariesTest, RootsThenTheirLibrariesBothSpellingsOfALinkedRootOnce) {
    const LinkedSteam steam;
    const auto& fake = steam.fake;
    // Each root is followed by its own libraries. The linked root and its real path are one folder
    // but different spellings, so both stay. The Flatpak file then adds just its own library,
    // since library2 is already listed and the missing folder is left out.
    EXPECT_THAT(steam_libraries(linux_at(fake)),
                ElementsAre(fake.home() / ".steam/steam", fake.steam(), steam.library2, steam.flatpak,
                            steam.flatpak_library));
    // Explicit roots replace the discovered ones; their libraryfolders.vdf is still followed.
    SearchContext explicit_roots = linux_at(fake);
    // Without the other roots, library2 is first met in the Flatpak file and so moves behind
    // flatpak_library.
    explicit_roots.steam_library_roots = std::vector<fs::path>{steam.flatpak};
    EXPECT_THAT(steam_libraries(explicit_roots),
                ElementsAre(steam.flatpak, steam.flatpak_library, steam.library2));
}

TEST(InstalledGamesTest, AllSevenReleasesTheLinkedLibraryTwiceAsGamesOnceAsReleases) {
    const LinkedSteam steam;
    const auto& fake = steam.fake;
    const fs::path s2 = fake.install(fake.steam(), 1643320, "S.T.A.L.K.E.R. 2 Heart of Chornobyl");
    fake.install(fake.steam(), 4500, "STALKER Shadow of Chernobyl");
    fake.install(steam.library2, 20510, "STALKER Clear Sky");
    fake.install(steam.library2, 41700, "Stalker Call of Pripyat");
    fake.install(steam.flatpak_library, 2427410, "STALKER Shadow of Chornobyl - Enhanced Edition");
    fake.install(steam.flatpak_library, 2427420, "STALKER Clear Sky - Enhanced Edition");
    fake.install(steam.flatpak_library, 2427430, "STALKER Call of Prypiat - Enhanced Edition");

    // The two games in the linked library are found through both spellings, giving 4 entries;
    // library2 adds 2 and the Flatpak library 3, in total 9. The list is grouped by release, and
    // within a release it follows the order of the libraries.
    const auto games = installed_games(linux_at(fake));
    EXPECT_THAT(release_ids_of(games),
                ElementsAre("stalker2", "stalker2", "stalker-soc", "stalker-soc", "stalker-cs", "stalker-cop",
                            "stalker-soc-ee", "stalker-cs-ee", "stalker-cop-ee"));
    // The link is searched before the real path, so the first entry carries the link's spelling
    // and the second the real one.
    EXPECT_EQ(
        games[0],
        InstalledGame("stalker2", 1643320, "stalker2", fake.home() / ".steam/steam",
                      fake.home() / ".steam/steam/steamapps/common/S.T.A.L.K.E.R. 2 Heart of Chornobyl"));
    EXPECT_EQ(games[1].install_dir(), s2);
    EXPECT_EQ(games[4].library_root(), steam.library2);

    // Keeping one entry per release removes the two repeats: 9 - 2 = 7.
    const auto releases = installed_releases(linux_at(fake));
    EXPECT_THAT(release_ids_of(releases), ElementsAre("stalker2", "stalker-soc", "stalker-cs", "stalker-cop",
                                                      "stalker-soc-ee", "stalker-cs-ee", "stalker-cop-ee"));
    EXPECT_EQ(releases[0].id(), "stalker2");
    EXPECT_EQ(releases[3].edition(), "original");
    EXPECT_EQ(releases[6].app_id(), 2427430);
}

TEST(InstalledGamesTest, ManifestsThatNameNoUsableGameAreSkipped) {
    const test::FakeHome fake;
    const fs::path library = fake.make_dir(fake.steam());
    const fs::path common = fake.make_dir(library / "steamapps/common");
    // Clear Sky's installdir is gone, but the library holds the game under another letter case.
    fake.install(library, 20510, "Clear Sky Old", /*create_dir=*/false);
    // The result must carry the name as it stands on disk, not the spelling of the release table
    // or of the manifest.
    fake.make_dir(common / "stalker clear sky");
    // A trailing blank or any other character in "appid" is no app id.
    fake.write(library / "steamapps/appmanifest_4500.acf",
               "\"AppState\" { \"appid\" \"4500 \" \"installdir\" \"STALKER Shadow of Chernobyl\" }");
    // The folder exists, so the app id is the one thing that can rule this manifest out.
    fake.make_dir(common / "STALKER Shadow of Chernobyl");
    // The number in the file name and the one inside disagree, and the manifest is dropped.
    fake.write(library / "steamapps/appmanifest_41700.acf",
               "\"AppState\" { \"appid\" \"41701\" \"installdir\" \"x\" }");
    // An install directory must be one name below steamapps/common.
    fake.make_dir(fake.base() / "outside");
    fake.write(library / "steamapps/appmanifest_2427410.acf",
               "\"AppState\" { \"appid\" \"2427410\" \"installdir\" \"../../../../outside\" }");
    // Joining an absolute path to a folder yields the absolute path alone, so this value would
    // leave the library without any "..".
    fake.write(library / "steamapps/appmanifest_2427420.acf",
               "\"AppState\" { \"appid\" \"2427420\" \"installdir\" \"" + (fake.base() / "outside").string() +
                   "\" }");
    // As text this collapses to a plain name inside common, but on disk "link" leads to the
    // outside folder and ".." to that folder's parent. A check on the collapsed text would let it
    // through.
    fake.write(library / "steamapps/appmanifest_2427430.acf",
               "\"AppState\" { \"appid\" \"2427430\" \"installdir\" \"link/../STALKER Clear Sky\" }");
    fs::create_directory_symlink(fake.base() / "outside", common / "link");
    // The closing brace is missing, which makes this a parse error with a warning that names the
    // cause.
    fake.write(library / "steamapps/appmanifest_1643320.acf", "\"AppState\" { \"appid\" \"1643320\" ");

    // Has to exist before the search, since it collects only what is logged during its lifetime.
    const Warnings warnings;
    const auto games = installed_games(linux_at(fake));
    // ASSERT, because the next line indexes the list.
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].install_dir(), common / "stalker clear sky");
    const auto lines = warnings.lines();
    const auto logged = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(logged("Skipping malformed Steam manifest " +
                       (library / "steamapps/appmanifest_1643320.acf").string() +
                       ": unterminated VDF object"));
    // These are the climbing, the absolute and the linked path from above; each has to be reported
    // under its own manifest.
    for (const int app : {2427410, 2427420, 2427430}) {
        EXPECT_TRUE(
            logged("Skipping Steam manifest " +
                   (library / "steamapps" / ("appmanifest_" + std::to_string(app) + ".acf")).string() +
                   ": installdir is not one directory name"))
            << app;
    }
}

TEST(SteamLibrariesTest, BrokenLibraryFilesOnlyDropTheirLibraries) {
    const test::FakeHome fake;
    const fs::path native = fake.make_dir(fake.home() / ".steam/steam");
    const fs::path share = fake.make_dir(fake.steam());
    const fs::path flatpak = fake.make_dir(fake.home() / ".var/app/com.valvesoftware.Steam/data/Steam");
    const fs::path good = fake.make_dir(fake.base() / "good");
    std::string deep;
    // Opens 64 more objects inside the first and closes none of them.
    for (int i = 0; i < 64; ++i) {
        deep += "\"k\" { ";
    }
    fake.write(native / "steamapps/libraryfolders.vdf", "\"libraryfolders\" { " + deep);
    // Old clients' spellings; only numbered keys are libraries; a drive path means nothing on Linux.
    fake.write(share / "steamapps/libraryfolders.vdf",
               "\"LibraryFolders\" { \"TimeNextStatsReport\" \"" + good.string() + "\" \"1\" \"" +
                   good.string() + "\" \"2\" \"D:\\\\SteamLibrary\" \"3\" { \"path\" \"  \" } }");
    // Makes a real folder at the place the drive path would mean if it were read as a path below
    // home, so its absence from the result is not just due to a missing folder.
    fs::create_directories(fake.home() / "D:/SteamLibrary");
    // One byte over the limit, so the file is turned down for its size and reported as unreadable,
    // not as malformed.
    fake.write(flatpak / "steamapps/libraryfolders.vdf", std::string(MAX_TEXT_FILE_SIZE + 1, ' '));

    const Warnings warnings;
    // Each root survives its own bad library file. From the second file only key "1" contributes:
    // the first key is no number, "2" is a drive path and "3" is blank.
    EXPECT_THAT(steam_libraries(linux_at(fake)), ElementsAre(native, share, good, flatpak));
    const auto lines = warnings.lines();
    // Two warnings for three files: the unusable entries in the well-formed file are passed over
    // silently.
    ASSERT_EQ(lines.size(), 2u);
    // The check stops at the colon, so the wording of the parser's reason may change without
    // breaking this test.
    EXPECT_THAT(lines[0], HasSubstr("Skipping malformed Steam library file " +
                                    (native / "steamapps/libraryfolders.vdf").string() + ": "));
    EXPECT_THAT(lines[1], HasSubstr("Skipping unreadable Steam library file " +
                                    (flatpak / "steamapps/libraryfolders.vdf").string()));
}

TEST(SteamLibrariesTest, SpecialFilesAreNeverOpened) {
    const test::FakeHome fake;
    const fs::path share = fake.make_dir(fake.steam() / "steamapps");
    // A FIFO as library file would block a reader forever; /dev/zero behind a manifest never ends.
    ASSERT_EQ(::mkfifo((share / "libraryfolders.vdf").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", share / "appmanifest_4500.acf");
    // The root stays listed although its library file is passed over. If either special file were
    // opened, the test would hang or grow without end instead of reporting a failed check.
    EXPECT_THAT(steam_libraries(linux_at(fake)), ElementsAre(fake.steam()));
    EXPECT_THAT(installed_games(linux_at(fake)), IsEmpty());
}

}  // namespace
}  // namespace tarvelle
