#pragma once
// The player inventory of a S.T.A.L.K.E.R. 2 payload: the owned-handle and grid arrays behind the
// wallet, the object records found by handle and the save-local name table.
//
// Nothing here parses the payload's schema: every structure is found by a signature and checked.
// Array faults fail with SaveError; anything doubtful about one item makes its handle "unresolved".

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/model/handles.hpp"
#include "core/model/save_info.hpp"

namespace tarvelle {

inline constexpr std::size_t GRID_RECORD_SIZE = 8;
inline constexpr std::uint16_t GRID_WIDTH = 8;
inline constexpr std::uint16_t GRID_HEIGHT = 128;
inline constexpr std::uint32_t EMPTY_HANDLE = 0xFFFFFFFF;
inline constexpr std::uint8_t PLAYER_HANDLE_TAG = 0x30;  // most significant byte of player handles
inline constexpr std::size_t MAX_OWNED_HANDLES = 4096;
inline constexpr std::size_t MAX_GRID_CELLS = 8192;

// Object record fields, relative to the offset R of the record's handle.
inline constexpr std::size_t OBJ_FINGERPRINT_OFFSET = 4;
inline constexpr std::size_t OBJ_FINGERPRINT_SIZE = 14;
inline constexpr std::size_t OBJ_TYPE_KEY_OFFSET = 8;
inline constexpr std::size_t OBJ_TYPE_KEY_SIZE = 3;
inline constexpr std::size_t OBJ_POS_X_OFFSET = 11;
inline constexpr std::size_t OBJ_POS_Y_OFFSET = 13;
inline constexpr std::size_t STACK_MARKER_OFFSET = 18;
inline constexpr std::uint8_t STACK_MARKER = 0x38;
inline constexpr std::size_t STACK_COUNT_OFFSET = 19;
inline constexpr std::size_t STACK_WEIGHT_OFFSET = 24;
inline constexpr std::size_t STACK_KIND_OFFSET = 31;
inline constexpr std::size_t OBJ_RECORD_MIN_SIZE = 36;
inline constexpr std::uint32_t MAX_STACK_COUNT_CANDIDATE = 10000000;
inline constexpr float MAX_STACK_WEIGHT = 10000000.0F;

inline constexpr std::array<std::int64_t, 7> KNOWN_KIND_CODES = {0, 1, 2, 4, 5, 7, 8};
inline constexpr std::array<std::int64_t, 4> EDITABLE_STACK_KIND_CODES = {4, 5, 7, 8};

inline constexpr std::size_t S2_NAME_TABLE_MAX_ENTRIES = 8192;
inline constexpr std::size_t S2_NAME_MAX_BYTES = 4096;
inline constexpr std::string_view S2_NAME_TABLE_FIRST_ENTRY = "GunAK74_ST";

[[nodiscard]] bool is_known_kind(std::int64_t kind) noexcept;
[[nodiscard]] bool is_editable_stack_kind(std::int64_t kind) noexcept;
// "Оружие", "Патроны", … or "Тип {kind}" for a kind outside the table.
[[nodiscard]] std::string kind_category(std::int64_t kind);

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

// The unique object record of one handle.
struct ObjectRecord {
    std::size_t offset = 0;  // R
    std::uint32_t count = 0;
    float total_weight = 0;
    std::uint8_t kind = 0;

    friend bool operator==(const ObjectRecord&, const ObjectRecord&) = default;
};

// What the item pass found: items by y, x, handle; unresolved handles ascending; warnings
// without repeats.
struct InventoryScan {
    std::vector<InventoryItem> items;
    std::vector<std::uint32_t> unresolved_handles;
    std::vector<std::string> warnings;

    friend bool operator==(const InventoryScan&, const InventoryScan&) = default;
};

// The record candidates of many handles, found in one pass over the payload. A candidate is an
// occurrence of the handle's bytes at R with the stack marker at R + 18, a count in 1..10000000 at
// R + 19 and a finite weight in 0..10000000 at R + 24, all inside the payload.
class ObjectRecordIndex {
  public:
    ObjectRecordIndex(ByteView payload, std::span<const std::uint32_t> handles);

    // Number of candidates of an indexed handle (0 for one that was not indexed).
    [[nodiscard]] std::size_t candidate_count(std::uint32_t handle) const noexcept;
    // The record when there is exactly one candidate.
    [[nodiscard]] std::optional<ObjectRecord> unique_record(std::uint32_t handle) const noexcept;

  private:
    struct Slot {
        std::uint32_t handle = 0;
        bool used = false;
        std::size_t candidates = 0;
        ObjectRecord first{};
    };
    [[nodiscard]] const Slot* find(std::uint32_t handle) const noexcept;
    Slot* find(std::uint32_t handle) noexcept;

    std::vector<Slot> slots_;
    unsigned shift_ = 32;
};

[[nodiscard]] InventoryLayout locate_inventory_layout(ByteView payload);

// The unique record of a handle, or SaveError naming the candidate count.
[[nodiscard]] ObjectRecord locate_object_record(ByteView payload, std::uint32_t handle);

// The name table whose first entry is "GunAK74_ST"; with type keys, one that covers at least one
// of their indexes. Keys of a length other than 3 are ignored.
[[nodiscard]] std::optional<std::vector<std::string>> locate_s2_item_name_table(
    ByteView payload, const std::optional<std::vector<Bytes>>& type_keys = std::nullopt);

[[nodiscard]] InventoryScan locate_inventory(ByteView payload);
[[nodiscard]] InventoryScan locate_inventory(ByteView payload, const InventoryLayout& layout);
// `records` must index every owned handle of `layout`.
[[nodiscard]] InventoryScan locate_inventory(ByteView payload, const InventoryLayout& layout,
                                             const ObjectRecordIndex& records);

[[nodiscard]] std::vector<OrphanItem> locate_orphans(ByteView payload);
[[nodiscard]] std::vector<OrphanItem> locate_orphans(ByteView payload, const InventoryLayout& layout,
                                                     const ObjectRecordIndex& records);

namespace detail {
// locate_inventory_layout, from the wallet anchor positions already found.
[[nodiscard]] InventoryLayout inventory_layout_at(ByteView payload, const std::vector<std::size_t>& anchors);
}  // namespace detail

// Research helpers for comparing raw records of two saves.
struct RecordSlice {
    std::size_t offset = 0;  // R
    Bytes bytes;

    friend bool operator==(const RecordSlice&, const RecordSlice&) = default;
};
struct ScalarCandidate {
    std::size_t offset = 0;  // absolute
    std::size_t rel = 0;     // within the slice
    std::string kind;        // "f32" or "u8"
    double value = 0;

    friend bool operator==(const ScalarCandidate&, const ScalarCandidate&) = default;
};
struct RecordDiffRun {
    std::size_t start = 0;  // within the slices
    Bytes first;
    Bytes second;

    friend bool operator==(const RecordDiffRun&, const RecordDiffRun&) = default;
};

[[nodiscard]] RecordSlice record_hex(ByteView payload, std::uint32_t handle, std::size_t limit = 512);
[[nodiscard]] std::vector<ScalarCandidate> scalar_candidates(ByteView payload, std::uint32_t handle,
                                                             std::size_t limit = 1024);
[[nodiscard]] std::vector<RecordDiffRun> diff_record(ByteView first, ByteView second, std::uint32_t handle,
                                                     std::size_t limit = 2048);

}  // namespace tarvelle
