#include "core/base/small_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/base/utf8.hpp"

namespace tarvelle {
namespace {

// Windows-1251, 0x80-0xBF (0xC0-0xFF are А-я in order); 0 marks the one byte the code page leaves
// undefined (0x98).
constexpr std::array<char16_t, 64> CP1251 = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// A single-byte code page turned into UTF-8: `code_of` maps each byte from 0x80 up, 0 for a byte
// the page leaves undefined. None at such a byte unless `replace` is set.
template <typename CodeOf>
std::optional<std::string> code_page_to_utf8(std::string_view bytes, CodeOf code_of, bool replace) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
            continue;
        }
        char32_t code = code_of(byte);
        if (code == 0) {
            if (!replace) {
                return std::nullopt;
            }
            code = 0xFFFD;
        }
        append_utf8(out, code);
    }
    return out;
}

std::optional<std::string> windows1251(std::string_view bytes, bool replace) {
    return code_page_to_utf8(
        bytes,
        [](unsigned char byte) {
            return byte >= 0xC0 ? char32_t{0x0410} + (byte - 0xC0) : char32_t{CP1251[byte - 0x80]};
        },
        replace);
}

// Windows-1252, 0x80-0x9F (0xA0-0xFF are U+00A0-U+00FF); 0 marks the five bytes the code page
// leaves undefined.
constexpr std::array<char16_t, 32> CP1252 = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x0000, 0x017D, 0x0000, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178,
};

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    [[nodiscard]] int get() const noexcept { return fd_; }

  private:
    int fd_;
};

}  // namespace

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    // Non-blocking, so that opening a FIFO returns at once; its status then refuses it.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > limit) {
        return std::nullopt;
    }
    std::string bytes;
    // The size is a hint: a file that grew is read to the limit and one byte past it. The spare
    // byte lets the read that finds the end come without growing, and copying, the whole text.
    bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > limit) {
                return std::nullopt;
            }
            bytes.resize(std::min(limit + 1, bytes.size() + 4096));
        }
        const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    if (bytes.size() > limit) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> decode_foreign_text(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    if (is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    return windows1251(bytes, false);
}

std::string windows1251_to_utf8(std::string_view bytes) {
    return *windows1251(bytes, true);
}

std::optional<std::string> windows1252_to_utf8(std::string_view bytes) {
    return code_page_to_utf8(
        bytes,
        [](unsigned char byte) { return byte >= 0xA0 ? char32_t{byte} : char32_t{CP1252[byte - 0x80]}; },
        false);
}

std::string decode_western_text(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    if (is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    if (auto text = windows1252_to_utf8(bytes)) {
        return std::move(*text);
    }
    return utf8_replaced(bytes);
}

std::string decode_foreign_text_lenient(std::string_view bytes) {
    if (auto text = decode_foreign_text(bytes)) {
        return std::move(*text);
    }
    return utf8_replaced(bytes);
}

}  // namespace tarvelle
