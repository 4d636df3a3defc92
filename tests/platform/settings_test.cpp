// The path settings file: the PathSettings value, reading that never fails and never blocks,
// writing that replaces the file atomically and keeps a file that reading refused, and the choice
// between a manual directory and the automatic search.

#include "core/platform/settings.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/runtime.hpp"
#include "core/platform/text_files.hpp"
#include "tests/support/failures.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The exact bytes a save of empty settings must give, with members in alphabetical order and a
// newline at the end. One test also puts this text on disk as the old file, so it must stay
// loadable: a refused old file would add copy operations to the log compared there.
constexpr std::string_view EMPTY_FILE =
    "{\n"
    "  \"game_roots\": {},\n"
    "  \"save_roots\": {},\n"
    "  \"schema_version\": 1,\n"
    "  \"steam_root\": null\n"
    "}\n";

// Binary mode and truncation make the file hold exactly `text`, including invalid UTF-8.
// ASSERT_TRUE returns from this helper alone, so after a failed write the calling test is marked
// failed but still runs on.
void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as an empty string, just like a file without bytes. Tests for
// which a file's presence matters check the directory's names as well.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Wraps a reason in the fixed frame that surrounds every load error, so the tests can compare
// whole messages and spell out only the part that differs.
std::string load_message(const std::string& reason) {
    return "Настройки не загружены: " + reason + "; используются пустые настройки.";
}

// The settings read from a file holding `text`.
SettingsLoad load_text(const test::TempDir& dir, std::string_view text) {
    // The name is the same on every call, so each call replaces the text of the one before it. One
    // temporary directory can therefore serve a long list of cases.
    const auto path = dir.path() / "settings.json";
    write_text(path, text);
    return load_settings({.path = path});
}

// Directory iteration has no defined order, so the names are sorted to be comparable. The order
// also places things: "settings.json" comes before its longer "settings.json.refused-..." copies,
// while a leftover ".settings.json..." temporary file would come first because of its leading dot.
std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// True for an empty text too, so the callers check the length of a name before they test its
// characters.
bool all_of_class(std::string_view text, std::string_view allowed) {
    return std::all_of(text.begin(), text.end(),
                       [&](char c) { return allowed.find(c) != std::string_view::npos; });
}

// "settings.json.refused-" + YYYYMMDDTHHMMSSZ + `suffix`.
bool is_copy_name(const std::string& name, std::string_view suffix = "") {
    constexpr std::string_view lead = "settings.json.refused-";
    constexpr std::string_view digits = "0123456789";
    // The length is checked first, which keeps the fixed offsets below in range. With the suffix
    // "-2" a name must have 22 + 16 + 2 = 40 characters. Because the length must match exactly, a
    // numbered copy fails when no suffix was asked for.
    if (name.size() != lead.size() + 16 + suffix.size() || !name.starts_with(lead) ||
        !name.ends_with(suffix)) {
        return false;
    }
    // The stamp is eight digits, a "T", six digits and a "Z", 16 characters together. Only the
    // shape is checked, not whether month, day or hour lie in their ranges.
    const std::string_view stamp = std::string_view(name).substr(lead.size(), 16);
    return all_of_class(stamp.substr(0, 8), digits) && stamp[8] == 'T' &&
           all_of_class(stamp.substr(9, 6), digits) && stamp[15] == 'Z';
}

// ".settings.json." + 16 hexadecimal digits + ".tmp".
bool is_temporary_name(std::string_view name) {
    constexpr std::string_view lead = ".settings.json.";
    // The whole length is 15 + 16 + 4 = 35 characters, and only lower-case hexadecimal digits are
    // accepted between the lead and the ending.
    return name.size() == lead.size() + 16 + 4 && name.starts_with(lead) && name.ends_with(".tmp") &&
           all_of_class(name.substr(lead.size(), 16), "0123456789abcdef");
}

// Uses lstat, so for a symbolic link this is the mode of the link and not of its target. The mask
// drops the file type bits and keeps the permission, set-id and sticky bits. If lstat fails, the
// test is marked failed and the zeroed structure gives mode 0.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The file operations of a save, each as "op name" with the file name, and a hook that can fail any.
class RecordingOps : public PosixFileOps {
  public:
    // Runs before the real operation. When it throws, that operation is neither carried out nor
    // logged, which is how the tests make a chosen step fail; closing is the exception, since the
    // descriptor is released all the same.
    std::function<void(const std::string& op, const fs::path& path)> before_each;
    // Entries are added before the real call, so an operation that the system itself refuses is
    // logged too. Directories are left out of the names, which keeps the expected values
    // independent of where the temporary directory lies.
    std::vector<std::string> log;

    int open(const fs::path& path, int flags, mode_t mode) override {
        const bool create = (flags & O_CREAT) != 0;
        // A creating open is logged with its permission bits, such as "create-0600", so that a
        // test can tell it from other opens and check that the file is private from the moment it
        // exists.
        tick(create ? fmt_mode("create", mode) : ((flags & O_DIRECTORY) != 0 ? "open-directory" : "open"),
             path);
        const int fd = PosixFileOps::open(path, flags, mode);
        // Later calls receive only the descriptor, so the path is remembered here to give them a
        // name in the log. This has to wait until the real open has returned the number.
        files_[fd] = path;
        return fd;
    }
    std::size_t read(int fd, std::span<std::uint8_t> buffer) override {
        tick("read", files_[fd]);
        return PosixFileOps::read(fd, buffer);
    }
    std::size_t write(int fd, ByteView data) override {
        tick("write", files_[fd]);
        return PosixFileOps::write(fd, data);
    }
    void fsync(int fd) override {
        tick("fsync", files_[fd]);
        PosixFileOps::fsync(fd);
    }
    void close(int fd) override {
        // The path is copied, not referenced, because the map entry is erased before the path is
        // used. Erasing at once keeps a number that the system hands out again from being tied to
        // the old file.
        const auto path = files_[fd];
        files_.erase(fd);
        try {
            tick("close", path);
        } catch (...) {
            PosixFileOps::close(fd);  // a failed close still releases the descriptor
            throw;
        }
        PosixFileOps::close(fd);
    }
    void link(const fs::path& existing, const fs::path& new_path) override {
        // Logs the new name, because the tests need to see which copy name was tried. The name of
        // the settings file itself is known to them anyway.
        tick("link", new_path);
        PosixFileOps::link(existing, new_path);
    }
    void rename(const fs::path& from, const fs::path& to) override {
        // Logs the source, unlike link above: in a save that is the temporary file, so the entry
        // can be matched with the create, write, fsync and close entries of the same file.
        tick("rename", from);
        PosixFileOps::rename(from, to);
    }
    void unlink(const fs::path& path) override {
        tick("unlink", path);
        PosixFileOps::unlink(path);
    }
    void mkdir(const fs::path& path, mode_t mode) override {
        tick("mkdir", path);
        PosixFileOps::mkdir(path, mode);
    }

  private:
    static std::string fmt_mode(const char* op, mode_t mode) {
        // "create-0600" takes 11 characters and a terminator, so 16 bytes are enough. The %04o
        // format keeps the leading zero and four digits, which makes the log text stable.
        char text[16];
        std::snprintf(text, sizeof text, "%s-%04o", op, static_cast<unsigned>(mode));
        return text;
    }
    // The hook comes first and may throw, so only operations that were let through reach the log.
    void tick(const std::string& op, const fs::path& path) {
        if (before_each) {
            before_each(op, path);
        }
        log.push_back(op + " " + path.filename().string());
    }

