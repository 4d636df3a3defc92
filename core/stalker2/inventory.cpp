#include "core/stalker2/inventory.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/base/byte_reader.hpp"
#include "core/base/errors.hpp"
#include "core/stalker2/save_container.hpp"

namespace tarvelle {
namespace {

constexpr std::size_t LAST_RECORD_GUESS = 4096;
constexpr std::size_t MAX_RECORD_GUESS = 65536;
constexpr std::size_t UNOWNED_RECORD_GUESS = 512;
constexpr std::size_t GRID_POSITIONS = std::size_t{GRID_WIDTH} * GRID_HEIGHT;

std::string hex_lower(ByteView bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        fmt::format_to(std::back_inserter(out), "{:02x}", byte);
    }
    return out;
}

bool contains(std::span<const std::int64_t> values, std::int64_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

std::vector<std::uint32_t> distinct(std::span<const std::uint32_t> handles) {
    std::vector<std::uint32_t> out(handles.begin(), handles.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// ---- The save-local name table ----

bool is_continuation(std::uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of one strictly decoded UTF-8 character of the allowed kind at `pos`, or 0.
std::size_t printable_char_at(ByteView data, std::size_t pos) {
    const std::uint8_t lead = data[pos];
    if (lead < 0x80) {
        return (lead >= 0x20 && lead < 0x7F) || lead == '\t' ? 1 : 0;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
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
        return 0;
    }
    if (!fits(data.size(), pos, length)) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t byte = data[pos + i];
        if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) {
            return 0;
        }
        code = (code << 6) | (byte & 0x3F);
    }
    switch (u_charType(static_cast<UChar32>(code))) {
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
            return length;
    }
}

// Candidate tables overlap and share entries, so validity is remembered: every byte is decoded at
// most once however many candidates pass over it, and every entry is judged at most once.
class NameTableParser {
  public:
    explicit NameTableParser(ByteView data) : data_(data) {}

    // Whether a complete table starts at `offset` (its entry count).
    bool parses_at(std::size_t offset) {
        if (!fits(data_.size(), offset, 2)) {
            return false;
        }
        const std::uint16_t count = load_le<std::uint16_t>(data_, offset);
        return count >= 1 && count <= S2_NAME_TABLE_MAX_ENTRIES && has_entries(offset + 2, count);
    }

    std::vector<std::string> entries_at(std::size_t offset) const {
        ByteReader reader(data_, offset);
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
        const std::size_t length = load_le<std::uint16_t>(data_, pos);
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
    std::map<std::size_t, std::size_t> runs_;
    std::unordered_map<std::size_t, Reach> reach_;
};

Bytes name_table_signature() {
    Bytes out;
    append_le<std::uint16_t>(out, static_cast<std::uint16_t>(S2_NAME_TABLE_FIRST_ENTRY.size()));
    out.insert(out.end(), S2_NAME_TABLE_FIRST_ENTRY.begin(), S2_NAME_TABLE_FIRST_ENTRY.end());
    return out;
}

// ---- Records ----

// Conservative record ends for hex views: each owned record runs to the next one.
class RecordEndGuesses {
  public:
    RecordEndGuesses(ByteView payload, std::span<const std::uint32_t> owned, const ObjectRecordIndex& records)
        : payload_size_(payload.size()) {
        for (const std::uint32_t handle : distinct(owned)) {
            if (const auto record = records.unique_record(handle)) {
                starts_.emplace_back(record->offset, handle);
            }
        }
        std::sort(starts_.begin(), starts_.end());
        for (std::size_t i = 0; i < starts_.size(); ++i) {
            const std::size_t start = starts_[i].first;
            const std::size_t end = i + 1 < starts_.size()
                                        ? starts_[i + 1].first
                                        : std::min(start + LAST_RECORD_GUESS, payload_size_);
            ends_[starts_[i].second] = std::min(end, start + MAX_RECORD_GUESS);
        }
    }

    [[nodiscard]] std::size_t end_of(std::uint32_t handle, std::size_t offset) const {
        if (const auto it = ends_.find(handle); it != ends_.end()) {
            return it->second;
        }
        return std::min(offset + UNOWNED_RECORD_GUESS, payload_size_);
    }

  private:
    std::size_t payload_size_;
    std::vector<std::pair<std::size_t, std::uint32_t>> starts_;
    std::unordered_map<std::uint32_t, std::size_t> ends_;
};

std::vector<Bytes> type_keys_of(ByteView payload, std::span<const std::uint32_t> owned,
                                const ObjectRecordIndex& records) {
    std::vector<Bytes> keys;
    for (const std::uint32_t handle : distinct(owned)) {
        if (const auto record = records.unique_record(handle)) {
            const ByteView key = payload.subspan(record->offset + OBJ_TYPE_KEY_OFFSET, OBJ_TYPE_KEY_SIZE);
            keys.emplace_back(key.begin(), key.end());
        }
    }
    return keys;
}

std::optional<std::string> display_name(const std::optional<std::vector<std::string>>& names, ByteView key) {
    const std::size_t index = std::size_t{key[1]} + 256 * std::size_t{key[2]};
    if (!names || index >= names->size() || (*names)[index].empty()) {
        return std::nullopt;
    }
    return (*names)[index];
}

}  // namespace

bool is_known_kind(std::int64_t kind) noexcept {
    return contains(KNOWN_KIND_CODES, kind);
}

bool is_editable_stack_kind(std::int64_t kind) noexcept {
    return contains(EDITABLE_STACK_KIND_CODES, kind);
}

std::string kind_category(std::int64_t kind) {
    switch (kind) {
        case 0:
            return "Оружие";
        case 1:
            return "Броня/экипировка";
        case 2:
            return "Уникальный/экипировка";
        case 4:
            return "Расходник";
        case 5:
            return "Патроны";
        case 7:
            return "Гранаты/стак";
        case 8:
            return "Разное";
        default:
            return fmt::format("Тип {}", kind);
    }
}

// ---- ObjectRecordIndex ----

ObjectRecordIndex::ObjectRecordIndex(ByteView payload, std::span<const std::uint32_t> handles) {
    std::size_t capacity = 16;
    unsigned bits = 4;
    while (capacity < handles.size() * 2) {
        capacity *= 2;
        ++bits;
    }
    slots_.resize(capacity);
    shift_ = 32 - bits;
    for (const std::uint32_t handle : handles) {
        Slot* slot = find(handle);
        slot->handle = handle;
        slot->used = true;
    }
    if (handles.empty() || payload.size() < OBJ_RECORD_MIN_SIZE) {
        return;
    }
    // One pass over every stack marker instead of one search per handle: each candidate position R
    // has exactly one marker position R + 18, so the candidates and their order are the same. A
    // candidate count is below 2^24, so its high byte is zero: the second filter byte.
    static_assert(MAX_STACK_COUNT_CANDIDATE < (1U << 24));
    for_each_byte_pair(payload, OBJ_RECORD_MIN_SIZE, {.offset = STACK_MARKER_OFFSET, .value = STACK_MARKER},
                       {.offset = STACK_COUNT_OFFSET + 3, .value = 0}, [&](std::size_t record) {
                           const auto count = load_le<std::uint32_t>(payload, record + STACK_COUNT_OFFSET);
                           if (count == 0 || count > MAX_STACK_COUNT_CANDIDATE) {
                               return;
                           }
                           Slot* slot = find(load_le<std::uint32_t>(payload, record));
                           if (!slot->used) {
                               return;
                           }
                           const auto weight = load_le<float>(payload, record + STACK_WEIGHT_OFFSET);
                           if (!std::isfinite(weight) || weight < 0.0F || weight > MAX_STACK_WEIGHT) {
                               return;
                           }
                           if (slot->candidates++ == 0) {
                               slot->first = ObjectRecord{.offset = record,
                                                          .count = count,
                                                          .total_weight = weight,
                                                          .kind = payload[record + STACK_KIND_OFFSET]};
                           }
                       });
}

ObjectRecordIndex::Slot* ObjectRecordIndex::find(std::uint32_t handle) noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = static_cast<std::uint32_t>(handle * 0x9E3779B1U) >> shift_;
    while (slots_[at].used && slots_[at].handle != handle) {
        at = (at + 1) & mask;
    }
    return &slots_[at];
}

const ObjectRecordIndex::Slot* ObjectRecordIndex::find(std::uint32_t handle) const noexcept {
    return const_cast<ObjectRecordIndex*>(this)->find(handle);
}

std::size_t ObjectRecordIndex::candidate_count(std::uint32_t handle) const noexcept {
    const Slot* slot = find(handle);
    return slot->used ? slot->candidates : 0;
}

std::optional<ObjectRecord> ObjectRecordIndex::unique_record(std::uint32_t handle) const noexcept {
    const Slot* slot = find(handle);
    if (!slot->used || slot->candidates != 1) {
        return std::nullopt;
    }
    return slot->first;
}

ObjectRecord locate_object_record(ByteView payload, std::uint32_t handle) {
    const ObjectRecordIndex records(payload, std::span<const std::uint32_t>(&handle, 1));
    if (const auto record = records.unique_record(handle)) {
        return *record;
    }
    throw SaveError(fmt::format("Object record {}: найдено {} кандидатов, ожидался 1", handle_hex(handle),
                                records.candidate_count(handle)));
}

// ---- The arrays ----

namespace detail {

InventoryLayout inventory_layout_at(ByteView payload, const std::vector<std::size_t>& anchors) {
    if (anchors.size() != 1) {
        throw SaveError(fmt::format("Нельзя найти inventory layout: anchor кошелька встречается {} раз(а)",
                                    anchors.size()));
    }
    InventoryLayout layout;
    layout.anchor_offset = anchors.front();
    layout.money_offset = layout.anchor_offset + MONEY_ANCHOR.size();
    layout.owned_flag_offset = layout.money_offset + 4;
    layout.owned_count_offset = layout.money_offset + 8;
    layout.owned_handles_offset = layout.money_offset + 10;
    if (!fits(payload.size(), layout.owned_count_offset, 2)) {
        throw SaveError("Inventory owned-handle header выходит за payload");
    }
    const std::size_t owned_count = load_le<std::uint16_t>(payload, layout.owned_count_offset);
    if (owned_count > MAX_OWNED_HANDLES) {
        throw SaveError(fmt::format("Подозрительный owned handle count: {}", owned_count));
    }
    if (!fits(payload.size(), layout.owned_handles_offset, 4 * owned_count + 2)) {
        throw SaveError("Owned handle array выходит за payload");
    }
    ByteReader reader(payload, layout.owned_handles_offset);
    std::size_t player_handles = 0;
    layout.owned_handles.reserve(owned_count);
    for (std::size_t i = 0; i < owned_count; ++i) {
        const std::uint32_t handle = reader.u32();
        player_handles += (handle >> 24) == PLAYER_HANDLE_TAG ? 1 : 0;
        layout.owned_handles.push_back(handle);
    }
    if (owned_count != 0 && player_handles < std::max<std::size_t>(4, owned_count / 2)) {
        throw SaveError("Owned handle array не похож на player object handles");
    }
    layout.grid_count_offset = reader.position();
    const std::size_t grid_count = reader.u16();
    layout.grid_offset = reader.position();
    layout.declared_grid_count = grid_count;
    if (grid_count > MAX_GRID_CELLS) {
        throw SaveError(fmt::format("Подозрительный grid cell count: {}", grid_count));
    }
    if (!reader.can_read(GRID_RECORD_SIZE * grid_count)) {
        throw SaveError("Inventory grid выходит за payload");
    }
    layout.grid_end_offset = layout.grid_offset + GRID_RECORD_SIZE * grid_count;

    std::set<std::uint32_t> unresolved;
    std::vector<std::uint32_t> sorted_owned = layout.owned_handles;
    std::sort(sorted_owned.begin(), sorted_owned.end());
    std::vector<std::uint32_t> repeated;
    for (std::size_t i = 1; i < sorted_owned.size(); ++i) {
        const std::uint32_t handle = sorted_owned[i];
        if (handle == sorted_owned[i - 1] && handle != EMPTY_HANDLE &&
            (repeated.empty() || repeated.back() != handle)) {
            repeated.push_back(handle);
        }
    }
    if (!repeated.empty()) {
        unresolved.insert(repeated.begin(), repeated.end());
        layout.warnings.push_back(
            fmt::format("Owned handle list содержит дубликаты: {}", join_handles(repeated)));
    }

    std::unordered_set<std::uint32_t> grid_handles;
    std::vector<std::optional<std::uint32_t>> taken(GRID_POSITIONS);
    for (std::size_t i = 0; i < grid_count; ++i) {
        const GridCell cell{.handle = reader.u32(), .x = reader.u16(), .y = reader.u16()};
        grid_handles.insert(cell.handle);
        if (!std::binary_search(sorted_owned.begin(), sorted_owned.end(), cell.handle)) {
            unresolved.insert(cell.handle);
            layout.warnings.push_back(
                fmt::format("Grid cell #{} ссылается на handle, которого нет в owned list: {}", i,
                            handle_hex(cell.handle)));
            continue;
        }
        if ((cell.handle >> 24) != PLAYER_HANDLE_TAG || cell.x >= GRID_WIDTH || cell.y >= GRID_HEIGHT) {
            unresolved.insert(cell.handle);
            layout.warnings.push_back(
                fmt::format("Grid cell #{} вне поддерживаемых границ: handle={}, x={}, y={}", i,
                            handle_hex(cell.handle), cell.x, cell.y));
            continue;
        }
        auto& holder = taken[std::size_t{cell.y} * GRID_WIDTH + cell.x];
        if (holder) {
            unresolved.insert(*holder);
            unresolved.insert(cell.handle);
            layout.warnings.push_back(fmt::format("Duplicate grid position {},{}: handles {} и {}", cell.x,
                                                  cell.y, handle_hex(*holder), handle_hex(cell.handle)));
        } else {
            holder = cell.handle;
        }
        layout.grid_cells.push_back(cell);
    }
    layout.grid_handle_count = grid_handles.size();
    layout.unresolved_handles.assign(unresolved.begin(), unresolved.end());
    if (grid_count == 0) {
        layout.warnings.emplace_back("Inventory grid пуст: отображены только owned handles");
    }
    return layout;
}

}  // namespace detail

InventoryLayout locate_inventory_layout(ByteView payload) {
    return detail::inventory_layout_at(payload, find_occurrences(payload, MONEY_ANCHOR));
}

// ---- The name table ----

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
        const std::size_t count = load_le<std::uint16_t>(payload, occurrence - 2);
        if (!indexes.empty() && smallest_index >= count) {
            continue;
        }
        return parser.entries_at(occurrence - 2);
    }
    return std::nullopt;
}

