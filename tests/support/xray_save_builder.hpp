#pragma once
// Fixtures for X-Ray saves: genuine LZO1X streams from liblzo2, chunk framing and containers, and
// whole saves laid out field by field (object registry, actor STATE, items, relation registry).
// Every piece is a plain value a test can change before assembling.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"

namespace tarvelle::test {

enum class LzoLevel {
    literal_only,  // our own encoder
    lzo1x_1,       // liblzo2, fast
    lzo1x_999,     // liblzo2, best (slow on large inputs)
};

// Compresses `payload` into one raw LZO1X stream.
[[nodiscard]] Bytes lzo_compress(ByteView payload, LzoLevel level);

// liblzo2's lzo1x_decompress_safe into a buffer of `capacity` bytes.
struct LzoReference {
    int code = 0;    // 0 = success
    Bytes output{};  // the bytes produced
};
[[nodiscard]] LzoReference liblzo2_decompress_safe(ByteView stream, std::size_t capacity);

// Deterministic bytes that compress the way registry data does: names, ids, floats, small counters.
[[nodiscard]] Bytes realistic_payload(std::size_t size, std::uint32_t seed = 1);

// One chunk: u32 type, u32 size, data.
[[nodiscard]] Bytes chunk(std::uint32_t type, ByteView data);

// A complete save file: header (magic, version, payload size) and the compressed payload.
struct ContainerOptions {
    std::uint32_t version = 6;
    LzoLevel level = LzoLevel::lzo1x_1;
    std::uint32_t magic = 0xFFFFFFFF;
};
[[nodiscard]] Bytes xray_file(ByteView raw, const ContainerOptions& options = {});

// One registry object, field by field as its spawn packet stores it.
struct XRayObjectSpec {
    std::uint16_t message_type = 1;
    std::string name{};
    std::string replacement{};
    std::array<float, 3> position{};
    std::uint16_t id = 0;
    std::uint16_t parent = 0xFFFF;
    std::uint16_t flags = 0x21;
    std::uint16_t version = 128;
    Bytes client_data{};
    Bytes state{};                              // STATE data
    std::optional<std::uint16_t> state_size{};  // the size field, when it must lie
    Bytes spawn_tail{};                         // bytes after STATE inside the spawn packet
    Bytes update{0x00, 0x00};                   // the update packet
};
[[nodiscard]] Bytes spawn_packet(const XRayObjectSpec& object);
// u16 spawn size, spawn packet, u16 update size, update packet.
[[nodiscard]] Bytes object_record(const XRayObjectSpec& object);

// STATE layouts.
[[nodiscard]] Bytes visual_state_prefix(std::string_view visual = "dynamics\\item");
struct ItemStateSpec {
    float condition = 1.0f;
    std::vector<std::string> upgrades{};  // written for version 124 and up
    std::uint16_t version = 128;
    Bytes tail{};  // what the object's own serializer family writes after the item fields
};
[[nodiscard]] Bytes item_state(const ItemStateSpec& item = {});
[[nodiscard]] Bytes ammo_state(std::uint16_t count, const ItemStateSpec& item = {});
// STATE that a serializer family ("outfit", "weapon", "weapon_wgl", "weapon_shotgun",
// "weapon_magazined"; anything else writes nothing) appends after the inventory item fields.
[[nodiscard]] Bytes family_state_tail(std::string_view family);

// Client data of an inventory item: one leading byte, the place field, then the f32 condition copy
// when set, then `tail`. The place field is a u8 eItemPlace in Shadow of Chernobyl and Clear Sky
// and a u16 SInvItemPlace in Call of Pripyat.
[[nodiscard]] Bytes place_u8(std::uint8_t type);
[[nodiscard]] Bytes place_u16(unsigned type, unsigned slot = 0, unsigned base_slot = 0);
struct ClientDataSpec {
    Bytes place{};
    std::optional<float> condition_copy{};
    Bytes tail{};
};
[[nodiscard]] Bytes item_client_data(const ClientDataSpec& client);
// An update packet whose bytes 3 and 4 are the candidates for the quantised condition mirror.
[[nodiscard]] Bytes item_update(std::uint8_t at3, std::uint8_t at4);
struct ActorStateSpec {
    std::uint32_t money = 5000;
    std::int32_t community = 0;
    std::uint16_t version = 128;
};
[[nodiscard]] Bytes actor_state(const ActorStateSpec& actor = {});

// Ready-made objects.
[[nodiscard]] XRayObjectSpec actor_object(const ActorStateSpec& actor = {}, std::uint16_t id = 0);
[[nodiscard]] XRayObjectSpec item_object(std::string name, std::uint16_t id, std::uint16_t parent,
                                         const ItemStateSpec& item = {});
// Its UPDATE packet ends with the u16 mirror of the count.
[[nodiscard]] XRayObjectSpec ammo_object(std::string name, std::uint16_t id, std::uint16_t parent,
                                         std::uint16_t count, std::uint16_t update_count,
                                         const ItemStateSpec& item = {});

// Relation registry (chunk 9 data).
struct InfoPortionSpec {
    std::uint16_t id = 0;
    std::vector<std::string> infos{};
};
struct RelationRowSpec {
    std::uint16_t character = 0;
    std::vector<std::pair<std::uint16_t, std::int32_t>> personal{};
    std::vector<std::pair<std::int32_t, std::int32_t>> communities{};  // (community index, goodwill)
};
// Info portions carry a u64 receive time except for "stalker-cop"; `later_maps` follows the rows.
[[nodiscard]] Bytes relation_registry(std::string_view release_id,
                                      const std::vector<InfoPortionSpec>& portions,
                                      const std::vector<RelationRowSpec>& rows, ByteView later_maps = {});

using ChunkList = std::vector<std::pair<std::uint32_t, Bytes>>;
[[nodiscard]] Bytes payload_of(const ChunkList& chunks);

// A whole save: chunks 0 (ALIFE header), 1 (SPAWN with the level name), 2 (OBJECT), 5 (GAME_TIME),
// 9 (relations, when set) and any extra chunks, in that order.
struct XRaySaveBuilder {
    std::uint32_t outer_version = 6;
    std::optional<std::uint32_t> alife_version{};  // default: the outer version
    std::uint64_t game_time = 123456789;
    float time_factor = 10.0f;
    float normal_time_factor = 1.0f;
    std::string level_name = "zaton";
    std::vector<XRayObjectSpec> objects{};
    std::optional<std::uint32_t> object_count{};  // the registry count, when it must lie
    Bytes registry_tail{};                        // bytes after the last record
    std::optional<Bytes> relations{};
    ChunkList extra_chunks{};

    // A save of that release ("stalker-soc", "stalker-cs", "stalker-cop") holding its actor (id 0,
    // the release's actor version) and a relation registry with the actor's row.
    [[nodiscard]] static XRaySaveBuilder for_release(std::string_view release_id);

    [[nodiscard]] Bytes registry() const;  // OBJECT chunk data
    [[nodiscard]] ChunkList chunks() const;
    [[nodiscard]] Bytes payload() const { return payload_of(chunks()); }
    [[nodiscard]] Bytes file(LzoLevel level = LzoLevel::literal_only) const;
};

}  // namespace tarvelle::test