    // Holds an entry from a successful open until the matching close, and gives the operations
    // that take a descriptor their file name.
    std::map<int, fs::path> files_;
};

// Throws std::system_error carrying an errno value in the generic category. The value matters, not
// just the throw: EEXIST makes the save try another copy name, while EPERM from link makes it copy
// the bytes.
[[noreturn]] void fail_with(int error, const fs::path& path) {
    throw std::system_error(error, std::generic_category(), path.string());
}

// ---- PathSettings ------------------------------------------------------------------------------

TEST(PathSettingsTest, SupportedKeys) {
    // ElementsAre compares the order as well, so reordering the ids fails this test just as adding
    // or removing one does.
    EXPECT_THAT(supported_game_ids(), ElementsAre("stalker2", "cop", "clear_sky", "soc"));
    EXPECT_THAT(supported_release_ids(), ElementsAre("stalker2", "stalker-soc", "stalker-cs", "stalker-cop",
                                                     "stalker-soc-ee", "stalker-cs-ee", "stalker-cop-ee"));
    EXPECT_EQ(SETTINGS_SCHEMA_VERSION, 1);
    EXPECT_EQ(SETTINGS_FILE_NAME, "settings.json");
}

TEST(PathSettingsTest, EntriesAreSortedAndTheLastOfAKeyWins) {
    // "soc" is given twice, and "/d" must replace "/a" because it comes later. The result is in
    // key order whatever the input order: "clear_sky", "soc", "stalker-cop-ee".
    const PathSettings settings(
        std::nullopt, {{"soc", "/a"}, {"stalker-cop-ee", "/b"}, {"clear_sky", "/c"}, {"soc", "/d"}}, {});
    EXPECT_THAT(settings.game_roots(), ElementsAre(std::pair<std::string, fs::path>("clear_sky", "/c"),
                                                   std::pair<std::string, fs::path>("soc", "/d"),
                                                   std::pair<std::string, fs::path>("stalker-cop-ee", "/b")));
    EXPECT_THAT(settings.save_roots(), IsEmpty());
    EXPECT_FALSE(settings.steam_root().has_value());
}

TEST(PathSettingsTest, InvariantsAreValueErrors) {
    // A path made only of blanks counts as empty, in the constructor as well as in the with_
    // methods, so no PathSettings value can hold one.
    EXPECT_EQ(test::message_of<ValueError>([] { (void)PathSettings(fs::path("  "), {}, {}); }),
              "path must not be empty");
    EXPECT_EQ(test::message_of<ValueError>([] {
                  (void)PathSettings(std::nullopt, {{"soc", ""}}, {});
              }),
              "path must not be empty");
    EXPECT_EQ(test::message_of<ValueError>([] {
                  (void)PathSettings(std::nullopt, {}, {{"anomaly", "/x"}});
              }),
              "unsupported game id: 'anomaly'");
    // The constructor's entries can carry a null path but must not. Null has a meaning only in the
    // with_ methods, where it removes an entry.
    EXPECT_EQ(test::message_of<ValueError>([] {
                  (void)PathSettings(std::nullopt, {}, {{"cop", std::nullopt}});
              }),
              "path for 'cop' must not be null");
    // Keys are compared exactly: a family alias such as "shoc" is no key.
    EXPECT_EQ(test::message_of<ValueError>([] {
                  (void)PathSettings(std::nullopt, {{"SOC", "/x"}}, {});
              }),
              "unsupported game id: 'SOC'");
    EXPECT_EQ(test::message_of<ValueError>([] { (void)PathSettings().with_game_root("shoc", "/x"); }),
              "unsupported game id: 'shoc'");
    // The key is checked even when the call would only remove an entry. An unsupported key throws,
    // while removing a supported key that is not set changes nothing.
    EXPECT_EQ(
        test::message_of<ValueError>([] { (void)PathSettings().with_save_root("anomaly", std::nullopt); }),
        "unsupported game id: 'anomaly'");
    EXPECT_EQ(test::message_of<ValueError>([] { (void)PathSettings().with_steam_root(fs::path("\t")); }),
              "path must not be empty");
}

TEST(PathSettingsTest, HomeIsExpandedInEveryPath) {
    const auto home = home_directory();
    if (!home) {
        GTEST_SKIP() << "no home directory";
    }
    const PathSettings settings(fs::path("~/Steam"), {{"soc", "~"}}, {{"cop", "~/saves"}});
    EXPECT_EQ(settings.steam_root(), *home / "Steam");
    EXPECT_EQ(settings.game_root("soc"), *home);
    EXPECT_EQ(settings.save_root("cop"), *home / "saves");
}

TEST(PathSettingsTest, AReleaseFallsBackToItsFamilyAndNotTheOtherWay) {
    // The lookup goes from the exact key to the family and no further. An entry for "stalker-soc"
    // therefore answers neither for its family "soc" nor for the sibling release "stalker-soc-ee".
    const PathSettings by_release(std::nullopt, {{"stalker-soc", "/soc-release"}}, {});
    EXPECT_EQ(by_release.game_root("stalker-soc"), fs::path("/soc-release"));
    EXPECT_FALSE(by_release.game_root("soc").has_value());
    EXPECT_FALSE(by_release.game_root("stalker-soc-ee").has_value());

    // With only the family entry set, the family itself and both of its releases find the same
    // path, while a release of another family finds nothing.
    const PathSettings by_family(std::nullopt, {{"soc", "/soc-family"}}, {});
    for (const char* selector : {"soc", "stalker-soc", "stalker-soc-ee"}) {
        EXPECT_EQ(by_family.game_root(selector), fs::path("/soc-family")) << selector;
    }
    EXPECT_FALSE(by_family.game_root("stalker-cs").has_value());
    EXPECT_FALSE(by_family.save_root("soc").has_value());
    // Aliases and other spellings are no keys and no release ids.
    EXPECT_FALSE(by_family.game_root("shoc").has_value());
    EXPECT_FALSE(by_family.game_root("STALKER-SOC").has_value());
    EXPECT_FALSE(by_family.game_root("anomaly").has_value());

    // The exact key wins over the family.
    const PathSettings both(std::nullopt, {}, {{"cop", "/family"}, {"stalker-cop-ee", "/ee"}});
    EXPECT_EQ(both.save_root("stalker-cop-ee"), fs::path("/ee"));
    EXPECT_EQ(both.save_root("stalker-cop"), fs::path("/family"));
    // "stalker2" is a family and a release id at once.
    const PathSettings s2(std::nullopt, {{"stalker2", "/s2"}}, {});
    EXPECT_EQ(s2.game_root("stalker2"), fs::path("/s2"));
}

