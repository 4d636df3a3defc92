#pragma once
// The narrow seam through which safe storage touches files. Production uses the system's calls;
// tests put a decorator in between to fail or kill the process at any single operation.
//
// Every operation throws std::system_error (generic category, the file in the message) on failure.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/base/bytes.hpp"

namespace tarvelle {

class FileOps {
  public:
    virtual ~FileOps() = default;
    [[nodiscard]] virtual int open(const std::filesystem::path& path, int flags, mode_t mode) = 0;
    // Returns 0 at the end of the file.
    [[nodiscard]] virtual std::size_t read(int fd, std::span<std::uint8_t> buffer) = 0;
    // May write fewer bytes than given; never zero.
    [[nodiscard]] virtual std::size_t write(int fd, ByteView data) = 0;
    virtual void fsync(int fd) = 0;
    // The descriptor is released even when this reports a failure.
    virtual void close(int fd) = 0;
    // Fails with EEXIST when `new_path` exists, whatever it is.
    virtual void link(const std::filesystem::path& existing, const std::filesystem::path& new_path) = 0;
    virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Swaps two existing names in one atomic step. Fails with EINVAL or ENOSYS where the file
    // system or the kernel cannot do it.
    virtual void exchange(const std::filesystem::path& first, const std::filesystem::path& second) = 0;
    virtual void unlink(const std::filesystem::path& path) = 0;
    virtual void mkdir(const std::filesystem::path& path, mode_t mode) = 0;
    // Permission bits, and owner and group, of a file we created.
    virtual void chmod(const std::filesystem::path& path, mode_t mode) = 0;
    virtual void chown(const std::filesystem::path& path, uid_t owner, gid_t group) = 0;
    // An exclusive advisory lock on an open file, released when the descriptor is closed; false
    // while another holder has it.
    [[nodiscard]] virtual bool try_lock(int fd) = 0;
};

// POSIX calls, retried on EINTR.
class PosixFileOps : public FileOps {
  public:
    [[nodiscard]] int open(const std::filesystem::path& path, int flags, mode_t mode) override;
    [[nodiscard]] std::size_t read(int fd, std::span<std::uint8_t> buffer) override;
    [[nodiscard]] std::size_t write(int fd, ByteView data) override;
    void fsync(int fd) override;
    void close(int fd) override;
    void link(const std::filesystem::path& existing, const std::filesystem::path& new_path) override;
    void rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
    void exchange(const std::filesystem::path& first, const std::filesystem::path& second) override;
    void unlink(const std::filesystem::path& path) override;
    void mkdir(const std::filesystem::path& path, mode_t mode) override;
    void chmod(const std::filesystem::path& path, mode_t mode) override;
    void chown(const std::filesystem::path& path, uid_t owner, gid_t group) override;
    [[nodiscard]] bool try_lock(int fd) override;
};

// The process-wide POSIX implementation; stateless, so shared by every thread.
[[nodiscard]] FileOps& system_file_ops();

}  // namespace tarvelle
