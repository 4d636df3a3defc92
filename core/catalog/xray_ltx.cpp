/*
 * Reads LTX configuration text into sections and works out the values each section has after
 * inheritance. parse_ltx splits one text into sections, LtxSectionMap gathers them from several
 * texts by name, and resolve_sections merges each section's bases with its own values. Value lists
 * are kept sorted by key with no key twice, which both the binary searches and the linear merge
 * rely on. Resolved entries are pointers into the map's sections, so the map must stay alive and
 * unchanged while they are in use. The functions at the end turn single value texts into numbers
 * or lists.
 */
#include "core/catalog/xray_ltx.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "core/base/errors.hpp"
#include "core/base/small_files.hpp"
#include "core/base/text.hpp"
#include "core/base/utf8.hpp"

namespace tarvelle {
namespace {

bool is_quote(char c) noexcept {
    return c == '"' || c == '\'';
}

// Removes whole runs of quotes from both ends, of either kind and whether or not they pair up:
// `"'a"` gives `a`. Quotes inside the value stay, and a value of nothing but quotes becomes empty.
std::string_view without_quotes(std::string_view value) noexcept {
    value = trim_view(value);
    while (!value.empty() && is_quote(value.front())) {
        value.remove_prefix(1);
    }
    while (!value.empty() && is_quote(value.back())) {
        value.remove_suffix(1);
    }
    return trim_view(value);
}

// "#include", white space, then a quoted file name.
bool is_include(std::string_view line) noexcept {
    constexpr std::string_view DIRECTIVE = "#include";
    // The size check comes first because the blank is read at the position just past the
    // directive. "#included" fails on that character.
    if (line.size() <= DIRECTIVE.size() || !ascii_iequals(line.substr(0, DIRECTIVE.size()), DIRECTIVE) ||
        !is_ascii_blank(line[DIRECTIVE.size()])) {
        return false;
    }
    const std::string_view rest = trim_view(line.substr(DIRECTIVE.size()));
    // The closing quote may stand anywhere after the opening one; what follows it is not looked
    // at.
    return rest.size() >= 2 && rest.front() == '"' && rest.find('"', 1) != std::string_view::npos;
}

// One parsed header line. The bases keep their written order, which decides whose value wins
// later.
struct Header {
    std::string name;
    std::vector<std::string> bases;
};

// "[name]" alone, or followed by ":" and base names.
std::optional<Header> section_header(std::string_view line) {
    if (!line.starts_with('[')) {
        return std::nullopt;
    }
    const auto close = line.find(']');
    // `close == 1` is "[]"; a name of blanks only, as in "[ ]", is caught after trimming.
    if (close == std::string_view::npos || close == 1) {
        return std::nullopt;
    }
    Header header{.name = trimmed(line.substr(1, close - 1)), .bases = {}};
    std::string_view rest = trim_view(line.substr(close + 1));
    if (header.name.empty()) {
        return std::nullopt;
    }
    if (rest.empty()) {
        return header;
    }
    // Other text after the bracket makes this no header, and parse_ltx then treats the line as
    // content of the current section.
    if (rest.front() != ':') {
        return std::nullopt;
    }
    rest.remove_prefix(1);
    // Empty names between commas are dropped: "[a]:b,,c" has the bases b and c, and "[a]:" has
    // none.
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view base = trim_view(rest.substr(0, comma));
        if (!base.empty()) {
            header.bases.emplace_back(base);
        }
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return header;
}

// Reads an optional sign, an optional 0x, 0o or 0b prefix and digits up to the very end of the
// text; none for anything else or for a value outside 64 bits.
std::optional<std::int64_t> integer_literal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // "-0x10" arrives here as "0x10" and is read in base 16 as 16, then negated to -16. "007" has
    // no marker and stays decimal, giving 7. A bare "0x" is too short for a prefix and fails as a
    // decimal number.
    if (text.size() > 2 && text[0] == '0') {
        const char marker = ascii_lower(text[1]);
        base = marker == 'x' ? 16 : marker == 'o' ? 8 : marker == 'b' ? 2 : 10;
        if (base != 10) {
            text.remove_prefix(2);
        }
    }
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    // Magnitude first, so that the most negative value reads back too.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    constexpr auto LIMIT = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A negative number may be one larger in magnitude, since the range runs from -2^63 to 2^63 -
    // 1.
    if (magnitude > LIMIT + (negative ? 1 : 0)) {
        return std::nullopt;
    }
    if (negative) {
        // 2^63 does not fit the signed type, so the minimum is returned directly instead of being
        // negated.
        return magnitude == LIMIT + 1 ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(magnitude);
    }
    return static_cast<std::int64_t>(magnitude);
}

// Both sorted by key; on a key in both, `over` wins.
std::vector<LtxResolvedValues::Entry> merged(const std::vector<LtxResolvedValues::Entry>& under,
                                             const std::vector<LtxResolvedValues::Entry>& over) {
    std::vector<LtxResolvedValues::Entry> out;
    out.reserve(under.size() + over.size());
    auto a = under.begin();
    auto b = over.begin();
    // Walks both lists in step, which needs each to be sorted without repeated keys. Under {a=1,
    // c=2} and over {b=3, c=4} give {a=1, b=3, c=4}.
    while (a != under.end() && b != over.end()) {
        const int order = a->first->compare(*b->first);
        if (order < 0) {
            out.push_back(*a++);
        } else {
            if (order == 0) {
                ++a;
            }
            out.push_back(*b++);
        }
    }
    // At most one of the two lists has entries left here, all with greater keys than those already
    // copied.
    out.insert(out.end(), a, under.end());
    out.insert(out.end(), b, over.end());
    return out;
}

}  // namespace

