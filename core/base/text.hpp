#pragma once
// Text helpers the modules share. ASCII only and independent of the C locale (the interface sets
// one), as the keys, names and fields of the save formats are compared.

#include <string>
#include <string_view>

#include "core/base/bytes.hpp"

namespace tarvelle {

// Without the blanks " \t\n\r\f\v" at either end.
[[nodiscard]] std::string_view trim_view(std::string_view text) noexcept;
[[nodiscard]] std::string trimmed(std::string_view text);
// The same, in place: a text with no blanks at its ends is left as it is, its storage kept.
void trim_in_place(std::string& text) noexcept;
[[nodiscard]] bool is_blank(std::string_view text) noexcept;

// One of " \t\n\r\f\v".
[[nodiscard]] constexpr bool is_ascii_blank(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A-Z lowered; every other byte kept.
[[nodiscard]] constexpr char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] std::string ascii_lower(std::string_view text);
// Equal when A-Z are taken as a-z.
[[nodiscard]] bool ascii_iequals(std::string_view a, std::string_view b) noexcept;

// In single quotes, quotes and backslashes escaped with a backslash, control bytes as \xNN: how
// names read from a save appear in messages.
[[nodiscard]] std::string quoted_text(std::string_view text);

// Two lower-case hexadecimal digits per byte.
[[nodiscard]] std::string hex_lower(ByteView bytes);

// The shortest text that reads back to `value`; "nan", "inf" and "-inf" for the others.
[[nodiscard]] std::string real_text(double value);

}  // namespace tarvelle
