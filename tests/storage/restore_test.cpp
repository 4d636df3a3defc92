/*
 * Exercises restoring a save from its backup journal, both to a new file and over the slot it came
 * from. Each test starts from a slot that has been replaced once, so the slot holds the edited
 * bytes while the backup holds the original ones. The success cases compare slot, output, backup
 * and journal contents after the restore, and the refusal cases compare the full error text and
 * then check that files were left as they were. Steps within a test build on each other: files
 * changed or removed for one check stay that way for the next.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/base/digest.hpp"
#include "core/base/errors.hpp"
#include "tests/storage/storage_fixture.hpp"
#include "tests/support/failures.hpp"

namespace tarvelle::test {
namespace {

constexpr auto save_error = &test::message_of<SaveError>;

// Works on a copy because replace_extension modifies the path it is called on. A backup ending in
// "_ORIGINAL.sav" maps to the same name ending in "_ORIGINAL.json".
fs::path journal_of(const fs::path& backup) {
    return fs::path(backup).replace_extension(".json");
}

// A slot that was replaced once: the slot holds the edited bytes, the journal the original.
struct ReplacedScene : StorageScene {
    // Members initialise in declaration order: the base scene first, then this replacement, then
    // the journal path taken from its receipt. Moving `journal` above `receipt` would read a
    // receipt that is not yet constructed.
    ExportReceipt receipt = replace_local(source, prepared(), backups);
    fs::path journal = journal_of(receipt.backup_path);
};

// Records which files were opened for reading.
class OpenLog : public PosixFileOps {
  public:
    int open(const fs::path& path, int flags, mode_t mode) override {
        // The access mode is a masked field, not a single bit: O_RDONLY is 0 on Linux, so testing
        // it with a plain `&` could never match. The path is recorded before the open, so a failed
        // attempt counts too.
        if ((flags & O_ACCMODE) == O_RDONLY) {
            read.push_back(path);
        }
        return PosixFileOps::open(path, flags, mode);
    }
    std::vector<fs::path> read;
};

TEST(RestoreBackup, WritesNewFileAndLeavesBackupAlone) {
    ReplacedScene scene;
    const auto journal_text_before = read_text(scene.journal);
    const auto output = scene.saves / "restored.sav";
    const auto receipt = restore_backup(scene.journal, output);
    EXPECT_EQ(read_bytes(output), scene.original);
    EXPECT_EQ(receipt.output_path, output);
    EXPECT_EQ(receipt.backup_path, scene.receipt.backup_path);
    EXPECT_EQ(receipt.output_sha256, sha256_hex(scene.original));
    EXPECT_FALSE(receipt.safety_backup_path.has_value());
    EXPECT_EQ(read_text(scene.journal), journal_text_before);
    EXPECT_EQ(read_bytes(scene.source), scene.edited);
    // The one journal is from the initial replacement; restoring to a new file adds none.
    EXPECT_EQ(files_ending(scene.backups, ".json").size(), 1u);
    EXPECT_TRUE(files_ending(scene.saves, ".tmp").empty());
    // Through the other name too.
    EXPECT_EQ(restore_local(inspect_backup(scene.journal), scene.saves / "again.sav").output_sha256,
              receipt.output_sha256);
}

TEST(RestoreBackup, Refusals) {
    ReplacedScene scene;
    // Inspected once, while the backup is still intact. Later calls reuse this record, which lets
    // the backup change between inspection and restore.
    const auto record = inspect_backup(scene.journal);
    write_file(scene.saves / "taken.sav", bytes_of("keep"));

    OpenLog log;
    EXPECT_EQ(save_error([&] { (void)restore_backup(record, scene.saves / "taken.sav", log); }),
              "Output уже существует: " + (scene.saves / "taken.sav").string());
    EXPECT_TRUE(log.read.empty()) << "read before refusing";
    EXPECT_EQ(save_error([&] { (void)restore_backup(record, scene.receipt.backup_path); }),
              "Output восстановления не может совпадать с backup");
    EXPECT_EQ(save_error([&] { (void)restore_backup(record, scene.saves / "no" / "x.sav"); }),
              "Папка output не существует: " + (scene.saves / "no").string());

    // The record still carries the hash of the original bytes, so the mismatch appears only when
    // the restore reads the backup again.
    write_file(scene.receipt.backup_path, bytes_of("tampered"));
    EXPECT_EQ(save_error([&] { (void)restore_backup(record, scene.saves / "x.sav"); }),
              "Backup изменился после проверки: expected=" + sha256_hex(scene.original) +
                  " actual=" + sha256_hex(bytes_of("tampered")));
    EXPECT_FALSE(fs::exists(scene.saves / "x.sav"));

    fs::remove(scene.receipt.backup_path);
    // Passes the journal path instead of the old record, so the backup is inspected afresh and
    // reported as missing.
    EXPECT_EQ(save_error([&] { (void)restore_backup(scene.journal, scene.saves / "x.sav"); }),
              "Backup недоступен для восстановления (missing): Backup-файл отсутствует");
    EXPECT_EQ(read_bytes(scene.saves / "taken.sav"), bytes_of("keep"));
}

TEST(RestoreInPlace, TakesSafetyBackupAndCanBeUndone) {
    ReplacedScene scene;
    const auto first = restore_in_place(scene.journal);
    EXPECT_EQ(read_bytes(scene.source), scene.original);
    EXPECT_EQ(first.output_path, scene.source);
    ASSERT_TRUE(first.safety_backup_path.has_value());
    EXPECT_EQ(first.safety_backup_path->parent_path(), scene.backups);
    EXPECT_EQ(read_bytes(*first.safety_backup_path), scene.edited);

    const auto safety_journal = journal_of(*first.safety_backup_path);
    const auto journal = read_json(safety_journal);
    EXPECT_EQ(journal["status"], "verified");
    EXPECT_EQ(journal["source_path"], scene.source.string());
    EXPECT_EQ(journal["output_path"], scene.source.string());
    // The hashes run opposite to the first replacement: the source is the edited content that was
    // backed up, the output the original content put back.
    EXPECT_EQ(journal["source_sha256"], sha256_hex(scene.edited));
    EXPECT_EQ(journal["output_sha256"], sha256_hex(scene.original));
    EXPECT_EQ(journal["operation"],
              nlohmann::json({{"mode", "restore"}, {"restore_from", scene.receipt.backup_path.string()}}));

    // Restoring the safety journal returns the slot to the edited bytes.
    const auto second = restore_in_place(safety_journal);
    EXPECT_EQ(read_bytes(scene.source), scene.edited);
    EXPECT_EQ(second.backup_path, *first.safety_backup_path);
    // One backup from the initial replacement plus one safety backup from each of the two
    // restores.
    EXPECT_EQ(files_ending(scene.backups, "_ORIGINAL.sav").size(), 3u);
    EXPECT_TRUE(files_ending(scene.saves, ".tmp").empty());
    for (const auto& record : list_backups({scene.backups})) {
        EXPECT_EQ(record.status, BackupStatus::verified) << record.journal_path;
    }
}

TEST(RestoreInPlace, Refusals) {
    ReplacedScene scene;
    // The slot already holds the edited bytes, so this edit goes from edited back to original. The
    // resulting journal belongs to an export, which cannot be restored in place.
    const auto exported =
        export_local(scene.source, scene.saves / "copy.sav",
                     prepared_edit(scene.source, scene.edited, scene.original), scene.backups);
    EXPECT_EQ(save_error([&] { (void)restore_in_place(journal_of(exported.backup_path)); }),
              "Journal не относится к операции замены исходного слота");

    // The slot must still match the hash written by the replacement; otherwise a restore would
    // overwrite newer progress.
    write_file(scene.source, bytes_of("the game saved again"));
    EXPECT_EQ(save_error([&] { (void)restore_in_place(scene.journal); }),
              "Текущий слот изменился после записи: SHA256 expected=" + sha256_hex(scene.edited) +
                  " actual=" + sha256_hex(bytes_of("the game saved again")));
    EXPECT_EQ(read_bytes(scene.source), bytes_of("the game saved again"));

    // A symbolic link put in place of the slot is refused, and stays a link.
    fs::remove(scene.source);
    // The link's target holds exactly the expected edited bytes, so a content check alone would
    // pass and the refusal has to come from the link itself.
    write_file(scene.saves / "target.sav", scene.edited);
    fs::create_symlink(scene.saves / "target.sav", scene.source);
    EXPECT_EQ(save_error([&] { (void)restore_in_place(scene.journal); }),
              "Восстановление в symlink-сейв запрещено");
    EXPECT_TRUE(fs::is_symlink(scene.source));
    EXPECT_EQ(read_bytes(scene.saves / "target.sav"), scene.edited);

    // fs::remove deletes a directory only when it is empty, so the files inside have to go first.
    fs::remove(scene.source);
    fs::remove(scene.saves / "target.sav");
    fs::remove(scene.saves / "copy.sav");
    fs::remove(scene.saves);
    EXPECT_EQ(save_error([&] { (void)restore_in_place(scene.journal); }),
              "Папка source не существует: " + scene.saves.string());
}

TEST(RestoreInPlace, DeletedSlotIsRestoredWithoutSafetyBackup) {
    ReplacedScene scene;
    fs::remove(scene.source);
    const auto receipt = restore_in_place(scene.journal);
    EXPECT_EQ(read_bytes(scene.source), scene.original);
    EXPECT_FALSE(receipt.safety_backup_path.has_value());
    // With no current slot there is nothing to back up, so the replacement's journal remains the
    // only one.
    EXPECT_EQ(files_ending(scene.backups, ".json").size(), 1u);
}

}  // namespace
}  // namespace tarvelle::test
