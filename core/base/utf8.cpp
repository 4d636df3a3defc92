/*
 * Walks UTF-8 with utf8_step, which tells whether the sequence at an index is valid and how far to
 * move on. Replacement and validation share that walk, the first writing U+FFFD for a bad step and
 * the second stopping there. Case folding runs on the replaced text.
 */
#include "core/base/utf8.hpp"

#include <unicode/unistr.h>

#include <algorithm>

#include "core/base/text.hpp"

namespace tarvelle {

std::string utf8_replaced(ByteView bytes) {
    if (is_ascii(bytes)) {
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Step step = utf8_step(bytes, i);
        if (step.valid) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), step.length);
        } else {
            out += "\xEF\xBF\xBD";
        }
        // An invalid step also advances by its own length, so one bad step yields one U+FFFD.
        i += step.length;
    }
    return out;
}

std::string utf8_replaced(std::string_view text) {
    return utf8_replaced(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool is_valid_utf8(std::string_view text) noexcept {
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Step step = utf8_step(bytes, i);
        if (!step.valid) {
            return false;
        }
        i += step.length;
    }
    return true;
}

}  // namespace tarvelle

namespace tarvelle {

std::string case_folded(std::string_view text) {
    // On pure ASCII, Unicode folding changes only A-Z, so ascii_lower gives the same result
    // without the trip through UTF-16.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return ascii_lower(text);
    }
    // Full folding: one character may fold to several ("ß" to "ss").
    std::string out;
    icu::UnicodeString::fromUTF8(utf8_replaced(text)).foldCase().toUTF8String(out);
    return out;
}

}  // namespace tarvelle