TEST(PathSettingsTest, WithMakesNewValuesAndLeavesTheOldOne) {
    const PathSettings empty;
    const auto one =
        empty.with_steam_root(fs::path("/steam")).with_game_root("soc", "/g").with_save_root("cop", "/s");
    EXPECT_EQ(empty, PathSettings());
    EXPECT_EQ(one, PathSettings(fs::path("/steam"), {{"soc", "/g"}}, {{"cop", "/s"}}));

    // Setting "soc" again replaces its path instead of adding a second entry, so `two` has two
    // game roots. `one` must still show "/g", which proves that the values share no changeable
    // state.
    const auto two = one.with_game_root("clear_sky", "/c").with_game_root("soc", "/g2");
    EXPECT_THAT(two.game_roots(), ElementsAre(std::pair<std::string, fs::path>("clear_sky", "/c"),
                                              std::pair<std::string, fs::path>("soc", "/g2")));
    EXPECT_THAT(one.game_roots(), ElementsAre(std::pair<std::string, fs::path>("soc", "/g")));

    const auto removed = two.with_game_root("soc", std::nullopt)
                             .with_save_root("cop", std::nullopt)
                             .with_steam_root(std::nullopt);
    EXPECT_EQ(removed, PathSettings(std::nullopt, {{"clear_sky", "/c"}}, {}));
    EXPECT_EQ(removed.with_save_root("cop", std::nullopt), removed);  // removing what is not there
}

TEST(PathSettingsTest, ManualPathsInOrderEachOnce) {
    // The order is Steam root, then game roots, then save roots, each group by key, and a repeated
    // path keeps its first place. Here "cop" repeats "/steam" and "clear_sky" repeats
    // "/games/soc", so five configured paths give three.
    const PathSettings settings(fs::path("/steam"), {{"soc", "/games/soc"}, {"cop", "/steam"}},
                                {{"stalker2", "/saves"}, {"clear_sky", "/games/soc"}});
    EXPECT_THAT(settings.manual_paths(), ElementsAre("/steam", "/games/soc", "/saves"));
    EXPECT_THAT(PathSettings().manual_paths(), IsEmpty());
}

// A search started with one settings value keeps answering from it, whatever values come after.
TEST(PathSettingsTest, ASearchKeepsItsSnapshot) {
    const test::TempDir dir;
    fs::create_directories(dir.path() / "first");
    fs::create_directories(dir.path() / "second");
    const SettingsSearchFunctions functions{
        .automatic = [](std::string_view) { return std::vector<fs::path>{"automatic"}; },
        .manual = [](std::string_view,
                     const ManualRoots& roots) { return std::vector<fs::path>{*roots.save_root}; },
    };
    PathSettings current = PathSettings().with_save_root("soc", dir.path() / "first");
    // `settings = current` copies the value into the lambda. Capturing `current` by reference
    // would let the two assignments below change the answers of a search already started.
    const auto search = [settings = current, &functions](std::string_view selector) {
        return search_paths_for_settings(selector, settings, functions);
    };
    current = current.with_save_root("soc", dir.path() / "second").with_steam_root(dir.path());
    current = current.with_save_root("stalker-soc", dir.path() / "second");

    // The snapshot knows only the "soc" save root, which "stalker-soc" reaches through its family.
    // The later value has an exact "stalker-soc" entry and a Steam root, and there the exact save
    // root wins.
    EXPECT_THAT(search("stalker-soc"), ElementsAre(dir.path() / "first"));
    EXPECT_THAT(search("cop"), ElementsAre("automatic"));
    EXPECT_THAT(search_paths_for_settings("stalker-soc", current, functions),
                ElementsAre(dir.path() / "second"));
}

// ---- File location -------------------------------------------------------------------------------

TEST(SettingsFileTest, PathFromExplicitPathOrDataDirectory) {
    // An explicit path wins over the data directory and is used as given, apart from a leading
    // "~". A data directory gets the standard file name appended.
    EXPECT_EQ(settings_file_path({.path = "/x/my.json", .data_dir = "/ignored"}), fs::path("/x/my.json"));
    EXPECT_EQ(settings_file_path({.data_dir = "/data"}), fs::path("/data/settings.json"));
    if (const auto home = home_directory()) {
        EXPECT_EQ(settings_file_path({.path = "~/s.json"}), *home / "s.json");
    }
}

// ---- Loading -------------------------------------------------------------------------------------

TEST(SettingsLoadTest, AMissingFileGivesEmptySettingsAndNoError) {
    const test::TempDir dir;
    const auto loaded = load_settings({.data_dir = dir.path()});
    // The path is reported even though no file is there, so a caller can show where settings would
    // be stored. Having no error separates a missing file from a refused one.
    EXPECT_EQ(loaded.path, dir.path() / "settings.json");
    EXPECT_EQ(loaded.settings, PathSettings());
    EXPECT_FALSE(loaded.error.has_value());
    // Below a missing directory, too.
    EXPECT_FALSE(load_settings({.data_dir = dir.path() / "no" / "such"}).error.has_value());
}

TEST(SettingsLoadTest, AFullFileIsRead) {
    const test::TempDir dir;
    // Unknown top-level members such as "window" are skipped. That leniency does not reach into
    // the root objects, where an unknown game id refuses the whole file.
    const auto loaded = load_text(dir, R"({
        "schema_version": 1,
        "steam_root": "/steam",
        "game_roots": {"soc": "/games/Сталкер", "stalker-cop-ee": "/games/cop-ee"},
        "save_roots": {"stalker2": "/saves/s2"},
        "window": {"width": 800},
        "comment": "other keys are ignored"
    })");
    EXPECT_FALSE(loaded.error.has_value()) << *loaded.error;
    EXPECT_EQ(loaded.settings, PathSettings(fs::path("/steam"),
                                            {{"soc", "/games/Сталкер"}, {"stalker-cop-ee", "/games/cop-ee"}},
                                            {{"stalker2", "/saves/s2"}}));
    // Null and absent members are empty.
    const auto nulls = load_text(dir, R"({"schema_version": 1, "steam_root": null, "game_roots": null})");
    EXPECT_FALSE(nulls.error.has_value());
    EXPECT_EQ(nulls.settings, PathSettings());
    // A byte-order mark is UTF-8 too.
    const auto bom = load_text(dir, "\xEF\xBB\xBF{\"schema_version\": 1}");
    EXPECT_FALSE(bom.error.has_value()) << *bom.error;
}

TEST(SettingsLoadTest, AnEmptyFileIsInvalidJson) {
    const test::TempDir dir;
    const auto loaded = load_text(dir, "");
    EXPECT_EQ(loaded.settings, PathSettings());
    ASSERT_TRUE(loaded.error.has_value());
    // The start and the end of the message are compared apart because the text between them comes
    // from the JSON parser and is checked only for its key phrase.
    EXPECT_THAT(*loaded.error, StartsWith("Настройки не загружены: parse error at line 1, column 1: "));
    EXPECT_THAT(*loaded.error, HasSubstr("unexpected end of input"));
    EXPECT_THAT(*loaded.error, ::testing::EndsWith("; используются пустые настройки."));
    // Parsing is strict: a trailing comma and a comment after the root value are errors, even
    // though the version before them is valid.
    EXPECT_THAT(*load_text(dir, "{\"schema_version\": 1,}").error, HasSubstr("parse error"));
    EXPECT_THAT(*load_text(dir, "{\"schema_version\": 1} // note").error, HasSubstr("parse error"));
}

