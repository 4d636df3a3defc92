#include "core/xray/xray_save.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "core/base/byte_reader.hpp"
#include "core/base/text.hpp"
#include "core/xray/xray_item_state.hpp"

namespace tarvelle {

namespace {

constexpr std::uint16_t M_SPAWN = 1;
constexpr std::uint16_t M_UPDATE = 0;
constexpr std::uint16_t M_SPAWN_VERSION = 0x20;
constexpr std::uint16_t FIRST_UPGRADE_VERSION = 124;

[[noreturn]] void fail(std::string_view detail) {
    throw XRaySaveError(fmt::format("X-Ray save: {}", detail));
}

bool is_actor(std::string_view name) {
    constexpr std::string_view actor = "actor";
    return name.size() == actor.size() &&
           std::equal(name.begin(), name.end(), actor.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// UTF-8 with every maximal invalid subpart replaced by U+FFFD.
std::string utf8_replaced(ByteView bytes) {
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; })) {
        return std::string(bytes.begin(), bytes.end());
    }
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        std::size_t taken = 1;
        bool valid = length != 0;
        while (valid && taken < length) {
            if (i + taken >= bytes.size()) {
                valid = false;
                break;
            }
            const std::uint8_t next = bytes[i + taken];
            const std::uint8_t from = taken == 1 ? low : 0x80;
            const std::uint8_t to = taken == 1 ? high : 0xBF;
            if (next < from || next > to) {
                valid = false;
                break;
            }
            ++taken;
        }
        if (valid) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += taken;
    }
    return out;
}

template <typename T>
std::string joined(const std::vector<T>& values) {
    return fmt::format("{}", fmt::join(values, ", "));
}

// Registry records as read from the OBJECT chunk.
struct Record {
    std::size_t offset = 0;
    ByteView spawn;
    std::size_t spawn_offset = 0;
    ByteView update;
    std::size_t update_offset = 0;
    std::size_t end = 0;
};

void parse_spawn(ByteView packet, std::size_t base, XRayObject& object) {
    XRayReader r(packet, "SPAWN packet", base);
    if (r.u16() != M_SPAWN) {
        fail("объект начинается не с M_SPAWN");
    }
    object.name = r.zstring();
    r.skip_zstring();  // replacement name
    (void)r.u8();      // game id
    (void)r.u8();      // respawn point
    for (auto& axis : object.position) {
        axis = r.f32();
    }
    for (int i = 0; i < 3; ++i) {
        (void)r.f32();  // angle
    }
    (void)r.u16();  // respawn time
    object.object_id = r.u16();
    object.parent_id = r.u16();
    (void)r.u16();  // phantom id
    const std::uint16_t flags = r.u16();
    if ((flags & M_SPAWN_VERSION) == 0) {
        fail(fmt::format("объект {}: отсутствует M_SPAWN_VERSION", quoted_text(object.name)));
    }
    object.version = r.u16();
    if (object.version < XRAY_MIN_SPAWN_VERSION) {
        fail(fmt::format("объект {}: spawn version {} ниже безопасно поддерживаемого {}",
                         quoted_text(object.name), object.version, XRAY_MIN_SPAWN_VERSION));
    }
    if (object.version > 120) {
        (void)r.u16();  // game type
    }
    (void)r.u16();  // script version
    const std::uint16_t client_size = r.u16();
    object.client_data_offset = r.absolute();
    r.skip(client_size);
    object.client_data_end = r.absolute();
    (void)r.u16();  // spawn id
    object.state_size = r.u16();
    if (object.state_size < 2) {
        fail(fmt::format("объект {}: STATE size={} меньше 2", quoted_text(object.name), object.state_size));
    }
    const std::size_t state_length = object.state_size - 2u;
    if (state_length > r.remaining()) {
        fail(fmt::format("объект {}: STATE выходит за SPAWN packet", quoted_text(object.name)));
    }
    if (state_length < r.remaining()) {
        fail(fmt::format("объект {}: после STATE остались байты", quoted_text(object.name)));
    }
    object.state_offset = r.absolute();
    object.state_end = object.state_offset + state_length;
    object.spawn_offset = base;
    object.spawn_end = base + packet.size();
}

