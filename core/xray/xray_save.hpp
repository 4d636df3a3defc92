#pragma once
// The ALife object registry of an original-trilogy save, read strictly: every record must frame
// exactly, object ids are unique, exactly one actor exists. Object state the editor does not use
// is skipped by its declared size, so unknown bytes survive edits. Offsets are positions in the
// container's decoded payload unless a comment says otherwise.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/boxed.hpp"
#include "core/base/bytes.hpp"
#include "core/base/errors.hpp"
#include "core/base/small_string.hpp"
#include "core/model/save_info.hpp"
#include "core/xray/xray_container.hpp"
#include "core/xray/xray_relations.hpp"
#include "core/xray/xray_state.hpp"

namespace tarvelle {

// The chunks of a save's payload the editor reads.
inline constexpr std::uint32_t XRAY_ALIFE_CHUNK = 0;
inline constexpr std::uint32_t XRAY_SPAWN_CHUNK = 1;
inline constexpr std::uint32_t XRAY_OBJECT_CHUNK = 2;
inline constexpr std::uint32_t XRAY_GAME_TIME_CHUNK = 5;
inline constexpr std::uint32_t XRAY_RELATION_CHUNK = 9;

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

// What an edit may touch in an actor-owned item: each anchor is present only once it was proven.
struct XRayItemAnchors {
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

    bool operator==(const XRayItemAnchors&) const = default;
};

struct XRayObject {
    // Offsets are positions in the payload, whose size the container holds in a u32: four bytes
    // each keep the array of tens of thousands of objects a third smaller.
    std::uint32_t index{};  // position in the registry
    std::uint16_t object_id{};
    std::uint16_t parent_id{};
    SmallString name{};  // section name, the item key
    std::uint16_t version{};
    std::uint16_t state_size{};  // the field's value, which counts itself
    std::uint16_t update_size{};
    std::array<float, 3> position{};
    std::uint32_t record_offset{};  // from the spawn size field ...
    std::uint32_t record_end{};     // ... to the end of the update packet
    std::uint32_t spawn_offset{};   // the spawn packet, after its size field
    std::uint32_t spawn_end{};
    std::uint32_t client_data_offset{};
    std::uint32_t client_data_end{};
    std::uint32_t state_offset{};  // STATE data, after the size field
    std::uint32_t state_end{};
    std::uint32_t update_offset{};
    std::uint32_t update_end{};

    // Only the actor's items carry anchors, a few hundred among tens of thousands of objects; held
    // apart, they keep the registry's array a third of its size.
    Boxed<XRayItemAnchors> anchors{};

    bool operator==(const XRayObject&) const = default;
};

// The registry holds tens of thousands of objects in one array of tens of megabytes; taken from the
// system page by page, that array costs more in page faults than the parse that fills it.
using XRayObjects = std::vector<XRayObject, BufferAllocator<XRayObject>>;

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
    XRayObjects objects{};  // registry order; only the actor in the probe modes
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
    // The object with that id, or none.
    [[nodiscard]] const XRayObject* find_object(std::uint32_t id) const noexcept;
    // The object with that id, or XRaySaveError.
    [[nodiscard]] const XRayObject& object_by_id(std::uint16_t id) const;
    [[nodiscard]] ByteView spawn_bytes(const XRayObject& object) const;
    [[nodiscard]] ByteView state_bytes(const XRayObject& object) const;
    [[nodiscard]] ByteView update_bytes(const XRayObject& object) const;
    // From the spawn size field to the end of the update packet.
    [[nodiscard]] ByteView record_bytes(const XRayObject& object) const;

    // The position of the first chunk of that type, or XRaySaveError.
    [[nodiscard]] std::size_t chunk_index(std::uint32_t type) const;
    [[nodiscard]] const XRayChunk& chunk(std::uint32_t type) const {
        return container.chunks()[chunk_index(type)];
    }
    // File bytes for a payload of this save (its own bytes when unchanged); failures are XRaySaveError.
    [[nodiscard]] Bytes build(ByteView raw) const;
    [[nodiscard]] Bytes build_patched(const std::function<void(std::span<std::uint8_t>)>& patch) const;

  private:
    // [begin, end) of the payload, or XRaySaveError.
    [[nodiscard]] ByteView slice(std::size_t begin, std::size_t end) const;
};

struct XRayParseOptions {
    bool with_inventory = true;   // full mode: every record becomes an object
    bool strict_registry = true;  // without inventory: still frame every record and read relations
};

// Full (default), probe ({.with_inventory = false}) or fast probe (both false, stops at the actor).
[[nodiscard]] XRaySave parse_xray(ByteView data, const XRayFormatSpec& spec,
                                  const XRayParseOptions& options = {});
// The full parse, shared: inside an open XRayDecodeScope the last one is kept, and bytes equal to its
// file under the same spec get it again instead of a second parse.
[[nodiscard]] std::shared_ptr<const XRaySave> parse_xray_shared(ByteView data, const XRayFormatSpec& spec);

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
// The same, for the actor's items already found: `carried` holds their positions in `objects`.
[[nodiscard]] XRayInventoryProjection xray_inventory_items(ByteView raw, std::span<const XRayObject> objects,
                                                           std::span<const std::size_t> carried);
// Runs the delete preflight once for every inventory entry and records its decision on the entry;
// `parent_ids[i]` is the parent of `save.objects[i]`.
void annotate_inventory_deletion(XRaySave& save, std::span<const std::uint16_t> parent_ids);

// The chunk framing applied to a chunk's data; failures become XRaySaveError.
[[nodiscard]] std::vector<XRayChunk> parse_subchunks(ByteView raw);

}  // namespace tarvelle