// ---- The item pass ----

InventoryScan locate_inventory(ByteView payload) {
    return locate_inventory(payload, locate_inventory_layout(payload));
}

InventoryScan locate_inventory(ByteView payload, const InventoryLayout& layout) {
    return locate_inventory(payload, layout, ObjectRecordIndex(payload, layout.owned_handles));
}

InventoryScan locate_inventory(ByteView payload, const InventoryLayout& layout,
                               const ObjectRecordIndex& records) {
    std::set<std::uint32_t> unresolved(layout.unresolved_handles.begin(), layout.unresolved_handles.end());
    std::vector<std::string> warnings = layout.warnings;

    std::vector<std::uint32_t> grouped_order;
    std::unordered_map<std::uint32_t, std::vector<std::pair<std::int64_t, std::int64_t>>> cells_of;
    for (const GridCell& cell : layout.grid_cells) {
        auto [it, fresh] = cells_of.try_emplace(cell.handle);
        if (fresh) {
            grouped_order.push_back(cell.handle);
        }
        it->second.emplace_back(cell.x, cell.y);
    }

    const RecordEndGuesses end_guesses(payload, layout.owned_handles, records);
    const auto names =
        locate_s2_item_name_table(payload, type_keys_of(payload, layout.owned_handles, records));

    std::vector<InventoryItem> items;
    for (const std::uint32_t handle : grouped_order) {
        const auto record = records.unique_record(handle);
        if (!record) {
            unresolved.insert(handle);
            warnings.push_back(fmt::format("Inventory handle {}: object record candidates={}",
                                           handle_hex(handle), records.candidate_count(handle)));
            continue;
        }
        auto cells = cells_of[handle];
        const std::size_t stored_cells = cells.size();
        std::int64_t min_x = cells.front().first;
        std::int64_t max_x = min_x;
        std::int64_t min_y = cells.front().second;
        std::int64_t max_y = min_y;
        for (const auto& [x, y] : cells) {
            min_x = std::min(min_x, x);
            max_x = std::max(max_x, x);
            min_y = std::min(min_y, y);
            max_y = std::max(max_y, y);
        }
        std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
            return std::tie(a.second, a.first) < std::tie(b.second, b.first);
        });
        cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
        const std::int64_t width = max_x - min_x + 1;
        const std::int64_t height = max_y - min_y + 1;
        // Distinct cells all inside the box fill it exactly when there are width × height of them.
        if (cells.size() != stored_cells || static_cast<std::int64_t>(cells.size()) != width * height) {
            unresolved.insert(handle);
            warnings.push_back(
                fmt::format("Handle {}: footprint/коллизия grid cells не образует полный прямоугольник",
                            handle_hex(handle)));
        }
        if (!is_known_kind(record->kind)) {
            unresolved.insert(handle);
            warnings.push_back(fmt::format("Handle {}: неизвестный object kind={}, только read-only",
                                           handle_hex(handle), record->kind));
        }
        const ByteView type_key = payload.subspan(record->offset + OBJ_TYPE_KEY_OFFSET, OBJ_TYPE_KEY_SIZE);
        InventoryItem item;
        item.handle = handle;
        item.x = min_x;
        item.y = min_y;
        item.width = width;
        item.height = height;
        item.cells = std::move(cells);
        item.count = record->count;
        item.total_weight = record->total_weight;
        item.unit_weight = static_cast<double>(record->total_weight) / record->count;
        item.kind_code = record->kind;
        item.category = kind_category(record->kind);
        item.record_offset = static_cast<std::int64_t>(record->offset);
        item.record_end_guess = static_cast<std::int64_t>(end_guesses.end_of(handle, record->offset));
        item.fingerprint =
            hex_lower(payload.subspan(record->offset + OBJ_FINGERPRINT_OFFSET, OBJ_FINGERPRINT_SIZE));
        item.type_key = hex_lower(type_key);
        item.editable_count =
            record->count > 1 && is_editable_stack_kind(record->kind) && !unresolved.contains(handle);
        item.display_name = display_name(names, type_key);
        items.push_back(std::move(item));
    }
    std::sort(items.begin(), items.end(), [](const InventoryItem& a, const InventoryItem& b) {
        return std::tie(*a.y, *a.x, a.handle) < std::tie(*b.y, *b.x, b.handle);
    });
    if (items.empty() && layout.declared_grid_count != 0) {
        warnings.emplace_back("Не удалось сопоставить ни одной grid cell с object record");
    }
    for (const std::uint32_t handle : layout.owned_handles) {
        if (handle == EMPTY_HANDLE || cells_of.contains(handle) || unresolved.contains(handle)) {
            continue;
        }
        if (!records.unique_record(handle)) {
            unresolved.insert(handle);
            warnings.push_back(
                fmt::format("Owned handle {}: отсутствует однозначный object record", handle_hex(handle)));
        }
    }

    InventoryScan scan;
    scan.items = std::move(items);
    scan.unresolved_handles.assign(unresolved.begin(), unresolved.end());
    std::unordered_set<std::string> seen;
    for (auto& warning : warnings) {
        if (seen.insert(warning).second) {
            scan.warnings.push_back(std::move(warning));
        }
    }
    return scan;
}

