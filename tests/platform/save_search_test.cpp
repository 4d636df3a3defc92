// Where each game's saves can lie: the automatic search over profile folders, Proton prefixes,
// Steam libraries and fsgame.ltx, and the manual search from one chosen directory.

#include "core/platform/save_search.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/errors.hpp"
#include "tests/support/failures.hpp"
#include "tests/support/fake_home.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Passes an explicitly empty environment together with the fake home, so the Linux tests can write
// each expected path relative to fake.home() without any variable having to be set.
SearchContext linux_at(const test::FakeHome& fake) {
    return {.system = "Linux", .environment = Environment{}, .home = fake.home()};
}

// A selector has three parts: the family, the edition and the full release id. Input is trimmed
// and compared without regard to case, so " Stalker-CS-EE " fills all three parts, while a family
// alias such as "shoc" fills only the first and leaves the other two unset.
TEST(SelectorTest, ReleaseIdsAnyCaseFamilyAliasesAndTheRest) {
    EXPECT_EQ(parse_save_selector(" Stalker-CS-EE "),
              (SaveSelector{"clear_sky", "enhanced", "stalker-cs-ee"}));
    // This name is a family and a release id at once, so it comes back with all three parts set,
    // unlike the family aliases below.
    EXPECT_EQ(parse_save_selector("stalker2"), (SaveSelector{"stalker2", "s2", "stalker2"}));
    EXPECT_EQ(parse_save_selector("Call-Of-Prypiat"), (SaveSelector{"cop", std::nullopt, std::nullopt}));
    EXPECT_EQ(parse_save_selector("shoc"), (SaveSelector{"soc", std::nullopt, std::nullopt}));
    // An unknown id raises ValueError from the search call itself, and the message quotes the id
    // as it was given.
    EXPECT_EQ(test::message_of<ValueError>([] { (void)save_search_paths("anomaly"); }),
              "Unsupported STALKER game id: 'anomaly'");
}

// With no variables set, the local data folder falls back to AppData/Local under the home, even on
// Linux. ElementsAre fixes the order as well as the content, so adding or reordering a store
// folder must be matched here.
TEST(SaveSearchTest, StalkerTwoWithoutSteamListsTheFourLocalFoldersAllMissing) {
    const test::FakeHome fake;
    const fs::path saved = fake.home() / "AppData/Local/Stalker2/Saved";
    EXPECT_THAT(save_search_paths("stalker2", linux_at(fake)),
                ElementsAre(saved / "SaveGames", saved / "STEAM/SaveGames", saved / "EOS/SaveGames",
                            saved / "GOG/SaveGames"));
    // The path list holds candidates whether or not they exist, while save_directories keeps only
    // those present on disk. None of the four was created, so the result is empty.
    EXPECT_THAT(save_directories("s2", linux_at(fake)), IsEmpty());
}

// The edition in the selector decides which user folders are searched: an original release uses
// Documents, an Enhanced Edition uses Saved Games, and a bare family name takes both.
TEST(SaveSearchTest, OriginalReleasesSearchDocumentsEnhancedOnesSavedGamesAFamilyBoth) {
    const test::FakeHome fake;
    const fs::path& home = fake.home();
    const fs::path shoc = home / "Documents/stalker-shoc/savedgames";
    const fs::path shoc_caps = home / "Documents/Stalker-SHOC/savedgames";
    const fs::path ee_steam = home / "Saved Games/STALKER Shadow of Chornobyl - EE/STEAM/savedgames";
    const fs::path ee_gog = home / "Saved Games/STALKER Shadow of Chornobyl - EE/gog/savedgames";

    const auto original = save_search_paths("stalker-soc", linux_at(fake));
    EXPECT_THAT(original, Contains(shoc));
    EXPECT_THAT(original, Contains(shoc_caps));
    EXPECT_THAT(original, Not(Contains(ee_steam)));
    // Both spellings are listed because they are different folders on a case-sensitive file
    // system. The lower-case one must come first.
    EXPECT_EQ(original.front(), shoc);

    // The STEAM folder is expected ahead of the gog one, and the position matters: these checks
    // read the first two entries directly.
    const auto enhanced = save_search_paths("stalker-soc-ee", linux_at(fake));
    EXPECT_EQ(enhanced.front(), ee_steam);
    EXPECT_EQ(enhanced[1], ee_gog);
    EXPECT_THAT(enhanced, Not(Contains(shoc)));

    // "soc" carries no edition, so neither group is filtered out.
    const auto family = save_search_paths("soc", linux_at(fake));
    EXPECT_THAT(family, Contains(shoc));
    EXPECT_THAT(family, Contains(ee_gog));
}