// Of a key given twice the first value is kept, because emplace does not replace; from_written
// keeps the last.
LtxValues::LtxValues(std::initializer_list<value_type> values) {
    for (const value_type& value : values) {
        emplace(value.first, value.second);
    }
}

LtxValues LtxValues::from_written(std::vector<value_type> pairs) {
    // Positions sorted rather than the pairs, ties in written order, so that no text moves twice
    // and of a key's values the last is kept.
    std::vector<std::uint32_t> order(pairs.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Comparing positions on equal keys leaves no ties, so std::sort gives a definite result
    // although it is not stable.
    const auto before = [&pairs](std::uint32_t a, std::uint32_t b) {
        const int keys = pairs[a].first.compare(pairs[b].first);
        return keys != 0 ? keys < 0 : a < b;
    };
    // Pairs already in key order skip the sort.
    if (!std::is_sorted(order.begin(), order.end(), before)) {
        std::sort(order.begin(), order.end(), before);
    }
    LtxValues out;
    out.values_.reserve(pairs.size());
    for (const std::uint32_t i : order) {
        // Equal keys are now neighbours. Written b=1, a=2, b=3 gives the order 1, 0, 2: a=2 and
        // b=1 are added, then b's value is replaced by 3.
        if (!out.values_.empty() && out.values_.back().first == pairs[i].first) {
            out.values_.back().second = std::move(pairs[i].second);
        } else {
            out.values_.push_back(std::move(pairs[i]));
        }
    }
    return out;
}

// The first entry whose key is not less than `key`: either the match or the spot where inserting
// keeps the order. Callers must check for the end and for equality.
std::vector<LtxValues::value_type>::iterator LtxValues::place(std::string_view key) {
    return std::lower_bound(
        values_.begin(), values_.end(), key,
        [](const value_type& entry, std::string_view wanted) { return entry.first < wanted; });
}

void LtxValues::insert_or_assign(std::string key, std::string value) {
    const auto found = place(key);
    if (found != values_.end() && found->first == key) {
        found->second = std::move(value);
    } else {
        values_.emplace(found, std::move(key), std::move(value));
    }
}

// Leaves an existing value untouched and returns false for it.
bool LtxValues::emplace(std::string key, std::string value) {
    const auto found = place(key);
    if (found != values_.end() && found->first == key) {
        return false;
    }
    values_.emplace(found, std::move(key), std::move(value));
    return true;
}

// Null when the key is missing. The pointer leads into the vector, so adding a key can invalidate
// it.
const std::string* LtxValues::find(std::string_view key) const {
    const auto found = std::lower_bound(
        values_.begin(), values_.end(), key,
        [](const value_type& entry, std::string_view wanted) { return entry.first < wanted; });
    return found != values_.end() && found->first == key ? &found->second : nullptr;
}

// For keys that must exist: throws LookupError where find returns null.
const std::string& LtxValues::at(std::string_view key) const {
    const std::string* found = find(key);
    if (found == nullptr) {
        throw LookupError("no LTX value for the key");
    }
    return *found;
}

std::string decode_xray_text(std::string_view bytes) {
    return decode_foreign_text_lenient(bytes);
}

// A ";" inside quotes is text, and a quote is closed only by its own kind: `a = "x;y" ; z` is cut
// before the second semicolon. After an unclosed quote the rest of the line is kept.
std::string_view strip_ltx_comment(std::string_view line) noexcept {
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            }
        } else if (is_quote(c)) {
            quote = c;
        } else if (c == ';') {
            return line.substr(0, i);
        }
    }
    return line;
}

