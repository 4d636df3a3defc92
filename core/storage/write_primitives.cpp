/*
 * Reads, hashes, creates, publishes and locks files through a FileOps object. A replacement runs
 * in a fixed order: a TemporaryFile is created beside the destination, write_and_sync fills,
 * synchronises and closes it, and a publish function links, renames or swaps its name into place.
 * TemporaryFile tracks whether it still owns its name, so an error on the way removes the
 * leftover. The publish functions turn a failed link, rename or swap into a SaveError with a
 * message for the user.
 */
#include "core/storage/write_primitives.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/base/digest.hpp"
#include "core/base/errors.hpp"
#include "core/base/text.hpp"
#include "core/storage/paths.hpp"

namespace tarvelle {
namespace {

constexpr std::size_t CHUNK = 64 * 1024;
// Digests re-read whole saves several times per write; at 64 KiB a 64 MiB save took a thousand reads,
// whose cost here came near that of the hashing itself.
constexpr std::size_t DIGEST_CHUNK = std::size_t{1} << 20;
constexpr int CREATE_FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
constexpr mode_t OWNER_ONLY = 0600;

// Closes on every path out; errors of this close are not interesting (the write path closes itself).
// Only regular files are read: a FIFO or device planted under a file's name would block or never end.
class ReadHandle {
  public:
    // The type is checked with fstat on the open descriptor, not on the path, so the file judged
    // is the file read. O_NONBLOCK lets the open of a FIFO without a writer return, so that the
    // check can refuse it.
    ReadHandle(FileOps& ops, const std::filesystem::path& path)
        : ops_(ops), fd_(ops.open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0)) {
        if (::fstat(fd_, &info_) != 0 || !S_ISREG(info_.st_mode)) {
            const int error = S_ISDIR(info_.st_mode) ? EISDIR : EINVAL;
            // The destructor does not run for an object whose constructor throws, so the
            // descriptor is closed here.
            close_quietly();
            throw std::system_error(error, std::generic_category(), path.string());
        }
    }
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;
    ~ReadHandle() { close_quietly(); }
    [[nodiscard]] int fd() const noexcept { return fd_; }
    [[nodiscard]] std::size_t size() const noexcept { return static_cast<std::size_t>(info_.st_size); }

  private:
    void close_quietly() noexcept {
        try {
            ops_.close(fd_);
        } catch (...) {
        }
    }

    FileOps& ops_;
    int fd_;
    struct stat info_ {};
};

void write_all(FileOps& ops, int fd, ByteView data) {
    // A write may take only part of the data: if 40 of 100 bytes were accepted, the next round
    // passes the remaining 60. Empty data makes no call.
    while (!data.empty()) {
        data = data.subspan(ops.write(fd, data));
    }
}

// A failure of a call on a descriptor names the descriptor; the user is told the file instead.
template <typename Work>
decltype(auto) on_file(const std::filesystem::path& path, Work&& work) {
    try {
        return work();
    } catch (const std::system_error& error) {
        throw std::system_error(error.code(), path.string());
    }
}

// The part of a file name a temporary name repeats: short enough that "." + it + "." + 16 random
// digits + ".tmp" stays within the 255 bytes a directory entry may have.
constexpr std::size_t TEMPORARY_NAME_PART = 200;

std::string bounded_name(const std::string& name) {
    if (name.size() <= TEMPORARY_NAME_PART) {
        return name;
    }
    // Byte `cut` is the first one dropped, so it must start a character. With one ASCII letter
    // followed by two-byte letters, byte 200 is the second half of the letter starting at 199, so
    // 199 bytes are kept.
    std::size_t cut = TEMPORARY_NAME_PART;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;  // never split a UTF-8 character
    }
    return name.substr(0, cut);
}

}  // namespace

Bytes read_file(FileOps& ops, const std::filesystem::path& path, std::optional<std::size_t> limit) {
    ReadHandle file(ops, path);
    // Read straight into a buffer of the expected size; the size is only a hint, so the loop
    // still runs to the end of the file.
    std::size_t expected = file.size() + 1;
    if (limit) {
        expected = std::min(expected, *limit + 1);
    }
    if (limit && file.size() > *limit) {
        throw std::system_error(EFBIG, std::generic_category(), path.string());  // refused unread
    }
    Bytes data(expected);
    std::size_t filled = 0;
    for (;;) {
        // There must be room before each read, since a read into an empty span would return 0 and
        // look like the end of the file. The spare byte in `expected` lets a file of unchanged
        // size reach its end without growth.
        if (filled == data.size()) {
            // Grows by half, but at least by 64 KiB: a buffer of 1 byte goes to 65537, one of 1
            // MiB to 1.5 MiB.
            data.resize(data.size() + std::max(CHUNK, data.size() / 2));
        }
        const std::size_t count =
            on_file(path, [&] { return ops.read(file.fd(), std::span(data).subspan(filled)); });
        if (count == 0) {
            data.resize(filled);
            return data;
        }
        filled += count;
        if (limit && filled > *limit) {
            throw std::system_error(EFBIG, std::generic_category(), path.string());
        }
    }
}

