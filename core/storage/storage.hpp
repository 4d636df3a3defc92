#pragma once
// Safe local storage: every local write of an edited save and every restore goes through here.
//
// A write backs up the source, reads the backup back and only then writes its version-1 JSON
// journal, so a backup with a journal is restorable from the moment the journal exists. It writes
// the new bytes to a temporary file beside the destination, checks the source digest once more,
// publishes atomically (hard link for a new file; for an explicit replacement an exchange of the
// two names that notices another program's write), reads the result back and only then marks the
// journal verified; a failure before publication marks it aborted. Every journal records absolute
// paths. Backups and journals are never deleted.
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

struct ReplaceOptions {
    // A save with several hard links is refused unless this says that the replacement may leave the
    // other names with the old bytes.
    bool split_hard_links = false;
};

// Replaces the analysed source file in one atomic step. The replacement keeps the file's permission
// bits (and its owner and group where the editor may set them); a read-only source is refused.
[[nodiscard]] ExportReceipt replace_local(const std::filesystem::path& source_path,
                                          const PreparedEdit& prepared,
                                          const std::filesystem::path& backup_dir,
                                          FileOps& ops = system_file_ops());
[[nodiscard]] ExportReceipt replace_local(const std::filesystem::path& source_path,
                                          const PreparedEdit& prepared,
                                          const std::filesystem::path& backup_dir,
                                          const ReplaceOptions& options, FileOps& ops = system_file_ops());

// No save the formats accept is larger: 512 MiB of payload and the container around it.
inline constexpr std::size_t MAX_SAVE_FILE_SIZE = (512u << 20) + (8u << 20);

// The directory and its missing parents created owner-only (0700), as backups hold copies of the
// user's saves; an existing directory is left as it is. Fails with the system error naming the
// path, or with SaveError when the path exists and is no directory.
void create_private_directories(const std::filesystem::path& path);

// A save file read for inspection; a larger file is refused before reading ("Файл слишком велик
// для сейва: …", SaveError). Other failures are std::system_error naming the file.
[[nodiscard]] Bytes read_save_file(const std::filesystem::path& path);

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
    // The journal's "status": "verified" when its operation completed; "backup_verified", "aborted"
    // or "prepared" when it did not. The backup is restorable in each; empty when unknown.
    std::string journal_status{};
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

struct BackupListing {
    std::vector<BackupRecord> records{};  // as list_backups gives them
    // The given directories, as given, that exist but could not be read (no permission, not a
    // directory): an empty listing of one of them does not mean it holds no backups. A directory
    // that does not exist yet is not among them.
    std::vector<std::filesystem::path> unreadable_dirs{};

    friend bool operator==(const BackupListing&, const BackupListing&) = default;
};

// list_backups, also saying which directories it could not read.
[[nodiscard]] BackupListing list_backup_directories(const std::vector<std::filesystem::path>& backup_dirs,
                                                    FileOps& ops = system_file_ops());

// Restores a verified backup to a new file. A journal path is inspected afresh; one that does not
// exist fails with "Journal не найден: …".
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
