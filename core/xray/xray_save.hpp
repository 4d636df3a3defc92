#pragma once
// The ALife object registry of an original-trilogy save, read strictly: every record must frame
// exactly, object ids are unique, exactly one actor exists. Object state the editor does not use
// is skipped by its declared size, so unknown bytes survive edits. Offsets are positions in the
// container's decoded payload unless a comment says otherwise.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/errors.hpp"
#include "core/model/save_info.hpp"
#include "core/xray/xray_container.hpp"
#include "core/xray/xray_relations.hpp"

namespace tarvelle {

struct XRayFormatSpec {
    std::string id{};
    std::string title{};
    std::string extension{};
    std::vector<std::uint32_t> outer_versions{};  // container versions, ascending
    std::vector<std::uint16_t> actor_versions{};  // confirmed actor spawn versions, ascending
    std::size_t client_place_offset{};            // inventory place inside an item's client data
    // Its width in bytes: Shadow of Chernobyl and Clear Sky store the bare eItemPlace as a u8, Call of
    // Pripyat the u16 SInvItemPlace with slot and base slot ids.
    std::size_t client_place_width{};

    bool operator==(const XRayFormatSpec&) const = default;
};

inline const XRayFormatSpec SOC_FORMAT{
    "stalker-soc", "S.T.A.L.K.E.R.: Shadow of Chernobyl", ".sav", {3}, {118}, 1, 1};
inline const XRayFormatSpec CS_FORMAT{
    "stalker-cs", "S.T.A.L.K.E.R.: Clear Sky", ".sav", {5}, {122, 123, 124}, 1, 1};
inline const XRayFormatSpec COP_FORMAT{
    "stalker-cop", "S.T.A.L.K.E.R.: Call of Pripyat", ".scop", {6}, {128}, 1, 2};
inline const std::array<XRayFormatSpec, 3> XRAY_FORMATS{SOC_FORMAT, CS_FORMAT, COP_FORMAT};

inline constexpr std::uint16_t XRAY_MIN_SPAWN_VERSION = 112;
inline constexpr std::uint32_t XRAY_MAX_OBJECTS = 1000000;
inline constexpr std::size_t XRAY_MAX_STRING = 1048576;
inline constexpr std::uint32_t XRAY_MAX_VECTOR = 1000000;

struct XRayObject {
    std::size_t index{};  // position in the registry
    std::uint16_t object_id{};
    std::uint16_t parent_id{};
    std::string name{};  // section name, the item key
    std::uint16_t version{};
    std::array<float, 3> position{};
    std::size_t record_offset{};  // from the spawn size field ...
    std::size_t record_end{};     // ... to the end of the update packet
    std::size_t spawn_offset{};   // the spawn packet, after its size field
    std::size_t spawn_end{};
    std::size_t client_data_offset{};
    std::size_t client_data_end{};
    std::uint16_t state_size{};  // the field's value, which counts itself
    std::size_t state_offset{};  // STATE data, after the size field
    std::size_t state_end{};
    std::size_t update_offset{};
    std::size_t update_end{};
    std::uint16_t update_size{};

    // Anchors: present only for actor-owned objects whose anchor was proven.
    std::optional<std::uint16_t> count{};         // ammo count in STATE
    std::optional<std::uint16_t> update_count{};  // its mirror at the end of UPDATE
    std::optional<std::size_t> ammo_state_offset{};
    std::optional<std::size_t> ammo_update_offset{};
    std::optional<std::vector<std::string>> upgrades{};
    std::optional<std::size_t> upgrades_offset{};  // the vector's count field
    std::optional<std::size_t> upgrades_end{};     // just after its last string
    std::optional<double> condition{};
    std::optional<std::size_t> condition_offset{};
    std::optional<std::size_t> client_condition_offset{};
    std::optional<std::size_t> update_condition_offset{};
    std::optional<std::string> condition_family{};
    std::optional<std::string> placement_type{};
    std::optional<int> placement_slot{};
    std::optional<int> placement_base_slot{};
    std::optional<std::size_t> placement_offset{};
    std::optional<std::string> storage{};  // "equipped" or "inventory"

    bool operator==(const XRayObject&) const = default;
};

struct XRaySave {
    XRayContainer container;
    XRayFormatSpec spec{};
    std::uint16_t actor_version{};
    std::uint16_t actor_id{};
    std::uint32_t money{};
    std::size_t money_offset{};
    std::int32_t player_faction_index{};
    std::size_t player_faction_offset{};
    bool player_faction_editable{};
    std::vector<std::pair<std::int32_t, std::int32_t>> faction_relations{};  // (community index, goodwill)
    std::optional<XRayRelationRegistry> relation_registry{};
    bool faction_relations_editable{};
    std::uint64_t game_time{};
    float time_factor{};
    float normal_time_factor{};
    std::optional<std::string> level_name{};
    std::vector<XRayObject> objects{};  // registry order; only the actor in the probe modes
    std::vector<std::string> warnings{};
    // The inventory projection of a full parse: entries by handle, the actor's children in registry
    // order, and the children whose anchors could not be proven. Empty in the probe modes.
    std::vector<InventoryItem> inventory{};
    std::vector<std::uint16_t> owned_handles{};
    std::vector<std::uint16_t> unresolved_handles{};
    // Object id -> 1 + position in `objects`, 0 where no object has that id.
    std::vector<std::uint32_t> object_index{};