TEST(SettingsLoadTest, SchemaVersion) {
    const test::TempDir dir;
    // Writes a file whose only member is the given version and returns the error, or an empty text
    // when the file loads. It also checks each time that the settings are the empty ones, so a
    // refused file can never be half applied.
    const auto version_error = [&](std::string_view value) {
        const auto loaded = load_text(dir, "{\"schema_version\": " + std::string(value) + "}");
        EXPECT_EQ(loaded.settings, PathSettings());
        return loaded.error.value_or("");
    };
    // The message shows the value as compact JSON and not as it was typed, so {"v": 1} appears as
    // {"v":1} and strings keep their quotes.
    const auto refused = [](std::string_view shown) {
        return load_message("неподдерживаемая версия schema_version=" + std::string(shown) + "; ожидалась 1");
    };
    EXPECT_EQ(version_error("2"), refused("2"));
    // A boolean must not pass as the number 1, although C++ would convert it to exactly that.
    EXPECT_EQ(version_error("true"), refused("true"));
    EXPECT_EQ(version_error("false"), refused("false"));
    EXPECT_EQ(version_error("0"), refused("0"));
    EXPECT_EQ(version_error("-1"), refused("-1"));
    EXPECT_EQ(version_error("1.5"), refused("1.5"));
    EXPECT_EQ(version_error("\"1\""), refused("\"1\""));
    EXPECT_EQ(version_error("\"2\""), refused("\"2\""));
    EXPECT_EQ(version_error("[1]"), refused("[1]"));
    EXPECT_EQ(version_error("{\"v\": 1}"), refused("{\"v\":1}"));
    EXPECT_EQ(version_error("null"), refused("null"));
    EXPECT_EQ(version_error("\"версия\""), refused("\"версия\""));
    // This is 2^64 - 1, the largest unsigned 64-bit value. It must be shown unchanged and not wrap
    // to -1 or turn into a rounded floating-point number.
    EXPECT_EQ(version_error("18446744073709551615"), refused("18446744073709551615"));
    EXPECT_EQ(version_error("1"), "");
    // The version is compared as a number, not by its spelling, so 1.0 and 1e0 are accepted while
    // 1.5 is refused.
    EXPECT_EQ(version_error("1.0"), "");
    EXPECT_EQ(version_error("1e0"), "");
    EXPECT_EQ(load_text(dir, "{}").error,
              load_message("неподдерживаемая версия: schema_version отсутствует; ожидалась 1"));
    // A long value is cut short.
    const auto long_error = version_error("\"" + std::string(10000, 'x') + "\"");
    // size() counts bytes, and the Cyrillic letters of the message take two bytes each in UTF-8.
    // The bound is therefore loose for the fixed words but far below the 10000 bytes of the value.
    EXPECT_LT(long_error.size(), 300U);
    EXPECT_THAT(long_error, HasSubstr("xxx…; ожидалась 1"));
}

TEST(SettingsLoadTest, TheRootMustBeAnObject) {
    const test::TempDir dir;
    // Each of these is valid JSON, so the parser accepts it and the refusal has to come from the
    // check of the root's type.
    for (const char* text : {"[]", "1", "\"settings\"", "null"}) {
        EXPECT_EQ(load_text(dir, text).error, load_message("корень settings должен быть JSON object"))
            << text;
    }
}

TEST(SettingsLoadTest, SteamRoot) {
    const test::TempDir dir;
    // Puts one JSON value in as steam_root next to a valid version, so that any error returned
    // must be about that value.
    const auto error_of = [&](std::string_view value) {
        return load_text(dir, "{\"schema_version\": 1, \"steam_root\": " + std::string(value) + "}")
            .error.value_or("");
    };
    EXPECT_EQ(error_of("\"relative/dir\""), load_message("steam_root должен быть абсолютным путём"));
    // Only the user's own "~" is expanded. "~user" stays as it is, does not start with a slash and
    // so counts as relative.
    EXPECT_EQ(error_of("\"~user/Steam\""), load_message("steam_root должен быть абсолютным путём"));
    EXPECT_EQ(error_of("\"/ok\\u0000/x\""), load_message("steam_root должен быть абсолютным путём"));
    // Two messages are kept apart. A blank text or a value of another type gets the one that
    // mentions null, while a text that is merely not absolute gets the shorter one.
    EXPECT_EQ(error_of("\"  \""), load_message("steam_root должен быть абсолютным путём или null"));
    EXPECT_EQ(error_of("\"\""), load_message("steam_root должен быть абсолютным путём или null"));
    EXPECT_EQ(error_of("5"), load_message("steam_root должен быть абсолютным путём или null"));
    EXPECT_EQ(error_of("[\"/steam\"]"), load_message("steam_root должен быть абсолютным путём или null"));
    EXPECT_EQ(error_of("\"/steam\""), "");

    if (const auto home = home_directory()) {
        const auto loaded = load_text(dir, R"({"schema_version": 1, "steam_root": "~/Steam"})");
        EXPECT_FALSE(loaded.error.has_value());
        EXPECT_EQ(loaded.settings.steam_root(), *home / "Steam");
    }
}

TEST(SettingsLoadTest, RootObjects) {
    const test::TempDir dir;
    const auto error_of = [&](std::string_view members) {
        return load_text(dir, "{\"schema_version\": 1, " + std::string(members) + "}").error.value_or("");
    };
    EXPECT_EQ(error_of(R"("game_roots": [])"), load_message("game_roots должен быть JSON object"));
    EXPECT_EQ(error_of(R"("save_roots": "/x")"), load_message("save_roots должен быть JSON object"));
    EXPECT_EQ(error_of(R"("game_roots": {"soc": 1})"), load_message("game_roots должен содержать строки"));
    // Null is accepted for a whole root object, as the test of a full file shows, but not for a
    // single game inside it.
    EXPECT_EQ(error_of(R"("save_roots": {"soc": null})"), load_message("save_roots должен содержать строки"));
    // Texts are checked before paths.
    EXPECT_EQ(error_of(R"("game_roots": {"cop": "relative", "soc": 1})"),
              load_message("game_roots должен содержать строки"));
    // An error about one path names the object and the key, so the user can find the entry. The
    // errors about types above name only the object.
    EXPECT_EQ(error_of(R"("game_roots": {"soc": "relative/dir"})"),
              load_message("game_roots.soc должен быть абсолютным путём"));
    EXPECT_EQ(error_of(R"("save_roots": {"stalker-cs": " "})"),
              load_message("save_roots.stalker-cs должен быть абсолютным путём"));
    // Unknown keys refuse the whole file, after the paths were checked.
    EXPECT_EQ(error_of(R"("save_roots": {"anomaly": "/games/anomaly"}, "game_roots": {"soc": "/soc"})"),
              load_message("unsupported game id: 'anomaly'"));
    // The path check comes before the check of the game id, so an entry wrong in both ways is
    // reported for its path.
    EXPECT_EQ(error_of(R"("save_roots": {"anomaly": "relative"})"),
              load_message("save_roots.anomaly должен быть абсолютным путём"));
    EXPECT_EQ(error_of(R"("game_roots": {"soc": "/soc"}, "save_roots": {"cop": "/cop"})"), "");
}

