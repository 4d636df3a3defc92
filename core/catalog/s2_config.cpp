/*
 * Turns config text into a flat list of structures, one per top-level block, each holding its
 * name, source, optional reference key and values. The parser walks the text line by line, strips
 * comments, and keeps a stack of open block names; nested blocks make no structure of their own
 * but become part of the path of the keys inside them. Values go into an ordered store that also
 * has an index by path, so a repeated key collects several values. Unbalanced blocks throw, and
 * nothing is returned for that text; other lines it cannot use are skipped.
 */
#include "core/catalog/s2_config.hpp"

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/base/utf8.hpp"

namespace tarvelle {
namespace {

// All three are compared without regard to ASCII case.
constexpr std::string_view BEGIN = "struct.begin";
constexpr std::string_view END = "struct.end";
constexpr std::string_view REFKEY = "refkey";

// The length of the line break at `pos`, 0 when there is none: every break the text may use,
// including the Unicode ones.
std::size_t line_break_at(std::string_view text, std::size_t pos) noexcept {
    // Reads `text[pos]` unchecked, so `pos` must be below `text.size()`.
    const char c = text[pos];
    if (c == '\r') {
        // "\r\n" counts as one break of 2 bytes; taken as two, it would add a phantom line to the
        // numbers in error messages.
        return pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
    }
    if (c == '\n' || c == '\v' || c == '\f' || (c >= '\x1c' && c <= '\x1e')) {
        return 1;
    }
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with("\xC2\x85")) {
        return 2;
    }
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
        return 3;
    }
    return 0;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool contains_ci(std::string_view text, std::string_view word) noexcept {
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        if (ascii_iequals(text.substr(i, word.size()), word)) {
            return true;
        }
    }
    return false;
}

// The line without its comment: from the first ";" or "//" outside quotes. On a block's opening
// line the attribute list in braces separates its attributes with ";"
// ("Medkit : struct.begin {refurl=../Base.cfg;refkey=Base}"), so there a ";" inside the braces is
// no comment; after the closing brace it is one again.
std::string_view without_comment(std::string_view line) noexcept {
    // Holds the mark that opened the quote, so in "it's; here" the apostrophe does not end the
    // quoted part and the ";" stays. An unclosed quote runs to the end of the line.
    char quote = 0;
    bool opening = false;
    int braces = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            }
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
            return line.substr(0, i);
        } else if (c == ';' && braces == 0) {
            return line.substr(0, i);
        } else if (opening && c == '{') {
            ++braces;
        } else if (opening && c == '}' && braces > 0) {
            --braces;
        } else if (!opening && starts_with_ci(line.substr(i), BEGIN)) {
            opening = true;
        }
    }
    return line;
}

// Quotation marks of either kind removed from both ends.
std::string_view without_quotes(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == '"' || text.front() == '\'')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == '"' || text.back() == '\'')) {
        text.remove_suffix(1);
    }
    return text;
}

bool is_word_char(char c) noexcept {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters and count as word characters, so a
    // keyword glued to a non-ASCII letter is not a whole word.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           byte >= 0x80;
}

// The value of the first whole-word "refkey = value" on the line, up to the next ";" or "}".
std::optional<std::string> reference_key(std::string_view line) {
    for (std::size_t pos = 0; pos + REFKEY.size() <= line.size(); ++pos) {
        if (!ascii_iequals(line.substr(pos, REFKEY.size()), REFKEY) ||
            (pos > 0 && is_word_char(line[pos - 1]))) {
            continue;
        }
        std::size_t at = pos + REFKEY.size();
        if (at < line.size() && is_word_char(line[at])) {
            continue;
        }
        while (at < line.size() && is_ascii_blank(line[at])) {
            ++at;
        }
        if (at >= line.size() || line[at] != '=') {
            continue;
        }
        const std::string_view rest = line.substr(at + 1);
        // For "{refurl=../Base.cfg;refkey=Base}" the rest is "Base}", cut to "Base". With neither
        // ";" nor "}" the value runs to the end of the line.
        const std::string_view value = without_quotes(trim_view(rest.substr(0, rest.find_first_of(";}"))));
        if (value.empty()) {
            return std::nullopt;
        }
        return std::string(value);
    }
    return std::nullopt;
}