std::vector<LtxSection> parse_ltx(std::string_view text, std::string_view source) {
    std::vector<LtxSection> sections;
    LtxSection* current = nullptr;
    // The current section's values in written order, sorted once when the section ends.
    std::vector<LtxValues::value_type> written;
    // Values reach their section only here, so this must run at the next header and once more at
    // the end of the text.
    const auto close_section = [&] {
        if (current != nullptr) {
            current->values = LtxValues::from_written(std::move(written));
            // A moved-from vector has unspecified contents; clearing makes it ready for the next
            // section.
            written.clear();
        }
    };
    while (!text.empty()) {
        const auto end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        if (end == std::string_view::npos) {
            text = {};
        } else {
            // "\r\n" is taken as one line break, and a lone "\r" or "\n" also ends a line.
            const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
            text.remove_prefix(end + (crlf ? 2 : 1));
        }
        line = trim_view(strip_ltx_comment(line));
        // Include lines are skipped, not followed; the sections hold only what this text itself
        // contains.
        if (line.empty() || is_include(line)) {
            continue;
        }
        if (auto header = section_header(line)) {
            // Must come before push_back, which may move the sections and leave `current` pointing
            // at freed memory.
            close_section();
            sections.push_back(LtxSection{.name = std::move(header->name),
                                          .bases = std::move(header->bases),
                                          .values = {},
                                          .source = std::string(source),
                                          .entries = {}});
            current = &sections.back();
            continue;
        }
        // Content before the first header belongs to no section and is dropped.
        if (current == nullptr) {
            continue;
        }
        // A line without "=" is kept whole as an entry. Otherwise the first "=" splits it, so "a =
        // b=c" stores "b=c" under "a".
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            current->entries.emplace_back(line);
            continue;
        }
        // Keys are case-folded, so spellings that differ only in case share one value. The lookups
        // do not fold, so callers must pass folded keys.
        written.emplace_back(case_folded(trim_view(line.substr(0, equals))),
                             std::string(without_quotes(line.substr(equals + 1))));
    }
    close_section();
    return sections;
}

// A section whose name is already indexed replaces the earlier one whole, with no merging of
// values, but keeps its position.
void LtxSectionMap::add(LtxSection section) {
    const auto [found, fresh] = index_.try_emplace(section.name, sections_.size());
    if (fresh) {
        sections_.push_back(std::move(section));
    } else {
        sections_[found->second] = std::move(section);
    }
}

// Sections are added in text order, so with several files the one added last wins.
void LtxSectionMap::add_file(std::string_view text, std::string_view source) {
    for (LtxSection& section : parse_ltx(text, source)) {
        add(std::move(section));
    }
}

