#include "core/stalker2/name_table.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

#include "core/base/byte_reader.hpp"
#include "core/base/errors.hpp"
#include "core/base/utf8.hpp"
#include "core/stalker2/object_records.hpp"
#include "core/stalker2/payload_search.hpp"

namespace tarvelle {
namespace {

bool is_continuation(std::uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of one strictly decoded UTF-8 character of the allowed kind at `pos`, or 0.
std::size_t printable_char_at(ByteView data, std::size_t pos) {
    const std::uint8_t lead = data[pos];
    if (lead < 0x80) {
        return (lead >= 0x20 && lead < 0x7F) || lead == '\t' ? 1 : 0;
    }
    const Utf8Step step = utf8_step(data, pos);
    if (!step.valid) {
        return 0;
    }
    switch (u_charType(static_cast<UChar32>(step.code))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_SURROGATE:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:  // the ordinary space is ASCII and handled above
            return 0;
        default:
            return step.length;
    }
}

// Candidate tables overlap and share entries, so validity is remembered: every byte is decoded at
// most once however many candidates pass over it, and every entry is judged at most once.
class NameTableParser {
  public:
    explicit NameTableParser(ByteView data) : data_(data), reader_(data, "name table", &raise<SaveError>) {}

    // Whether a complete table starts at `offset` (its entry count).
    bool parses_at(std::size_t offset) {
        if (!fits(data_.size(), offset, 2)) {
            return false;
        }
        const std::uint16_t count = reader_.at<std::uint16_t>(offset);
        return count >= 1 && count <= S2_NAME_TABLE_MAX_ENTRIES && has_entries(offset + 2, count);
    }

    std::vector<std::string> entries_at(std::size_t offset) const {
        ByteReader reader(data_, "name table", &raise<SaveError>);
        reader.seek(offset);
        const std::uint16_t count = reader.u16();
        std::vector<std::string> out;
        out.reserve(count);
        for (std::uint16_t i = 0; i < count; ++i) {
            const ByteView text = reader.bytes(reader.u16());
            out.emplace_back(reinterpret_cast<const char*>(text.data()), text.size());
        }
        return out;
    }

  private:
    // End of the run of allowed characters decoded from `pos`.
    std::size_t run_end(std::size_t pos) {
        if (pos >= data_.size() || is_continuation(data_[pos])) {
            return pos;
        }
        auto next = runs_.upper_bound(pos);
        if (next != runs_.begin()) {
            const auto known = std::prev(next);
            if (pos < known->second) {
                return known->second;  // UTF-8 resynchronises: a boundary inside a run ends with it
            }
        }
        std::size_t cursor = pos;
        while (cursor < data_.size()) {
            if (next != runs_.end() && cursor == next->first) {
                cursor = next->second;
                runs_.erase(next);
                break;
            }
            const std::size_t length = printable_char_at(data_, cursor);
            if (length == 0) {
                break;
            }
            cursor += length;
        }
        runs_[pos] = cursor;
        return cursor;
    }

    // The entry at `pos` as its end offset, or nothing when it is not a valid entry.
    std::optional<std::size_t> entry_end(std::size_t pos) {
        if (!fits(data_.size(), pos, 2)) {
            return std::nullopt;
        }
        const std::size_t length = reader_.at<std::uint16_t>(pos);
        const std::size_t begin = pos + 2;
        if (length > S2_NAME_MAX_BYTES || !fits(data_.size(), begin, length)) {
            return std::nullopt;
        }
        const std::size_t end = begin + length;
        if (length == 0) {
            return end;
        }
        const std::size_t valid_to = run_end(begin);
        if (end > valid_to || (end < valid_to && is_continuation(data_[end]))) {
            return std::nullopt;
        }
        return end;
    }

    // Whether `needed` valid entries follow one another from `pos`. Walks are remembered as jumps
    // (entries, end), shortened for every position passed, so shared chains are walked once.
    bool has_entries(std::size_t pos, std::size_t needed) {
        std::vector<std::pair<std::size_t, std::size_t>> path;  // position, entries before it
        std::size_t total = 0;
        std::size_t cursor = pos;
        bool terminal = false;
        while (total < needed) {
            if (const auto known = reach_.find(cursor); known != reach_.end()) {
                path.emplace_back(cursor, total);
                total += known->second.entries;
                terminal = known->second.terminal;
                cursor = known->second.end;
                if (terminal) {
                    break;
                }
                continue;
            }
            const auto end = entry_end(cursor);
            if (!end) {
                terminal = true;
                break;
            }
            path.emplace_back(cursor, total);
            ++total;
            cursor = *end;
        }
        for (const auto& [position, before] : path) {
            reach_[position] = Reach{.entries = total - before, .end = cursor, .terminal = terminal};
        }
        return total >= needed;
    }

    struct Reach {
        std::size_t entries = 0;
        std::size_t end = 0;
        bool terminal = false;  // the entry at `end` is invalid
    };

    ByteView data_;
    ByteReader reader_;
    std::map<std::size_t, std::size_t> runs_;
    std::unordered_map<std::size_t, Reach> reach_;
};

Bytes name_table_signature() {
    Bytes out;
    append_le<std::uint16_t>(out, static_cast<std::uint16_t>(S2_NAME_TABLE_FIRST_ENTRY.size()));
    out.insert(out.end(), S2_NAME_TABLE_FIRST_ENTRY.begin(), S2_NAME_TABLE_FIRST_ENTRY.end());
    return out;
}

}  // namespace

std::optional<std::vector<std::string>> locate_s2_item_name_table(
    ByteView payload, const std::optional<std::vector<Bytes>>& type_keys) {
    std::vector<std::size_t> indexes;
    if (type_keys) {
        for (const Bytes& key : *type_keys) {
            if (key.size() == OBJ_TYPE_KEY_SIZE) {
                indexes.push_back(std::size_t{key[1]} + 256 * std::size_t{key[2]});
            }
        }
    }
    const std::size_t smallest_index =
        indexes.empty() ? 0 : *std::min_element(indexes.begin(), indexes.end());
    NameTableParser parser(payload);
    for (const std::size_t occurrence : find_occurrences(payload, name_table_signature())) {
        if (occurrence < 2 || !parser.parses_at(occurrence - 2)) {
            continue;
        }
        const std::size_t count =
            ByteReader(payload, "name table", &raise<SaveError>).at<std::uint16_t>(occurrence - 2);
        if (!indexes.empty() && smallest_index >= count) {
            continue;
        }
        return parser.entries_at(occurrence - 2);
    }
    return std::nullopt;
}

}  // namespace tarvelle
