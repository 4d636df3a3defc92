/*
 * Checks how backups are read back from disk: one journal through inspect_backup, whole folders
 * through list_backups and list_backup_directories. The inspection tests start from JournalScene,
 * whose valid() document describes the backup already on disk; a test alters a field or a file,
 * writes the journal and compares the record's status, error text and digests. The listing tests
 * build their own folders in a temporary directory and check order, duplicates, orphans and
 * unreadable directories. A record's status describes the backup itself, while the status written
 * in the journal travels separately as journal_status.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "core/base/digest.hpp"
#include "core/storage/paths.hpp"
#include "tests/storage/storage_fixture.hpp"

namespace tarvelle::test {
namespace {

using Json = nlohmann::json;

// A backup directory with one hand-written journal beside a backup holding known bytes.
struct JournalScene {
    // Declaration order matters: each path initialiser below uses a member declared above it, so
    // root has to come first.
    TempDir root;
    fs::path dir = root.path() / "backups";
    fs::path backup = dir / "a_ORIGINAL.sav";
    fs::path journal = dir / "a_ORIGINAL.json";
    Bytes bytes = bytes_of("backed up bytes");

    // Writes the backup but no journal, so a test has to call write() before inspecting unless it
    // wants the journal absent.
    JournalScene() {
        fs::create_directories(dir);
        write_file(backup, bytes);
    }
    // The source digest is computed from the bytes on disk, so the unchanged document inspects as
    // verified. The output file is not created here and its digest is just 64 letters C, because
    // the verdict rests on the backup alone. The capitals also let a test see that digests are
    // lowercased.
    [[nodiscard]] Json valid() const {
        return {{"version", 1},
                {"status", "verified"},
                {"created_at", "2024-12-01T10:15:30.123456+00:00"},
                {"source_path", "/saves/a.sav"},
                {"source_sha256", sha256_hex(bytes)},
                {"output_path", "/saves/a.sav"},
                {"output_sha256", std::string(64, 'C')},
                {"backup_path", backup.string()},
                {"operation", {{"mode", "replace"}}}};
    }
    void write(const std::string& text) const { write_file(journal, bytes_of(text)); }
};

TEST(InspectBackup, VerifiedRecordCarriesJournalFields) {
    JournalScene scene;
    auto document = scene.valid();
    document["source_sha256"] = sha256_hex(scene.bytes);
    // Uppercases the digest in place: get_ref yields a reference to the string held inside the
    // document, so source and destination are the same characters. The record must still match the
    // lowercase digest of the file.
    std::transform(document["source_sha256"].get_ref<std::string&>().begin(),
                   document["source_sha256"].get_ref<std::string&>().end(),
                   document["source_sha256"].get_ref<std::string&>().begin(), ::toupper);
    document["backup_path"] = "a_ORIGINAL.sav";  // relative to the journal's directory
    scene.write(document.dump());

    const auto record = inspect_backup(scene.journal);
    EXPECT_EQ(record.status, BackupStatus::verified) << record.error.value_or("");
    EXPECT_EQ(record.backup_path, scene.dir / "a_ORIGINAL.sav");
    EXPECT_EQ(record.source_sha256, sha256_hex(scene.bytes));
    EXPECT_EQ(record.actual_sha256, sha256_hex(scene.bytes));
    // valid() stored this digest as capital C, so equality with 64 small c shows it was lowercased
    // on reading.
    EXPECT_EQ(record.output_sha256, std::string(64, 'c'));
    EXPECT_EQ(record.output_path, "/saves/a.sav");
    EXPECT_EQ(record.created_at, "2024-12-01T10:15:30.123456+00:00");
    EXPECT_EQ(record.operation, Json({{"mode", "replace"}}));
    EXPECT_FALSE(record.error.has_value());
}

TEST(InspectBackup, HostileJournalsAreCorruptNeverFatal) {
    JournalScene scene;
    // Builds each text from a fresh valid document, so a case differs from a good journal just by
    // its own change and no change leaks into the next case.
    const auto with = [&](std::function<void(Json&)> change) {
        auto document = scene.valid();
        change(document);
        return document.dump();
    };
    // Holds the same bytes as the real backup on purpose. If inspection followed the link or the
    // outside path, the digest would match and the record would come out verified, so a wrong read
    // cannot hide behind a digest mismatch.
    const fs::path outside = scene.root.path() / "elsewhere_ORIGINAL.sav";
    write_file(outside, scene.bytes);
    fs::create_symlink(outside, scene.dir / "linked_ORIGINAL.sav");

    struct Case {
        const char* name;
        std::string text;
        std::string error;  // a prefix
    };
    // The first group fails before any field is looked at: bad syntax, a top level that is not an
    // object, invalid UTF-8, 100000 nested arrays, or too much text. The huge case wraps
    // MAX_JOURNAL_SIZE letters in 11 more characters, which puts it 11 bytes over that size. The
    // later cases parse well and break one field each, apart from the one that breaks two to fix
    // the order of checks.
    const std::vector<Case> cases = {
        {"not JSON", "{\"version\": 1,", "Journal не читается: "},
        {"empty", "", "Journal не читается: "},
        {"array", "[1, 2]", "Journal должен содержать JSON object"},
        {"string", "\"verified\"", "Journal должен содержать JSON object"},
        {"invalid UTF-8", "{\"version\": 1, \"source_path\": \"\xff\xfe\"}", "Journal не читается: "},
        {"deeply nested", std::string(100000, '[') + std::string(100000, ']'), "Journal не читается: "},
        {"huge", "{\"pad\": \"" + std::string(MAX_JOURNAL_SIZE, 'x') + "\"}", "Journal не читается: "},
        {"version 2", with([](Json& j) { j["version"] = 2; }),
         "Journal повреждён: неподдерживаемая версия journal"},
        {"version text", with([](Json& j) { j["version"] = "1"; }),
         "Journal повреждён: неподдерживаемая версия journal"},
        {"first check wins", with([](Json& j) {
             // Two faults at once: the expected text names the version, so the version has to be
             // checked before backup_path.
             j.erase("version");
             j["backup_path"] = 3;
         }),
         "Journal повреждён: неподдерживаемая версия journal"},
        {"backup_path number", with([](Json& j) { j["backup_path"] = 3; }),
         "Journal повреждён: backup_path must be a non-empty string"},
        {"backup_path blank", with([](Json& j) { j["backup_path"] = "  "; }),
         "Journal повреждён: backup_path must be a non-empty string"},
        {"source digest short", with([](Json& j) { j["source_sha256"] = std::string(63, 'a'); }),
         "Journal повреждён: source_sha256 имеет неверный формат"},
        {"source digest not hex", with([](Json& j) { j["source_sha256"] = std::string(64, 'g'); }),
         "Journal повреждён: source_sha256 имеет неверный формат"},
        {"unknown status", with([](Json& j) { j["status"] = "done"; }),
         "Journal повреждён: journal status='done' неизвестен"},
        {"status number", with([](Json& j) { j["status"] = 7; }),
         "Journal повреждён: journal status=7 неизвестен"},
        {"created_at", with([](Json& j) { j["created_at"] = 17; }),
         "Journal повреждён: created_at должен быть строкой"},
        {"source_path", with([](Json& j) { j["source_path"] = ""; }),
         "Journal повреждён: source_path должен быть строкой"},
        {"output_path", with([](Json& j) { j["output_path"] = nullptr; }),
         "Journal повреждён: output_path должен быть непустой строкой"},
        {"output digest", with([](Json& j) { j["output_sha256"] = "zz"; }),
         "Journal повреждён: output_sha256 имеет неверный формат"},
        {"operation", with([](Json& j) { j["operation"] = Json::array(); }),
         "Journal повреждён: operation должен быть JSON object"},
        {"backup through a link out",
         with([&](Json& j) { j["backup_path"] = (scene.dir / "linked_ORIGINAL.sav").string(); }),
         "Journal повреждён: backup является symlink"},
        {"backup changed", with([](Json& j) { j["source_sha256"] = std::string(64, '0'); }),
         "Backup SHA256 не совпал: expected=" + std::string(64, '0') +
             " actual=" + sha256_hex(bytes_of("backed up bytes"))},
    };
    // The same journal file is overwritten for each case while the backup stays intact, so a
    // corrupt verdict comes from the journal text.
    for (const auto& c : cases) {
        scene.write(c.text);
        const auto record = inspect_backup(scene.journal);
        EXPECT_EQ(record.status, BackupStatus::corrupt) << c.name;
        // Has to be an ASSERT, since the next line dereferences the error.
        ASSERT_TRUE(record.error.has_value()) << c.name;
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        // The rest of the message, such as parser detail, stays free to vary.
        EXPECT_EQ(record.error->rfind(c.error, 0), 0u) << c.name << ": " << *record.error;
    }
    // Not a regular file under a journal's or a backup's name: refused without blocking.
    fs::remove(scene.journal);
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so an
    // inspection that opened it that way would hang the test. mkfifo also fails on a name that
    // exists, which is why the regular file is removed first.
    ASSERT_EQ(::mkfifo(scene.journal.c_str(), 0600), 0);
    EXPECT_EQ(inspect_backup(scene.journal).error->rfind("Journal не читается: ", 0), 0u);
    fs::remove(scene.journal);
    fs::remove(scene.backup);
    ASSERT_EQ(::mkfifo(scene.backup.c_str(), 0600), 0);
    // The journal is valid again, so the failure now has to come from the backup and carry the
    // other prefix.
    scene.write(scene.valid().dump());
    EXPECT_EQ(inspect_backup(scene.journal).error->rfind("Backup не читается: ", 0), 0u);
    fs::remove(scene.backup);
    // Puts the known bytes back, because the next check expects a verified backup.
    write_file(scene.backup, scene.bytes);

    // Operation missing counts as empty.
    scene.write(with([](Json& j) { j.erase("operation"); }));
    EXPECT_EQ(inspect_backup(scene.journal).status, BackupStatus::verified);

    // A backup is only ever looked for beside its journal, under its recorded name: a path that
    // leads out of the folder reads nothing there.
    for (const std::string& named : {outside.string(), std::string("../elsewhere_ORIGINAL.sav")}) {
        // Both spellings, one absolute and one climbing with dots, are cut down to their file name
        // and joined to the journal's folder. No elsewhere_ORIGINAL.sav exists there, so the
        // result is missing, although the outside file would have matched the digest.
        scene.write(with([&](Json& j) { j["backup_path"] = named; }));
        const auto record = inspect_backup(scene.journal);
        EXPECT_EQ(record.status, BackupStatus::missing) << named;
        EXPECT_EQ(record.backup_path, scene.dir / "elsewhere_ORIGINAL.sav") << named;
        // An absent digest shows that no bytes were hashed, neither beside the journal nor
        // outside.
        EXPECT_FALSE(record.actual_sha256) << named;
    }
}

// A journal is restorable once its backup is: whether its operation completed, failed before
// publishing or never finished, the backup's bytes decide.
TEST(InspectBackup, EveryJournalStatusOfOursLeavesTheBackupRestorable) {
    JournalScene scene;
    // The four texts differ only in journal_status. For example, "prepared" still gives a record
    // that is verified, because the file's hash equals source_sha256.
    for (const char* status : {"verified", "backup_verified", "aborted", "prepared"}) {
        auto document = scene.valid();
        document["status"] = status;
        scene.write(document.dump());
        const auto record = inspect_backup(scene.journal);
        EXPECT_EQ(record.status, BackupStatus::verified) << status;
        EXPECT_EQ(record.journal_status, status);
        EXPECT_FALSE(record.error) << status;
    }
}

TEST(InspectBackup, MissingJournalAndMissingBackup) {
    JournalScene scene;
    // An absent journal counts as corrupt, since missing is kept for an absent backup. The backup
    // path is still filled in, derived from the journal's name by swapping .json for .sav.
    const auto none = inspect_backup(scene.dir / "none_ORIGINAL.json");
    EXPECT_EQ(none.status, BackupStatus::corrupt);
    EXPECT_EQ(none.error, "Journal отсутствует");
    EXPECT_EQ(none.backup_path, scene.dir / "none_ORIGINAL.sav");

    scene.write(scene.valid().dump());
    fs::remove(scene.backup);
    // With a readable journal the recorded fields survive the loss of the backup, so a caller can
    // still tell which save it belonged to. Only the digest of the actual file is absent.
    const auto missing = inspect_backup(scene.journal);
    EXPECT_EQ(missing.status, BackupStatus::missing);
    EXPECT_EQ(missing.error, "Backup-файл отсутствует");
    EXPECT_EQ(missing.source_path, "/saves/a.sav");
    EXPECT_EQ(missing.created_at, "2024-12-01T10:15:30.123456+00:00");
    EXPECT_FALSE(missing.actual_sha256.has_value());
}

TEST(ListBackups, FindsEveryJournalAndOrphanOnceNewestFirst) {
    TempDir root;
    const auto dir = root.path() / "backups";
    const auto other = root.path() / "old";
    fs::create_directories(dir);
    fs::create_directories(other);
    // Gives the same folder a second name, so listing both must not return its records twice.
    fs::create_directory_symlink(dir, root.path() / "alias");

    // Uses the name as the backup's content, so each backup has its own digest. Without a backup
    // the journal is still written in full, which yields a record that is missing rather than
    // corrupt.
    const auto add = [](const fs::path& d, const std::string& name, const std::string& created_at,
                        const std::string& status, bool with_backup) {
        const auto bytes = bytes_of(name);
        if (with_backup) {
            write_file(d / (name + "_ORIGINAL.sav"), bytes);
        }
        Json document = {{"version", 1},
                         {"status", status},
                         {"created_at", created_at},
                         {"source_path", "/saves/" + name + ".sav"},
                         {"source_sha256", sha256_hex(bytes)},
                         {"output_path", "/saves/" + name + ".sav"},
                         {"output_sha256", sha256_hex(bytes)},
                         {"backup_path", (d / (name + "_ORIGINAL.sav")).string()}};
        write_file(d / (name + "_ORIGINAL.json"), bytes_of(document.dump(2)));
    };
    // Added out of time order, with b before a, so the expected order cannot come from creation
    // order.
    add(dir, "b", "2024-12-02T00:00:00+00:00", "verified", true);
    add(dir, "a", "2024-12-01T00:00:00+00:00", "verified", true);
    add(dir, "gone", "2024-12-03T00:00:00+00:00", "verified", false);
    add(dir, "half", "2024-12-04T00:00:00+00:00", "prepared", true);
    // Falls at noon between b at midnight and gone on the next day, though it lives in another
    // folder. This shows that sorting runs across directories and not within each one.
    add(other, "c", "2024-12-02T12:00:00+00:00", "verified", true);
    write_file(dir / "orphan_ORIGINAL.sav", bytes_of("cloud backup"));
    write_file(dir / "broken_ORIGINAL.json", bytes_of("not json"));
    // This backup has a journal, though an unreadable one, so it must appear once as corrupt and
    // not a second time as an orphan.
    write_file(dir / "broken_ORIGINAL.sav", bytes_of("whatever"));
    write_file(dir / "notes.txt", bytes_of("ignored"));

    // The alias repeats the first folder, while the absent path and the regular file contribute no
    // records and must not stop the listing.
    const auto records =
        list_backups({dir, root.path() / "alias", root.path() / "missing", dir / "notes.txt", other});
    std::vector<std::string> journals;
    std::vector<std::string> statuses;
    for (const auto& record : records) {
        journals.push_back(record.journal_path.filename().string());
        statuses.push_back(std::string(to_string(record.status)));
    }
    // Dated records run from 4 December down to 1 December, and the two without a readable
    // creation time come last. The orphan is listed under the journal name derived from its
    // backup, although no such file exists.
    EXPECT_EQ(journals, (std::vector<std::string>{"half_ORIGINAL.json", "gone_ORIGINAL.json",
                                                  "c_ORIGINAL.json", "b_ORIGINAL.json", "a_ORIGINAL.json",
                                                  "orphan_ORIGINAL.json", "broken_ORIGINAL.json"}));
    EXPECT_EQ(statuses, (std::vector<std::string>{"verified", "missing", "verified", "verified", "verified",
                                                  "corrupt", "corrupt"}));
    EXPECT_EQ(records[0].journal_status, "prepared") << "an operation that never finished";
    EXPECT_EQ(records[1].source_path, "/saves/gone.sav");
    EXPECT_EQ(records[5].error, "Для backup отсутствует journal");
    EXPECT_EQ(records[5].backup_path, dir / "orphan_ORIGINAL.sav");
    EXPECT_EQ(records[6].error->rfind("Journal не читается: ", 0), 0u);
}

// A backup directory that cannot be read is told apart from one that holds nothing, while every
// readable one is listed exactly as list_backups lists it.
TEST(ListBackupDirectories, NamesTheDirectoriesItCouldNotRead) {
    TempDir root;
    const auto readable = root.path() / "backups";
    const auto empty = root.path() / "empty";
    const auto file = root.path() / "backups.txt";
    const auto not_yet = root.path() / "not-yet";
    // Passes through a regular file, so the path cannot be opened as a directory. That counts as
    // unreadable, unlike not_yet, which is simply absent and counts as empty.
    const auto through_file = file / "backups";
    fs::create_directories(readable);
    fs::create_directories(empty);
    write_file(file, bytes_of("a file where a directory was expected"));
    write_file(readable / "orphan_ORIGINAL.sav", bytes_of("cloud backup"));

    struct Case {
        const char* name;
        std::vector<fs::path> dirs;
        std::vector<fs::path> unreadable;
        std::size_t records;
    };
    // Directories that fail do not hide the records of the others: the regular file is reported
    // while the readable folder still yields its one orphan. Naming the same bad path twice
    // reports it once.
    const std::vector<Case> cases = {
        {"readable and empty", {readable, empty}, {}, 1},
        {"not created yet", {not_yet, readable}, {}, 1},
        {"a regular file", {file, readable}, {file}, 1},
        {"below a regular file", {through_file}, {through_file}, 0},
        {"given twice", {file, file}, {file}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto listing = list_backup_directories(c.dirs);
        EXPECT_EQ(listing.unreadable_dirs, c.unreadable);
        EXPECT_EQ(listing.records.size(), c.records);
        // Ties the two functions together, so a change to one listing has to keep the other's
        // records equal.
        EXPECT_EQ(listing.records, list_backups(c.dirs));
    }
}

TEST(ListBackupDirectories, ADirectoryWithoutPermissionIsUnreadable) {
    // Root bypasses permission bits, so the locked directory would be readable and the
    // expectations below would not hold.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every directory";
    }
    TempDir root;
    const auto locked = root.path() / "locked";
    const auto open = root.path() / "open";
    fs::create_directories(locked);
    fs::create_directories(open);
    write_file(locked / "hidden_ORIGINAL.sav", bytes_of("unseen"));
    write_file(open / "seen_ORIGINAL.sav", bytes_of("seen"));
    fs::permissions(locked, fs::perms::none);

    const auto listing = list_backup_directories({locked, open});
    // Restored before the checks, because a failing ASSERT returns early and would leave the
    // directory locked.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(listing.unreadable_dirs, std::vector<fs::path>{locked});
    ASSERT_EQ(listing.records.size(), 1u);
    EXPECT_EQ(listing.records[0].backup_path, open / "seen_ORIGINAL.sav");
}

}  // namespace
}  // namespace tarvelle::test
