/*
 * Carries out file operations through POSIX calls and turns each failure into a std::system_error
 * made from errno. The methods keep no state: the caller owns the descriptor that open returns and
 * passes it on to read, write, fsync and try_lock until close. Calls that may be interrupted
 * before doing anything, such as open, read and write, are repeated on EINTR. Reads and writes may
 * be partial, so looping until all bytes are through is left to the caller.
 */
#include "core/storage/file_ops.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

namespace tarvelle {
namespace {

// Reads errno, so it has to be called before another system call can overwrite the value.
[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Calls that work on a descriptor have no path to name, so their errors carry its number.
std::string fd_name(int fd) {
    return "fd " + std::to_string(fd);
}

}  // namespace

// The mode matters only when the flags create a file, and the process umask is taken off it.
int PosixFileOps::open(const std::filesystem::path& path, int flags, mode_t mode) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail(path.string());
    }
    return fd;
}

std::size_t PosixFileOps::read(int fd, std::span<std::uint8_t> buffer) {
    ssize_t count = -1;
    do {
        count = ::read(fd, buffer.data(), buffer.size());
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        fail(fd_name(fd));
    }
    return static_cast<std::size_t>(count);
}

std::size_t PosixFileOps::write(int fd, ByteView data) {
    ssize_t count = -1;
    do {
        count = ::write(fd, data.data(), data.size());
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        fail(fd_name(fd));
    }
    // A zero count sets no errno and would keep a caller's write loop spinning, so it is reported
    // as an I/O error.
    if (count == 0 && !data.empty()) {
        errno = EIO;
        fail(fd_name(fd));
    }
    return static_cast<std::size_t>(count);
}

void PosixFileOps::fsync(int fd) {
    if (::fsync(fd) != 0) {
        fail(fd_name(fd));
    }
}

void PosixFileOps::close(int fd) {
    // Retrying close after EINTR could close a descriptor another thread just opened.
    if (::close(fd) != 0 && errno != EINTR) {
        fail(fd_name(fd));
    }
}

void PosixFileOps::link(const std::filesystem::path& existing, const std::filesystem::path& new_path) {
    if (::link(existing.c_str(), new_path.c_str()) != 0) {
        fail(new_path.string());
    }
}

// Replaces an existing target in one atomic step; both names must be on the same file system.
void PosixFileOps::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        fail(to.string());
    }
}

void PosixFileOps::exchange(const std::filesystem::path& first, const std::filesystem::path& second) {
#ifdef RENAME_EXCHANGE
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0) {
        fail(second.string());
    }
#else
    (void)first;
    // The same error a kernel without the call gives, so callers need to handle only one case.
    errno = ENOSYS;
    fail(second.string());
#endif
}

void PosixFileOps::unlink(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) {
        fail(path.string());
    }
}

// Creates one level only: a missing parent or an existing name is an error.
void PosixFileOps::mkdir(const std::filesystem::path& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0) {
        fail(path.string());
    }
}

void PosixFileOps::chmod(const std::filesystem::path& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0) {
        fail(path.string());
    }
}

void PosixFileOps::chown(const std::filesystem::path& path, uid_t owner, gid_t group) {
    // lchown changes a symbolic link itself, not the file it points to.
    if (::lchown(path.c_str(), owner, group) != 0) {
        fail(path.string());
    }
}

bool PosixFileOps::try_lock(int fd) {
    int result = -1;
    do {
        // LOCK_NB makes the call return at once instead of waiting. The lock belongs to the open
        // file, so a second open of the same file in this process is refused as well.
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        return true;
    }
    if (errno == EWOULDBLOCK) {
        return false;
    }
    // Does not return, so every path out of the function gives a value or throws.
    fail(fd_name(fd));
}

FileOps& system_file_ops() {
    // Never destroyed: a read still running on a worker while the process exits must find it there.
    static PosixFileOps* const ops = new PosixFileOps();
    return *ops;
}

}  // namespace tarvelle
