#pragma once
// The parts every writing operation of safe storage shares: the checks before the first byte, the
// backup with its journal, and the identity a replacement keeps.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/storage/file_ops.hpp"
#include "core/storage/journal.hpp"
#include "core/storage/write_primitives.hpp"

namespace tarvelle::detail {

// Room a journal and the directory entries need beside the bytes themselves.
inline constexpr std::uintmax_t JOURNAL_ROOM = 64 * 1024;

// What must hold before the first byte is written, so that an operation does not stop half way for
// a reason it could have seen: every directory it writes is writable and has room.
class Preflight {
  public:
    // `directory` need not exist yet: its nearest existing ancestor is checked. `what` names it in
    // the message ("Папка backup").
    void need(const std::filesystem::path& directory, std::uintmax_t bytes, std::string_view what);
    // Throws SaveError "Недостаточно места на диске: …".
    void check() const;

  private:
    struct Room {
        std::filesystem::path directory;
        std::uintmax_t needed = 0;
    };
    std::vector<std::pair<dev_t, Room>> rooms_;
};

// The backup of a file and its journal. The journal is written only once the backup has been read
// back, so a backup with a journal is restorable from the moment the journal exists; a failure
// before publication marks the journal aborted, a failure of the last update says what was written.
class BackupWriter {
  public:
    // `name_from` gives the backup's name; the directory is resolved to an absolute path.
    BackupWriter(FileOps& ops, const std::filesystem::path& backup_dir,
                 const std::filesystem::path& name_from);

    [[nodiscard]] const std::filesystem::path& directory() const noexcept { return directory_; }
    [[nodiscard]] const std::filesystem::path& backup() const noexcept { return backup_; }

    // Throws SaveError naming the step.
    void write_backup(ByteView bytes, const std::string& sha256,
                      std::string_view failure_message = "Не удалось создать backup");
    // Status "backup_verified", the creation time and the backup's path are filled in here.
    void write_journal(JournalFields fields,
                       std::string_view failure_message = "Не удалось записать journal");
    void abort() noexcept;
    void mark_verified(const std::filesystem::path& output);

    // Runs the steps before publication; a failure there leaves the journal marked aborted.
    template <typename Steps>
    void before_publication(Steps&& steps) {
        try {
            steps();
        } catch (...) {
            abort();
            throw;
        }
    }

  private:
    FileOps& ops_;
    std::filesystem::path directory_;
    UtcMicros time_;
    std::filesystem::path backup_;
    std::filesystem::path journal_;
    JournalFields fields_;
    bool written_ = false;
};

// Reads a published file back; its digest must be `expected`, else SaveError "{mismatch}:
// expected=… actual=…". A failure to read is SaveError "{failure}: {error}". Returns the digest.
std::string read_back(FileOps& ops, const std::filesystem::path& path, const std::string& expected,
                      std::string_view failure, std::string_view mismatch);

// Whether the user may write the file: its permission bits say so (root included), and the system agrees.
[[nodiscard]] bool writable(const std::filesystem::path& path, const struct stat& info);

// Gives the temporary file the permission bits of the file it replaces, and its owner and group
// where the editor may set them. Throws SaveError.
void carry_identity(FileOps& ops, const std::filesystem::path& temporary, const struct stat& identity);

}  // namespace tarvelle::detail