// ---- Orphans ----

std::vector<OrphanItem> locate_orphans(ByteView payload) {
    const InventoryLayout layout = locate_inventory_layout(payload);
    return locate_orphans(payload, layout, ObjectRecordIndex(payload, layout.owned_handles));
}

std::vector<OrphanItem> locate_orphans(ByteView payload, const InventoryLayout& layout,
                                       const ObjectRecordIndex& records) {
    std::unordered_set<std::uint32_t> in_grid;
    for (const GridCell& cell : layout.grid_cells) {
        in_grid.insert(cell.handle);
    }
    const std::set<std::uint32_t> unresolved(layout.unresolved_handles.begin(),
                                             layout.unresolved_handles.end());
    std::vector<OrphanItem> orphans;
    for (const std::uint32_t handle : layout.owned_handles) {
        if (handle == EMPTY_HANDLE || in_grid.contains(handle) || unresolved.contains(handle)) {
            continue;
        }
        const auto record = records.unique_record(handle);
        if (!record) {
            continue;
        }
        OrphanItem orphan;
        orphan.handle = handle;
        orphan.record_offset = static_cast<std::int64_t>(record->offset);
        orphan.x = load_le<std::uint16_t>(payload, record->offset + OBJ_POS_X_OFFSET);
        orphan.y = load_le<std::uint16_t>(payload, record->offset + OBJ_POS_Y_OFFSET);
        orphan.count = record->count;
        orphan.total_weight = record->total_weight;
        orphan.kind_code = record->kind;
        orphan.category = kind_category(record->kind);
        orphan.type_key = hex_lower(payload.subspan(record->offset + OBJ_TYPE_KEY_OFFSET, OBJ_TYPE_KEY_SIZE));
        orphans.push_back(std::move(orphan));
    }
    return orphans;
}

