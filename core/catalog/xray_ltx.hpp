#pragma once
// The X-Ray games' configuration text (LTX): INI-like sections that inherit from other sections.
// Parsed as the catalog needs it: values by case-folded key, "#include" lines not followed (every
// file of the install is read anyway), inheritance resolved once per section.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvelle {

// Case-folded key → value, quotes removed; sorted by key. A sorted vector rather than a tree: a
// catalog holds tens of thousands of these, built once and only looked up or walked in order.
class LtxValues {
  public:
    using value_type = std::pair<std::string, std::string>;
    using const_iterator = std::vector<value_type>::const_iterator;
    using iterator = const_iterator;

    LtxValues() = default;
    LtxValues(std::initializer_list<value_type> values);
    // Pairs in written order: for a key written twice the later value is kept.
    [[nodiscard]] static LtxValues from_written(std::vector<value_type> pairs);

    // As std::map's: the first replaces the value of a key already there, the second keeps it.
    void insert_or_assign(std::string key, std::string value);
    bool emplace(std::string key, std::string value);

    [[nodiscard]] const std::string* find(std::string_view key) const;
    [[nodiscard]] bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Throws LookupError when the key is missing.
    [[nodiscard]] const std::string& at(std::string_view key) const;

    [[nodiscard]] const_iterator begin() const noexcept { return values_.begin(); }
    [[nodiscard]] const_iterator end() const noexcept { return values_.end(); }
    [[nodiscard]] std::size_t size() const noexcept { return values_.size(); }
    [[nodiscard]] bool empty() const noexcept { return values_.empty(); }

    friend bool operator==(const LtxValues&, const LtxValues&) = default;

  private:
    std::vector<value_type>::iterator place(std::string_view key);
    std::vector<value_type> values_;
};

struct LtxSection {
    std::string name;
    std::vector<std::string> bases;  // in written order
    LtxValues values;
    std::string source;                // where the file is, as the caller named it
    std::vector<std::string> entries;  // lines without "=", in order

    friend bool operator==(const LtxSection&, const LtxSection&) = default;
};

// UTF-8 (a byte-order mark dropped), else Windows-1251, else UTF-8 with invalid bytes replaced.
[[nodiscard]] std::string decode_xray_text(std::string_view bytes);

// The line up to its first ";" outside a run quoted with " or ' (only the same quote closes a run).
[[nodiscard]] std::string_view strip_ltx_comment(std::string_view line) noexcept;

// The sections of one file, in written order (a name written twice appears twice).
[[nodiscard]] std::vector<LtxSection> parse_ltx(std::string_view text, std::string_view source);

// All sections of all files by name: a name seen again replaces the earlier section and keeps its
// position.
class LtxSectionMap {
  public:
    void add(LtxSection section);
    void add_file(std::string_view text, std::string_view source);

    [[nodiscard]] const std::vector<LtxSection>& sections() const noexcept { return sections_; }
    [[nodiscard]] const LtxSection* find(std::string_view name) const;
    [[nodiscard]] std::optional<std::size_t> index_of(std::string_view name) const;

  private:
    // Looked up by view, so that finding a base builds no string.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept {
            return std::hash<std::string_view>{}(name);
        }
    };

    std::vector<LtxSection> sections_;
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
};

// A section's values with those it inherits: views into the section map (which must outlive
// them), sorted by key, so that resolving copies no text.
class LtxResolvedValues {
  public:
    using Entry = std::pair<const std::string*, const std::string*>;  // key, value

    LtxResolvedValues() = default;
    explicit LtxResolvedValues(std::vector<Entry> sorted) : entries_(std::move(sorted)) {}

    [[nodiscard]] const std::string* find(std::string_view key) const;
    [[nodiscard]] bool contains(std::string_view key) const { return find(key) != nullptr; }
    [[nodiscard]] const std::vector<Entry>& entries() const noexcept { return entries_; }
    [[nodiscard]] LtxValues to_map() const;

  private:
    std::vector<Entry> entries_;
};

struct ResolvedSection {
    const LtxSection* section;  // into the map, which must outlive this
    LtxResolvedValues values;   // the bases' values in written order, then the section's own

    [[nodiscard]] const std::string& name() const noexcept { return section->name; }
    [[nodiscard]] const std::string& source() const noexcept { return section->source; }
    // The value, or none when the key is not there.
    [[nodiscard]] const std::string* value(std::string_view key) const;
    // The value, or "" when missing.
    [[nodiscard]] std::string_view text(std::string_view key) const;
};

// Every section with its inherited values, in map order. A missing base is ignored; a base already
// being resolved further up the same chain contributes nothing, so cycles end.
[[nodiscard]] std::vector<ResolvedSection> resolve_sections(const LtxSectionMap& map);

// "," read as "."; none when the text is no finite number.
[[nodiscard]] std::optional<double> ltx_float(std::string_view text);
// An integer literal (optional sign, 0x/0o/0b prefix), else a number truncated toward zero; none
// when neither or outside 64 bits.
[[nodiscard]] std::optional<std::int64_t> ltx_integer(std::string_view text);
// Pieces between runs of ",", ";" and blanks.
[[nodiscard]] std::vector<std::string> ltx_slot_list(std::string_view text);

}  // namespace tarvelle
