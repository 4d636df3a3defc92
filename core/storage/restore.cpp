// Restoring verified backups: to a new file, or over the slot they were taken from.

#include <fmt/format.h>
#include <sys/stat.h>

#include <optional>

#include "core/storage/backup_writer.hpp"
#include "core/storage/journal.hpp"
#include "core/storage/paths.hpp"
#include "core/storage/steps.hpp"
#include "core/storage/storage.hpp"
#include "core/storage/write_primitives.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using detail::step;

// Gate of both restore routes: a missing or corrupt backup stops here, before its bytes are read,
// and the reason found by inspection is appended when there is one.
void require_verified(const BackupRecord& record) {
    if (record.status == BackupStatus::verified) {
        return;
    }
    auto message = fmt::format("Backup недоступен для восстановления ({})", to_string(record.status));
    if (record.error) {
        message += ": " + *record.error;
    }
    throw SaveError(message);
}

// A journal named on its own must exist; a typo is not a damaged backup.
BackupRecord inspect_existing(const fs::path& journal_path, FileOps& ops) {
    const auto journal = resolved_path(journal_path);
    if (!detail::name_taken(journal)) {
        throw SaveError(fmt::format("Journal не найден: {}", journal.string()));
    }
    return inspect_backup(journal, ops);
}

// The backup bytes, checked again: a backup changed after listing is never restored.
Bytes read_checked_backup(const BackupRecord& record, FileOps& ops) {
    Bytes bytes = step("Не удалось прочитать backup",
                       [&] { return read_file(ops, record.backup_path, MAX_SAVE_FILE_SIZE); });
    // The digest is taken over the very buffer that is returned, so what gets written later is
    // what was checked here, even if the backup file changes in between.
    const auto actual = sha256_hex(bytes);
    if (actual != record.source_sha256) {
        throw SaveError(fmt::format("Backup изменился после проверки: expected={} actual={}",
                                    record.source_sha256, actual));
    }
    return bytes;
}

// Restores to a name that must be free. The checks that need no backup bytes come first, so a bad
// output path is refused before a large file is read. No safety backup or journal is made, because
// nothing is replaced.
RestoreReceipt restore_steps(const BackupRecord& record, const fs::path& output_path, FileOps& ops) {
    require_verified(record);
    const auto output = resolved_path(output_path);
    if (same_canonical_path(output, record.backup_path)) {
        throw SaveError("Output восстановления не может совпадать с backup");
    }
    // A dangling link also counts as taken. This is an early, readable refusal;
    // publish_without_replace still covers a name that appears after it.
    if (detail::name_taken(output)) {
        throw SaveError(fmt::format("Output уже существует: {}", output.string()));
    }
    const auto output_dir = directory_of(output);
    if (!fs::is_directory(output_dir)) {
        throw SaveError(fmt::format("Папка output не существует: {}", output_dir.string()));
    }
    const Bytes bytes = read_checked_backup(record, ops);
    detail::Preflight preflight;
    preflight.need(output_dir, bytes.size() + detail::JOURNAL_ROOM, "Папка output");
    preflight.check();

    TemporaryFile temporary(ops, output);
    step("Не удалось записать временный restore", [&] { temporary.write_and_sync(bytes); });
    publish_without_replace(ops, temporary, output);
    // The new name is an entry in the directory, so the directory is synced as well as the file's
    // own bytes.
    sync_directory(ops, output_dir);

    const auto restored =
        detail::read_back(ops, output, record.source_sha256, "Не удалось прочитать restored output",
                          "Restored output SHA256 не совпал");
    return {.output_path = output, .backup_path = record.backup_path, .output_sha256 = restored};
}