void check_update(const Record& record, std::string_view name) {
    if (record.update.size() < 2 || load_le<std::uint16_t>(record.update, 0) != M_UPDATE) {
        fail(fmt::format("объект {}: UPDATE не начинается с M_UPDATE", quoted_text(name)));
    }
}

// Completes an object parsed from `record`'s spawn packet with the record's own bounds.
void finish(XRayObject& object, const Record& record, std::size_t index) {
    check_update(record, object.name);
    object.index = index;
    object.record_offset = record.offset;
    object.record_end = record.end;
    object.update_offset = record.update_offset;
    object.update_size = static_cast<std::uint16_t>(record.update.size());
    object.update_end = record.update_offset + record.update.size();
}

std::uint32_t read_object_count(XRayReader& r) {
    const std::uint32_t count = r.u32();
    if (count == 0 || count > XRAY_MAX_OBJECTS) {
        fail(fmt::format("OBJECT count={} вне диапазона", count));
    }
    return count;
}

void check_leftover(const XRayReader& r, std::uint32_t count) {
    if (!r.at_end()) {
        fail(fmt::format("OBJECT chunk имеет {} лишних байт после {} объектов", r.remaining(), count));
    }
}

std::vector<XRayObject> parse_objects(const XRayChunk& chunk) {
    XRayReader r(chunk.data(), "OBJECT chunk", chunk.offset() + XRAY_CHUNK_HEADER_SIZE);
    const std::uint32_t count = read_object_count(r);
    std::vector<XRayObject> objects;
    objects.reserve(std::min<std::size_t>(count, chunk.data().size() / 4));
    std::vector<bool> seen(65536, false);
    for (std::uint32_t i = 0; i < count; ++i) {
        Record record;
        record.offset = r.absolute();
        const std::uint16_t spawn_size = r.u16();
        record.spawn_offset = r.absolute();
        record.spawn = r.bytes(spawn_size);
        XRayObject& object = objects.emplace_back();
        parse_spawn(record.spawn, record.spawn_offset, object);
        const std::uint16_t update_size = r.u16();
        record.update_offset = r.absolute();
        record.update = r.bytes(update_size);
        record.end = r.absolute();
        finish(object, record, i);
        if (seen[object.object_id]) {
            fail(fmt::format("повторяющийся object id 0x{:04X}", object.object_id));
        }
        seen[object.object_id] = true;
    }
    check_leftover(r, count);
    return objects;
}

