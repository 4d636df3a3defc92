#pragma once
// The ALife object registry of the OBJECT chunk: a u32 count, then for every object a u16-sized
// spawn packet and a u16-sized update packet. Every record must frame exactly; the spawn packet is
// read as far as the fields the editor uses, and STATE is only bounded, never interpreted.

#include <cstddef>
#include <optional>
#include <vector>

#include "core/xray/xray_save.hpp"

namespace tarvelle {

// Every record as an object, in registry order; object ids must be unique.
[[nodiscard]] std::vector<XRayObject> parse_registry_objects(const XRayChunk& chunk);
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
