/*
 * Reads NUL-terminated strings from a byte buffer at position_ and reports bad input through the
 * fail_ policy. That policy must not return: the code after a failed check relies on it, and
 * std::terminate enforces it.
 */
#include "core/base/byte_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "core/base/utf8.hpp"

namespace tarvelle {

void ByteReader::fail(std::string_view detail) const {
    fail_(fmt::format("{}: {}", label(), detail));
    std::terminate();  // a failure policy that returns is a programming error
}

void ByteReader::outside(std::size_t offset, std::size_t length) const {
    const std::string detail =
        length == 0 ? fmt::format("{} обрезан на смещении 0x{:X}", label(), offset)
                    : fmt::format("{} обрезан на смещении 0x{:X} (нужно {} байт)", label(), offset, length);
    fail_(detail);
    std::terminate();
}

ByteView ByteReader::zstring_bytes(std::size_t max_length) {
    // The extra byte leaves room for the NUL: with max_length 3, "abc" and its NUL fit the window
    // of 4, while "abcd" fails.
    const std::size_t window = std::min(remaining(), max_length + 1);
    if (window == 0) {
        fail("stringZ не найден или слишком длинный");
    }
    const auto* begin = data_.data() + position_;
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(begin, 0, window));
    if (nul == nullptr) {
        fail("stringZ не найден или слишком длинный");
    }
    // Moves past the NUL, which the returned view leaves out. The view points into the reader's
    // data and copies nothing.
    position_ += static_cast<std::size_t>(nul - begin) + 1;
    return ByteView(begin, nul);
}

std::string ByteReader::zstring(std::size_t max_length) {
    return utf8_replaced(zstring_bytes(max_length));
}

}  // namespace tarvelle
