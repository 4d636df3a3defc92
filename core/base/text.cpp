/*
 * Trims, compares, escapes and formats text without consulting the C locale. trim_view finds the
 * bounds for the copying and the in-place variants, and both case helpers rest on the header's
 * per-character ascii_lower. Lowering and quoting leave bytes from 0x80 up alone, so UTF-8 text
 * stays intact.
 */
#include "core/base/text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace tarvelle {
namespace {

constexpr std::string_view BLANKS = " \t\n\r\f\v";

}  // namespace

std::string_view trim_view(std::string_view text) noexcept {
    const auto first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) {
        return {};
    }
    // A last non-blank exists because a first one was found: "  ab " has them at 2 and 3, giving 3
    // - 2 + 1 = 2 characters.
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

std::string trimmed(std::string_view text) {
    return std::string(trim_view(text));
}

void trim_in_place(std::string& text) noexcept {
    const std::string_view kept = trim_view(text);
    if (kept.size() == text.size()) {
        return;
    }
    // The offset is taken before erase shifts the bytes under the view; the view's size is still
    // right for the resize.
    const auto first = static_cast<std::size_t>(kept.data() - text.data());
    text.erase(0, first);
    text.resize(kept.size());
}

bool is_blank(std::string_view text) noexcept {
    return text.find_first_not_of(BLANKS) == std::string_view::npos;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string quoted_text(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        // Plain char may be signed, and UTF-8 bytes would then be negative and pass the control
        // test below.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\'' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += c;
        }
    }
    out += "'";
    return out;
}

std::string hex_lower(ByteView bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        out += DIGITS[byte >> 4];
        out += DIGITS[byte & 0x0F];
    }
    return out;
}

std::string real_text(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buffer[64];
    // The shortest form of a double takes at most 24 characters, so the buffer cannot run out.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace tarvelle