TEST(SettingsLoadTest, InvalidUtf8IsAnError) {
    const test::TempDir dir;
    // The "a" is written as \x61 because a hexadecimal escape takes in every hexadecimal digit
    // that follows, and "a" is one. The byte E9 starts a multi-byte sequence that "a" cannot
    // continue, so the text is not valid UTF-8.
    const auto loaded = load_text(dir, "{\"schema_version\": 1, \"steam_root\": \"/st\xE9\x61m\"}");
    EXPECT_EQ(loaded.settings, PathSettings());
    // The position counts from zero: 22 bytes reach up to the second member, 15 more pass its
    // opening quote, and "/st" makes 40, so the bad byte is number 40.
    EXPECT_EQ(loaded.error, load_message("файл " + (dir.path() / "settings.json").string() +
                                         " не в кодировке UTF-8 (байт 40)"));
    // Windows-1251 is no fallback here, and neither is a UTF-16 text.
    EXPECT_TRUE(load_text(dir, "{\"schema_version\": 1, \"x\": \"\xCF\xF3\xF2\xFC\"}").error.has_value());
    // The length is given because the text contains NUL bytes. Without it the string would end
    // after three bytes and the UTF-16 content would be lost.
    EXPECT_TRUE(load_text(dir, std::string("\xFF\xFE{\0}\0", 6)).error.has_value());
}

TEST(SettingsLoadTest, DeepNestingIsRefusedNotFollowed) {
    const test::TempDir dir;
    // A parser that calls itself for each bracket could exhaust the stack here. The brackets are
    // never closed either, so getting the depth message shows that the limit acts before the end
    // of the text is reached.
    const std::string deep = "{\"schema_version\": 1, \"x\": " + std::string(1'000'000, '[') + "}";
    EXPECT_EQ(load_text(dir, deep).error, load_message("JSON вложен глубже 64 уровней"));
    // This text is balanced and so valid JSON. The nesting sits in schema_version, whose value an
    // error message would otherwise print.
    const std::string version =
        "{\"schema_version\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    EXPECT_TRUE(load_text(dir, version).error.has_value());
}

TEST(SettingsLoadTest, AFifoIsRefusedWithoutBlocking) {
    const test::TempDir dir;
    const auto path = dir.path() / "settings.json";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits until a writer appears, and none ever does here.
    // The time limit checks that the load returns by itself.
    const auto started = std::chrono::steady_clock::now();
    const auto loaded = load_settings({.data_dir = dir.path()});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(loaded.settings, PathSettings());
    EXPECT_EQ(loaded.error, load_message(path.string() + " не обычный файл"));
}

TEST(SettingsLoadTest, ADirectoryOrDeviceIsRefused) {
    const test::TempDir dir;
    const auto path = dir.path() / "settings.json";
    fs::create_directory(path);
    EXPECT_EQ(load_settings({.path = path}).error, load_message(path.string() + " не обычный файл"));

    const auto link = dir.path() / "zero.json";
    // The link is followed for the type check, and a device that never ends must not be read. The
    // message still names the link, which is the path the user configured.
    fs::create_symlink("/dev/zero", link);
    const auto loaded = load_settings({.path = link});
    EXPECT_EQ(loaded.settings, PathSettings());
    EXPECT_EQ(loaded.error, load_message(link.string() + " не обычный файл"));
}

TEST(SettingsLoadTest, AFileOverFourMebibytesIsRefusedUnread) {
    const test::TempDir dir;
    const auto path = dir.path() / "settings.json";
    // Valid JSON, padded past the limit with blanks; a sparse tail counts by its size.
    write_text(path, "{\"schema_version\": 1}");
    // Growing the file adds zero bytes without writing them, so the test stays quick. Had the
    // content been looked at, the error would be about a NUL byte, so the size message proves that
    // the size is checked first.
    fs::resize_file(path, MAX_TEXT_FILE_SIZE + 1);
    const auto loaded = load_settings({.path = path});
    EXPECT_EQ(loaded.settings, PathSettings());
    EXPECT_EQ(loaded.error, load_message("файл " + path.string() + " больше 4 MiB"));

    // Exactly at the limit it is read (and refused only for the NUL bytes of its tail).
    fs::resize_file(path, MAX_TEXT_FILE_SIZE);
    // The JSON text is 21 bytes long and fills positions 0 to 20, so the first NUL of the tail is
    // at position 21.
    EXPECT_EQ(load_settings({.path = path}).error, load_message("неверный JSON: байт NUL в позиции 21"));
    // 21 bytes of JSON plus the blanks make exactly the limit. Blanks after the root value are
    // allowed, so this file loads and shows that the limit itself is still permitted.
    write_text(path, "{\"schema_version\": 1}" + std::string(MAX_TEXT_FILE_SIZE - 21, ' '));
    EXPECT_FALSE(load_settings({.path = path}).error.has_value());
}

// ---- Saving --------------------------------------------------------------------------------------

TEST(SettingsSaveTest, EmptySettingsTakeSixLines) {
    const test::TempDir dir;
    const auto saved = save_settings(PathSettings(), {.data_dir = dir.path()});
    EXPECT_EQ(saved.path, dir.path() / "settings.json");
    EXPECT_FALSE(saved.refused_copy.has_value());
    EXPECT_EQ(read_text(saved.path), EMPTY_FILE);
    // Only the owner may read or write the file. The listing below also proves that the temporary
    // file is gone.
    EXPECT_EQ(mode_of(saved.path), 0600U);
    EXPECT_THAT(names_in(dir.path()), ElementsAre("settings.json"));
}

TEST(SettingsSaveTest, TheWrittenFormat) {
    const test::TempDir dir;
    const PathSettings settings(fs::path("/home/сталкер/Steam"),
                                {{"stalker-cop-ee", "/games/Call of Prypiat"}, {"cop", "/games/\"cop\"\\x"}},
                                {{"stalker2", "/saves/S2 \u00e9"}});
    const auto saved = save_settings(settings, {.path = dir.path() / "settings.json"});
    EXPECT_EQ(read_text(saved.path),
              "{\n"
              "  \"game_roots\": {\n"
              "    \"cop\": \"/games/\\\"cop\\\"\\\\x\",\n"
              "    \"stalker-cop-ee\": \"/games/Call of Prypiat\"\n"
              "  },\n"
              "  \"save_roots\": {\n"
              "    \"stalker2\": \"/saves/S2 \u00e9\"\n"
              "  },\n"
              "  \"schema_version\": 1,\n"
              "  \"steam_root\": \"/home/сталкер/Steam\"\n"
              "}\n");
    const auto loaded = load_settings({.path = saved.path});
    EXPECT_FALSE(loaded.error.has_value());
    EXPECT_EQ(loaded.settings, settings);
}

TEST(SettingsSaveTest, SavingTwiceWritesByteIdenticalFiles) {
    const test::TempDir dir;
    const PathSettings settings(fs::path("/steam"), {{"soc", "/g/soc"}, {"clear_sky", "/g/cs"}},
                                {{"stalker-soc-ee", "/s/ee"}});
    const auto path = save_settings(settings, {.data_dir = dir.path()}).path;
    // Equal settings must give equal bytes. The second save also meets the file of the first one,
    // which has to load, or it would be kept as a refused copy.
    const auto first = read_text(path);
    const auto second_save = save_settings(settings, {.data_dir = dir.path()});
    EXPECT_FALSE(second_save.refused_copy.has_value());
    EXPECT_EQ(read_text(path), first);
    EXPECT_THAT(names_in(dir.path()), ElementsAre("settings.json"));
}

TEST(SettingsSaveTest, MissingDirectoriesAreCreated) {
    const test::TempDir dir;
    const auto data = dir.path() / "a" / "b" / "tarvelle";
    const auto saved = save_settings(PathSettings(), {.data_dir = data});
    EXPECT_EQ(read_text(data / "settings.json"), EMPTY_FILE);
    EXPECT_EQ(saved.path, data / "settings.json");
}

