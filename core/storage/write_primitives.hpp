#pragma once
// The write primitives every safe-storage operation is built from: exclusive creation with
// owner-only permission and fsync, temporary files beside the destination, publication by hard
// link (never overwrites) or by atomic rename (explicit replacement), and journal updates.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/storage/file_ops.hpp"

namespace tarvelle {

// The whole file; with `limit`, more bytes than that fail with EFBIG.
[[nodiscard]] Bytes read_file(FileOps& ops, const std::filesystem::path& path,
                              std::optional<std::size_t> limit = std::nullopt);

// SHA-256 of a file read in pieces, so large files need no copy in memory.
[[nodiscard]] std::string sha256_of_file(FileOps& ops, const std::filesystem::path& path);

// A new file (never an existing name) with mode 0600, written and synchronised. A file this call
// created but could not complete is removed again: nothing refers to it yet.
void write_exclusive(FileOps& ops, const std::filesystem::path& path, ByteView data);

// Creates missing directories (mode 0700) up to and including `path`.
void make_directories(FileOps& ops, const std::filesystem::path& path);

// Opens and synchronises a directory; every failure is ignored (not all systems allow it).
void sync_directory(FileOps& ops, const std::filesystem::path& directory) noexcept;

// "." + destination name + "." + random + ".tmp" in the destination's directory, mode 0600,
// removed when this object goes away unless it was published by rename.
class TemporaryFile {
  public:
    // Throws std::system_error when the file cannot be created.
    TemporaryFile(FileOps& ops, const std::filesystem::path& destination);
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    // Writes all bytes, synchronises and closes. Throws std::system_error.
    void write_and_sync(ByteView data);
    // Removes the name now (ignoring failures).
    void remove() noexcept;
    // The name no longer belongs to us (it was renamed over its destination).
    void release() noexcept { owned_ = false; }

  private:
    void close_quietly() noexcept;

    FileOps& ops_;
    std::filesystem::path path_;
    int fd_ = -1;
    bool owned_ = true;
};

// Hard-links the temporary file to `destination`, which fails atomically when it exists, then
// removes the temporary name. Throws SaveError "Output уже существует: …" or
// "Атомарная публикация output не удалась: …".
void publish_without_replace(FileOps& ops, TemporaryFile& temporary,
                             const std::filesystem::path& destination);

// Renames the temporary file over `destination`. Throws SaveError "Атомарная замена save не удалась: …".
void publish_with_replace(FileOps& ops, TemporaryFile& temporary, const std::filesystem::path& destination);

// Publishes the temporary file over `destination` by swapping the two names atomically, then checks
// what it displaced: bytes other than `expected_sha256` were written by another program after the
// caller's last check, so the swap is undone, the temporary file removed and SaveError "…другая
// программа…" thrown. Where the file system cannot swap names, this falls back to a plain rename,
// which leaves that window open. Other failures as publish_with_replace.
void publish_exchanging(FileOps& ops, TemporaryFile& temporary, const std::filesystem::path& destination,
                        const std::string& expected_sha256);

// An exclusive advisory lock on a file that editors of the same save take before writing it, so
// that two of them never interleave. Released when this object goes away.
class FileLock {
  public:
    // `held()` is false when another holder has the lock. Throws std::system_error.
    FileLock(FileOps& ops, const std::filesystem::path& path);
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();
    [[nodiscard]] bool held() const noexcept { return held_; }

  private:
    FileOps& ops_;
    int fd_ = -1;
    bool held_ = false;
};

// Writes the whole document beside the journal and renames it over the journal.
void update_journal(FileOps& ops, const std::filesystem::path& journal, std::string_view text);

// `count` random bytes from the system's generator, as lower-case hex.
[[nodiscard]] std::string random_hex(std::size_t count);

// A random version-4 UUID as 32 lower-case hex digits without dashes.
[[nodiscard]] std::string uuid4_hex();

}  // namespace tarvelle
