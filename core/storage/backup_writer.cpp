/*
 * Handles the disk side of replacing a save: checking room, writing a verified backup, keeping its
 * journal, and confirming or restoring attributes of the written file. Preflight collects needs
 * first and compares them with free space in one later check. BackupWriter fixes its names on
 * construction; write_backup must succeed before write_journal, which records the backup as
 * verified, and the journal then ends as verified or aborted. The free functions at the end serve
 * the output file itself.
 */
#include "core/storage/backup_writer.hpp"

#include <fmt/format.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <system_error>

#include "core/base/digest.hpp"
#include "core/base/errors.hpp"
#include "core/storage/paths.hpp"
#include "core/storage/steps.hpp"

namespace tarvelle::detail {
namespace {

namespace fs = std::filesystem;

// The view borrows the string's memory, so the text must live until the write is done; a temporary
// passed within one full expression does.
ByteView text_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The nearest directory that exists, walking up from `path`.
fs::path existing_directory(fs::path path) {
    std::error_code error;
    // With only /a present, /a/b/c walks up to /a. The walk also ends at a root, which is its own
    // parent, and a relative path with no existing part comes back empty.
    while (!path.empty() && !fs::is_directory(path, error)) {
        const auto parent = path.parent_path();
        if (parent == path) {
            break;
        }
        path = parent;
    }
    return path;
}

}  // namespace

void Preflight::need(const fs::path& directory, std::uintmax_t bytes, std::string_view what) {
    const auto existing = existing_directory(directory);
    struct stat info {};
    if (existing.empty() || ::stat(existing.c_str(), &info) != 0) {
        return;  // the step itself will report what is wrong
    }
    // Creating an entry in a directory takes both write and search permission, so both are asked
    // for.
    if (::access(existing.c_str(), W_OK | X_OK) != 0) {
        throw SaveError(fmt::format("{} недоступна для записи: {}", what, existing.string()));
    }
    // Needs are added up per device, because directories on one file system draw on the same free
    // space: 5 MB and 3 MB there must pass as 8 MB together. The first directory seen stands for
    // the device.
    for (auto& [device, room] : rooms_) {
        if (device == info.st_dev) {
            room.needed += bytes;
            return;
        }
    }
    rooms_.push_back({info.st_dev, {existing, bytes}});
}

void Preflight::check() const {
    for (const auto& [device, room] : rooms_) {
        struct statvfs space {};
        if (::statvfs(room.directory.c_str(), &space) != 0) {
            continue;
        }
        // f_bavail counts blocks open to unprivileged users, in units of f_frsize, so 1000 blocks
        // of 4096 give 4,096,000 bytes. A need equal to that passes, and a file system that cannot
        // be queried is skipped.
        const auto available = static_cast<std::uintmax_t>(space.f_bavail) * space.f_frsize;
        if (available < room.needed) {
            throw SaveError(fmt::format("Недостаточно места на диске: нужно {} байт, свободно {} ({})",
                                        room.needed, available, room.directory.string()));
        }
    }
}

// Nothing is written yet. The one time taken here goes into both the backup's name and the
// journal's created_at, so the two agree.
BackupWriter::BackupWriter(FileOps& ops, const fs::path& backup_dir, const fs::path& name_from)
    : ops_(ops), directory_(resolved_path(backup_dir)), time_(utc_now()) {
    backup_ = directory_ / backup_file_name(name_from, time_, uuid4_hex());
    journal_ = derived_journal_path(backup_);
}

void BackupWriter::write_backup(ByteView bytes, const std::string& sha256, std::string_view failure_message) {
    step("Не удалось подготовить backup directory", [&] { make_directories(ops_, directory_); });
    step(failure_message, [&] { write_exclusive(ops_, backup_, bytes); });
    sync_directory(ops_, directory_);
    // The hash is taken from the file as read back, not from the bytes in memory, so a bad write
    // shows up before a journal vouches for the backup. On a mismatch the file is left in place.
    const auto written = step("Не удалось проверить backup", [&] { return sha256_of_file(ops_, backup_); });
    if (written != sha256) {
        throw SaveError(
            fmt::format("Backup read-back SHA256 не совпал: expected={} actual={}", sha256, written));
    }
}

void BackupWriter::write_journal(JournalFields fields, std::string_view failure_message) {
    // Status, creation time and backup path are set here and override whatever the caller put in
    // those fields.
    fields.status = std::string(JOURNAL_BACKUP_VERIFIED);
    fields.created_at = format_created_at(time_);
    fields.backup_path = backup_;
    fields_ = std::move(fields);
    step(failure_message,
         [&] { write_exclusive(ops_, journal_, text_bytes(journal_text(journal_document(fields_)))); });
    sync_directory(ops_, directory_);
    // Set last, so if writing or syncing throws, abort() finds no finished journal and does
    // nothing.
    written_ = true;
}

void BackupWriter::abort() noexcept {
    if (!written_) {
        return;
    }
    try {
        fields_.status = std::string(JOURNAL_ABORTED);
        update_journal(ops_, journal_, journal_text(journal_document(fields_)));
    } catch (...) {
        // It still says "backup_verified", and its backup is still restorable.
    }
}

void BackupWriter::mark_verified(const fs::path& output) {
    // By now the save is in place, so a failure here is reworded to say that the output is good
    // and only the journal is behind, and names the backup.
    try {
        fields_.status = std::string(JOURNAL_VERIFIED);
        update_journal(ops_, journal_, journal_text(journal_document(fields_)));
    } catch (const std::exception& error) {
        throw SaveError(fmt::format(
            "Сейв записан и проверен ({}), но journal не отмечен как завершённый: {}; backup {} можно "
            "восстановить",
            output.string(), tarvelle::failure_message(error), backup_.string()));
    }
}

std::string read_back(FileOps& ops, const fs::path& path, const std::string& expected,
                      std::string_view failure, std::string_view mismatch) {
    auto actual = step(failure, [&] { return sha256_of_file(ops, path); });
    if (actual != expected) {
        throw SaveError(fmt::format("{}: expected={} actual={}", mismatch, expected, actual));
    }
    return actual;
}

bool writable(const fs::path& path, const struct stat& info) {
    // Both tests matter: access() succeeds for root even on a file with mode 0444, while the mode
    // bits still mark it as read-only.
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access(path.c_str(), W_OK) == 0;
}

void carry_identity(FileOps& ops, const fs::path& temporary, const struct stat& identity) {
    // The mask drops the file type and keeps permissions with the set-id and sticky bits: 0100644
    // becomes 0644.
    step("Не удалось перенести права доступа сейва", [&] { ops.chmod(temporary, identity.st_mode & 07777); });
    if (identity.st_uid == ::geteuid() && identity.st_gid == ::getegid()) {
        return;
    }
    try {
        ops.chown(temporary, identity.st_uid, identity.st_gid);
    } catch (const std::system_error& error) {
        // Giving a file to another owner usually takes privileges, so a refusal on those grounds
        // is accepted and the file keeps its present owner; other system errors stop the
        // operation.
        if (error.code() != std::errc::operation_not_permitted) {
            throw SaveError(
                fmt::format("Не удалось перенести владельца сейва: {}", tarvelle::failure_message(error)));
        }
    }
}

}  // namespace tarvelle::detail