    // The file bytes.
    [[nodiscard]] const Bytes& data() const noexcept { return container.original(); }
    // The object with that id, or XRaySaveError.
    [[nodiscard]] const XRayObject& object_by_id(std::uint16_t id) const;
    [[nodiscard]] ByteView spawn_bytes(const XRayObject& object) const;
    [[nodiscard]] ByteView state_bytes(const XRayObject& object) const;
    [[nodiscard]] ByteView update_bytes(const XRayObject& object) const;
    // From the spawn size field to the end of the update packet.
    [[nodiscard]] ByteView record_bytes(const XRayObject& object) const;
};

struct XRayParseOptions {
    bool with_inventory = true;   // full mode: every record becomes an object
    bool strict_registry = true;  // without inventory: still frame every record and read relations
};

// Full (default), probe ({.with_inventory = false}) or fast probe (both false, stops at the actor).
[[nodiscard]] XRaySave parse_xray(ByteView data, const XRayFormatSpec& spec,
                                  const XRayParseOptions& options = {});

// The inventory projection a full parse ends with (its inspection half lives in xray_inspect).
struct XRayInventoryProjection {
    std::vector<InventoryItem> inventory{};           // ascending handle
    std::vector<std::uint16_t> owned_handles{};       // the actor's children, registry order
    std::vector<std::uint16_t> unresolved_handles{};  // registry order
    std::vector<std::string> warnings{};              // ammo warnings, then the fixed one

    bool operator==(const XRayInventoryProjection&) const = default;
};
// The entries of the objects the actor carries, from the annotated objects of a full parse; `raw` is
// the decoded payload they were parsed from. Removal stays refused until annotate_inventory_deletion.
[[nodiscard]] XRayInventoryProjection xray_inventory_items(ByteView raw, std::span<const XRayObject> objects,
                                                           std::uint16_t actor_id);
// Runs the delete preflight once for every inventory entry and records its decision on the entry.
void annotate_inventory_deletion(XRaySave& save);

// The chunk framing applied to a chunk's data; failures become XRaySaveError.
[[nodiscard]] std::vector<XRayChunk> parse_subchunks(ByteView raw);

// One spawn packet read as the full registry read does; `base` is its position in the payload. The
// record's own fields (index, record and update bounds) stay zero.
[[nodiscard]] XRayObject parse_spawn_packet(ByteView packet, std::size_t base = 0);

// The serializer family an item key implies: ammo, torch, pda, detector, outfit, weapon,
// weapon_shotgun, weapon_wgl, weapon_magazined or base.
[[nodiscard]] std::string inferred_serialization_family(std::string_view name);

// A bounds-checked little-endian reader over one byte range. Failures are XRaySaveError naming
// the label and the position relative to the start of the range.
class XRayReader {
  public:
    // `base` is the position of the range in the payload, used for absolute().
    XRayReader(ByteView range, std::string label, std::size_t base = 0);

    [[nodiscard]] const std::string& label() const noexcept { return label_; }
    [[nodiscard]] std::size_t position() const noexcept { return position_; }
    [[nodiscard]] std::size_t absolute() const noexcept { return base_ + position_; }
    [[nodiscard]] std::size_t remaining() const noexcept { return range_.size() - position_; }
    [[nodiscard]] bool at_end() const noexcept { return position_ == range_.size(); }

    [[nodiscard]] std::uint8_t u8() { return number<std::uint8_t>(); }
    [[nodiscard]] std::uint16_t u16() { return number<std::uint16_t>(); }
    [[nodiscard]] std::uint32_t u32() { return number<std::uint32_t>(); }
    [[nodiscard]] std::uint64_t u64() { return number<std::uint64_t>(); }
    [[nodiscard]] std::int32_t s32() { return number<std::int32_t>(); }
    [[nodiscard]] float f32() { return number<float>(); }
    [[nodiscard]] ByteView bytes(std::size_t size);
    void skip(std::size_t size) { (void)bytes(size); }
    // Up to XRAY_MAX_STRING bytes and a terminator, decoded as UTF-8 with invalid bytes replaced.
    [[nodiscard]] std::string zstring();
    void skip_zstring() { (void)zstring_bytes(); }
    // A u32 count of at most XRAY_MAX_VECTOR and that many u16 values.
    void skip_u16_vector();

  private:
    template <typename T>
    [[nodiscard]] T number();
    [[noreturn]] void truncated() const;
    [[nodiscard]] ByteView zstring_bytes();

    ByteView range_;
    std::string label_;
    std::size_t base_;
    std::size_t position_ = 0;
};

// STATE prefixes shared by the object kinds (spawn versions 112 and up).
void read_alife_object_state(XRayReader& reader);
void read_dynamic_visual_state(XRayReader& reader);

// The upgrade vector of an inventory item's STATE (version 124 and up): the count field's
// position, the keys and the position after the last string, all absolute.
struct XRayUpgradeWindow {
    std::size_t count_offset{};
    std::vector<std::string> upgrades{};
    std::size_t end{};
};
[[nodiscard]] XRayUpgradeWindow read_upgrade_window(XRayReader& state, std::uint16_t version);

}  // namespace tarvelle