// Two sources of names meet here: built-in localised names, listed even when absent, and folders
// found in the home whose names match one of them when case is ignored. A found folder keeps its
// spelling on disk, so "ДОКУМЕНТЫ" appears beside the built-in "Документы", which was never
// created.
TEST(SaveSearchTest, LocalisedDocumentsFoldersAreRecognisedWhateverTheirCase) {
    const test::FakeHome fake;
    fake.make_dir(fake.home() / "ДОКУМЕНТЫ");
    // A real folder whose name is not a known Documents name must not become a candidate merely
    // because it exists.
    fake.make_dir(fake.home() / "Мои файлы");
    // The name matches a Documents folder but the entry is a regular file, so this lower-case
    // spelling must not be picked up.
    fake.write(fake.home() / "documenti", "a file, not a folder");
    const auto paths = save_search_paths("stalker-cs", linux_at(fake));
    EXPECT_THAT(paths, Contains(fake.home() / "ДОКУМЕНТЫ/Stalker-STCS/savedgames"));
    EXPECT_THAT(paths, Contains(fake.home() / "Документы/Stalker-STCS/savedgames"));
    EXPECT_THAT(paths, Not(Contains(fake.home() / "Мои файлы/Stalker-STCS/savedgames")));
    EXPECT_THAT(paths, Not(Contains(fake.home() / "documenti/Stalker-STCS/savedgames")));
}

// No Steam root is passed in, so the library under fake.steam() has to be found by the automatic
// search itself.
TEST(SaveSearchTest, ClearSkyInALinuxSteamLibraryAddsItsProtonPrefixAndAppdataFolders) {
    const test::FakeHome fake;
    const fs::path library = fake.make_dir(fake.steam());
    const fs::path game = fake.install(library, 20510, "STALKER Clear Sky");
    const auto paths = save_search_paths("stalker-cs", linux_at(fake));
    // Proton keeps a separate Windows drive for each app id, so the 20510 passed to install above
    // is what selects this prefix. Inside it the Documents folders of steamuser, of Public and of
    // ProgramData are all candidates.
    const fs::path prefix = library / "steamapps/compatdata/20510/pfx/drive_c";
    EXPECT_THAT(paths, Contains(prefix / "users/steamuser/Documents/Stalker-STCS/savedgames"));
    EXPECT_THAT(paths, Contains(prefix / "users/Public/Documents/Stalker-STCS/savedgames"));
    EXPECT_THAT(paths, Contains(prefix / "ProgramData/Documents/Stalker-STCS/savedgames"));
    EXPECT_THAT(paths, Contains(game / "_appdata_/savedgames"));
    // The installed game's folder comes before the guesses in every library, and is listed once.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), game / "_appdata_/savedgames"), 1);
    // Not Enhanced Edition, not another game's prefix.
    EXPECT_THAT(
        paths, Not(Contains(prefix / "users/steamuser/Saved Games/STALKER Clear Sky - EE/STEAM/savedgames")));
    // Call of Pripyat is not installed in this library, yet its usual folder name under
    // steamapps/common is still listed as a guess.
    EXPECT_THAT(save_search_paths("cop", linux_at(fake)),
                Contains(library / "steamapps/common/Stalker Call of Pripyat/_appdata_/savedgames"));
}

// Runs the Windows search against a directory tree on any host: with a filesystem root, drive C:
// maps to the directory C below it, so C:\Users\bob becomes root/C/Users/bob.
TEST(SaveSearchTest, WindowsTreeUnderAFilesystemRoot) {
    const test::FakeHome fake;
    const fs::path root = fake.base() / "c-drive";
    const fs::path local = root / "C/Users/bob/AppData/Local";
    const fs::path xgs =
        local / "Packages/GSCGameWorld.S.T.A.L.K.E.R.2HeartofChornobyl_6fr1t1rwfarwt/SystemAppData/xgs";
    fake.make_dir(xgs / "profile-1/SaveGames");
    // Package profiles are found by looking on disk, so this one must be missing from the exact
    // list below, whereas the four fixed local folders are listed although they were never
    // created.
    fake.make_dir(xgs / "profile-2");  // no SaveGames
    fake.make_dir(root / "C/Users/bob/Сохранённые игры");
    // LocalAppData refers to USERPROFILE, so it must be expanded before it is re-rooted: it
    // becomes C:\Users\bob\AppData\Local, then root/C/Users/bob/AppData/Local. The home has no
    // drive letter and so maps to root/Users/bob, a different folder from the profile. The
    // registry reader returns nothing, so no Steam path comes from there.
    const SearchContext windows{.system = "Windows",
                                .environment = Environment{{"USERPROFILE", "C:\\Users\\bob"},
                                                           {"LocalAppData", "%USERPROFILE%\\AppData\\Local"},
                                                           {"PUBLIC", "C:\\Users\\Public"}},
                                .home = fs::path("/Users/bob"),
                                .filesystem_root = root,
                                .registry_reader = [] { return std::optional<std::string>(); }};
    EXPECT_THAT(save_search_paths("stalker2", windows),
                ElementsAre(local / "Stalker2/Saved/SaveGames", local / "Stalker2/Saved/STEAM/SaveGames",
                            local / "Stalker2/Saved/EOS/SaveGames", local / "Stalker2/Saved/GOG/SaveGames",
                            xgs / "profile-1/SaveGames"));
    // Documents candidates come from three places here: the home, the USERPROFILE folder and the
    // PUBLIC folder. None of these Documents folders was created.
    const auto cop = save_search_paths("stalker-cop", windows);
    EXPECT_THAT(cop, Contains(root / "Users/bob/Documents/Stalker-COP/savedgames"));  // the home, re-rooted
    EXPECT_THAT(cop, Contains(root / "C/Users/bob/My Documents/S.T.A.L.K.E.R. - Call of Pripyat/savedgames"));
    EXPECT_THAT(cop, Contains(root / "C/Users/Public/Public Documents/Stalker-COP/savedgames"));
    // The localised Saved Games folder created above is searched under the profile just as the
    // English one would be.
    EXPECT_THAT(save_search_paths("stalker-cop-ee", windows),
                Contains(root / "C/Users/bob/Сохранённые игры/STALKER Call of Pripyat - EE/gog/savedgames"));
}

