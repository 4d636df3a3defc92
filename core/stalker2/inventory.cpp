/*
 * Turns the raw inventory layout of a payload into item lists by joining grid cells and owned
 * handles with their object records. The inventory scan groups cells by handle, resolves each
 * handle to a single record, checks the footprint and fills in the item; problems become warnings
 * and unresolved handles instead of exceptions. The orphan scan covers the complement: owned
 * handles with a record but no grid cell. Both take a ready layout and record index, so a caller
 * that needs both lists can build these once.
 */
#include "core/stalker2/inventory.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/base/byte_reader.hpp"
#include "core/base/errors.hpp"
#include "core/base/text.hpp"
#include "core/model/handles.hpp"
#include "core/stalker2/save_container.hpp"

namespace tarvelle {
namespace {

// Collects the type keys by which the item name table is located. Handles without exactly one
// record contribute nothing, and the bytes are copied, so the keys do not depend on the payload
// view.
std::vector<Bytes> type_keys_of(ByteView payload, std::span<const std::uint32_t> owned,
                                const ObjectRecordIndex& records) {
    std::vector<Bytes> keys;
    const ByteReader reader = s2_reader(payload, "object record");
    for (const std::uint32_t handle : distinct_handles(owned)) {
        if (const auto record = records.unique_record(handle)) {
            const ByteView key = reader.bytes_at(record->offset + OBJ_TYPE_KEY_OFFSET, OBJ_TYPE_KEY_SIZE);
            keys.emplace_back(key.begin(), key.end());
        }
    }
    return keys;
}

// Bytes 1 and 2 of the key form a little-endian index into the name table: 0x2C and 0x01 give 44 +
// 256 = 300. The key must hold at least three bytes. A missing table, an index past its end and an
// empty entry all mean no name.
std::optional<std::string> display_name(const std::optional<std::vector<std::string>>& names, ByteView key) {
    const std::size_t index = std::size_t{key[1]} + 256 * std::size_t{key[2]};
    if (!names || index >= names->size() || (*names)[index].empty()) {
        return std::nullopt;
    }
    return (*names)[index];
}

}  // namespace

InventoryScan locate_inventory(ByteView payload) {
    return locate_inventory(payload, locate_inventory_layout(payload));
}

// The index is built over the owned handles of this same layout; a layout and an index from
// different payloads must not be mixed.
InventoryScan locate_inventory(ByteView payload, const InventoryLayout& layout) {
    return locate_inventory(payload, layout, ObjectRecordIndex(payload, layout.owned_handles));
}

InventoryScan locate_inventory(ByteView payload, const InventoryLayout& layout,
                               const ObjectRecordIndex& records) {
    // Starts from the handles the layout already gave up on and grows below. Being an ordered set,
    // it also yields the result's unresolved handles ascending and without repeats.
    std::set<std::uint32_t> unresolved(layout.unresolved_handles.begin(), layout.unresolved_handles.end());
    std::vector<std::string> warnings = layout.warnings;

    // The hash map has no dependable order, so the order of first appearance is kept apart; it
    // makes the order of the warnings repeatable.
    std::vector<std::uint32_t> grouped_order;
    std::unordered_map<std::uint32_t, std::vector<std::pair<std::int64_t, std::int64_t>>> cells_of;
    for (const GridCell& cell : layout.grid_cells) {
        auto [it, fresh] = cells_of.try_emplace(cell.handle);
        if (fresh) {
            grouped_order.push_back(cell.handle);
        }
        it->second.emplace_back(cell.x, cell.y);
    }

    const detail::RecordEndGuesses end_guesses(payload, layout.owned_handles, records);
    const auto names =
        locate_s2_item_name_table(payload, type_keys_of(payload, layout.owned_handles, records));

    const ByteReader reader = s2_reader(payload, "object record");
    std::vector<InventoryItem> items;
    for (const std::uint32_t handle : grouped_order) {
        const auto record = records.unique_record(handle);
        if (!record) {
            // Zero or several candidate records are treated alike: the handle gets a warning and
            // no item.
            unresolved.insert(handle);
            warnings.push_back(fmt::format("Inventory handle {}: object record candidates={}",
                                           handle_hex(handle), records.candidate_count(handle)));
            continue;
        }
        auto cells = cells_of[handle];
        // Taken before duplicates are removed, so that a cell stored twice can be noticed below.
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
        // Orders cells by row, then column, which also puts equal cells side by side as
        // std::unique requires.
        std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
            return std::tie(a.second, a.first) < std::tie(b.second, b.first);
        });
        cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
        // Both bounds are inclusive, hence the + 1. Cells (3,5), (4,5) and (3,6) span 2 × 2 = 4
        // places but number 3, so the handle becomes unresolved; the item is still listed, with
        // the box as its size.
        const std::int64_t width = max_x - min_x + 1;
        const std::int64_t height = max_y - min_y + 1;
        // Distinct cells all inside the box fill it exactly when there are width × height of them.
        if (cells.size() != stored_cells || static_cast<std::int64_t>(cells.size()) != width * height) {
            unresolved.insert(handle);
            warnings.push_back(
                fmt::format("Handle {}: footprint/коллизия grid cells не образует полный прямоугольник",
                            handle_hex(handle)));
        }
        // An unknown kind keeps its item visible, but marking the handle unresolved stops its
        // count from being edited.
        if (!is_known_kind(record->kind)) {
            unresolved.insert(handle);
            warnings.push_back(fmt::format("Handle {}: неизвестный object kind={}, только read-only",
                                           handle_hex(handle), record->kind));
        }
        const ByteView type_key = reader.bytes_at(record->offset + OBJ_TYPE_KEY_OFFSET, OBJ_TYPE_KEY_SIZE);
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
            hex_lower(reader.bytes_at(record->offset + OBJ_FINGERPRINT_OFFSET, OBJ_FINGERPRINT_SIZE));
        item.type_key = hex_lower(type_key);
        // Has to follow the footprint and kind checks, since both may add this handle to
        // unresolved. A single item is not editable either: the count must already exceed 1.
        item.editable_count =
            record->count > 1 && is_editable_stack_kind(record->kind) && !unresolved.contains(handle);
        item.display_name = display_name(names, type_key);
        items.push_back(std::move(item));
    }
    // Reading order, top to bottom and then left to right. The handle settles ties between items
    // with the same corner, so the order is fully determined. Dereferencing x and y is valid
    // because each item was given both above.
    std::sort(items.begin(), items.end(), [](const InventoryItem& a, const InventoryItem& b) {
        return std::tie(*a.y, *a.x, a.handle) < std::tie(*b.y, *b.x, b.handle);
    });
    // A declared count of zero with no items is simply an empty inventory and gets no warning.
    if (items.empty() && layout.declared_grid_count != 0) {
        warnings.emplace_back("Не удалось сопоставить ни одной grid cell с object record");
    }
    // Handles with grid cells were judged above. Of the rest, those with one record are left
    // unmentioned here, as they are what locate_orphans returns. Inserting into unresolved also
    // keeps a handle owned twice from being reported twice.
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
        // The set stores its own copy of the text, so moving the warning out afterwards is fine.
        // The first occurrence keeps its place.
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

