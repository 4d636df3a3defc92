// Path values and the search context: one rule for every path text read from the environment,
// the registry, Steam's files, a game's configuration or the settings.

#include "core/platform/search_context.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/base/errors.hpp"
#include "core/base/utf8.hpp"
#include "tests/support/failures.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Takes the environment by value so that callers can pass a braced list, which is then moved into
// the context.
SearchContext linux_context(const fs::path& home, Environment environment = {}) {
    return {.system = "Linux", .environment = std::move(environment), .home = home};
}

// An expected text that begins with HOME has that word replaced by the temporary home directory at
// run time; any other non-empty text is compared as it stands.
struct PathCase {
    const char* text;
    const char* expected;  // relative to the home directory; "" for none
};

TEST(PathValueTest, QuotesVariablesHomeAndRelativeTexts) {
    const test::TempDir dir;
    const fs::path home = dir.path() / "home";
    const ResolvedContext context(
        linux_context(home, {{"Games", "/games"}, {"EMPTY", ""}, {"docs", "Documents"}}));
    // Outer spaces and quotes go first, then variables are expanded, backslashes become slashes,
    // and a relative result is joined to the home. So "$docs/a" becomes Documents/a and then
    // HOME/Documents/a. An unset variable is kept as plain text and therefore also counts as
    // relative.
    const PathCase cases[] = {
        {"  \"/abs/dir\"  ", "/abs/dir"},
        {"%GAMES%/S2", "/games/S2"},  // names compare without regard to case
        {"${games}\\Stalker", "/games/Stalker"},
        {"$GAMES/x", "/games/x"},
        {"%NOPE%\\Games", "HOME/%NOPE%/Games"},  // an unset variable stays as written
        {"$1abc", "HOME/$1abc"},                 // not a name
        {"~", "HOME"},
        {"~/Steam", "HOME/Steam"},
        {"~\\Steam\\x", "HOME/Steam/x"},
        {"relative\\dir", "HOME/relative/dir"},
        {"$docs/a", "HOME/Documents/a"},
        {"C:\\Program Files (x86)\\Steam", ""},  // no Windows drive on Linux without a root
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto value = context.path_value(text);
        std::string want = expected;
        // Cutting four characters removes the word HOME, so "HOME/Steam" turns into the home path
        // plus "/Steam", and a bare "HOME" into the home path itself.
        if (want.starts_with("HOME")) {
            want = (home.string() + want.substr(4));
        }
        if (want.empty()) {
            EXPECT_FALSE(value.has_value());
        } else {
            // ASSERT is needed rather than EXPECT, because the next line dereferences the optional
            // and the test must stop if it is empty.
            ASSERT_TRUE(value.has_value());
            EXPECT_EQ(value->string(), want);
        }
    }
    // The optional second argument replaces the home as the base for relative texts.
    EXPECT_EQ(context.path_value("sub", fs::path("/base")), fs::path("/base/sub"));
}

// With a filesystem root set, each path must land below that root exactly once, whether it started
// as a drive path, an absolute path or a home path.
TEST(PathValueTest, FilesystemRootReRootsDrivesAbsolutePathsAndTheHome) {
    const test::TempDir dir;
    const fs::path root = dir.path() / "mnt";
    // The spaces around the system name must not keep it from being recognised.
    const ResolvedContext context({.system = " Windows ",
                                   .environment = Environment{},
                                   .home = fs::path("/Users/bob"),
                                   .filesystem_root = root});
    EXPECT_TRUE(context.windows());
    EXPECT_EQ(context.search_home(), root / "Users/bob");
    // The drive letter is upper-cased to name the directory, so "c:" maps to root/C.
    EXPECT_EQ(context.path_value("c:\\Program Files (x86)\\Steam"), root / "C/Program Files (x86)/Steam");
    EXPECT_EQ(context.path_value("/etc/x"), root / "etc/x");
    // A path already below the root is left alone; adding the root again would nest it inside
    // itself.
    EXPECT_EQ(context.path_value((root / "already").string()), root / "already");
    EXPECT_EQ(context.path_value("~/Saved Games"), root / "Users/bob/Saved Games");
}

