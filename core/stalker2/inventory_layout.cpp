/*
 * Turns the position of the wallet anchor into a map of the two arrays behind the money value:
 * owned handles, then grid cells. Offsets up to the handle list are fixed, and the list's count
 * decides where the grid count lies, so the reads follow stored order. A structure that is too
 * large or runs past the payload throws SaveError, while a doubtful handle is marked unresolved
 * with a warning and the pass goes on.
 */
#include "core/stalker2/inventory_layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_set>

#include "core/base/byte_reader.hpp"
#include "core/base/errors.hpp"
#include "core/model/handles.hpp"
#include "core/stalker2/payload_search.hpp"
#include "core/stalker2/save_container.hpp"

namespace tarvelle {
namespace {

constexpr std::size_t GRID_POSITIONS = std::size_t{GRID_WIDTH} * GRID_HEIGHT;

}  // namespace

namespace detail {

// Zero anchors and several anchors are refused alike, since every later offset is counted from the
// single match.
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
    ByteReader reader = s2_reader(payload, "Inventory arrays");
    const std::size_t owned_count = reader.at<std::uint16_t>(layout.owned_count_offset);
    if (owned_count > MAX_OWNED_HANDLES) {
        throw SaveError(fmt::format("Подозрительный owned handle count: {}", owned_count));
    }
    // The extra 2 bytes are the grid count stored right after the handles, so this one check also
    // covers the u16 read further down.
    if (!fits(payload.size(), layout.owned_handles_offset, 4 * owned_count + 2)) {
        throw SaveError("Owned handle array выходит за payload");
    }
    reader.seek(layout.owned_handles_offset);
    std::size_t player_handles = 0;
    layout.owned_handles.reserve(owned_count);
    for (std::size_t i = 0; i < owned_count; ++i) {
        const std::uint32_t handle = reader.u32();
        player_handles += (handle >> 24) == PLAYER_HANDLE_TAG ? 1 : 0;
        layout.owned_handles.push_back(handle);
    }
    // A plausibility test on the data found behind the anchor: 20 handles need 10 with the player
    // tag, while 6 handles need 4 because of the lower limit. An empty list passes.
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
    // Checked once for all cells, so the reads in the cell loop cannot run out of bytes.
    if (!reader.can_read(GRID_RECORD_SIZE * grid_count)) {
        throw SaveError("Inventory grid выходит за payload");
    }
    layout.grid_end_offset = layout.grid_offset + GRID_RECORD_SIZE * grid_count;

    std::set<std::uint32_t> unresolved;
    // Sorting a copy keeps owned_handles in stored order; the copy serves both the duplicate scan
    // and the binary search for each cell.
    std::vector<std::uint32_t> sorted_owned = layout.owned_handles;
    std::sort(sorted_owned.begin(), sorted_owned.end());
    std::vector<std::uint32_t> repeated;
    for (std::size_t i = 1; i < sorted_owned.size(); ++i) {
        const std::uint32_t handle = sorted_owned[i];
        // EMPTY_HANDLE may repeat freely. Comparing with repeated.back() lists a handle once even
        // if it is owned three times.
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
        // Recorded before the checks, so grid_handle_count includes handles of rejected cells.
        grid_handles.insert(cell.handle);
        if (!std::binary_search(sorted_owned.begin(), sorted_owned.end(), cell.handle)) {
            unresolved.insert(cell.handle);
            layout.warnings.push_back(
                fmt::format("Grid cell #{} ссылается на handle, которого нет в owned list: {}", i,
                            handle_hex(cell.handle)));
            continue;
        }
        // Also keeps the index into `taken` in range: the largest accepted cell, x=7 y=127, gives
        // 127 * 8 + 7 = 1023 of 1024 slots.
        if ((cell.handle >> 24) != PLAYER_HANDLE_TAG || cell.x >= GRID_WIDTH || cell.y >= GRID_HEIGHT) {
            unresolved.insert(cell.handle);
            layout.warnings.push_back(
                fmt::format("Grid cell #{} вне поддерживаемых границ: handle={}, x={}, y={}", i,
                            handle_hex(cell.handle), cell.x, cell.y));
            continue;
        }
        auto& holder = taken[std::size_t{cell.y} * GRID_WIDTH + cell.x];
        // The first cell keeps the position, so a third one is reported against the first. Cells
        // that collide are still added to grid_cells; their handles being unresolved is what marks
        // the conflict.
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
    // The set yields its handles ascending and without repeats, as the header promises.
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

}  // namespace tarvelle
