/*
 * Checks the building blocks of storage one at a time, without running a whole replacement. The
 * first tests fix the exact text of timestamps, backup names and journals, which other runs must
 * be able to read back. The next ones follow bytes to disk: they go into a new file that must not
 * exist yet, or into a temporary beside the destination that is synced and then published under
 * the final name. The rest cover path comparison, home expansion and the lifetime of the shared
 * file operations. Tests that write files work in temporary places of their own.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <system_error>
#include <thread>

#include "core/base/errors.hpp"
#include "core/storage/journal.hpp"
#include "core/storage/paths.hpp"
#include "core/storage/storage.hpp"
#include "core/storage/write_primitives.hpp"
#include "tests/storage/storage_fixture.hpp"

namespace tarvelle::test {
namespace {

using std::chrono::microseconds;

// Builds a UTC time from a day and an offset from its midnight, so no time zone of the machine can
// affect the expected strings.
UtcMicros at(std::chrono::sys_days day, std::chrono::microseconds since_midnight) {
    return day + since_midnight;
}

TEST(StorageTime, CreatedAtAndStamp) {
    using namespace std::chrono;
    const auto day = sys_days(year(2024) / December / 1);
    const auto with_micros = at(day, hours(10) + minutes(15) + seconds(30) + microseconds(123456));
    EXPECT_EQ(format_created_at(with_micros), "2024-12-01T10:15:30.123456+00:00");
    EXPECT_EQ(format_backup_stamp(with_micros), "20241201T101530123456Z");

    // On a whole second the readable form drops its fraction, while the stamp keeps six zeros.
    // Stamps therefore have a fixed width and sort by time as plain text.
    const auto whole = at(day, hours(10) + minutes(15) + seconds(30));
    EXPECT_EQ(format_created_at(whole), "2024-12-01T10:15:30+00:00");
    EXPECT_EQ(format_backup_stamp(whole), "20241201T101530000000Z");
    // Small fractions are padded on the left: 7 microseconds give .000007, not .7.
    EXPECT_EQ(format_created_at(at(day, microseconds(7))), "2024-12-01T00:00:00.000007+00:00");
}

TEST(StorageNames, BackupNameKeepsStemAndAlwaysEndsInSav) {
    using namespace std::chrono;
    // Ten o'clock plus 5 microseconds gives the digits 100000 and 000005, the time part of each
    // name below.
    const auto time = at(sys_days(year(2024) / December / 1), hours(10) + microseconds(5));
    const std::string token(32, 'a');
    // Only the last extension is dropped, so a.b.scs keeps "a.b". A path ending in a slash has no
    // file name, and "save" stands in for the stem.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/saves/QuickSave.sav", "QuickSave_20241201T100000000005Z_" + token + "_ORIGINAL.sav"},
        {"/saves/all.scop", "all_20241201T100000000005Z_" + token + "_ORIGINAL.sav"},
        {"/saves/a.b.scs", "a.b_20241201T100000000005Z_" + token + "_ORIGINAL.sav"},
        {"/saves/noext", "noext_20241201T100000000005Z_" + token + "_ORIGINAL.sav"},
        {"/saves/", "save_20241201T100000000005Z_" + token + "_ORIGINAL.sav"},
    };
    for (const auto& [source, expected] : cases) {
        EXPECT_EQ(backup_file_name(source, time, token), expected) << source;
    }
    // The two derivations undo each other, so a backup and its journal can be found from either
    // one.
    EXPECT_EQ(derived_journal_path("/b/x_ORIGINAL.sav"), fs::path("/b/x_ORIGINAL.json"));
    EXPECT_EQ(derived_backup_path("/b/x_ORIGINAL.json"), fs::path("/b/x_ORIGINAL.sav"));
}

TEST(StorageNames, Uuid4IsRandomVersion4) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const auto token = uuid4_hex();
        ASSERT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        // In a UUID written without dashes, digit 12 holds the version.
        EXPECT_EQ(token[12], '4') << token;
        // Digit 16 starts with the variant bits 10, which leaves only 8, 9, a and b.
        EXPECT_NE(std::string("89ab").find(token[16]), std::string::npos) << token;
        seen.insert(token);
    }
    // A set drops duplicates, so 64 entries mean that all draws differed.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(StorageJournal, SortedIndentedUtf8WithNewline) {
    // The fields are given in another order than the expected text shows, and no version is passed
    // in: sorting and the version number come from the code under test.
    const auto text =
        journal_text(journal_document({.status = "prepared",
                                       .created_at = "2024-12-01T10:15:30+00:00",
                                       .source_path = "/home/игрок/Сохранения/a.sav",
                                       .source_sha256 = std::string(64, 'a'),
                                       .output_path = "/o.sav",
                                       .output_sha256 = std::string(64, 'b'),
                                       .backup_path = "/b/a_ORIGINAL.sav",
                                       .operation = {{"mode", "replace"}, {"money", nullptr}}}));
    // The Cyrillic path must appear as plain UTF-8, not as escapes, and a null value must keep its
    // key.
    EXPECT_EQ(text,
              "{\n"
              "  \"backup_path\": \"/b/a_ORIGINAL.sav\",\n"
              "  \"created_at\": \"2024-12-01T10:15:30+00:00\",\n"
              "  \"operation\": {\n"
              "    \"mode\": \"replace\",\n"
              "    \"money\": null\n"
              "  },\n"
              "  \"output_path\": \"/o.sav\",\n"
              "  \"output_sha256\": \"" +
                  std::string(64, 'b') +
                  "\",\n"
                  "  \"source_path\": \"/home/игрок/Сохранения/a.sav\",\n"
                  "  \"source_sha256\": \"" +
                  std::string(64, 'a') +
                  "\",\n"
                  "  \"status\": \"prepared\",\n"
                  "  \"version\": 1\n"
                  "}\n");
}

TEST(StorageJournal, OperationSummaryCountsEntries) {
    // The lists have different lengths, so a count placed under the wrong key shows up. The
    // placement has no key of its own in the expected summary.
    const EditPlan plan(SourceRef("local", "/a.sav", std::string(64, '0')),
                        {.stacks = {{1, 2}, {2, 3}},
                         .adds = {{"medkit", 1}},
                         .faction_relations = {{"dolg", 5}},
                         .player_faction = "csky",
                         .placements = {{1, "belt"}}});
    // Compared as parsed JSON, so key order and spacing do not matter. The faction is reduced to
    // true: the summary tells that it was set, not to what.
    EXPECT_EQ(operation_summary(plan), nlohmann::json::parse(R"({
        "money": null, "stack_count": 2, "move_count": 0, "detach_count": 0, "attach_count": 0,
        "raw_count": 0, "add_count": 1, "durability_count": 0, "upgrade_count": 0, "relation_count": 1,
        "player_faction": true})"));
}

TEST(StoragePrimitives, ExclusiveWriteIsOwnerOnlyAndNeverOverwrites) {
    TempDir dir;
    const auto path = dir.path() / "backup.sav";
    write_exclusive(system_file_ops(), path, bytes_of("first"));
    EXPECT_EQ(read_bytes(path), bytes_of("first"));
    EXPECT_EQ(mode_of(path), 0600u);
    // Caught by hand because the error code matters: it has to be "file exists", not just any
    // failure.
    try {
        write_exclusive(system_file_ops(), path, bytes_of("second"));
        FAIL() << "overwrote an existing file";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_exists);
    }
    EXPECT_EQ(read_bytes(path), bytes_of("first"));

    // Not even through a dangling link.
    const auto link = dir.path() / "link.sav";
    // An exclusive create does not follow a link in the last part of the path, so even a link to
    // nothing counts as taken. Following it would create nowhere.sav.
    fs::create_symlink(dir.path() / "nowhere.sav", link);
    EXPECT_THROW(write_exclusive(system_file_ops(), link, bytes_of("x")), std::system_error);
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere.sav"));
}

TEST(StoragePrimitives, BackupFoldersAreCreatedOwnerOnlyAndExistingOnesLeftAlone) {
    TempDir dir;
    const auto backups = dir.path() / "share/Tarvelle/backups";
    create_private_directories(backups);
    // Parents made along the way must be private too, not only the last folder.
    EXPECT_EQ(mode_of(dir.path() / "share"), 0700u);
    EXPECT_EQ(mode_of(backups), 0700u);
    // Sets 0750: 0700 for the owner plus 0040 and 0010 for the group. The second call must not
    // tighten a folder that the user has opened up.
    fs::permissions(backups, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    create_private_directories(backups);
    EXPECT_EQ(mode_of(backups), 0750u);

    write_file(dir.path() / "file", bytes_of("x"));
    // A file where the folder should be is a SaveError; a file in the middle of the path surfaces
    // as the system's own error.
    EXPECT_THROW(create_private_directories(dir.path() / "file"), SaveError);
    EXPECT_THROW(create_private_directories(dir.path() / "file/below"), std::system_error);
}

TEST(StoragePrimitives, PublishWithoutReplaceRefusesAnyExistingName) {
    TempDir dir;
    write_file(dir.path() / "taken.sav", bytes_of("keep"));
    fs::create_symlink(dir.path() / "nowhere.sav", dir.path() / "dangling.sav");
    // The dangling link is the harder case: fs::exists follows links and would call that name
    // free.
    for (const char* name : {"taken.sav", "dangling.sav"}) {
        const auto destination = dir.path() / name;
        TemporaryFile temporary(system_file_ops(), destination);
        // The name has the form .taken.sav.<something>.tmp; searching backwards from position 0
        // tests for a prefix.
        EXPECT_EQ(temporary.path().filename().string().rfind(std::string(".") + name + ".", 0), 0u);
        EXPECT_EQ(temporary.path().extension(), ".tmp");
        temporary.write_and_sync(bytes_of("new"));
        try {
            publish_without_replace(system_file_ops(), temporary, destination);
            FAIL() << name;
        } catch (const SaveError& error) {
            EXPECT_EQ(std::string(error.what()), "Output уже существует: " + destination.string());
        }
        // The temporary object is still alive here, so the refused publication itself must have
        // removed the file, without waiting for the destructor.
        EXPECT_TRUE(files_ending(dir.path(), ".tmp").empty());
    }
    EXPECT_EQ(read_bytes(dir.path() / "taken.sav"), bytes_of("keep"));
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere.sav"));

    const auto fresh = dir.path() / "fresh.sav";
    TemporaryFile temporary(system_file_ops(), fresh);
    temporary.write_and_sync(bytes_of("new"));
    publish_without_replace(system_file_ops(), temporary, fresh);
    EXPECT_EQ(read_bytes(fresh), bytes_of("new"));
    EXPECT_EQ(mode_of(fresh), 0600u);
    // After a success the temporary name is gone as well, again before the object ends.
    EXPECT_TRUE(files_ending(dir.path(), ".tmp").empty());
}

TEST(StoragePrimitives, JournalUpdateReplacesWholeDocument) {
    TempDir dir;
    const auto journal = dir.path() / "j.json";
    write_exclusive(system_file_ops(), journal, bytes_of("{\"status\": \"prepared\"}\n"));
    // Goes through a temporary and a rename, so a reader finds either the old document or the new
    // one, and no leftover remains.
    update_journal(system_file_ops(), journal, "{\"status\": \"verified\"}\n");
    EXPECT_EQ(read_text(journal), "{\"status\": \"verified\"}\n");
    EXPECT_TRUE(files_ending(dir.path(), ".tmp").empty());
}

TEST(StoragePaths, CanonicalFormResolvesLinksAndOptionallyFolds) {
    TempDir dir;
    fs::create_directories(dir.path() / "Saves");
    fs::create_directory_symlink(dir.path() / "Saves", dir.path() / "alias");
    const auto real = dir.path() / "Saves" / "A.sav";
    EXPECT_TRUE(same_canonical_path(real, dir.path() / "alias" / "A.sav"));
    EXPECT_TRUE(same_canonical_path(real, dir.path() / "Saves" / "." / ".." / "Saves" / "A.sav"));
    // No such spelling exists on disk, so the comparison must cope with missing paths; by default,
    // case makes them different.
    EXPECT_FALSE(same_canonical_path(real, dir.path() / "saves" / "a.SAV"));
    EXPECT_TRUE(same_canonical_path(real, dir.path() / "saves" / "a.SAV", PathStyle::windows));

    const auto folded = canonical_path(real, PathStyle::windows).string();
    EXPECT_EQ(folded.find('/'), std::string::npos);
    // The tail "\saves\a.sav" has 12 characters, which shows both the lower case and the turned
    // separators.
    EXPECT_EQ(folded.substr(folded.size() - 12), "\\saves\\a.sav");
}

TEST(StoragePaths, ExpandsUserDirectory) {
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(expand_user("~"), fs::path(home));
    EXPECT_EQ(expand_user("~/Tarvelle/backups"), fs::path(home) / "Tarvelle/backups");
    // Only a leading tilde means the home directory; elsewhere it is an ordinary character.
    EXPECT_EQ(expand_user("/abs/~/x"), fs::path("/abs/~/x"));
    EXPECT_EQ(expand_user("rel/x"), fs::path("rel/x"));
}

// A background read may still run while the process exits (the window leaves a worker to end on its
// own): the system's file operations must still be there for it.
TEST(SystemFileOpsDeathTest, OutliveTheProcessesStatics) {
    // The process id keeps parallel runs from sharing the file.
    const auto file = std::filesystem::temp_directory_path() / ("tarvelle-ops-" + std::to_string(::getpid()));
    // The exclusive write would refuse a leftover from an earlier process with the same id.
    std::filesystem::remove(file);
    write_exclusive(system_file_ops(), file, bytes_of("still here"));
    EXPECT_EXIT(
        {
            std::thread([file] {
                // Never ends, so the detached thread is still reading while std::exit destroys the
                // statics. Were the shared file operations among them, the child could crash
                // instead of exiting with 0.
                for (;;) {
                    (void)read_file(system_file_ops(), file, std::nullopt);
                }
            }).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The block above runs in a child process, so the parent still has the file to remove.
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace tarvelle::test