// ---- Research helpers ----

RecordSlice record_hex(ByteView payload, std::uint32_t handle, std::size_t limit) {
    const InventoryLayout layout = locate_inventory_layout(payload);
    const ObjectRecordIndex records(payload, layout.owned_handles);
    const bool owned = std::find(layout.owned_handles.begin(), layout.owned_handles.end(), handle) !=
                       layout.owned_handles.end();
    const auto record = owned ? records.unique_record(handle) : std::nullopt;
    if (!record) {
        throw SaveError(fmt::format("Record {} не найден однозначно", handle_hex(handle)));
    }
    const RecordEndGuesses end_guesses(payload, layout.owned_handles, records);
    const std::size_t end = std::min(end_guesses.end_of(handle, record->offset),
                                     record->offset + std::max<std::size_t>(32, limit));
    const ByteView slice = payload.subspan(record->offset, end - record->offset);
    return RecordSlice{.offset = record->offset, .bytes = Bytes(slice.begin(), slice.end())};
}

std::vector<ScalarCandidate> scalar_candidates(ByteView payload, std::uint32_t handle, std::size_t limit) {
    const RecordSlice slice = record_hex(payload, handle, limit);
    std::vector<ScalarCandidate> out;
    for (std::size_t rel = 0; rel + 4 <= slice.bytes.size(); ++rel) {
        const auto value = load_le<float>(slice.bytes, rel);
        if (std::isfinite(value) && value >= 0.0F && value <= 1.0F) {
            out.push_back({.offset = slice.offset + rel, .rel = rel, .kind = "f32", .value = value});
        }
    }
    for (std::size_t rel = 0; rel < slice.bytes.size(); ++rel) {
        if (slice.bytes[rel] <= 100) {
            out.push_back({.offset = slice.offset + rel,
                           .rel = rel,
                           .kind = "u8",
                           .value = static_cast<double>(slice.bytes[rel])});
        }
    }
    return out;
}

std::vector<RecordDiffRun> diff_record(ByteView first, ByteView second, std::uint32_t handle,
                                       std::size_t limit) {
    const Bytes a = record_hex(first, handle, limit).bytes;
    const Bytes b = record_hex(second, handle, limit).bytes;
    const std::size_t shorter = std::min(a.size(), b.size());
    const std::size_t longer = std::max(a.size(), b.size());
    const auto differs = [&](std::size_t i) { return i >= shorter || a[i] != b[i]; };
    const auto cut = [](const Bytes& bytes, std::size_t from, std::size_t to) {
        from = std::min(from, bytes.size());
        to = std::min(to, bytes.size());
        return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(to));
    };
    std::vector<RecordDiffRun> runs;
    for (std::size_t i = 0; i < longer;) {
        if (!differs(i)) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < longer && differs(i)) {
            ++i;
        }
        runs.push_back({.start = start, .first = cut(a, start, i), .second = cut(b, start, i)});
    }
    return runs;
}

}  // namespace tarvelle