// Keeps the order of the owned handles. Only the layout's unresolved handles are excluded, not
// those that an inventory scan adds.
std::vector<OrphanItem> locate_orphans(ByteView payload, const InventoryLayout& layout,
                                       const ObjectRecordIndex& records) {
    std::unordered_set<std::uint32_t> in_grid;
    for (const GridCell& cell : layout.grid_cells) {
        in_grid.insert(cell.handle);
    }
    const std::set<std::uint32_t> unresolved(layout.unresolved_handles.begin(),
                                             layout.unresolved_handles.end());
    const ByteReader reader = s2_reader(payload, "object record");
    std::vector<OrphanItem> orphans;
    for (const std::uint32_t handle : layout.owned_handles) {
        if (handle == EMPTY_HANDLE || in_grid.contains(handle) || unresolved.contains(handle)) {
            continue;
        }
        const auto record = records.unique_record(handle);
        // Skipped without a word, because the inventory scan is what warns about owned handles
        // lacking a single record.
        if (!record) {
            continue;
        }
        OrphanItem orphan;
        orphan.handle = handle;
        orphan.record_offset = static_cast<std::int64_t>(record->offset);
        // With no grid cell to go by, the position is the one stored in the object record itself.
        orphan.x = reader.at<std::uint16_t>(record->offset + OBJ_POS_X_OFFSET);
        orphan.y = reader.at<std::uint16_t>(record->offset + OBJ_POS_Y_OFFSET);
        orphan.count = record->count;
        orphan.total_weight = record->total_weight;
        orphan.kind_code = record->kind;
        orphan.category = kind_category(record->kind);
        orphan.type_key = hex_lower(reader.bytes_at(record->offset + OBJ_TYPE_KEY_OFFSET, OBJ_TYPE_KEY_SIZE));
        orphans.push_back(std::move(orphan));
    }
    return orphans;
}

}  // namespace tarvelle
