#pragma once
// Safe local storage: every local write of an edited save and every restore goes through here.
//
// A write backs up the source with a version-1 JSON journal, writes the new bytes to a temporary
// file beside the destination, checks the source digest once more, publishes atomically (hard link
// for a new file, rename for an explicit replacement), reads the result back and only then marks
// the journal verified. Backups and journals are never deleted.
//
// Failures are SaveError with a message naming the step. `ops` is the file-operations seam; only
// tests pass anything but the default.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/edit_model.hpp"
#include "core/storage/file_ops.hpp"

namespace tarvelle {

struct ExportReceipt {
    std::filesystem::path output_path{};
    std::filesystem::path backup_path{};
    std::string output_sha256{};  // of the bytes read back from output_path

    friend bool operator==(const ExportReceipt&, const ExportReceipt&) = default;
};

// Publishes to a new file; never overwrites anything.
[[nodiscard]] ExportReceipt export_local(const std::filesystem::path& source_path,
                                         const std::filesystem::path& output_path,
                                         const PreparedEdit& prepared,
                                         const std::filesystem::path& backup_dir,
                                         FileOps& ops = system_file_ops());

// Replaces the analysed source file in one atomic step.
[[nodiscard]] ExportReceipt replace_local(const std::filesystem::path& source_path,
                                          const PreparedEdit& prepared,
                                          const std::filesystem::path& backup_dir,
                                          FileOps& ops = system_file_ops());

enum class BackupStatus { verified, missing, corrupt };

[[nodiscard]] std::string_view to_string(BackupStatus status) noexcept;

// One journal as listed. Built by inspection and never modified afterwards.
struct BackupRecord {
    std::filesystem::path journal_path{};
    std::filesystem::path backup_path{};
    std::string created_at{};     // empty when unknown
    std::string source_path{};    // empty when unknown
    std::string source_sha256{};  // lower case when valid; empty when unknown
    std::optional<std::string> output_path{};
    std::optional<std::string> output_sha256{};
    nlohmann::json operation = nlohmann::json::object();
    BackupStatus status = BackupStatus::corrupt;
    std::optional<std::string> actual_sha256{};  // of the backup bytes, when they were read
    std::optional<std::string> error{};          // why the record is not verified

    friend bool operator==(const BackupRecord&, const BackupRecord&) = default;
};

struct RestoreReceipt {
    std::filesystem::path output_path{};
    std::filesystem::path backup_path{};  // the backup that was restored
    std::string output_sha256{};
    std::optional<std::filesystem::path> safety_backup_path{};  // in-place restores only

    friend bool operator==(const RestoreReceipt&, const RestoreReceipt&) = default;
};

// Larger journals are refused unread; ours are a few hundred bytes.
inline constexpr std::size_t MAX_JOURNAL_SIZE = 1 << 20;

// Reads a journal and checks its backup; changes nothing and never fails.
[[nodiscard]] BackupRecord inspect_backup(const std::filesystem::path& journal_path,
                                          FileOps& ops = system_file_ops());

// Every journal (and every backup without one) in the given directories, newest first.
[[nodiscard]] std::vector<BackupRecord> list_backups(const std::vector<std::filesystem::path>& backup_dirs,
                                                     FileOps& ops = system_file_ops());

// Restores a verified backup to a new file. A journal path is inspected afresh.
[[nodiscard]] RestoreReceipt restore_backup(const BackupRecord& record,
                                            const std::filesystem::path& output_path,
                                            FileOps& ops = system_file_ops());
[[nodiscard]] RestoreReceipt restore_backup(const std::filesystem::path& journal_path,
                                            const std::filesystem::path& output_path,
                                            FileOps& ops = system_file_ops());
[[nodiscard]] RestoreReceipt restore_local(const BackupRecord& record,
                                           const std::filesystem::path& output_path,
                                           FileOps& ops = system_file_ops());
[[nodiscard]] RestoreReceipt restore_local(const std::filesystem::path& journal_path,
                                           const std::filesystem::path& output_path,
                                           FileOps& ops = system_file_ops());

// Restores a verified backup over the slot it was taken from, after a safety backup of the slot
// with its own journal (which can itself be restored in place to undo this).
[[nodiscard]] RestoreReceipt restore_in_place(const BackupRecord& record, FileOps& ops = system_file_ops());
[[nodiscard]] RestoreReceipt restore_in_place(const std::filesystem::path& journal_path,
                                              FileOps& ops = system_file_ops());

}  // namespace tarvelle
