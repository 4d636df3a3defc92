#pragma once
// S.T.A.L.K.E.R. 2 saves (.sav): a u32 size header, one Kraken stream and a CRC-32 trailer over
// everything before it. The payload is never parsed as a whole; the wallet and the inventory are
// found through signatures whose uniqueness is checked every time.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/digest.hpp"
#include "core/base/errors.hpp"
#include "core/stalker2/inventory.hpp"
#include "core/stalker2/raw_patch.hpp"

namespace tarvelle {

// Directly precedes the player's money field (u32) in the payload.
inline constexpr std::array<std::uint8_t, 32> MONEY_ANCHOR = {
    0x00, 0x38, 0x01, 0x00, 0x00, 0x00, 0x01, 0x10, 0xCA, 0xCF, 0xA8, 0x48, 0xC8, 0x95, 0x21, 0x49,
    0xB5, 0x1B, 0x94, 0x44, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00};

inline constexpr std::size_t SAVE_HEADER_SIZE = 4;
inline constexpr std::size_t SAVE_TRAILER_SIZE = 4;

// The read-only inspection snapshot of one save, shared by both game families.
struct SaveInfo {
    std::int64_t packed_size = 0;
    std::int64_t unpacked_size = 0;
    std::uint32_t stored_crc32 = 0;
    std::uint32_t computed_crc32 = 0;
    bool crc_ok = false;
    std::string sha256{};
    std::optional<std::int64_t> money{};
    std::int64_t money_anchor_count = 0;
    std::vector<InventoryItem> inventory{};
    std::vector<std::uint32_t> owned_handles{};
    std::int64_t grid_cell_count = 0;
    std::vector<OrphanItem> orphans{};
    std::int64_t grid_handle_count = 0;
    std::vector<std::uint32_t> unresolved_handles{};
    std::vector<std::string> warnings{};
    bool crc_present = false;
    std::string integrity_name{};
    std::optional<std::int64_t> format_version{};
    std::optional<std::int64_t> game_time{};
    std::optional<double> time_factor{};
    std::optional<double> normal_time_factor{};
    std::optional<std::string> level_name{};
    std::optional<std::int64_t> container_version{};
    std::vector<std::pair<std::int64_t, std::int64_t>> faction_relations{};
    bool faction_relations_editable = false;
    std::optional<std::int64_t> player_faction_index{};
    bool player_faction_editable = false;

    friend bool operator==(const SaveInfo&, const SaveInfo&) = default;
};

struct StackChange {
    std::uint32_t handle = 0;
    std::int64_t old_count = 0;
    std::int64_t new_count = 0;

    friend bool operator==(const StackChange&, const StackChange&) = default;
};
struct ItemMove {
    std::uint32_t handle = 0;
    std::int64_t old_x = 0;
    std::int64_t old_y = 0;
    std::int64_t new_x = 0;
    std::int64_t new_y = 0;

    friend bool operator==(const ItemMove&, const ItemMove&) = default;
};
struct ItemDetach {
    std::uint32_t handle = 0;
    bool deep = false;

    friend bool operator==(const ItemDetach&, const ItemDetach&) = default;
};
struct ItemAttach {
    std::uint32_t handle = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;

    friend bool operator==(const ItemAttach&, const ItemAttach&) = default;
};

// What one patch produced and proved.
struct PatchResult {
    Bytes data{};
    std::optional<std::int64_t> old_money{};
    std::optional<std::int64_t> new_money{};
    std::vector<StackChange> changed_stacks{};
    std::vector<ItemMove> moved_items{};
    std::vector<ItemDetach> detached_items{};
    std::vector<ItemAttach> attached_items{};
    std::vector<RawPatch> raw_patches{};
    std::string rebuild_mode = "full-fallback";
    std::int64_t preserved_blocks = 0;
    std::int64_t rebuilt_blocks = 0;
    std::string rebuild_reason{};

    friend bool operator==(const PatchResult&, const PatchResult&) = default;
};

struct CrcCheck {
    std::uint32_t stored = 0;
    std::uint32_t computed = 0;
    bool equal = false;

    friend bool operator==(const CrcCheck&, const CrcCheck&) = default;
};

struct MoneyField {
    std::size_t offset = 0;
    std::uint32_t value = 0;

    friend bool operator==(const MoneyField&, const MoneyField&) = default;
};

struct InspectOptions {
    bool with_inventory = true;
};

// Every start position of `needle` in `haystack`, overlapping matches included, ascending.
[[nodiscard]] std::vector<std::size_t> find_occurrences(ByteView haystack, ByteView needle);

struct ByteAt {
    std::size_t offset = 0;
    std::uint8_t value = 0;
};
// Visits, ascending, every start of a `window`-byte range inside `haystack` whose bytes at the two
// offsets (both inside the window) have the given values. Two bytes rule out almost every position
// of a typical payload at vector speed, which makes this the first step of every payload search.
void for_each_byte_pair(ByteView haystack, std::size_t window, ByteAt first, ByteAt second,
                        const std::function<void(std::size_t)>& visit);

[[nodiscard]] CrcCheck validate_crc(ByteView data);
// The payload; does not check the CRC.
[[nodiscard]] Bytes decompress_save(ByteView data);
[[nodiscard]] MoneyField locate_money(ByteView payload);
// Integrity first, decoding second, anchors last: a damaged file is never decoded.
[[nodiscard]] SaveInfo inspect_save(ByteView data, const InspectOptions& options = {});

namespace detail {
// locate_money, from the anchor positions already found.
[[nodiscard]] MoneyField money_at(ByteView payload, const std::vector<std::size_t>& anchors);
}  // namespace detail

}  // namespace tarvelle

// The write side: rebuilding the container and the verified patcher.
#include "core/stalker2/patcher.hpp"
#include "core/stalker2/rebuild.hpp"
