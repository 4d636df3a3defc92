#pragma once
// The inspection records every save format fills: the snapshot of one save and its inventory
// entries. Built once by a format's inspection and never modified afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvelle {

enum class ItemStorage { equipped, inventory };
enum class ItemPlacement { slot, belt, ruck };

// One inventory entry, shared by both game families. The fields from `position_label` on belong to
// the X-Ray inspection; S.T.A.L.K.E.R. 2 leaves their defaults.
struct InventoryItem {
    std::uint32_t handle = 0;
    std::optional<std::int64_t> x{};
    std::optional<std::int64_t> y{};
    std::optional<std::int64_t> width{};
    std::optional<std::int64_t> height{};
    std::vector<std::pair<std::int64_t, std::int64_t>> cells{};  // (x, y), by y then x, no repeats
    std::optional<std::int64_t> count{};
    std::optional<double> total_weight{};
    std::optional<double> unit_weight{};
    std::int64_t kind_code = 0;
    std::string category{};
    std::int64_t record_offset = 0;
    std::int64_t record_end_guess = 0;
    std::string fingerprint{};
    std::string type_key{};
    bool editable_count = false;
    std::optional<std::string> display_name{};
    std::optional<std::string> position_label{};
    std::optional<std::string> size_label{};
    std::int64_t count_max = 1000000;
    std::optional<double> condition{};
    bool condition_editable = false;
    std::optional<ItemStorage> storage{};
    std::optional<std::vector<std::string>> upgrades{};
    bool upgrades_editable = false;
    std::optional<ItemPlacement> placement_type{};
    std::optional<std::int64_t> placement_slot{};
    std::optional<std::int64_t> placement_base_slot{};
    bool placement_editable = false;
    bool remove_editable = false;
    std::optional<std::string> remove_reason{};

    [[nodiscard]] std::string handle_hex() const;
    [[nodiscard]] std::string position() const;   // "{x},{y}", the label, or "неизвестно"
    [[nodiscard]] std::string size_text() const;  // "{w}×{h}", the label, or "неизвестно"

    friend bool operator==(const InventoryItem&, const InventoryItem&) = default;
};

// An owned object with a unique record and no grid cell (equipped or detached).
struct OrphanItem {
    std::uint32_t handle = 0;
    std::int64_t record_offset = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t count = 0;
    double total_weight = 0;
    std::int64_t kind_code = 0;
    std::string category{};
    std::string type_key{};

    [[nodiscard]] std::string handle_hex() const;

    friend bool operator==(const OrphanItem&, const OrphanItem&) = default;
};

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

// What an inspection reads.
struct InspectOptions {
    bool with_inventory = true;
    // The digest of the whole file; a detector that only needs a verdict skips it.
    bool with_digest = true;
};

}  // namespace tarvelle