// Frames every record (or, in the fast probe, those up to the actor) and builds only the actor.
XRayObject parse_actor_probe(const XRayChunk& chunk, bool stop_at_actor) {
    XRayReader r(chunk.data(), "OBJECT probe", chunk.offset() + XRAY_CHUNK_HEADER_SIZE);
    const std::uint32_t count = read_object_count(r);
    std::optional<XRayObject> actor;
    for (std::uint32_t i = 0; i < count; ++i) {
        Record record;
        record.offset = r.absolute();
        const std::uint16_t spawn_size = r.u16();
        if (spawn_size > r.remaining()) {
            fail(fmt::format("OBJECT #{}: SPAWN packet обрезан", i));
        }
        record.spawn_offset = r.absolute();
        record.spawn = r.bytes(spawn_size);
        std::string name;
        if (!actor) {
            const void* nul = record.spawn.size() > 2
                                  ? std::memchr(record.spawn.data() + 2, 0, record.spawn.size() - 2)
                                  : nullptr;
            if (nul == nullptr) {
                fail(fmt::format("OBJECT #{}: SPAWN name не найден", i));
            }
            name = utf8_replaced(ByteView(record.spawn.data() + 2, static_cast<const std::uint8_t*>(nul)));
        }
        const std::uint16_t update_size = r.u16();
        if (update_size < 2 || update_size > r.remaining()) {
            fail(fmt::format("объект {}: UPDATE packet обрезан", quoted_text(name)));
        }
        record.update_offset = r.absolute();
        record.update = r.bytes(update_size);
        record.end = r.absolute();
        check_update(record, name);
        if (!actor && is_actor(name)) {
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
        fail("OBJECT registry не содержит actor");
    }
    return *actor;
}

// The chunk of `type`; absent only when optional. A repeated type is always refused.
const XRayChunk* chunk_once(const std::vector<XRayChunk>& chunks, std::uint32_t type, bool required) {
    const XRayChunk* found = nullptr;
    std::size_t count = 0;
    for (const auto& chunk : chunks) {
        if (chunk.type() == type) {
            found = found != nullptr ? found : &chunk;
            ++count;
        }
    }
    if (count > 1) {
        fail(fmt::format("chunk type={} встречается {} раз(а), ожидался один", type, count));
    }
    if (count == 0 && required) {
        fail(fmt::format("обязательный chunk type={} отсутствует", type));
    }
    return found;
}

std::optional<std::string> read_level_name(const XRayChunk& spawn) {
    try {
        const std::vector<XRayChunk> subchunks = parse_nested_chunks(spawn);
        const XRayChunk* first = nullptr;
        for (const auto& sub : subchunks) {
            if (sub.type() == 0) {
                if (first != nullptr) {
                    return std::nullopt;
                }
                first = &sub;
            }
        }
        if (first == nullptr) {
            return std::nullopt;
        }
        XRayReader r(first->data(), "SPAWN level name");
        return r.zstring();
    } catch (const XRayError&) {
        return std::nullopt;
    }
}

struct ActorState {
    std::uint32_t money = 0;
    std::size_t money_offset = 0;
    std::int32_t community = 0;
    std::size_t community_offset = 0;
};

ActorState read_actor_state(ByteView state, const XRayObject& actor) {
    XRayReader r(state, "actor STATE", actor.state_offset);
    read_dynamic_visual_state(r);
    (void)r.u8();
    (void)r.u8();
    (void)r.u8();
    (void)r.f32();
    r.skip_u16_vector();
    r.skip_u16_vector();
    (void)r.u16();
    (void)r.u64();
    ActorState out;
    out.money_offset = r.absolute();
    out.money = r.u32();
    r.skip_zstring();
    (void)r.u32();
    r.skip_zstring();
    out.community_offset = r.absolute();
    out.community = r.s32();
    (void)r.s32();
    (void)r.s32();
    r.skip_zstring();
    if (actor.version > 124) {
        (void)r.u8();
        (void)r.u8();
    }
    return out;
}

void skip_upgrade_vector(XRayReader& r, std::vector<std::string>* keys) {
    const std::uint32_t count = r.u32();
    if (count > XRAY_MAX_VECTOR) {
        fail(fmt::format("{}: upgrades count={} слишком велик", r.label(), count));
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string key = r.zstring();
        if (keys != nullptr) {
            keys->push_back(std::move(key));
        }
    }
}

void attach_upgrades(const XRaySave& save, XRayObject& object) {
    if (object.version < FIRST_UPGRADE_VERSION) {
        return;
    }
    try {
        XRayReader r(save.state_bytes(object), object.name + " STATE", object.state_offset);
        XRayUpgradeWindow window = read_upgrade_window(r, object.version);
        object.upgrades = std::move(window.upgrades);
        object.upgrades_offset = window.count_offset;
        object.upgrades_end = window.end;
    } catch (const XRaySaveError&) {
        // Unproven: the object stays read-only for upgrades.
    }
}

void attach_ammo(const XRaySave& save, XRayObject& object) {
    if (!ascii_lower(object.name).starts_with("ammo_")) {
        return;
    }
    try {
        XRayReader r(save.state_bytes(object), object.name + " STATE", object.state_offset);
        read_dynamic_visual_state(r);
        (void)r.f32();  // condition
        if (object.version >= FIRST_UPGRADE_VERSION) {
            skip_upgrade_vector(r, nullptr);
        }
        const std::size_t state_offset = r.absolute();
        const std::uint16_t count = r.u16();
        if (object.update_size < 5) {
            fail(fmt::format("{}: UPDATE слишком короткий для ammo count", object.name));
        }
        const std::size_t update_offset = object.update_end - 2;
        object.count = count;
        object.ammo_state_offset = state_offset;
        object.update_count = load_le<std::uint16_t>(save.container.raw(), update_offset);
        object.ammo_update_offset = update_offset;
    } catch (const XRaySaveError&) {
        // Unproven: the stack stays read-only.
    }
}

// Anchors of the actor's items, in a fixed order; each step proves its anchor or leaves the object as
// it is. Placement and condition (the item state codecs) come first, then upgrades, then ammo.
void attach_anchors(XRaySave& save) {
    for (auto& object : save.objects) {
        if (object.parent_id != save.actor_id || object.object_id == save.actor_id) {
            continue;
        }
        attach_item_state(save.container.raw(), save.spec, object);
        attach_upgrades(save, object);
        attach_ammo(save, object);
    }
}

void add_warning(std::vector<std::string>& warnings, std::string text) {
    if (std::find(warnings.begin(), warnings.end(), text) == warnings.end()) {
        warnings.push_back(std::move(text));
    }
}

}  // namespace