std::optional<std::size_t> LtxSectionMap::index_of(std::string_view name) const {
    const auto found = index_.find(name);
    if (found == index_.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Null for an unknown name. Adding sections later can invalidate the pointer.
const LtxSection* LtxSectionMap::find(std::string_view name) const {
    const auto index = index_of(name);
    return index ? &sections_[*index] : nullptr;
}

const std::string* LtxResolvedValues::find(std::string_view key) const {
    const auto found =
        std::lower_bound(entries_.begin(), entries_.end(), key,
                         [](const Entry& entry, std::string_view wanted) { return *entry.first < wanted; });
    return found != entries_.end() && *found->first == key ? found->second : nullptr;
}

// Copies the strings, so the result no longer depends on the section map.
LtxValues LtxResolvedValues::to_map() const {
    std::vector<LtxValues::value_type> pairs;
    pairs.reserve(entries_.size());
    for (const auto& [key, value] : entries_) {
        pairs.emplace_back(*key, *value);
    }
    return LtxValues::from_written(std::move(pairs));
}

const std::string* ResolvedSection::value(std::string_view key) const {
    return values.find(key);
}

// Empty both for a missing key and for an empty value; value() tells the two apart.
std::string_view ResolvedSection::text(std::string_view key) const {
    const std::string* found = value(key);
    return found == nullptr ? std::string_view{} : std::string_view{*found};
}

// Returns one result per section, in the map's order. Later bases win over earlier ones, and a
// section's own values win over both: with [a] x=1, [b] x=2 y=3 and [c]:a,b y=4, section c
// resolves to x=2, y=4.
std::vector<ResolvedSection> resolve_sections(const LtxSectionMap& map) {
    const auto& sections = map.sections();
    // `resolving` means the section is on the stack; only a `done` section has a final value list
    // that others may merge.
    enum class State : std::uint8_t { fresh, resolving, done };
    std::vector<State> state(sections.size(), State::fresh);
    std::vector<std::vector<LtxResolvedValues::Entry>> resolved(sections.size());
    // The bases of every section as indexes; a missing base is dropped here.
    std::vector<std::vector<std::size_t>> bases(sections.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
        for (const std::string& base : sections[i].bases) {
            if (const auto index = map.index_of(base)) {
                bases[i].push_back(*index);
            }
        }
    }
    // Depth-first without recursion: an inheritance chain in a file may be as deep as it likes.
    struct Frame {
        std::size_t section;
        std::size_t next_base;
    };
    std::vector<Frame> stack;
    for (std::size_t start = 0; start < sections.size(); ++start) {
        if (state[start] != State::fresh) {
            continue;
        }
        state[start] = State::resolving;
        stack.push_back({start, 0});
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const auto& own_bases = bases[frame.section];
            if (frame.next_base < own_bases.size()) {
                // The counter moves on before the push, because push_back may reallocate the stack
                // and invalidate `frame`. The `continue` below then fetches the top frame afresh.
                const std::size_t base = own_bases[frame.next_base++];
                if (state[base] == State::fresh) {
                    state[base] = State::resolving;
                    stack.push_back({base, 0});
                }
                continue;
            }
            // The bases merged in written order; the first is only looked at, not copied.
            const std::vector<LtxResolvedValues::Entry>* inherited = nullptr;
            std::vector<LtxResolvedValues::Entry> values;
            for (const std::size_t base : own_bases) {
                // A base still resolving is further up this chain: the cycle ends here.
                if (state[base] != State::done) {
                    continue;
                }
                if (inherited == nullptr) {
                    inherited = &resolved[base];
                } else {
                    // `inherited` may already point at `values`; merged builds a new list first,
                    // so the assignment does not disturb its input.
                    values = merged(*inherited, resolved[base]);
                    inherited = &values;
                }
            }
            std::vector<LtxResolvedValues::Entry> own;
            own.reserve(sections[frame.section].values.size());
            // Iterating the values yields sorted keys, as merged requires.
            for (const auto& [key, value] : sections[frame.section].values) {
                own.emplace_back(&key, &value);
            }
            if (inherited == nullptr) {
                resolved[frame.section] = std::move(own);
            } else if (own.empty()) {
                resolved[frame.section] = *inherited;
            } else {
                resolved[frame.section] = merged(*inherited, own);
            }
            state[frame.section] = State::done;
            stack.pop_back();
        }
    }
    std::vector<ResolvedSection> out;
    out.reserve(sections.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
        // The lists are moved out only now, since until every section is done another one may
        // still inherit from them.
        out.push_back({&sections[i], LtxResolvedValues(std::move(resolved[i]))});
    }
    return out;
}

// Accepts a decimal comma, so "1,5" gives 1.5. The whole trimmed text must be a number: "1.5 kg",
// an empty text, infinity and NaN give none.
std::optional<double> ltx_float(std::string_view text) {
    std::string number(trim_view(text));
    for (char& c : number) {
        if (c == ',') {
            c = '.';
        }
    }
    std::string_view digits = number;
    // std::from_chars takes no leading "+", so one is removed, but not before a second sign: "+-1"
    // stays invalid.
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-' && digits[1] != '+') {
        digits.remove_prefix(1);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> ltx_integer(std::string_view text) {
    text = trim_view(text);
    // Tried first because a double cannot hold every integer above 2^53 exactly.
    if (auto exact = integer_literal(text)) {
        return exact;
    }
    const auto real = ltx_float(text);
    // 2^63 is the first double past the range; everything below it truncates into it.
    constexpr double LIMIT = 9223372036854775808.0;
    // -2^63 itself is in range, hence the strict comparison on the lower side. The check must
    // precede the cast, which is undefined for values that do not fit.
    if (!real || *real >= LIMIT || *real < -LIMIT) {
        return std::nullopt;
    }
    // Fractions are cut toward zero: "-2.7" gives -2, and "1e3" gives 1000.
    return static_cast<std::int64_t>(std::trunc(*real));
}

// Splits at runs of commas, semicolons and blanks, so no item is empty: "a, b;;c" gives a, b and
// c.
std::vector<std::string> ltx_slot_list(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto is_separator = [](char c) { return c == ',' || c == ';' || is_ascii_blank(c); };
        while (pos < text.size() && is_separator(text[pos])) {
            ++pos;
        }
        const std::size_t start = pos;
        while (pos < text.size() && !is_separator(text[pos])) {
            ++pos;
        }
        // After trailing separators `start` is already at the end of the text, and nothing is
        // added.
        if (pos > start) {
            out.emplace_back(text.substr(start, pos - start));
        }
    }
    return out;
}

}  // namespace tarvelle