// The two fields are alternative names for one setting. They are compared by the location they
// lead to, so a link to the same directory is accepted, and the spelling given in filesystem_root
// is the one reported.
TEST(SearchContextTest, TheTwoRootSpellingsMustAgree) {
    const test::TempDir dir;
    fs::create_directories(dir.path() / "a");
    fs::create_directories(dir.path() / "b");
    fs::create_directory_symlink(dir.path() / "a", dir.path() / "link");
    EXPECT_EQ(test::message_of<ValueError>([&] {
                  (void)ResolvedContext({.filesystem_root = dir.path() / "a", .root = dir.path() / "b"});
              }),
              "filesystem_root and root must refer to the same path");
    EXPECT_EQ(
        ResolvedContext({.filesystem_root = dir.path() / "a", .root = dir.path() / "link"}).filesystem_root(),
        dir.path() / "a");
}

TEST(SearchContextTest, VariablesByExactNameOrAnyCase) {
    // The environment keeps its entries in order and can hold names that differ only by case. The
    // exact lookup therefore finds "/two", while the lookup ignoring case stops at the first
    // entry, "/one".
    const ResolvedContext context(
        {.environment = Environment{{"LocalAppData", "/one"}, {"LOCALAPPDATA", "/two"}}});
    EXPECT_EQ(context.variable("LOCALAPPDATA"), "/two");
    EXPECT_EQ(context.variable_any_case("localappdata"), "/one");  // the first entry wins
    EXPECT_EQ(context.variable("nope"), std::nullopt);
}

// A blank value and a reader that throws both end as no value, so the exception must not leave the
// context. A usable value is returned as raw text, with its backslashes unconverted.
TEST(SearchContextTest, AFailingRegistryReadCountsAsNone) {
    EXPECT_EQ(ResolvedContext({.registry_reader = [] { return std::optional<std::string>("  "); }})
                  .registry_steam_path(),
              std::nullopt);
    EXPECT_EQ(ResolvedContext({.registry_reader = []() -> std::optional<std::string> {
                  throw std::runtime_error("access denied");
              }}).registry_steam_path(),
              std::nullopt);
    EXPECT_EQ(ResolvedContext({.registry_reader = [] { return std::optional<std::string>("C:\\Steam"); }})
                  .registry_steam_path(),
              "C:\\Steam");
}

TEST(UniquePathsTest, LinkedSpellingsOfOnePathAreListedOnce) {
    const test::TempDir dir;
    fs::create_directories(dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    // Six inputs reduce to two. The first spelling seen is kept, so the link stands for the real
    // directory, and a missing path is still normalised before it is compared.
    EXPECT_THAT(
        unique_paths({dir.path() / "link", dir.path() / "real", dir.path() / "missing",
                      dir.path() / "missing/../missing", dir.path() / "real/", dir.path() / "./real"}),
        ElementsAre(dir.path() / "link", dir.path() / "missing"));
    // ".." after a link leads to the target's parent; links to links are followed.
    fs::create_directories(dir.path() / "deep/inner");
    // Because to-inner leads to deep/inner, to-inner/../x means deep/x. Removing ".." from the
    // text alone would give x in the top directory and wrongly merge it with the last entry.
    fs::create_directory_symlink(dir.path() / "deep/inner", dir.path() / "to-inner");
    // The link target is relative, so it has to be resolved from the directory that holds the
    // link.
    fs::create_directory_symlink("to-inner", dir.path() / "to-link");
    EXPECT_THAT(unique_paths({dir.path() / "deep/x", dir.path() / "to-inner/../x",
                              dir.path() / "to-link/../x", dir.path() / "x"}),
                ElementsAre(dir.path() / "deep/x", dir.path() / "x"));
}

// Folding can change the length of a text: "ß" becomes "ss", so positions in the folded text need
// not match those in the original.
TEST(CaseFoldTest, FoldsBeyondAscii) {
    EXPECT_EQ(case_folded("ДОКУМЕНТЫ"), "документы");
    EXPECT_EQ(case_folded("Straße.SAV"), "strasse.sav");
    EXPECT_EQ(case_folded("QUICKSAVE.SAV"), "quicksave.sav");
}

}  // namespace
}  // namespace tarvelle