XRayReader::XRayReader(ByteView range, std::string label, std::size_t base)
    : range_(range), label_(std::move(label)), base_(base) {}

template <typename T>
T XRayReader::number() {
    if (!fits(range_.size(), position_, sizeof(T))) {
        truncated();
    }
    const T value = load_le<T>(range_, position_);
    position_ += sizeof(T);
    return value;
}
template std::uint8_t XRayReader::number<std::uint8_t>();
template std::uint16_t XRayReader::number<std::uint16_t>();
template std::uint32_t XRayReader::number<std::uint32_t>();
template std::uint64_t XRayReader::number<std::uint64_t>();
template std::int32_t XRayReader::number<std::int32_t>();
template float XRayReader::number<float>();

void XRayReader::truncated() const {
    fail(fmt::format("{} обрезан на смещении 0x{:X}", label_, position_));
}

ByteView XRayReader::bytes(std::size_t size) {
    if (!fits(range_.size(), position_, size)) {
        fail(fmt::format("{} обрезан на смещении 0x{:X} (нужно {} байт)", label_, position_, size));
    }
    const ByteView out = range_.subspan(position_, size);
    position_ += size;
    return out;
}

ByteView XRayReader::zstring_bytes() {
    const std::size_t window = std::min(remaining(), XRAY_MAX_STRING + 1);
    const auto* begin = range_.data() + position_;
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(begin, 0, window));
    if (nul == nullptr) {
        fail(fmt::format("{}: stringZ не найден или слишком длинный", label_));
    }
    position_ += static_cast<std::size_t>(nul - begin) + 1;
    return ByteView(begin, nul);
}

std::string XRayReader::zstring() {
    return utf8_replaced(zstring_bytes());
}

void XRayReader::skip_u16_vector() {
    const std::uint32_t count = u32();
    if (count > XRAY_MAX_VECTOR) {
        fail(fmt::format("{}: vector count={} слишком велик", label_, count));
    }
    if (std::size_t{count} * 2 > remaining()) {
        position_ += remaining() / 2 * 2;  // the first u16 that is not there
        truncated();
    }
    position_ += std::size_t{count} * 2;
}

void read_alife_object_state(XRayReader& r) {
    (void)r.u16();
    (void)r.f32();
    (void)r.u32();
    (void)r.u32();
    (void)r.u32();
    r.skip_zstring();
    (void)r.u32();
    (void)r.u32();
}

void read_dynamic_visual_state(XRayReader& r) {
    read_alife_object_state(r);
    r.skip_zstring();
    (void)r.u8();
}

XRayUpgradeWindow read_upgrade_window(XRayReader& r, std::uint16_t version) {
    if (version < FIRST_UPGRADE_VERSION) {
        fail(fmt::format("{}: m_upgrades отсутствует до spawn version {}", r.label(), FIRST_UPGRADE_VERSION));
    }
    read_dynamic_visual_state(r);
    (void)r.f32();  // condition
    XRayUpgradeWindow window;
    window.count_offset = r.absolute();
    skip_upgrade_vector(r, &window.upgrades);
    window.end = r.absolute();
    return window;
}

