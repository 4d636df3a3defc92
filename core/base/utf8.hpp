#pragma once
// Strict UTF-8 decoding (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"

namespace tarvelle {

// One step of a decoder at `pos` (which must lie inside `data`): a valid character and its length,
// or an invalid sequence and the length of its maximal invalid subpart (at least 1).
struct Utf8Step {
    char32_t code = 0;
    std::size_t length = 1;
    bool valid = false;
};

// Nearly every string a save holds is ASCII, and most are shorter than a vector register: eight
// bytes at a time.
[[nodiscard]] inline bool is_ascii(ByteView bytes) noexcept {
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        high |= word;
    }
    for (; i < bytes.size(); ++i) {
        high |= bytes[i];
    }
    return (high & 0x8080808080808080ULL) == 0;
}

[[nodiscard]] inline Utf8Step utf8_step(ByteView data, std::size_t pos) noexcept {
    const std::uint8_t lead = data[pos];
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t length = 0;
    char32_t code = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {};
    }
    std::size_t taken = 1;
    while (taken < length) {
        if (pos + taken >= data.size()) {
            return {0, taken, false};
        }
        const std::uint8_t next = data[pos + taken];
        if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF)) {
            return {0, taken, false};
        }
        code = (code << 6) | (next & 0x3F);
        ++taken;
    }
    return {code, length, true};
}

// The bytes as UTF-8 text, every maximal invalid subpart replaced by U+FFFD.
[[nodiscard]] std::string utf8_replaced(ByteView bytes);
[[nodiscard]] std::string utf8_replaced(std::string_view text);

[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace tarvelle

namespace tarvelle {
// Full Unicode case folding, as names of files and folders are compared ("ДОКУМЕНТЫ" and
// "документы" are one name); invalid sequences are replaced first.
[[nodiscard]] std::string case_folded(std::string_view text);
}  // namespace tarvelle