// Checks how the $game_saves$ entry of a game's configuration is turned into a directory. An empty
// result means that the file gives no usable redirection.
TEST(FsgameTest, RedirectionsThroughAliasesCyclesAndTheFirstReadableFile) {
    const test::FakeHome fake;
    const ResolvedContext context(linux_at(fake));
    const fs::path game = fake.make_dir(fake.base() / "game");
    // The expected path is a real path rather than text because most values are built from the
    // temporary game directory.
    struct Case {
        const char* text;
        std::optional<fs::path> expected;
    };
    // In the first case $game_saves$ leads to $app_data_root$ plus savedgames, and that to
    // $fs_root$ plus _appdata_. $fs_root$ stands for the game directory whatever the file assigns
    // to it, giving game/_appdata_/savedgames. Aliases that refer to each other, undefined aliases
    // and lines without a path field yield nothing. An absolute last field replaces what precedes
    // it, so saves and /abs/saves give /abs/saves. When a key is repeated the last line wins, and
    // its relative path starts at the game directory: game/two/x.
    const Case cases[] = {
        {"$fs_root$ = false | false | /elsewhere\n"
         "$app_data_root$ = true | false | $fs_root$ | _appdata_\\ ; comment\n"
         "$game_saves$ = true | false | $app_data_root$ | savedgames\\\n",
         game / "_appdata_/savedgames"},
        {"$app_data_root$ = true | false | $game_saves$ | _appdata_\\\n"
         "$game_saves$ = true | false | $app_data_root$ | savedgames\\\n",
         std::nullopt},
        {"$game_saves$ = true | false | \"D:\\Saves\" \n", std::nullopt},  // a drive means nothing here
        {"$game_saves$ = true | false | saves | /abs/saves\n", fs::path("/abs/saves")},
        {"$game_saves$ = true | false | $undefined$ | x\n", std::nullopt},
        {"$game_saves$ = true | false\n", std::nullopt},
        {"$game_saves$=true|false|one\n$game_saves$ = true | false | two | x\n", game / "two/x"},
        {";$game_saves$ = true | false | commented\n", std::nullopt},
    };
    // The cases share one file name and ask as "cop". The trace prints the configuration text,
    // which is the only thing that tells a failing case from the others.
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        fake.write(game / "fsgame.ltx", text);
        EXPECT_EQ(detail::fsgame_redirection(game, "cop", context), expected);
    }
    // Shadow of Chernobyl reads fsgame_soc.ltx first; the first readable file decides.
    fake.write(game / "fsgame.ltx", "$game_saves$ = true | false | from_fsgame\n");
    // This file is readable but has no $game_saves$ line. It still ends the search for "soc", so
    // the result is empty instead of from_fsgame, while "cop" does not consult it.
    fake.write(game / "fsgame_soc.ltx", "nothing here\n");
    EXPECT_EQ(detail::fsgame_redirection(game, "soc", context), std::nullopt);
    EXPECT_EQ(detail::fsgame_redirection(game, "cop", context), game / "from_fsgame");
    // The file has to go first, because create_directory cannot make a directory where a regular
    // file of that name exists.
    fs::remove(game / "fsgame_soc.ltx");
    fs::create_directory(game / "fsgame_soc.ltx");  // not a file: the next one is tried
    EXPECT_EQ(detail::fsgame_redirection(game, "soc", context), game / "from_fsgame");
}

