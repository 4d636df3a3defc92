#pragma once
// The ALife object registry of the OBJECT chunk: a u32 count, then for every object a u16-sized
// spawn packet and a u16-sized update packet. Every record must frame exactly; the spawn packet is
// read as far as the fields the editor uses, and STATE is only bounded, never interpreted.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/xray/xray_save.hpp"

namespace tarvelle {

// Every record as an object, with what the rest of a full parse looks up, found in the same pass.
struct XRayRegistry {
    XRayObjects objects{};                      // registry order
    std::vector<std::uint32_t> object_index{};  // object id -> 1 + position in `objects`, 0 where none
    // Each object's parent id, in registry order: later scans read these instead of whole objects.
    std::vector<std::uint16_t> parent_ids{};
    std::size_t actors = 0;              // objects with the actor's key
    std::optional<std::size_t> actor{};  // position of the first of them
};
// Every record as an object, in registry order; object ids must be unique.
[[nodiscard]] XRayRegistry parse_registry_objects(const XRayChunk& chunk);
// Frames every record (or, when `stop_at_actor`, those up to the actor) and builds only the actor.
[[nodiscard]] XRayObject parse_registry_actor(const XRayChunk& chunk, bool stop_at_actor);

// One spawn packet read as the full registry read does; `base` is its position in the payload. The
// record's own fields (index, record and update bounds) stay zero.
[[nodiscard]] XRayObject parse_spawn_packet(ByteView packet, std::size_t base = 0);

// A registry record as the OBJECT chunk frames it: u16 spawn size, spawn packet, u16 update size,
// update packet. Both packets must fit a u16 size already.
[[nodiscard]] Bytes xray_object_record(ByteView spawn, ByteView update);

// The OBJECT chunk's data with `object`'s record replaced by `record`, or taken out (and the
// registry count lowered by one) when there is none. XRaySaveError when the object's bounds do not
// lie in the registry.
[[nodiscard]] Bytes registry_with_record(const XRaySave& save, const XRayObject& object,
                                         std::optional<ByteView> record);

}  // namespace tarvelle
