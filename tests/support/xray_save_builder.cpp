/*
 * Builds X-Ray save files byte by byte for tests, from single fields up to a complete compressed
 * file. Small appenders grow a byte buffer; the STATE, client data and update builders fill an
 * XRayObjectSpec, object_record frames it, and registry, chunks and payload_of join everything
 * into the payload that xray_file compresses behind its header. The formats carry no field tags,
 * so the order and width of the appends are the format itself. Sizes and counts come from the data
 * unless a spec overrides them. Nothing is cached: a changed spec takes effect at the next call.
 */
#include "tests/support/xray_save_builder.hpp"

#include <lzo/lzo1x.h>

#include <array>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "core/base/byte_reader.hpp"
#include "core/codecs/lzo1x.hpp"

namespace tarvelle::test {

namespace {

// append_le without the vector::insert that GCC 12 misreads at -O3 (-Wstringop-overflow).
template <typename T>
void put(Bytes& out, T value) {
    // Copies the value in the host's byte order, so the output is little-endian only on a
    // little-endian machine: there a u16 0x1234 becomes 34 12. Callers spell out T because it
    // alone decides how many bytes a literal such as 0 takes.
    const std::size_t at = out.size();
    out.resize(at + sizeof(T));
    std::memcpy(out.data() + at, &value, sizeof(T));
}

}  // namespace

Bytes lzo_compress(ByteView payload, LzoLevel level) {
    if (level == LzoLevel::literal_only) {
        return lzo1x_compress(payload);
    }
    // liblzo2 must be initialised before it compresses. The static runs that once, and a failed
    // result is remembered, so later calls throw as well.
    static const bool ready = lzo_init() == LZO_E_OK;
    if (!ready) {
        throw std::runtime_error("lzo_init failed");
    }
    // Incompressible input grows under LZO, and the compressor is not told how large the buffer
    // is, so it has to hold the worst case. For 1600 bytes that is 1600 + 100 + 64 + 3 = 1767.
    Bytes out(payload.size() + payload.size() / 16 + 64 + 3);
    lzo_uint produced = out.size();
    int code = 0;
    if (level == LzoLevel::lzo1x_1) {
        // The two compressors need scratch memory of different sizes, so each branch allocates its
        // own.
        std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
        code = lzo1x_1_compress(payload.data(), payload.size(), out.data(), &produced, work.data());
    } else {
        std::vector<unsigned char> work(LZO1X_999_MEM_COMPRESS);
        code = lzo1x_999_compress(payload.data(), payload.size(), out.data(), &produced, work.data());
    }
    if (code != LZO_E_OK) {
        throw std::runtime_error("liblzo2 compression failed: " + std::to_string(code));
    }
    // The buffer still has its worst-case size here; only the first `produced` bytes are the
    // stream.
    out.resize(produced);
    return out;
}

LzoReference liblzo2_decompress_safe(ByteView stream, std::size_t capacity) {
    LzoReference result;
    result.output.resize(capacity + 1);  // never empty, so data() is a valid pointer
    // The library is told the exact capacity, not the spare byte added above, so a stream that
    // yields one byte too many still fails.
    lzo_uint produced = capacity;
    result.code =
        lzo1x_decompress_safe(stream.data(), stream.size(), result.output.data(), &produced, nullptr);
    // On failure the output is emptied, so partly written bytes cannot pass for a result.
    result.output.resize(result.code == LZO_E_OK ? produced : 0);
    return result;
}

// Appends whole records until `size` is reached. mt19937 gives the same sequence for a seed
// everywhere, and the draws are reduced with % instead of a library distribution, so the bytes are
// repeatable. Adding or moving one draw changes everything after it.
Bytes realistic_payload(std::size_t size, std::uint32_t seed) {
    static const std::array<const char*, 16> names{
        "wpn_ak74",       "ammo_5.45x39_fmj", "medkit",        "bandage",
        "af_medusa",      "detector_simple",  "device_torch",  "outfit_stalker",
        "stalker_novice", "esc_smart_camp",   "level_changer", "physic_object",
        "wpn_pm",         "ammo_9x18_pmm",    "conserva",      "vodka",
    };
    std::mt19937 random(seed);
    Bytes out;
    // The last record may run past `size`. A record takes at most 99 bytes, so the spare 256 avoid
    // a reallocation.
    out.reserve(size + 256);
    std::uint16_t id = 1;
    while (out.size() < size) {
        const char* name = names[random() % names.size()];
        put<std::uint16_t>(out, 1);
        out.insert(out.end(), name, name + std::strlen(name) + 1);
        if (random() % 4 == 0) {
            const std::string numbered = std::string(name) + "_" + std::to_string(random() % 400);
            out.insert(out.end(), numbered.begin(), numbered.end() + 1);
        } else {
            out.push_back(0);
        }
        for (int axis = 0; axis < 3; ++axis) {
            // Draws of 0 to 1999 become -250.0 to 249.75 in quarter steps, which a float holds
            // exactly; a draw of 1000 gives 0.0.
            put<float>(out, static_cast<float>(random() % 2000) * 0.25f - 250.0f);
        }
        put<std::uint16_t>(out, id++);
        put<std::uint16_t>(out, random() % 3 == 0 ? 0 : 0xFFFF);
        put<std::uint16_t>(out, 0x21);
        put<std::uint16_t>(out, 128);
        put<std::uint32_t>(out, random() % 5000);
        // Runs of up to 23 zeros compress well, while the 12 random bytes added to about one
        // record in eight hardly do, so the stream mixes matches with literals.
        const std::size_t padding = random() % 24;
        out.insert(out.end(), padding, 0);
        if (random() % 8 == 0) {
            for (int i = 0; i < 12; ++i) {
                out.push_back(static_cast<std::uint8_t>(random()));
            }
        }
    }
    // Cuts the last record wherever `size` falls, even inside a field. A size of 0 gives an empty
    // payload.
    out.resize(size);
    return out;
}

// The size field leaves out the 8 header bytes: 3 bytes of data make an 11-byte chunk whose size
// says 3.
Bytes chunk(std::uint32_t type, ByteView data) {
    Bytes out;
    out.reserve(8 + data.size());
    put<std::uint32_t>(out, type);
    put<std::uint32_t>(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

namespace {

// resize + memcpy rather than vector::insert, which GCC 12 misreads at -O3.
void put_bytes(Bytes& out, ByteView bytes) {
    // `bytes` must not view `out` itself, because the resize may move the buffer. The empty check
    // keeps a possibly null pointer away from memcpy.
    const std::size_t at = out.size();
    out.resize(at + bytes.size());
    if (!bytes.empty()) {
        std::memcpy(out.data() + at, bytes.data(), bytes.size());
    }
}

// No length is written; the zero byte ends the string. An empty text is therefore one zero byte.
void put_string(Bytes& out, std::string_view text) {
    put_bytes(out, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    out.push_back(0);
}

}  // namespace

Bytes spawn_packet(const XRayObjectSpec& o) {
    Bytes out;
    put<std::uint16_t>(out, o.message_type);
    put_string(out, o.name);
    put_string(out, o.replacement);
    out.push_back(0xFE);  // game id
    out.push_back(0xFE);  // respawn point
    for (const float axis : o.position) {
        put<float>(out, axis);
    }
    for (int i = 0; i < 3; ++i) {
        put<float>(out, 0.5f);  // angle
    }
    put<std::uint16_t>(out, 0);  // respawn time
    put<std::uint16_t>(out, o.id);
    put<std::uint16_t>(out, o.parent);
    put<std::uint16_t>(out, 0xFFFF);  // phantom id
    put<std::uint16_t>(out, o.flags);
    put<std::uint16_t>(out, o.version);
    // Version 118 leaves this field out while 124 and 128 write it, which shifts everything after
    // it by two bytes.
    if (o.version > 120) {
        put<std::uint16_t>(out, 1);  // game type
    }
    put<std::uint16_t>(out, 6);  // script version
    put<std::uint16_t>(out, static_cast<std::uint16_t>(o.client_data.size()));
    put_bytes(out, o.client_data);
    put<std::uint16_t>(out, 0xFFFF);  // spawn id
    // The STATE size counts its own two bytes, so 10 bytes of state are announced as 12. An
    // override changes only this number; the state bytes that follow stay as they are.
    put<std::uint16_t>(out, o.state_size.value_or(static_cast<std::uint16_t>(o.state.size() + 2)));
    put_bytes(out, o.state);
    // The tail lies outside the STATE size but inside the spawn size that object_record writes.
    put_bytes(out, o.spawn_tail);
    return out;
}

// Neither u16 size counts itself: a 100-byte spawn packet with the default 2-byte update makes a
// record of 2 + 100 + 2 + 2 = 106 bytes. Both packets must stay below 65536 bytes to fit their
// size fields.
Bytes object_record(const XRayObjectSpec& object) {
    const Bytes spawn = spawn_packet(object);
    Bytes out;
    put<std::uint16_t>(out, static_cast<std::uint16_t>(spawn.size()));
    put_bytes(out, spawn);
    put<std::uint16_t>(out, static_cast<std::uint16_t>(object.update.size()));
    put_bytes(out, object.update);
    return out;
}

// Common start of item and actor STATE: 27 fixed bytes, the visual with its zero, one flag byte.
// With the default visual of 13 characters that is 42 bytes, so an item's condition sits at offset
// 42.
Bytes visual_state_prefix(std::string_view visual) {
    Bytes out;
    put<std::uint16_t>(out, 1);
    put<float>(out, 0.0f);
    put<std::uint32_t>(out, 0xFFFFFFFF);
    put<std::uint32_t>(out, 0);
    put<std::uint32_t>(out, 0xFFFFFFFF);
    put_string(out, "");  // custom data
    put<std::uint32_t>(out, 0);
    put<std::uint32_t>(out, 0);
    put_string(out, visual);
    out.push_back(0);  // visual flags
    return out;
}

Bytes item_state(const ItemStateSpec& item) {
    Bytes out = visual_state_prefix();
    put<float>(out, item.condition);
    // Below version 124 the upgrades are left out even when the spec lists some. From 124 on the
    // count is written even when it is 0, so a plain item takes 50 bytes against 46.
    if (item.version >= 124) {
        put<std::uint32_t>(out, static_cast<std::uint32_t>(item.upgrades.size()));
        for (const auto& upgrade : item.upgrades) {
            put_string(out, upgrade);
        }
    }
    put_bytes(out, item.tail);
    return out;
}

Bytes family_state_tail(std::string_view family) {
    Bytes out;
    // The prefix test gives every weapon family the same 7 bytes first; weapon_wgl then reaches 8
    // bytes and weapon_shotgun 13.
    const bool weapon = family.starts_with("weapon");
    if (weapon) {
        put<std::uint16_t>(out, 30);  // ammo in the magazine
        put<std::uint16_t>(out, 30);  // ammo elapsed
        out.push_back(0);             // weapon state
        out.push_back(0x02);          // addon flags
        out.push_back(1);             // ammo type
    }
    if (family == "weapon_wgl") {
        out.push_back(0);  // grenade mode
    }
    if (family == "weapon_shotgun") {
        // The count has to match the number of bytes pushed after it.
        put<std::uint32_t>(out, 2);  // loaded shell types
        out.push_back(0);
        out.push_back(1);
    }
    return out;
}

Bytes place_u8(std::uint8_t type) {
    return Bytes{type};
}

Bytes place_u16(unsigned type, unsigned slot, unsigned base_slot) {
    Bytes out;
    // Type takes bits 0 to 3, slot bits 4 to 9 and base slot bits 10 to 15. Type 3 with base slot
    // 6 gives 3 + 6 * 1024 = 0x1803. Higher bits are masked off, so slot 64 becomes 0 and cannot
    // spill into its neighbour.
    put<std::uint16_t>(
        out, static_cast<std::uint16_t>((type & 0xFu) | (slot & 0x3Fu) << 4 | (base_slot & 0x3Fu) << 10));
    return out;
}

Bytes item_client_data(const ClientDataSpec& client) {
    Bytes out{0x00};
    put_bytes(out, client.place);
    // An unset copy writes nothing at all, so the tail moves up by four bytes. The copy starts at
    // offset 2 after a u8 place and at 3 after a u16 place.
    if (client.condition_copy) {
        put<float>(out, *client.condition_copy);
    }
    put_bytes(out, client.tail);
    return out;
}

Bytes item_update(std::uint8_t at3, std::uint8_t at4) {
    return Bytes{0x00, 0x00, 0x01, at3, at4, 0x00};
}

// The count comes after item.tail, so it is the last two bytes whatever the tail holds.
Bytes ammo_state(std::uint16_t count, const ItemStateSpec& item) {
    Bytes out = item_state(item);
    put<std::uint16_t>(out, count);
    return out;
}

Bytes actor_state(const ActorStateSpec& actor) {
    Bytes out = visual_state_prefix("actors\\stalker_hero");
    out.insert(out.end(), {1, 0, 1});
    put<float>(out, 1.0f);
    put<std::uint32_t>(out, 2);  // two u16 vectors
    put<std::uint16_t>(out, 7);
    put<std::uint16_t>(out, 8);
    put<std::uint32_t>(out, 0);
    put<std::uint16_t>(out, 0);
    put<std::uint64_t>(out, 0);
    // Everything before this has a fixed length, 48 bytes of prefix and 29 of fields, so money
    // starts at offset 77 in each version.
    put<std::uint32_t>(out, actor.money);
    put_string(out, "actor_character");
    put<std::uint32_t>(out, 0);
    put_string(out, "actor_profile");
    put<std::int32_t>(out, actor.community);
    put<std::int32_t>(out, 0);
    put<std::int32_t>(out, 0);
    put_string(out, "stalker_hero");
    if (actor.version > 124) {
        out.insert(out.end(), {0, 0});
    }
    return out;
}

XRayObjectSpec actor_object(const ActorStateSpec& actor, std::uint16_t id) {
    XRayObjectSpec object;
    object.name = "actor";
    object.id = id;
    // The packet version and the STATE layout come from the same spec and so agree; changing
    // object.version later does not rebuild the state.
    object.version = actor.version;
    object.state = actor_state(actor);
    object.update = {0x00, 0x00, 0x10, 0x20, 0x30};
    return object;
}

XRayObjectSpec item_object(std::string name, std::uint16_t id, std::uint16_t parent,
                           const ItemStateSpec& item) {
    XRayObjectSpec object;
    object.name = std::move(name);
    object.id = id;
    object.parent = parent;
    object.version = item.version;
    object.client_data = {0x00, 0x03, 0x00};  // ruck place
    object.state = item_state(item);
    object.update = {0x00, 0x00, 0x01, 0xFF, 0x00, 0x00};
    return object;
}

// Starts from a plain item and replaces its STATE and update, keeping name, ids and client data.
// The two counts are separate arguments so that a test can make them disagree.
XRayObjectSpec ammo_object(std::string name, std::uint16_t id, std::uint16_t parent, std::uint16_t count,
                           std::uint16_t update_count, const ItemStateSpec& item) {
    XRayObjectSpec object = item_object(std::move(name), id, parent, item);
    object.state = ammo_state(count, item);
    object.update = {0x00, 0x00, 0x01, 0xFF};
    put<std::uint16_t>(object.update, update_count);
    return object;
}

Bytes relation_registry(std::string_view release_id, const std::vector<InfoPortionSpec>& portions,
                        const std::vector<RelationRowSpec>& rows, ByteView later_maps) {
    Bytes out;
    put<std::uint32_t>(out, static_cast<std::uint32_t>(portions.size()));
    for (const auto& portion : portions) {
        put<std::uint16_t>(out, portion.id);
        put<std::uint32_t>(out, static_cast<std::uint32_t>(portion.infos.size()));
        for (const auto& info : portion.infos) {
            put_string(out, info);
            // Any id other than exactly stalker-cop gets the extra 8 bytes: esc_intro takes 10
            // bytes there and 18 elsewhere.
            if (release_id != "stalker-cop") {
                put<std::uint64_t>(out, 777);
            }
        }
    }
    put<std::uint32_t>(out, static_cast<std::uint32_t>(rows.size()));
    for (const auto& row : rows) {
        put<std::uint16_t>(out, row.character);
        put<std::uint32_t>(out, static_cast<std::uint32_t>(row.personal.size()));
        // Personal targets are u16, community indices i32, so the pairs take 6 and 8 bytes.
        for (const auto& [target, goodwill] : row.personal) {
            put<std::uint16_t>(out, target);
            put<std::int32_t>(out, goodwill);
        }
        put<std::uint32_t>(out, static_cast<std::uint32_t>(row.communities.size()));
        for (const auto& [index, goodwill] : row.communities) {
            put<std::int32_t>(out, index);
            put<std::int32_t>(out, goodwill);
        }
    }
    put_bytes(out, later_maps);
    return out;
}

Bytes payload_of(const ChunkList& chunks) {
    Bytes out;
    for (const auto& [type, data] : chunks) {
        put_bytes(out, chunk(type, data));
    }
    return out;
}

XRaySaveBuilder XRaySaveBuilder::for_release(std::string_view release_id) {
    XRaySaveBuilder save;
    // The defaults here and in the struct are those of Call of Pripyat, which is why its id needs
    // no branch of its own.
    std::uint16_t actor_version = 128;
    if (release_id == "stalker-soc") {
        save.outer_version = 3;
        actor_version = 118;
    } else if (release_id == "stalker-cs") {
        save.outer_version = 5;
        actor_version = 124;
    } else if (release_id != "stalker-cop") {
        throw std::invalid_argument("unknown X-Ray release " + std::string(release_id));
    }
    // The actor goes in first, so a caller can swap it through objects.front().
    save.objects.push_back(actor_object({.version = actor_version}));
    save.relations =
        relation_registry(release_id, {{.id = 0, .infos = {"esc_intro", "esc_trader"}}},
                          {{.character = 0, .personal = {{5, 100}}, .communities = {{1, -300}, {4, 250}}}},
                          Bytes{0x02, 0x00, 0x00, 0x00, 0xAB, 0xCD});
    return save;
}

Bytes XRaySaveBuilder::registry() const {
    Bytes out;
    put<std::uint32_t>(out, object_count.value_or(static_cast<std::uint32_t>(objects.size())));
    for (const auto& object : objects) {
        put_bytes(out, object_record(object));
    }
    put_bytes(out, registry_tail);
    return out;
}

ChunkList XRaySaveBuilder::chunks() const {
    ChunkList list;
    Bytes alife;
    // Read at build time, so a later change of outer_version carries over unless alife_version is
    // set.
    put<std::uint32_t>(alife, alife_version.value_or(outer_version));
    list.emplace_back(0, alife);
    Bytes level;
    put_string(level, level_name);
    level.insert(level.end(), {0x11, 0x22});
    // The data of chunk 1 is itself two chunks: 0 with the level name, and 1 with 24 filler bytes.
    Bytes spawn = chunk(0, level);
    put_bytes(spawn, chunk(1, Bytes(24, 0x5A)));
    list.emplace_back(1, spawn);
    list.emplace_back(2, registry());
    Bytes time;
    put<std::uint64_t>(time, game_time);
    put<float>(time, time_factor);
    put<float>(time, normal_time_factor);
    list.emplace_back(5, time);
    // Unset relations drop the chunk altogether, while a set but empty value still writes one of
    // size 0.
    if (relations) {
        list.emplace_back(9, *relations);
    }
    list.insert(list.end(), extra_chunks.begin(), extra_chunks.end());
    return list;
}

Bytes XRaySaveBuilder::file(LzoLevel level) const {
    return xray_file(payload(), {.version = outer_version, .level = level});
}

Bytes xray_file(ByteView raw, const ContainerOptions& options) {
    Bytes out;
    put<std::uint32_t>(out, options.magic);
    put<std::uint32_t>(out, options.version);
    // This is the size before compression. The stream has no length field and simply runs to the
    // end of the file.
    put<std::uint32_t>(out, static_cast<std::uint32_t>(raw.size()));
    const Bytes stream = lzo_compress(raw, options.level);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

}  // namespace tarvelle::test