TEST(SettingsSaveTest, ANonUtf8PathIsRefusedBeforeAnythingIsWritten) {
    const test::TempDir dir;
    // The literal is split because "\xE9am" would take the "a" into the hexadecimal escape. The
    // path is fine for the file system but cannot be written as UTF-8 JSON.
    const auto settings =
        PathSettings().with_steam_root(fs::path("/st\xE9"
                                                "am"));
    EXPECT_THAT(
        test::message_of<ValueError>([&] { (void)save_settings(settings, {.data_dir = dir.path() / "d"}); }),
        HasSubstr("не в кодировке UTF-8"));
    // The data directory does not exist beforehand, so its absence shows that the text is built
    // and checked before even the directory is created.
    EXPECT_FALSE(fs::exists(dir.path() / "d"));
}

// The temporary file is exclusive, owner-only, written, synchronised and renamed over the file; the
// directory is synchronised after.
TEST(SettingsSaveTest, TheOperationsOfASave) {
    const test::TempDir dir;
    write_text(dir.path() / "settings.json", EMPTY_FILE);
    RecordingOps ops;
    (void)save_settings(PathSettings().with_steam_root(fs::path("/steam")), {.data_dir = dir.path()}, ops);
    // Stops the test when the log is too short, since the next lines index into it.
    ASSERT_GE(ops.log.size(), 6U);
    ASSERT_THAT(ops.log[0], StartsWith("create-0600 "));
    // The temporary name differs from save to save, so it is taken from the first entry, checked
    // for its shape and then used to build the expected log.
    const auto name = ops.log[0].substr(std::string("create-0600 ").size());
    EXPECT_TRUE(is_temporary_name(name)) << name;
    // The order is what protects the data. Syncing before the rename keeps a crash from leaving
    // the final name on incomplete content, and syncing the directory afterwards makes the rename
    // itself durable.
    EXPECT_THAT(ops.log, ElementsAre(ops.log[0], "write " + name, "fsync " + name, "close " + name,
                                     "rename " + name, "open-directory " + dir.path().filename().string(),
                                     "fsync " + dir.path().filename().string(),
                                     "close " + dir.path().filename().string()));
    // The old file was made with default permissions. The rename brings in the temporary file with
    // its own mode, so the result is private whatever the old mode was.
    EXPECT_EQ(mode_of(dir.path() / "settings.json"), 0600U);
}

// Whichever operation fails, the old file stays as it was and no temporary file is left; the
// directory's synchronisation alone may fail without failing the save. A refused old file may be
// kept by then, but only as an exact copy.
TEST(SettingsSaveTest, AFailureAtAnyStepLeavesTheOldFile) {
    const auto settings = PathSettings().with_steam_root(fs::path("/new"));
    const test::TempDir elsewhere;
    // The expected bytes come from an undisturbed save in another directory, so this test does not
    // depend on details of the format.
    const auto expected = read_text(save_settings(settings, {.data_dir = elsewhere.path()}).path);
    for (const std::string old_text :
         {"{\"schema_version\": 1, \"steam_root\": \"/old\"}", "{\"schema_version\": 7}"}) {
        SCOPED_TRACE(old_text);
        // Only the second text contains a 7, as its unsupported version, so the digit tells
        // whether the old file is one that loading refuses.
        const bool refused = old_text.find('7') != std::string::npos;
        std::size_t thrown = 0;
        // Each round starts afresh and lets the call with index `failing` fail. With the loadable
        // old file a save makes eight calls: indices 0 to 4 throw, 5 to 7 concern the directory
        // and pass quietly, and at index 8 nothing fails, which ends the loop.
        for (std::size_t failing = 0;; ++failing) {
            const test::TempDir dir;
            const auto path = dir.path() / "settings.json";
            write_text(path, old_text);
            RecordingOps ops;
            std::size_t calls = 0;
            std::string failed_op;
            ops.before_each = [&](const std::string& op, const fs::path& file) {
                // The counter goes on after the failure, so exactly one call fails in a round and
                // later ones, such as removing the temporary file, work normally.
                if (calls++ == failing) {
                    failed_op = op;
                    fail_with(EIO, file);
                }
            };
            std::optional<SettingsSave> saved;
            try {
                saved = save_settings(settings, {.path = path}, ops);
            } catch (const std::system_error&) {
                ++thrown;
            }
            SCOPED_TRACE("failing call " + std::to_string(failing) + " " + failed_op);
            auto names = names_in(dir.path());
            // A refused old file may already have its copy when the failure comes. Sorting puts
            // that copy second; a leftover temporary file would sort first and push
            // "settings.json" into this place, where the name check fails.
            if (refused && names.size() == 2) {
                EXPECT_TRUE(is_copy_name(names[1])) << names[1];
                EXPECT_EQ(read_text(dir.path() / names[1]), old_text);
                names.pop_back();
            }
            EXPECT_THAT(names, ElementsAre("settings.json"));
            if (!saved) {
                EXPECT_EQ(read_text(path), old_text);
                // The loop ends only with a round in which no call fails. This cap stops it if
                // every save were to throw.
                ASSERT_LT(failing, 50U);
                continue;
            }
            EXPECT_EQ(read_text(path), expected);
            EXPECT_EQ(saved->refused_copy.has_value(), refused);
            // An empty name means the save finished with fewer calls than `failing`, so every step
            // has had its turn.
            if (failed_op.empty()) {
                break;
            }
            // Only a directory's synchronisation is allowed to fail quietly, and a failed hard link
            // of a refused file, which is then copied.
            if (failed_op == "link") {
                EXPECT_TRUE(refused);
                EXPECT_EQ(names_in(dir.path()).size(), 2U);
            } else {
                // The temporary file is synced and closed too, but a failure there throws and
                // never gets here. An fsync or close seen at this point belongs to the later,
                // quiet steps.
                EXPECT_THAT(failed_op, ::testing::AnyOf("open-directory", "fsync", "close"));
            }
        }
        EXPECT_EQ(thrown, 5U);  // creating, writing, synchronising, closing, renaming the temporary file
    }
}

TEST(SettingsSaveTest, AFileThatLoadsOrNoFileGivesNoCopy) {
    const test::TempDir dir;
    EXPECT_FALSE(save_settings(PathSettings(), {.data_dir = dir.path()}).refused_copy.has_value());
    // A different spelling of the version and an unknown member do not make a file refused. It is
    // replaced without a copy, so the unknown member is lost.
    write_text(dir.path() / "settings.json", R"({"schema_version": 1.0, "extra": [1, 2]})");
    EXPECT_FALSE(save_settings(PathSettings(), {.data_dir = dir.path()}).refused_copy.has_value());
    EXPECT_THAT(names_in(dir.path()), ElementsAre("settings.json"));
}