const XRayObject& XRaySave::object_by_id(std::uint16_t id) const {
    if (id >= object_index.size() || object_index[id] == 0) {
        fail(fmt::format("object 0x{:04X} не найден", id));
    }
    return objects[object_index[id] - 1];
}

ByteView XRaySave::spawn_bytes(const XRayObject& object) const {
    return ByteView(container.raw()).subspan(object.spawn_offset, object.spawn_end - object.spawn_offset);
}

ByteView XRaySave::state_bytes(const XRayObject& object) const {
    return ByteView(container.raw()).subspan(object.state_offset, object.state_end - object.state_offset);
}

ByteView XRaySave::update_bytes(const XRayObject& object) const {
    return ByteView(container.raw()).subspan(object.update_offset, object.update_end - object.update_offset);
}

ByteView XRaySave::record_bytes(const XRayObject& object) const {
    return ByteView(container.raw()).subspan(object.record_offset, object.record_end - object.record_offset);
}

std::vector<XRayChunk> parse_subchunks(ByteView raw) {
    try {
        return parse_chunks(raw);
    } catch (const XRaySaveError&) {
        throw;
    } catch (const XRayError& error) {
        fail(error.what());
    }
}

XRayObject parse_spawn_packet(ByteView packet, std::size_t base) {
    XRayObject object;
    parse_spawn(packet, base, object);
    return object;
}

std::string inferred_serialization_family(std::string_view name) {
    const std::string key = ascii_lower(name);
    const auto starts = [&key](std::initializer_list<std::string_view> prefixes) {
        return std::any_of(prefixes.begin(), prefixes.end(),
                           [&key](std::string_view p) { return key.starts_with(p); });
    };
    const auto ends = [&key](std::initializer_list<std::string_view> suffixes) {
        return std::any_of(suffixes.begin(), suffixes.end(),
                           [&key](std::string_view s) { return key.ends_with(s); });
    };
    const auto one_of = [&key](std::initializer_list<std::string_view> names) {
        return std::find(names.begin(), names.end(), key) != names.end();
    };
    if (starts({"ammo_"})) {
        return "ammo";
    }
    if (key == "device_torch") {
        return "torch";
    }
    if (key == "device_pda") {
        return "pda";
    }
    if (starts({"detector_", "device_detector"})) {
        return "detector";
    }
    if (starts({"outfit_", "scientific_", "helm_", "armor_"}) ||
        ends({"_outfit", "_helmet", "_helm", "_armor"})) {
        return "outfit";
    }
    const bool weapon = starts({"wpn_", "weapon_"});
    if (weapon && ends({"_knife"})) {
        return "weapon";
    }
    if (one_of({"wpn_rg6", "wpn_bm16", "wpn_toz34", "wpn_spas12", "wpn_shotgun"})) {
        return "weapon_shotgun";
    }
    if (one_of({"wpn_ak74", "wpn_groza", "wpn_fn2000"})) {
        return "weapon_wgl";
    }
    if (weapon) {
        return "weapon_magazined";
    }
    return "base";
}

