#pragma once
// The inventory arrays behind the wallet of a S.T.A.L.K.E.R. 2 payload: the owned-handle list and
// the grid cells. Array faults fail with SaveError; doubtful handles are marked unresolved.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"

namespace tarvelle {

inline constexpr std::size_t GRID_RECORD_SIZE = 8;
inline constexpr std::uint16_t GRID_WIDTH = 8;
inline constexpr std::uint16_t GRID_HEIGHT = 128;
inline constexpr std::uint32_t EMPTY_HANDLE = 0xFFFFFFFF;
inline constexpr std::uint8_t PLAYER_HANDLE_TAG = 0x30;  // most significant byte of player handles
inline constexpr std::size_t MAX_OWNED_HANDLES = 4096;
inline constexpr std::size_t MAX_GRID_CELLS = 8192;

struct GridCell {
    std::uint32_t handle = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;

    friend bool operator==(const GridCell&, const GridCell&) = default;
};

struct InventoryLayout {
    std::size_t anchor_offset = 0;
    std::size_t money_offset = 0;
    std::size_t owned_flag_offset = 0;
    std::size_t owned_count_offset = 0;
    std::size_t owned_handles_offset = 0;
    std::vector<std::uint32_t> owned_handles;
    std::size_t grid_count_offset = 0;
    std::size_t grid_offset = 0;
    std::vector<GridCell> grid_cells;  // accepted cells, stored order
    std::size_t grid_end_offset = 0;
    std::size_t declared_grid_count = 0;
    std::size_t grid_handle_count = 0;
    std::vector<std::uint32_t> unresolved_handles;  // ascending
    std::vector<std::string> warnings;              // in order of detection

    friend bool operator==(const InventoryLayout&, const InventoryLayout&) = default;
};

[[nodiscard]] InventoryLayout locate_inventory_layout(ByteView payload);

namespace detail {
// locate_inventory_layout, from the wallet anchor positions already found.
[[nodiscard]] InventoryLayout inventory_layout_at(ByteView payload, const std::vector<std::size_t>& anchors);
}  // namespace detail

}  // namespace tarvelle