// A file that loading refuses is kept under a new name before it is replaced.
TEST(SettingsSaveTest, ARefusedFileIsKept) {
    // One text for each kind of refusal: a later version, an unknown game, JSON that breaks off,
    // no content at all and invalid UTF-8.
    const char* refused_texts[] = {
        R"({"schema_version": 2, "steam_root": "/from/a/later/version", "profiles": {}})",
        R"({"schema_version": 1, "save_roots": {"anomaly": "/games/anomaly"}})",
        "{\"schema_version\": 1,",
        "",
        "{\"schema_version\": 1, \"steam_root\": \"/st\xE9\"}",
    };
    for (const char* text : refused_texts) {
        SCOPED_TRACE(text);
        // A fresh directory for each text makes the count of two names below mean the settings
        // file and one copy.
        const test::TempDir dir;
        const auto path = dir.path() / "settings.json";
        write_text(path, text);
        const auto saved = save_settings(PathSettings().with_steam_root(fs::path("/new")), {.path = path});
        ASSERT_TRUE(saved.refused_copy.has_value());
        EXPECT_EQ(saved.refused_copy->parent_path(), dir.path());
        EXPECT_TRUE(is_copy_name(saved.refused_copy->filename().string())) << *saved.refused_copy;
        EXPECT_EQ(read_text(*saved.refused_copy), text);
        EXPECT_EQ(load_settings({.path = path}).settings.steam_root(), fs::path("/new"));
        EXPECT_EQ(names_in(dir.path()).size(), 2U);
        // The new file loads, so the next save keeps nothing more.
        EXPECT_FALSE(save_settings(PathSettings(), {.path = path}).refused_copy.has_value());
        EXPECT_EQ(names_in(dir.path()).size(), 2U);
    }
}

TEST(SettingsSaveTest, ATakenCopyNameGetsANumber) {
    const test::TempDir dir;
    const auto path = dir.path() / "settings.json";
    write_text(path, "{\"schema_version\": 2}");
    RecordingOps ops;
    int links = 0;
    ops.before_each = [&](const std::string& op, const fs::path& file) {
        // The counter moves only on link calls, so the first two attempts fail and the third goes
        // through. The names tried are the plain stamp, then "-2", then "-3", because numbering
        // starts at 2.
        if (op == "link" && links++ < 2) {
            fail_with(EEXIST, file);  // as if two earlier copies had these names
        }
    };
    const auto saved = save_settings(PathSettings(), {.path = path}, ops);
    ASSERT_TRUE(saved.refused_copy.has_value());
    EXPECT_TRUE(is_copy_name(saved.refused_copy->filename().string(), "-3")) << *saved.refused_copy;
    EXPECT_EQ(read_text(*saved.refused_copy), "{\"schema_version\": 2}");

    // Names that really are taken are never overwritten: every name of the coming seconds is.
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // The stamp has a resolution of one second and the moment of the coming save is not known
    // exactly, so the 12 seconds from one before now to ten after it are all taken.
    for (std::time_t second = now - 1; second <= now + 10; ++second) {
        // UTC is used because the "Z" in the copy names says so. Local time would produce names
        // that the save never tries.
        std::tm parts{};
        ::gmtime_r(&second, &parts);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
        if (!fs::exists(dir.path() / ("settings.json.refused-" + std::string(stamp)))) {
            write_text(dir.path() / ("settings.json.refused-" + std::string(stamp)), "taken");
        }
    }
    write_text(path, "{\"schema_version\": 3}");
    // Here the real link call meets an existing name. It fails instead of replacing the file, as
    // rename would, so the save moves on to "-2".
    const auto again = save_settings(PathSettings(), {.path = path});
    ASSERT_TRUE(again.refused_copy.has_value());
    EXPECT_TRUE(is_copy_name(again.refused_copy->filename().string(), "-2")) << *again.refused_copy;
    EXPECT_EQ(read_text(*again.refused_copy), "{\"schema_version\": 3}");
    EXPECT_EQ(read_text(*saved.refused_copy), "{\"schema_version\": 2}");
    // Every prepared file must still hold its own text, which shows that trying a name never
    // damages the file that owns it.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const auto name = entry.path().filename().string();
        if (name.find("refused") != std::string::npos && entry.path() != *saved.refused_copy &&
            entry.path() != *again.refused_copy) {
            EXPECT_EQ(read_text(entry.path()), "taken") << name;
        }
    }
}