// Puts the backup back over its slot. The order matters: lock, read the slot, decide from its
// digest, save it with a journal, and only then exchange the files. Everything up to the safety
// backup leaves the slot's contents alone.
RestoreReceipt restore_in_place_steps(const BackupRecord& record, FileOps& ops) {
    require_verified(record);
    // Expanded before the test, so a recorded "~/x.sav" counts as absolute.
    const fs::path recorded = expand_user(record.source_path);
    if (recorded.is_relative()) {
        // Older journals recorded the path as typed; resolved against today's working directory it
        // would name some other file.
        throw SaveError(
            fmt::format("Journal хранит относительный путь сейва ({}): восстановите backup в новый файл",
                        record.source_path));
    }
    const auto slot = resolved_path(recorded);
    // resolved_path kept the last component as it is, so a link in the slot's place is still
    // visible here.
    if (fs::is_symlink(fs::symlink_status(slot))) {
        throw SaveError("Восстановление в symlink-сейв запрещено");
    }
    const auto slot_dir = directory_of(slot);
    if (!fs::is_directory(slot_dir)) {
        throw SaveError(fmt::format("Папка source не существует: {}", slot_dir.string()));
    }
    // Only a journal whose output was the slot itself fits. An export from a.sav to b.sav records
    // b.sav as output and is refused; a record with no output path passes.
    if (record.output_path && !same_canonical_path(*record.output_path, slot)) {
        throw SaveError("Journal не относится к операции замены исходного слота");
    }
    const Bytes bytes = read_checked_backup(record, ops);

    struct stat identity {};
    // Fills identity, which later gives the replacement the slot's attributes. Any lstat failure
    // takes the branch below; restore_steps then tests the name itself, and the receipt carries no
    // safety backup.
    if (::lstat(slot.c_str(), &identity) != 0) {
        // Nothing to protect: restore as to a new file.
        return restore_steps(record, slot, ops);
    }
    if (!detail::writable(slot, identity)) {
        throw SaveError(fmt::format("Сейв доступен только для чтения: {}; восстановите backup в новый файл",
                                    slot.string()));
    }
    // Held until the function returns, so the read, the safety backup and the exchange form one
    // unit towards other operations that take this lock.
    const FileLock lock(ops, slot);
    if (!lock.held()) {
        throw SaveError(fmt::format("Этот сейв сейчас записывает другая операция: {}", slot.string()));
    }
    Bytes current;
    try {
        current = read_file(ops, slot, MAX_SAVE_FILE_SIZE);
    } catch (const std::system_error& error) {
        throw SaveError(fmt::format("Не удалось прочитать текущий слот: {}", failure_message(error)));
    }
    const auto current_sha256 = sha256_hex(current);
    // Must precede the output check below. With backup A and recorded output B, a slot holding A
    // returns here, one holding B goes on, and one holding C is refused as changed. Tested the
    // other way round, A would be refused too.
    if (current_sha256 == record.source_sha256) {
        // An operation that never published, or a restore already done: the slot holds the backup.
        return {.output_path = slot, .backup_path = record.backup_path, .output_sha256 = current_sha256};
    }
    // Without a recorded output digest there is nothing to compare, so any contents are accepted;
    // they still go into the safety backup.
    if (record.output_sha256 && current_sha256 != *record.output_sha256) {
        throw SaveError(fmt::format("Текущий слот изменился после записи: SHA256 expected={} actual={}",
                                    *record.output_sha256, current_sha256));
    }

    // The safety backup of the slot lies beside the journal being restored.
    detail::BackupWriter safety(ops, directory_of(record.journal_path), slot);
    detail::Preflight preflight;
    // Both needs are registered before the single check, so a shortage in either directory is
    // reported before the safety backup is written.
    preflight.need(safety.directory(), current.size() + detail::JOURNAL_ROOM, "Папка backup");
    preflight.need(slot_dir, bytes.size() + detail::JOURNAL_ROOM, "Папка сейва");
    preflight.check();
    safety.write_backup(current, current_sha256, "Не удалось создать safety backup");
    nlohmann::json operation = {{"mode", "restore"}};
    set_journal_path(operation, "restore_from", record.backup_path);
    // Written as a replacement from the current bytes to the restored ones. If the slot held B and
    // the backup A, it records source B and output A; restoring from it later finds A in the slot,
    // accepts it as the expected output, and puts B back.
    safety.write_journal({.source_path = slot,
                          .source_sha256 = current_sha256,
                          .output_path = slot,
                          .output_sha256 = record.source_sha256,
                          .operation = std::move(operation)},
                         "Не удалось записать restore journal");

    safety.before_publication([&] {
        // An optional lets the constructor run inside the step, so its failure gets that message,
        // while the file lives on for the calls after it.
        std::optional<TemporaryFile> temporary;
        step("Не удалось записать временный restore", [&] {
            temporary.emplace(ops, slot);
            temporary->write_and_sync(bytes);
        });
        // The exchange puts this file in the slot's place, so it has to receive the old file's
        // attributes before publication.
        detail::carry_identity(ops, temporary->path(), identity);
        // The lock does not stop programs that ignore it, and writing the temporary file may take
        // time, so the slot is hashed again. The digest passed to publish_exchanging covers the
        // gap that remains.
        const auto again =
            step("Не удалось повторно проверить текущий слот", [&] { return sha256_of_file(ops, slot); });
        if (again != current_sha256) {
            throw SaveError(
                fmt::format("Текущий слот изменился перед восстановлением: SHA256 expected={} actual={}",
                            current_sha256, again));
        }
        publish_exchanging(ops, *temporary, slot, current_sha256);
    });
    sync_directory(ops, slot_dir);

    // From here the slot already has the new bytes. A failed read-back throws before
    // mark_verified, so the safety journal does not claim a completed restore.
    const auto restored =
        detail::read_back(ops, slot, record.source_sha256, "Не удалось прочитать restored slot",
                          "Restored slot SHA256 не совпал");
    safety.mark_verified(slot);
    return {.output_path = slot,
            .backup_path = record.backup_path,
            .output_sha256 = restored,
            .safety_backup_path = safety.backup()};
}

}  // namespace

// SaveErrors from the steps pass through with their own text; only other exceptions, such as
// filesystem errors from the path checks, get this general message.
RestoreReceipt restore_backup(const BackupRecord& record, const fs::path& output_path, FileOps& ops) {
    return step("Restore не удался", [&] { return restore_steps(record, output_path, ops); });
}

RestoreReceipt restore_backup(const fs::path& journal_path, const fs::path& output_path, FileOps& ops) {
    return restore_backup(inspect_existing(journal_path, ops), output_path, ops);
}

RestoreReceipt restore_local(const BackupRecord& record, const fs::path& output_path, FileOps& ops) {
    return restore_backup(record, output_path, ops);
}

RestoreReceipt restore_local(const fs::path& journal_path, const fs::path& output_path, FileOps& ops) {
    return restore_backup(journal_path, output_path, ops);
}

RestoreReceipt restore_in_place(const BackupRecord& record, FileOps& ops) {
    return step("Восстановление исходного слота не удалось",
                [&] { return restore_in_place_steps(record, ops); });
}

// Inspection runs first and may yield a record that is not verified; require_verified then turns
// it into an error.
RestoreReceipt restore_in_place(const fs::path& journal_path, FileOps& ops) {
    return restore_in_place(inspect_existing(journal_path, ops), ops);
}

}  // namespace tarvelle
