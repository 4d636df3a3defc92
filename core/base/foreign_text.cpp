/*
 * Turns bytes of unknown encoding into UTF-8 by trying UTF-8 first and falling back to
 * Windows-1251. The fallback maps each byte to a code point, by offset or through the table, and
 * encodes it again.
 */
#include "core/base/foreign_text.hpp"

#include <array>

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

// Three bytes are enough, as the codes passed in are all below U+10000. The euro sign, 0x20AC,
// becomes E2 82 AC.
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

}  // namespace

std::optional<std::string> decode_foreign_text(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    // This test must come first: Windows-1251 refuses only 0x98, so it would accept nearly all
    // UTF-8 text and garble it.
    if (is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    // A guess, not a limit: Cyrillic letters take two bytes, but signs such as the euro take
    // three.
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
            continue;
        }
        // Byte 0xCF gives 0x0410 + 0x0F = U+041F, П; byte 0x88 reads entry 8, U+20AC.
        const char32_t code = byte >= 0xC0 ? char32_t{0x0410} + (byte - 0xC0) : char32_t{CP1251[byte - 0x80]};
        // One undefined byte rejects the whole text; what was converted so far is dropped.
        if (code == 0) {
            return std::nullopt;
        }
        append_utf8(out, code);
    }
    return out;
}

}  // namespace tarvelle