// The scopes rank as save root, then game root, then Steam root. The highest one given is used
// alone and the lower ones are ignored, not merged.
TEST(ManualSearchTest, OneScopeOnlyTheFirstGiven) {
    const test::FakeHome fake;
    const fs::path library = fake.make_dir(fake.base() / "Steam");
    const fs::path soc = fake.install(library, 4500, "STALKER Shadow of Chernobyl");
    fake.write(soc / "fsgame.ltx", "$game_saves$ = true | false | $fs_root$ | my_saves\n");
    const fs::path missing = fake.base() / "deleted-saves";

    // The chosen save root is returned even though it does not exist, and the game root adds
    // nothing to it.
    EXPECT_THAT(manual_save_search_paths("soc", {.save_root = missing, .game_root = soc}, linux_at(fake)),
                ElementsAre(missing));
    // The game root outranks the library that contains the same game, so no Proton folder appears.
    // The fsgame.ltx redirection comes before the default _appdata_ folder.
    EXPECT_THAT(
        manual_save_search_paths("stalker-soc", {.game_root = soc, .steam_root = library}, linux_at(fake)),
        ElementsAre(soc / "my_saves", soc / "_appdata_/savedgames"));
    // For an Enhanced Edition the user's Saved Games folders sit between the redirection and
    // _appdata_, which must stay last.
    const auto enhanced = manual_save_search_paths("stalker-soc-ee", {.game_root = soc}, linux_at(fake));
    EXPECT_EQ(enhanced.front(), soc / "my_saves");
    EXPECT_EQ(enhanced[1], fake.home() / "Saved Games/STALKER Shadow of Chornobyl - EE/STEAM/savedgames");
    EXPECT_EQ(enhanced.back(), soc / "_appdata_/savedgames");
    const fs::path s2 = fake.base() / "S2";
    // The game directory was never created, yet its four folders are listed ahead of the same four
    // under the local data folder.
    EXPECT_THAT(
        manual_save_search_paths("stalker2", {.game_root = s2}, linux_at(fake)),
        ElementsAre(s2 / "Saved/SaveGames", s2 / "Saved/STEAM/SaveGames", s2 / "Saved/EOS/SaveGames",
                    s2 / "Saved/GOG/SaveGames", fake.home() / "AppData/Local/Stalker2/Saved/SaveGames",
                    fake.home() / "AppData/Local/Stalker2/Saved/STEAM/SaveGames",
                    fake.home() / "AppData/Local/Stalker2/Saved/EOS/SaveGames",
                    fake.home() / "AppData/Local/Stalker2/Saved/GOG/SaveGames"));
    // With no scope given the manual search returns nothing; it does not fall back to the
    // automatic search.
    EXPECT_THAT(manual_save_search_paths("soc", {}, linux_at(fake)), IsEmpty());
}

TEST(ManualSearchTest, AManualSteamRootOnLinuxGivesProtonFoldersButNoAppdataFolder) {
    const test::FakeHome fake;
    const fs::path library = fake.make_dir(fake.base() / "Steam");
    const fs::path soc = fake.install(library, 4500, "STALKER Shadow of Chernobyl");
    // A second game in the same library, whose prefix must not show up in the exact list below.
    fake.install(library, 41700, "Stalker Call of Pripyat");
    const auto paths = manual_save_search_paths("stalker-soc", {.steam_root = library}, linux_at(fake));
    const fs::path prefix = library / "steamapps/compatdata/4500/pfx/drive_c";
    // Three Documents folders times two spellings of the game folder make six entries, grouped by
    // Documents folder. Because the match is exact, it also proves that _appdata_ is absent.
    EXPECT_THAT(paths, ElementsAre(prefix / "users/steamuser/Documents/stalker-shoc/savedgames",
                                   prefix / "users/steamuser/Documents/Stalker-SHOC/savedgames",
                                   prefix / "users/Public/Documents/stalker-shoc/savedgames",
                                   prefix / "users/Public/Documents/Stalker-SHOC/savedgames",
                                   prefix / "ProgramData/Documents/stalker-shoc/savedgames",
                                   prefix / "ProgramData/Documents/Stalker-SHOC/savedgames"));
    // The same library given to the automatic search does yield the _appdata_ folder, so leaving
    // it out is particular to the manual Steam root on Linux.
    EXPECT_THAT(save_search_paths("stalker-soc", {.system = "Linux",
                                                  .environment = Environment{},
                                                  .home = fake.home(),
                                                  .steam_library_roots = std::vector<fs::path>{library}}),
                Contains(soc / "_appdata_/savedgames"));
    // On Windows the same root gives the game's own folder.
    EXPECT_THAT(
        manual_save_search_paths("stalker-soc", {.steam_root = library},
                                 {.system = "Windows", .environment = Environment{}, .home = fake.home()}),
        ElementsAre(soc / "_appdata_/savedgames"));
}

}  // namespace
}  // namespace tarvelle
