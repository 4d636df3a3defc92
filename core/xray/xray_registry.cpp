/*
 * Splits the OBJECT chunk into records, turns spawn packets into objects with payload-wide
 * offsets, and builds the bytes of a changed chunk. Both readers walk the chunk from its count and
 * hand spawn packets to `parse_spawn`, then let `finish` add the bounds of the record around the
 * packet. The full read builds every object with an index by id, while the probe builds the actor
 * alone. `registry_with_record` cuts at the offsets gathered here, so an object must be used with
 * the save it was read from.
 */
#include "core/xray/xray_registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "core/base/errors.hpp"
#include "core/base/text.hpp"
#include "core/base/utf8.hpp"
#include "core/model/handles.hpp"
#include "core/xray/xray_keys.hpp"
#include "core/xray/xray_state.hpp"

namespace tarvelle {

namespace {

constexpr std::uint16_t M_SPAWN = 1;
constexpr std::uint16_t M_UPDATE = 0;
// Tested as a bit of the spawn flags, unlike the two packet types above, which are compared whole.
constexpr std::uint16_t M_SPAWN_VERSION = 0x20;

// An object's offsets are kept in four bytes; a payload's size is a u32, so every offset into one fits.
std::uint32_t payload_offset(std::size_t offset) {
    // Checked before the cast, which would otherwise drop the high bits and leave a plausible but
    // wrong offset.
    if (offset > UINT32_MAX) {
        fail_xray_save(fmt::format("смещение 0x{:X} вне u32 payload", offset));
    }
    return static_cast<std::uint32_t>(offset);
}

// Registry records as read from the OBJECT chunk.
struct Record {
    // The offsets are payload positions, `offset` being that of the u16 spawn size in front of the
    // packet. The views borrow the chunk's bytes and own nothing.
    std::size_t offset = 0;
    ByteView spawn;
    std::size_t spawn_offset = 0;
    ByteView update;
    std::size_t update_offset = 0;
    std::size_t end = 0;
};

// From the game id to the spawn version: read in one piece when the packet holds it all.
constexpr std::size_t SPAWN_FIXED_BLOCK = 38;

// `version` is filled only by the one-piece read; after the field-by-field path it is still zero
// and the caller reads it.
struct SpawnFixed {
    std::uint16_t object_id;
    std::uint16_t parent_id;
    std::uint16_t flags;
    std::uint16_t version;
};

SpawnFixed read_spawn_fixed(ByteReader& r, std::array<float, 3>& position) {
    SpawnFixed out{};
    if (r.can_read(SPAWN_FIXED_BLOCK)) {
        // Offsets in the block follow from the field sizes: two single bytes, position at 2,
        // angles at 14, respawn time at 26, then the u16 fields object id at 28, parent id at 30,
        // phantom id at 32, flags at 34 and version at 36, which ends at 38.
        const std::uint8_t* block = r.bytes(SPAWN_FIXED_BLOCK).data();
        std::memcpy(position.data(), block + 2, sizeof(position));
        std::memcpy(&out.object_id, block + 28, 2);
        std::memcpy(&out.parent_id, block + 30, 2);
        std::memcpy(&out.flags, block + 34, 2);
        std::memcpy(&out.version, block + 36, 2);
        return out;
    }
    // A short packet is read field by field, so that it fails where the field is missing.
    (void)r.u8();  // game id
    (void)r.u8();  // respawn point
    for (auto& axis : position) {
        axis = r.f32();
    }
    for (int i = 0; i < 3; ++i) {
        (void)r.f32();  // angle
    }
    (void)r.u16();  // respawn time
    out.object_id = r.u16();
    out.parent_id = r.u16();
    (void)r.u16();  // phantom id
    // Stops before the version, so that `parse_spawn` can report a missing version flag before it
    // tries to read the field.
    out.flags = r.u16();
    return out;
}

void parse_spawn(ByteView packet, std::size_t base, XRayObject& object) {
    ByteReader r = xray_reader(packet, "SPAWN packet", base);
    if (r.u16() != M_SPAWN) {
        fail_xray_save("объект начинается не с M_SPAWN");
    }
    read_xray_name(r, object.name);
    skip_xray_string(r);  // replacement name
    // Must be asked before `read_spawn_fixed` moves the reader: it tells afterwards whether the
    // version was consumed with the block or is still to be read.
    const bool whole = r.can_read(SPAWN_FIXED_BLOCK);
    const SpawnFixed fixed = read_spawn_fixed(r, object.position);
    object.object_id = fixed.object_id;
    object.parent_id = fixed.parent_id;
    if ((fixed.flags & M_SPAWN_VERSION) == 0) {
        fail_xray_save(fmt::format("объект {}: отсутствует M_SPAWN_VERSION", quoted_text(object.name)));
    }
    object.version = whole ? fixed.version : r.u16();
    if (object.version < XRAY_MIN_SPAWN_VERSION) {
        fail_xray_save(fmt::format("объект {}: spawn version {} ниже безопасно поддерживаемого {}",
                                   quoted_text(object.name), object.version, XRAY_MIN_SPAWN_VERSION));
    }
    if (object.version > 120) {
        (void)r.u16();  // game type
    }
    (void)r.u16();  // script version
    const std::uint16_t client_size = r.u16();
    // The client data is skipped, but its bounds are kept; with a size of 0 both offsets are
    // equal.
    object.client_data_offset = payload_offset(r.absolute());
    r.skip(client_size);
    object.client_data_end = payload_offset(r.absolute());
    (void)r.u16();  // spawn id
    object.state_size = r.u16();
    if (object.state_size < 2) {
        fail_xray_save(
            fmt::format("объект {}: STATE size={} меньше 2", quoted_text(object.name), object.state_size));
    }
    // The stored size counts two bytes more than the STATE bytes that follow: a size of 10 leaves
    // 8, and the smallest allowed size, 2, leaves an empty STATE. Those bytes must end exactly at
    // the packet's end, so a shortfall and a surplus are both refused.
    const std::size_t state_length = object.state_size - 2u;
    if (state_length > r.remaining()) {
        fail_xray_save(fmt::format("объект {}: STATE выходит за SPAWN packet", quoted_text(object.name)));
    }
    if (state_length < r.remaining()) {
        fail_xray_save(fmt::format("объект {}: после STATE остались байты", quoted_text(object.name)));
    }
    object.state_offset = payload_offset(r.absolute());
    object.state_end = payload_offset(r.absolute() + state_length);
    object.spawn_offset = payload_offset(base);
    object.spawn_end = payload_offset(base + packet.size());
}

void check_update(const Record& record, std::string_view name) {
    // The size test comes first because reading the u16 needs two bytes.
    if (record.update.size() < 2 ||
        xray_reader(record.update, "UPDATE packet").at<std::uint16_t>(0) != M_UPDATE) {
        fail_xray_save(fmt::format("объект {}: UPDATE не начинается с M_UPDATE", quoted_text(name)));
    }
}

// Completes an object parsed from `record`'s spawn packet with the record's own bounds.
void finish(XRayObject& object, const Record& record, std::size_t index) {
    check_update(record, object.name);
    object.index = static_cast<std::uint32_t>(index);
    object.record_offset = payload_offset(record.offset);
    object.record_end = payload_offset(record.end);
    object.update_offset = payload_offset(record.update_offset);
    // The cast loses nothing for the readers here, which cut `update` by a u16 size.
    object.update_size = static_cast<std::uint16_t>(record.update.size());
    object.update_end = payload_offset(record.update_offset + record.update.size());
}

std::uint32_t read_object_count(ByteReader& r) {
    const std::uint32_t count = r.u32();
    // An empty registry is refused too, so a full read that succeeds has an object at position 0.
    if (count == 0 || count > XRAY_MAX_OBJECTS) {
        fail_xray_save(fmt::format("OBJECT count={} вне диапазона", count));
    }
    return count;
}

void check_leftover(const ByteReader& r, std::uint32_t count) {
    if (!r.at_end()) {
        fail_xray_save(
            fmt::format("OBJECT chunk имеет {} лишних байт после {} объектов", r.remaining(), count));
    }
}

}  // namespace

XRayRegistry parse_registry_objects(const XRayChunk& chunk) {
    ByteReader r = xray_reader(chunk.data(), "OBJECT chunk", chunk.offset() + XRAY_CHUNK_HEADER_SIZE);
    const std::uint32_t count = read_object_count(r);
    XRayRegistry registry;
    // Each record needs at least its two u16 sizes, four bytes, so 400 bytes of data can hold no
    // more than 100 records. Taking the smaller number keeps a false count from reserving memory
    // for objects the chunk cannot contain.
    const std::size_t expected = std::min<std::size_t>(count, chunk.data().size() / 4);
    registry.objects.reserve(expected);
    registry.parent_ids.reserve(expected);
    // One slot for every u16 value, so an object id can index it without a range check.
    registry.object_index.assign(65536, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        Record record;
        record.offset = r.absolute();
        const std::uint16_t spawn_size = r.u16();
        record.spawn_offset = r.absolute();
        record.spawn = r.bytes(spawn_size);
        // Built aside and moved in once: clearing the array's fresh memory first costs as much again.
        XRayObject built;
        parse_spawn(record.spawn, record.spawn_offset, built);
        const std::uint16_t update_size = r.u16();
        record.update_offset = r.absolute();
        record.update = r.bytes(update_size);
        record.end = r.absolute();
        finish(built, record, i);
        const XRayObject& object = registry.objects.emplace_back(std::move(built));
        std::uint32_t& slot = registry.object_index[object.object_id];
        // Slots hold position + 1, which leaves 0 for an unused id. The object at position 0
        // stores 1, and a second object with the same id finds a slot that is not 0.
        if (slot != 0) {
            fail_xray_save(fmt::format("повторяющийся object id {}", xray_id_hex(object.object_id)));
        }
        slot = i + 1;
        registry.parent_ids.push_back(object.parent_id);
        if (is_actor_key(object.name)) {
            // Keeps the first actor's position while the count goes on, which lets the caller
            // refuse a registry with several actors.
            registry.actor = registry.actor ? registry.actor : std::optional<std::size_t>(i);
            ++registry.actors;
        }
    }
    check_leftover(r, count);
    return registry;
}

// Walks the records by their sizes and reads only names until the actor turns up, then parses that
// one packet in full. Without `stop_at_actor` the remaining records are still framed, their update
// packets checked and leftover bytes refused; with it the walk returns at once and nothing behind
// the actor is looked at. Repeated object ids and further actors are not noticed here;
// `parse_registry_objects` tracks those.
XRayObject parse_registry_actor(const XRayChunk& chunk, bool stop_at_actor) {
    ByteReader r = xray_reader(chunk.data(), "OBJECT probe", chunk.offset() + XRAY_CHUNK_HEADER_SIZE);
    const std::uint32_t count = read_object_count(r);
    std::optional<XRayObject> actor;
    for (std::uint32_t i = 0; i < count; ++i) {
        Record record;
        record.offset = r.absolute();
        const std::uint16_t spawn_size = r.u16();
        if (spawn_size > r.remaining()) {
            fail_xray_save(fmt::format("OBJECT #{}: SPAWN packet обрезан", i));
        }
        record.spawn_offset = r.absolute();
        record.spawn = r.bytes(spawn_size);
        std::string name;
        if (!actor) {
            // The name starts after the two-byte packet type and runs to the first zero byte. The
            // search is limited to the packet, so a missing terminator fails here instead of
            // running into the next record.
            const void* nul = record.spawn.size() > 2
                                  ? std::memchr(record.spawn.data() + 2, 0, record.spawn.size() - 2)
                                  : nullptr;
            if (nul == nullptr) {
                fail_xray_save(fmt::format("OBJECT #{}: SPAWN name не найден", i));
            }
            name = utf8_replaced(ByteView(record.spawn.data() + 2, static_cast<const std::uint8_t*>(nul)));
        }
        const std::uint16_t update_size = r.u16();
        if (update_size < 2 || update_size > r.remaining()) {
            fail_xray_save(fmt::format("объект {}: UPDATE packet обрезан", quoted_text(name)));
        }
        record.update_offset = r.absolute();
        record.update = r.bytes(update_size);
        record.end = r.absolute();
        check_update(record, name);
        if (!actor && is_actor_key(name)) {
            actor.emplace();
            parse_spawn(record.spawn, record.spawn_offset, *actor);
            finish(*actor, record, i);
            if (stop_at_actor) {
                return *actor;
            }
        }
    }
    check_leftover(r, count);
    if (!actor) {
        fail_xray_save("OBJECT registry не содержит actor");
    }
    return *actor;
}

XRayObject parse_spawn_packet(ByteView packet, std::size_t base) {
    XRayObject object;
    parse_spawn(packet, base, object);
    return object;
}

Bytes xray_object_record(ByteView spawn, ByteView update) {
    Bytes record;
    // Four bytes for the two u16 sizes: packets of 100 and 6 bytes give a record of 110.
    record.reserve(4 + spawn.size() + update.size());
    append_le<std::uint16_t>(record, static_cast<std::uint16_t>(spawn.size()));
    record.insert(record.end(), spawn.begin(), spawn.end());
    append_le<std::uint16_t>(record, static_cast<std::uint16_t>(update.size()));
    record.insert(record.end(), update.begin(), update.end());
    return record;
}

Bytes registry_with_record(const XRaySave& save, const XRayObject& object, std::optional<ByteView> record) {
    const XRayChunk& chunk = save.chunk(XRAY_OBJECT_CHUNK);
    const ByteView data = chunk.data();
    const std::size_t data_start = chunk.offset() + XRAY_CHUNK_HEADER_SIZE;
    // No record can start before the end of the four-byte count, and the range must be non-empty
    // and end inside the chunk data. These tests must precede the subtractions below, which would
    // give a wrong position for an offset in front of the data.
    if (object.record_offset < data_start + 4 || object.record_end > data_start + data.size() ||
        object.record_end <= object.record_offset) {
        fail_xray_save(
            fmt::format("object {}: record boundary недействителен", xray_id_hex(object.object_id)));
    }
    // Turns payload positions into positions in the chunk data: with data starting at 100, a
    // record from 140 to 180 becomes 40 to 80.
    const auto start = static_cast<std::ptrdiff_t>(object.record_offset - data_start);
    const auto end = static_cast<std::ptrdiff_t>(object.record_end - data_start);
    Bytes next;
    next.reserve(data.size() - static_cast<std::size_t>(end - start) + (record ? record->size() : 0));
    if (record) {
        next.insert(next.end(), data.begin(), data.begin() + start);  // the count stays as it is
        next.insert(next.end(), record->begin(), record->end());
    } else {
        // Removal writes a new count and therefore copies from byte 4, just after the old one.
        append_le<std::uint32_t>(next, xray_reader(data, "OBJECT chunk").at<std::uint32_t>(0) - 1);
        next.insert(next.end(), data.begin() + 4, data.begin() + start);
    }
    // The records behind the cut move by the size difference, so offsets taken from `save` may no
    // longer fit the new data there.
    next.insert(next.end(), data.begin() + end, data.end());
    return next;
}

}  // namespace tarvelle