XRaySave parse_xray(ByteView data, const XRayFormatSpec& spec, const XRayParseOptions& options) {
    std::optional<XRayContainer> container;
    try {
        container = XRayContainer::from_bytes(data);
    } catch (const XRayError& error) {
        fail(error.what());
    }
    XRaySave save{.container = std::move(*container), .spec = spec};
    const XRayContainer& c = save.container;
    const bool strict = options.with_inventory || options.strict_registry;

    if (std::find(spec.outer_versions.begin(), spec.outer_versions.end(), c.version()) ==
        spec.outer_versions.end()) {
        fail(fmt::format("outer version {} не относится к {}; ожидалось {}", c.version(), spec.id,
                         joined(spec.outer_versions)));
    }

    const XRayChunk& alife = *chunk_once(c.chunks(), 0, true);
    if (alife.size() != 4) {
        fail("ALIFE header chunk должен содержать ровно u32 version");
    }
    const auto alife_version = load_le<std::uint32_t>(alife.data(), 0);
    if (alife_version != c.version()) {
        fail(fmt::format("ALIFE chunk version {} не совпадает с outer version {}", alife_version,
                         c.version()));
    }

    const XRayChunk& time = *chunk_once(c.chunks(), 5, true);
    if (time.size() < 16) {
        fail("GAME_TIME chunk короче 16 байт");
    }
    save.game_time = load_le<std::uint64_t>(time.data(), 0);
    save.time_factor = load_le<float>(time.data(), 8);
    save.normal_time_factor = load_le<float>(time.data(), 12);
    if (!std::isfinite(save.time_factor) || !std::isfinite(save.normal_time_factor)) {
        fail("GAME_TIME содержит нечисловой time factor");
    }

    save.level_name = read_level_name(*chunk_once(c.chunks(), 1, true));

    const XRayChunk& registry = *chunk_once(c.chunks(), 2, true);
    if (options.with_inventory) {
        save.objects = parse_objects(registry);
    } else {
        save.objects.push_back(parse_actor_probe(registry, !options.strict_registry));
    }

    const XRayObject* actor = nullptr;
    std::size_t actors = 0;
    for (const auto& object : save.objects) {
        if (is_actor(object.name)) {
            actor = actor != nullptr ? actor : &object;
            ++actors;
        }
    }
    if (actors != 1) {
        fail(fmt::format("найдено actor объектов: {}, ожидался ровно один", actors));
    }
    if (std::find(spec.actor_versions.begin(), spec.actor_versions.end(), actor->version) ==
        spec.actor_versions.end()) {
        fail(fmt::format("actor spawn version {} не подтверждён для {}; ожидалось {}", actor->version,
                         spec.id, joined(spec.actor_versions)));
    }
    save.actor_version = actor->version;
    save.actor_id = actor->object_id;
    const ActorState state = read_actor_state(save.state_bytes(*actor), *actor);
    save.money = state.money;
    save.money_offset = state.money_offset;
    save.player_faction_index = state.community;
    save.player_faction_offset = state.community_offset;
    save.player_faction_editable = true;

    const XRayChunk* relations = chunk_once(c.chunks(), 9, false);
    std::optional<std::string> relation_failure;
    if (relations != nullptr && strict) {
        try {
            save.relation_registry = parse_relation_registry(relations->data(), spec.id);
        } catch (const XRayRelationError& error) {
            relation_failure = error.what();
        }
    }

    save.object_index.assign(65536, 0);
    for (std::size_t i = 0; i < save.objects.size(); ++i) {
        save.object_index[save.objects[i].object_id] = static_cast<std::uint32_t>(i + 1);
    }

    if (options.with_inventory) {
        attach_anchors(save);
    }

    if (save.relation_registry) {
        try {
            const XRayRelationEntry& row = save.relation_registry->for_character(save.actor_id);
            for (const auto& entry : row.communities) {
                save.faction_relations.emplace_back(entry.community_index, entry.value);
            }
            save.faction_relations_editable = true;
        } catch (const XRayRelationError& error) {
            add_warning(save.warnings, fmt::format("X-Ray: actor relation row read-only: {}", error.what()));
        }
    }
    if (relations != nullptr && strict && relation_failure) {
        add_warning(save.warnings,
                    fmt::format("X-Ray: relation registry не разобран, goodwill только read-only: {}",
                                *relation_failure));
    }
    if (options.with_inventory) {
        XRayInventoryProjection projection = xray_inventory_items(c.raw(), save.objects, save.actor_id);
        save.inventory = std::move(projection.inventory);
        save.owned_handles = std::move(projection.owned_handles);
        save.unresolved_handles = std::move(projection.unresolved_handles);
        for (auto& warning : projection.warnings) {
            add_warning(save.warnings, std::move(warning));
        }
        // The preflight reads the unresolved handles, so it runs on the finished save.
        annotate_inventory_deletion(save);
    }
    return save;
}

}  // namespace tarvelle