std::string sha256_of_file(FileOps& ops, const std::filesystem::path& path) {
    ReadHandle file(ops, path);
    Sha256 digest;
    Bytes chunk(DIGEST_CHUNK);
    for (;;) {
        const std::size_t count = on_file(path, [&] { return ops.read(file.fd(), chunk); });
        if (count == 0) {
            break;
        }
        digest.update(ByteView(chunk).first(count));
    }
    return digest.hex();
}

void write_exclusive(FileOps& ops, const std::filesystem::path& path, ByteView data) {
    // This stays outside the try block: when the name already exists, O_EXCL makes it fail, and
    // the cleanup below must not unlink a file this call did not create.
    const int fd = ops.open(path, CREATE_FLAGS, OWNER_ONLY);
    try {
        try {
            on_file(path, [&] {
                write_all(ops, fd, data);
                ops.fsync(fd);
            });
        } catch (...) {
            try {
                ops.close(fd);
            } catch (...) {
            }
            throw;
        }
        // Outside the inner try, so a failed close is not repeated on a number that may by then
        // belong to another file. The outer handler still removes the name.
        on_file(path, [&] { ops.close(fd); });
    } catch (...) {
        try {
            ops.unlink(path);
        } catch (...) {
        }
        throw;
    }
}

void make_directories(FileOps& ops, const std::filesystem::path& path) {
    std::filesystem::path prefix;
    for (const auto& part : path) {
        // For /a/b/ the parts are /, a, b and an empty one, so the prefix grows from / to /a to
        // /a/b; the root and the empty part after a trailing slash need no mkdir.
        prefix /= part;
        if (part.empty() || part == prefix.root_path() || std::filesystem::is_directory(prefix)) {
            continue;
        }
        try {
            ops.mkdir(prefix, 0700);
        } catch (const std::system_error& error) {
            // Someone else may have made it in between.
            if (error.code() != std::errc::file_exists || !std::filesystem::is_directory(prefix)) {
                throw;
            }
        }
    }
}

void sync_directory(FileOps& ops, const std::filesystem::path& directory) noexcept {
    try {
        const int fd = ops.open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        try {
            ops.fsync(fd);
        } catch (...) {
        }
        ops.close(fd);
    } catch (...) {
    }
}

// The name lies in the destination's own directory because a rename or hard link cannot cross file
// systems. If the open throws, the destructor does not run, so a file that already had this name
// is left alone.
TemporaryFile::TemporaryFile(FileOps& ops, const std::filesystem::path& destination) : ops_(ops) {
    const auto name = "." + bounded_name(destination.filename().string()) + "." + random_hex(8) + ".tmp";
    const auto parent = destination.parent_path();
    path_ = parent.empty() ? std::filesystem::path(name) : parent / name;
    fd_ = ops_.open(path_, CREATE_FLAGS, OWNER_ONLY);
}

TemporaryFile::~TemporaryFile() {
    remove();
}

void TemporaryFile::write_and_sync(ByteView data) {
    on_file(path_, [&] {
        write_all(ops_, fd_, data);
        ops_.fsync(fd_);
    });
    const int fd = fd_;
    // Cleared before the close, so that the destructor does not close the same number again if it
    // throws. The object therefore takes one successful write only.
    fd_ = -1;
    on_file(path_, [&] { ops_.close(fd); });
}

void TemporaryFile::close_quietly() noexcept {
    if (fd_ >= 0) {
        try {
            ops_.close(fd_);
        } catch (...) {
        }
        fd_ = -1;
    }
}

void TemporaryFile::remove() noexcept {
    close_quietly();
    if (owned_) {
        // Cleared first, so the unlink is tried once: the destructor calls this again after an
        // explicit remove and then finds nothing to do.
        owned_ = false;
        try {
            ops_.unlink(path_);
        } catch (...) {
        }
    }
}

