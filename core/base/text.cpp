#include "core/base/text.hpp"

#include <fmt/format.h>

namespace tarvelle {
namespace {

constexpr std::string_view BLANKS = " \t\n\r\f\v";

}  // namespace

std::string_view trim_view(std::string_view text) noexcept {
    const auto first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

std::string trimmed(std::string_view text) {
    return std::string(trim_view(text));
}

bool is_blank(std::string_view text) noexcept {
    return text.find_first_not_of(BLANKS) == std::string_view::npos;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string quoted_text(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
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

}  // namespace tarvelle