TEST(SettingsSaveTest, WithoutHardLinksTheRefusedFileIsCopied) {
    const test::TempDir dir;
    const auto path = dir.path() / "settings.json";
    // The text is long so that a copy that stops after a first partial read or write would come
    // out shorter and fail the comparison.
    const std::string text = "not json " + std::string(200'000, 'x');
    write_text(path, text);
    RecordingOps ops;
    ops.before_each = [](const std::string& op, const fs::path& file) {
        if (op == "link") {
            // EPERM is what Linux reports for a file system without hard links. The save must then
            // copy the content instead of giving up.
            fail_with(EPERM, file);
        }
    };
    const auto saved = save_settings(PathSettings(), {.path = path}, ops);
    ASSERT_TRUE(saved.refused_copy.has_value());
    EXPECT_EQ(read_text(*saved.refused_copy), text);
    // A hard link would share the mode of the old file. A copy is a new file and is created for
    // the owner alone, since settings reveal the user's directories.
    EXPECT_EQ(mode_of(*saved.refused_copy), 0600U);
    EXPECT_EQ(read_text(path), EMPTY_FILE);
    const auto copy_name = saved.refused_copy->filename().string();
    // These entries prove that the copy was created private and synced. It has to be on disk
    // before the original is replaced, because it is then the only one left.
    EXPECT_THAT(ops.log, ::testing::Contains("create-0600 " + copy_name));
    EXPECT_THAT(ops.log, ::testing::Contains("fsync " + copy_name));
}

TEST(SettingsSaveTest, WhenTheRefusedFileCannotBeKeptNothingIsWritten) {
    const test::TempDir dir;
    const auto path = dir.path() / "settings.json";
    const std::string text = "{\"schema_version\": 99}";
    // Each text is the start of a log entry, as the time stamp at the end is not known. The
    // temporary file's name begins with a dot, so none of these can match it.
    for (const char* failing : {"create-0600 settings.json.refused", "write settings.json.refused",
                                "fsync settings.json.refused"}) {
        SCOPED_TRACE(failing);
        write_text(path, text);
        RecordingOps ops;
        ops.before_each = [&](const std::string& op, const fs::path& file) {
            const auto entry = op + " " + file.filename().string();
            if (op == "link" || entry.starts_with(failing)) {
                // The link fails with EPERM to force copying, and then the chosen copying step
                // fails with ENOSPC, as on a full disk. At that point no way to keep the old file
                // is left.
                fail_with(op == "link" ? EPERM : ENOSPC, file);
            }
        };
        // Stays empty if the save does not throw, and then the comparison below fails, so a save
        // that wrongly succeeds is noticed.
        std::string message;
        try {
            (void)save_settings(PathSettings(), {.path = path}, ops);
        } catch (const std::system_error& error) {
            message = error.what();
        }
        EXPECT_THAT(message,
                    StartsWith("отвергнутый файл настроек " + path.string() + " не удалось сохранить как "));
        EXPECT_EQ(read_text(path), text);
        // In the write and fsync cases the copy already exists when the step fails. The listing
        // shows that the incomplete copy is removed, as is any temporary file.
        EXPECT_THAT(names_in(dir.path()), ElementsAre("settings.json"));
    }

    // A directory under the file's name can be neither linked nor copied: the save fails.
    fs::remove(path);
    fs::create_directory(path);
    // A file inside the directory shows afterwards that the directory was neither replaced nor
    // emptied.
    write_text(path / "inside", "kept");
    EXPECT_THROW((void)save_settings(PathSettings(), {.path = path}), std::system_error);
    EXPECT_EQ(read_text(path / "inside"), "kept");
    EXPECT_THAT(names_in(dir.path()), ElementsAre("settings.json"));
}

TEST(SettingsSaveTest, AFifoOrDeviceLinkIsKeptAsItIs) {
    const test::TempDir dir;
    const auto fifo = dir.path() / "settings.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Reading the FIFO to copy it would wait for a writer. Linking only gives the same object a
    // second name, so nothing has to be read and the copy is itself a FIFO.
    const auto saved = save_settings(PathSettings(), {.path = fifo});
    ASSERT_TRUE(saved.refused_copy.has_value());
    EXPECT_TRUE(fs::is_fifo(*saved.refused_copy));
    EXPECT_EQ(read_text(fifo), EMPTY_FILE);

    const auto zero = dir.path() / "zero.json";
    fs::create_symlink("/dev/zero", zero);
    const auto replaced = save_settings(PathSettings(), {.path = zero});
    ASSERT_TRUE(replaced.refused_copy.has_value());
    // The link itself is kept, not the device it points to, so its target can still be read from
    // the copy. The rename then replaces only the name, and nothing is written to the device.
    EXPECT_TRUE(fs::is_symlink(*replaced.refused_copy));
    EXPECT_EQ(fs::read_symlink(*replaced.refused_copy), fs::path("/dev/zero"));
    EXPECT_EQ(read_text(zero), EMPTY_FILE);
}

// ---- Where to search -----------------------------------------------------------------------------

struct SearchLog {
    std::vector<std::string> calls;
    // Both functions hold a pointer to this object and append to `calls`, so the SearchLog must
    // outlive them and must not be moved while they are in use.
    SettingsSearchFunctions functions() {
        return {
            .automatic =
                [this](std::string_view selector) {
                    calls.push_back("automatic " + std::string(selector));
                    return std::vector<fs::path>{"/automatic"};
                },
            .manual =
                [this](std::string_view selector, const ManualRoots& roots) {
                    // Names the one root that was passed on, so the log shows which level of the
                    // settings was chosen and not just that a manual search ran.
                    const auto root = roots.save_root   ? "save " + roots.save_root->string()
                                      : roots.game_root ? "game " + roots.game_root->string()
                                                        : "steam " + roots.steam_root->string();
                    // A manual search must be given exactly one root. If several were passed, the
                    // choice between them would be left to the search function.
                    EXPECT_EQ(int(roots.save_root.has_value()) + int(roots.game_root.has_value()) +
                                  int(roots.steam_root.has_value()),
                              1);
                    calls.push_back("manual " + std::string(selector) + " " + root);
                    return std::vector<fs::path>{"/manual"};
                },
        };
    }
};

TEST(SettingsSearchTest, SaveThenGameThenSteamThenAutomatic) {
    const test::TempDir dir;
    const auto steam = dir.path() / "steam";
    const auto game = dir.path() / "game";
    const auto saves = dir.path() / "saves";
    for (const auto& path : {steam, game, saves}) {
        fs::create_directory(path);
    }
    // Each selector ends at another level. "stalker-soc" has its own save root, "stalker-soc-ee"
    // has none but finds the game root of its family "soc", and "stalker-cs" has only the Steam
    // root.
    const auto settings = PathSettings(steam, {{"soc", game}}, {{"stalker-soc", saves}});
    SearchLog log;
    const auto functions = log.functions();
    EXPECT_THAT(search_paths_for_settings("stalker-soc", settings, functions), ElementsAre("/manual"));
    EXPECT_THAT(search_paths_for_settings("stalker-soc-ee", settings, functions), ElementsAre("/manual"));
    EXPECT_THAT(search_paths_for_settings("stalker-cs", settings, functions), ElementsAre("/manual"));
    EXPECT_THAT(log.calls, ElementsAre("manual stalker-soc save " + saves.string(),
                                       "manual stalker-soc-ee game " + game.string(),
                                       "manual stalker-cs steam " + steam.string()));
    EXPECT_THAT(missing_manual_paths(settings), IsEmpty());

    log.calls.clear();
    EXPECT_THAT(search_paths_for_settings("cop", PathSettings(), functions), ElementsAre("/automatic"));
    EXPECT_THAT(log.calls, ElementsAre("automatic cop"));
}

// A configured directory that has disappeared never hides the saves.
TEST(SettingsSearchTest, ADeletedDirectoryFallsThrough) {
    const test::TempDir dir;
    const auto steam = dir.path() / "steam";
    const auto saves = dir.path() / "saves";
    fs::create_directory(steam);
    fs::create_directory(saves);
    // For "stalker-soc" the save root comes from the family and is deleted next, and the game root
    // never existed, so the search goes on to the Steam root.
    const auto settings = PathSettings(steam, {{"stalker-soc", dir.path() / "gone-game"}}, {{"soc", saves}});
    fs::remove(saves);
    write_text(dir.path() / "not-a-dir", "");
    // A regular file at the configured path is not a directory and is passed over like a missing
    // one. "stalker-soc-ee" has no game root, so it also ends at Steam.
    const auto with_file = settings.with_save_root("stalker-soc-ee", dir.path() / "not-a-dir");

    SearchLog log;
    const auto functions = log.functions();
    (void)search_paths_for_settings("stalker-soc", settings, functions);
    (void)search_paths_for_settings("stalker-soc-ee", with_file, functions);
    // With the last configured directory gone, the same settings lead to the automatic search and
    // not to an error or an empty result.
    fs::remove(steam);
    (void)search_paths_for_settings("stalker-soc", settings, functions);
    EXPECT_THAT(log.calls,
                ElementsAre("manual stalker-soc steam " + steam.string(),
                            "manual stalker-soc-ee steam " + steam.string(), "automatic stalker-soc"));
    // The missing paths come in the order of the manual paths: Steam, game roots, save roots. With
    // an existing Steam root only the other two remain.
    EXPECT_THAT(missing_manual_paths(settings), ElementsAre(steam, dir.path() / "gone-game", saves));
    EXPECT_THAT(missing_manual_paths(settings.with_steam_root(dir.path())),
                ElementsAre(dir.path() / "gone-game", saves));
}

TEST(SettingsSearchTest, UnknownSelectorsGoToTheAutomaticSearch) {
    const test::TempDir dir;
    // Both directories exist, so the automatic search below can be due only to the selectors,
    // which match neither a key nor a release id.
    const auto settings = PathSettings(std::nullopt, {{"soc", dir.path()}}, {{"cop", dir.path()}});
    SearchLog log;
    const auto functions = log.functions();
    (void)search_paths_for_settings("shoc", settings, functions);
    (void)search_paths_for_settings("anomaly", settings, functions);
    (void)search_paths_for_settings("STALKER-SOC", settings, functions);
    EXPECT_THAT(log.calls, ElementsAre("automatic shoc", "automatic anomaly", "automatic STALKER-SOC"));
    // A Steam root applies to every selector, known or not.
    log.calls.clear();
    (void)search_paths_for_settings("anomaly", settings.with_steam_root(dir.path()), functions);
    // The Steam root is not tied to a game, so it is used without looking the selector up, and the
    // selector is handed on unchanged.
    EXPECT_THAT(log.calls, ElementsAre("manual anomaly steam " + dir.path().string()));
}

}  // namespace
}  // namespace tarvelle