void publish_without_replace(FileOps& ops, TemporaryFile& temporary,
                             const std::filesystem::path& destination) {
    try {
        ops.link(temporary.path(), destination);
    } catch (const std::system_error& error) {
        temporary.remove();
        if (error.code() == std::errc::file_exists) {
            throw SaveError(fmt::format("Output уже существует: {}", destination.string()));
        }
        throw SaveError(fmt::format("Атомарная публикация output не удалась: {}", failure_message(error)));
    }
    temporary.remove();
}

void publish_with_replace(FileOps& ops, TemporaryFile& temporary, const std::filesystem::path& destination) {
    try {
        ops.rename(temporary.path(), destination);
    } catch (const std::system_error& error) {
        temporary.remove();
        throw SaveError(fmt::format("Атомарная замена save не удалась: {}", failure_message(error)));
    }
    temporary.release();
}

// The temporary name changes its meaning on the way: it holds the new data, after the swap the
// displaced file, and after a swap back the new data again. Each remove or release below depends
// on that. `expected_sha256` is compared as text, so it must have the form sha256_of_file returns.
void publish_exchanging(FileOps& ops, TemporaryFile& temporary, const std::filesystem::path& destination,
                        const std::string& expected_sha256) {
    try {
        ops.exchange(temporary.path(), destination);
    } catch (const std::system_error& error) {
        const auto code = error.code();
        if (code == std::errc::invalid_argument || code == std::errc::function_not_supported ||
            code == std::errc::operation_not_supported) {
            publish_with_replace(ops, temporary, destination);
            return;
        }
        temporary.remove();
        throw SaveError(fmt::format("Атомарная замена save не удалась: {}", failure_message(error)));
    }
    // The temporary name now holds what was at the destination.
    std::optional<std::string> unreadable;
    std::string displaced;
    try {
        displaced = sha256_of_file(ops, temporary.path());
    } catch (const std::exception& error) {
        unreadable = failure_message(error);  // proves nothing: put back as it was
    }
    if (!unreadable && displaced == expected_sha256) {
        temporary.remove();
        return;
    }
    try {
        ops.exchange(temporary.path(), destination);
    } catch (const std::exception& error) {
        // Never discard what the other program wrote.
        temporary.release();
        throw SaveError(
            fmt::format("Сейв изменился во время записи: {}; прежний файл сохранён как {}, вернуть его "
                        "не удалось: {}",
                        destination.string(), temporary.path().string(), failure_message(error)));
    }
    temporary.remove();
    if (unreadable) {
        throw SaveError(
            fmt::format("Атомарная замена save не удалась: вытесненный файл не читается ({}); сейв "
                        "оставлен как был",
                        *unreadable));
    }
    throw SaveError(
        fmt::format("Сейв изменила другая программа во время записи: {}; её версия оставлена на месте, "
                    "изменения не записаны",
                    destination.string()));
}

FileLock::FileLock(FileOps& ops, const std::filesystem::path& path)
    : ops_(ops), fd_(ops.open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0)) {
    try {
        // False is not an error: the object is still built, with its descriptor open until the
        // destructor, and the caller must ask held().
        held_ = ops_.try_lock(fd_);
    } catch (...) {
        try {
            ops_.close(fd_);
        } catch (...) {
        }
        throw;
    }
}

FileLock::~FileLock() {
    try {
        ops_.close(fd_);
    } catch (...) {
    }
}

// The text is synchronised before the rename, so the journal name refers to the old document or to
// the complete new one. If the rename throws, the destructor of `temporary` removes the leftover
// and the old journal stays.
void update_journal(FileOps& ops, const std::filesystem::path& journal, std::string_view text) {
    TemporaryFile temporary(ops, journal);
    temporary.write_and_sync(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    ops.rename(temporary.path(), journal);
    temporary.release();
    sync_directory(ops, directory_of(journal));
}

std::string random_hex(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("random number generator failed");
    }
    return hex_lower(ByteView(bytes.data(), bytes.size()));
}

std::string uuid4_hex() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("random number generator failed");
    }
    // The upper half of byte 6 becomes the version and the top two bits of byte 8 become binary
    // 10: 0xAB turns into 0x4B, and 0xFF into 0xBF. The 13th digit is thus 4, the 17th 8, 9, a or
    // b.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    return hex_lower(ByteView(bytes.data(), bytes.size()));
}

}  // namespace tarvelle