std::string block_name(std::string_view line) {
    // "Medkit : struct.begin" gives "Medkit"; a bare "struct.begin" gives an empty name.
    const std::string_view name = trim_view(line.substr(0, line.find(':')));
    return ascii_iequals(name, BEGIN) ? std::string() : std::string(name);
}

// The enclosing block names below the top level and the key, joined with "::" and case-folded.
std::string key_path(const std::vector<std::string>& contexts, std::string_view key) {
    std::string path;
    // Starts at 1 because the top-level name is kept in the structure itself: contexts {"Medkit",
    // "Effects"} with key "Value" give "effects::value".
    for (std::size_t i = 1; i < contexts.size(); ++i) {
        path += contexts[i];
        path += "::";
    }
    path += key;
    return case_folded(path);
}

}  // namespace

void S2Values::append(const std::string& path, std::string value) {
    // The index stores positions in `entries_`, so entries must not be reordered or erased without
    // rebuilding it.
    const auto [found, added] = index_.try_emplace(path, entries_.size());
    if (added) {
        entries_.emplace_back(path, std::vector<std::string>{});
    }
    entries_[found->second].second.push_back(std::move(value));
}

// Replaces the whole list under `path`, where `append` adds to it; an existing path keeps its
// position.
void S2Values::assign(const std::string& path, const std::vector<std::string>& values) {
    const auto [found, added] = index_.try_emplace(path, entries_.size());
    if (added) {
        entries_.emplace_back(path, values);
    } else {
        entries_[found->second].second = values;
    }
}

// The lookup is exact. The parser stores case-folded paths, so pass a folded one. Do not keep the
// pointer across a later `append` or `assign`, which may change or move the list.
const std::vector<std::string>* S2Values::find(std::string_view path) const {
    const auto found = index_.find(std::string(path));
    return found == index_.end() ? nullptr : &entries_[found->second].second;
}

std::vector<S2Structure> parse_s2_config(std::string_view text, std::string_view source) {
    std::vector<S2Structure> out;
    std::vector<std::string> contexts;
    std::size_t line_number = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        std::size_t break_length = 0;
        while (end < text.size() && (break_length = line_break_at(text, end)) == 0) {
            ++end;
        }
        // Text ending in a break would otherwise yield one more empty line; `start != 0` lets
        // empty text through as a single blank line.
        if (end == text.size() && start == end && start != 0) {
            break;  // nothing after the last line break
        }
        ++line_number;
        const std::string_view line = trim_view(without_comment(text.substr(start, end - start)));
        // Without a break the text is finished, and the extra 1 moves `start` past `text.size()`
        // to end the loop.
        start = end + (break_length == 0 ? 1 : break_length);

        if (line.empty() || line.front() == '#') {
            continue;
        }
        // Must come before the "=" split, since an opening line may carry attributes such as
        // "refkey=Base".
        if (contains_ci(line, BEGIN)) {
            // Only a top-level block records a reference key; one on a nested block is ignored.
            if (contexts.empty()) {
                out.push_back({.name = block_name(line),
                               .source = std::string(source),
                               .reference_key = reference_key(line)});
            }
            contexts.push_back(block_name(line));
            continue;
        }
        if (starts_with_ci(line, END)) {
            if (contexts.empty()) {
                throw S2CatalogError(fmt::format("{}:{}: лишний struct.end", source, line_number));
            }
            contexts.pop_back();
            continue;
        }
        // The first "=" splits the line, so a value may itself contain "=".
        const std::size_t equals = line.find('=');
        if (contexts.empty() || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = trim_view(line.substr(0, equals));
        // Trimmed again after unquoting, so `" 5 "` becomes "5"; a value of only quotes or blanks
        // ends up empty and is dropped.
        const std::string_view value = trim_view(without_quotes(trim_view(line.substr(equals + 1))));
        if (!key.empty() && !value.empty()) {
            // `out` cannot be empty here: an open context means a top-level block has already been
            // pushed.
            out.back().values.append(key_path(contexts, key), std::string(value));
        }
    }
    if (!contexts.empty()) {
        throw S2CatalogError(fmt::format("{}: незакрытый struct.begin", source));
    }
    return out;
}

}  // namespace tarvelle
