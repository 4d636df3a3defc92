/*
 * Turns the bytes of an X-Ray save into an `XRaySave` and offers views into its raw payload.
 * `parse_xray` opens the container, checks chunks against the format spec, finds the actor, reads
 * money and community from its STATE, and then, as far as the options ask, adds goodwill and
 * inventory. A broken structure ends the parse with a save failure, whereas an unreadable level
 * name or relation registry only leaves that part out. Objects hold offsets rather than bytes, so
 * `XRaySave` cuts their bytes from the container's raw data on demand.
 */
#include "core/xray/xray_save.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/errors.hpp"
#include "core/model/handles.hpp"
#include "core/xray/xray_anchors.hpp"
#include "core/xray/xray_keys.hpp"
#include "core/xray/xray_registry.hpp"
#include "core/xray/xray_state.hpp"

namespace tarvelle {

namespace {

// A container failure's own detail, without the "X-Ray: " it starts with: re-raised as a save failure
// it gets the save's prefix instead of a second one.
std::string_view xray_detail(const XRayError& error) {
    // The returned view points into the error's own text, so it must be used while the error is
    // still alive, as the catch blocks here do.
    std::string_view text = error.what();
    if (constexpr std::string_view prefix = "X-Ray: "; text.starts_with(prefix)) {
        text.remove_prefix(prefix.size());
    }
    return text;
}

template <typename T>
std::string joined(const std::vector<T>& values) {
    return fmt::format("{}", fmt::join(values, ", "));
}

// The chunk of `type`; absent only when optional. A repeated type is always refused.
const XRayChunk* chunk_once(const std::vector<XRayChunk>& chunks, std::uint32_t type, bool required) {
    // A null result is possible only when `required` is false, which is why callers that pass true
    // dereference it at once.
    const XRayChunk* found = nullptr;
    std::size_t count = 0;
    for (const auto& chunk : chunks) {
        if (chunk.type() == type) {
            found = found != nullptr ? found : &chunk;
            ++count;
        }
    }
    if (count > 1) {
        fail_xray_save(fmt::format("chunk type={} встречается {} раз(а), ожидался один", type, count));
    }
    if (count == 0 && required) {
        fail_xray_save(fmt::format("обязательный chunk type={} отсутствует", type));
    }
    return found;
}

std::optional<std::string> read_level_name(const XRayChunk& spawn) {
    // The level name is optional information: no subchunk of type 0, two of them, or a failure
    // while reading gives an empty result, and the parse goes on.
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
        ByteReader r = xray_reader(first->data(), "SPAWN level name");
        return read_xray_string(r);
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

// Walks the STATE field by field, since vectors and strings of varying length lie before the
// wanted values and no fixed offset would reach them. The reader starts at `state_offset`, so the
// noted positions are payload positions: with STATE at 5000 and money 300 bytes in, `money_offset`
// is 5300.
ActorState read_actor_state(ByteView state, const XRayObject& actor) {
    ByteReader r = xray_reader(state, "actor STATE", actor.state_offset);
    read_dynamic_visual_state(r);
    (void)r.u8();
    (void)r.u8();
    (void)r.u8();
    (void)r.f32();
    skip_u16_vector(r);
    skip_u16_vector(r);
    (void)r.u16();
    (void)r.u64();
    ActorState out;
    out.money_offset = r.absolute();
    out.money = r.u32();
    skip_xray_string(r);
    (void)r.u32();
    skip_xray_string(r);
    out.community_offset = r.absolute();
    out.community = r.s32();
    (void)r.s32();
    (void)r.s32();
    // Nothing is kept from the reads after the community; they make a STATE that ends too early
    // fail. From version 125 on, two more bytes are expected.
    skip_xray_string(r);
    if (actor.version > 124) {
        (void)r.u8();
        (void)r.u8();
    }
    return out;
}

void add_warning(std::vector<std::string>& warnings, std::string text) {
    // Keeps the first of equal texts and the order in which they came.
    if (std::find(warnings.begin(), warnings.end(), text) == warnings.end()) {
        warnings.push_back(std::move(text));
    }
}

}  // namespace

const XRayObject* XRaySave::find_object(std::uint32_t id) const noexcept {
    // Slots hold position + 1, so 0 means no such object. The range test also covers an index that
    // is still empty and ids above 65535. After a parse without inventory only the actor can be
    // found.
    if (id >= object_index.size() || object_index[id] == 0) {
        return nullptr;
    }
    return &objects[object_index[id] - 1];
}

const XRayObject& XRaySave::object_by_id(std::uint16_t id) const {
    const XRayObject* object = find_object(id);
    if (object == nullptr) {
        fail_xray_save(fmt::format("object {} не найден", xray_id_hex(id)));
    }
    return *object;
}

std::size_t XRaySave::chunk_index(std::uint32_t type) const {
    const auto& chunks = container.chunks();
    // Takes the first chunk of this type and does not look for repeats; `chunk_once` does that
    // during the parse for the types it is asked about.
    const auto found = std::find_if(chunks.begin(), chunks.end(),
                                    [type](const XRayChunk& chunk) { return chunk.type() == type; });
    if (found == chunks.end()) {
        fail_xray_save(fmt::format("обязательный chunk type={} отсутствует", type));
    }
    return static_cast<std::size_t>(found - chunks.begin());
}

Bytes XRaySave::build(ByteView raw) const {
    try {
        return container.build(raw);
    } catch (const XRaySaveError&) {
        // A save failure passes unchanged; other container errors are converted below, so callers
        // have one error type to handle.
        throw;
    } catch (const XRayError& error) {
        fail_xray_save(xray_detail(error));
    }
}

Bytes XRaySave::build_patched(const std::function<void(std::span<std::uint8_t>)>& patch) const {
    try {
        // `patch` is handed on inside the try block, so an `XRayError` thrown from it is converted
        // in the same way.
        return container.build_patched(patch);
    } catch (const XRaySaveError&) {
        throw;
    } catch (const XRayError& error) {
        fail_xray_save(xray_detail(error));
    }
}

ByteView XRaySave::slice(std::size_t begin, std::size_t end) const {
    const ByteView raw(container.raw());
    // `end < begin` is tested first because the subtraction would wrap around. The result borrows
    // from the container and must not outlive it.
    if (end < begin || !fits(raw.size(), begin, end - begin)) {
        fail_xray_save(fmt::format("payload: объект 0x{:X}…0x{:X} выходит за payload", begin, end));
    }
    return raw.subspan(begin, end - begin);
}

ByteView XRaySave::spawn_bytes(const XRayObject& object) const {
    return slice(object.spawn_offset, object.spawn_end);
}

ByteView XRaySave::state_bytes(const XRayObject& object) const {
    return slice(object.state_offset, object.state_end);
}

ByteView XRaySave::update_bytes(const XRayObject& object) const {
    return slice(object.update_offset, object.update_end);
}

ByteView XRaySave::record_bytes(const XRayObject& object) const {
    return slice(object.record_offset, object.record_end);
}

std::vector<XRayChunk> parse_subchunks(ByteView raw) {
    try {
        return parse_chunks(raw);
    } catch (const XRaySaveError&) {
        throw;
    } catch (const XRayError& error) {
        fail_xray_save(xray_detail(error));
    }
}

// The options pick one of three depths. With neither set, records are read up to the actor and
// goodwill is not parsed; `strict_registry` frames all records and reads goodwill;
// `with_inventory` builds all objects and adds anchors, items and deletion notes.
XRaySave parse_xray(ByteView data, const XRayFormatSpec& spec, const XRayParseOptions& options) {
    std::optional<XRayContainer> container;
    try {
        container = XRayContainer::from_bytes(data);
    } catch (const XRayError& error) {
        fail_xray_save(xray_detail(error));
    }
    XRaySave save{.container = std::move(*container), .spec = spec};
    const XRayContainer& c = save.container;
    const bool strict = options.with_inventory || options.strict_registry;

    if (std::find(spec.outer_versions.begin(), spec.outer_versions.end(), c.version()) ==
        spec.outer_versions.end()) {
        fail_xray_save(fmt::format("outer version {} не относится к {}; ожидалось {}", c.version(), spec.id,
                                   joined(spec.outer_versions)));
    }

    const XRayChunk& alife = *chunk_once(c.chunks(), XRAY_ALIFE_CHUNK, true);
    if (alife.size() != 4) {
        fail_xray_save("ALIFE header chunk должен содержать ровно u32 version");
    }
    const auto alife_version = xray_reader(alife.data(), "ALIFE header").at<std::uint32_t>(0);
    if (alife_version != c.version()) {
        fail_xray_save(fmt::format("ALIFE chunk version {} не совпадает с outer version {}", alife_version,
                                   c.version()));
    }

    const XRayChunk& time = *chunk_once(c.chunks(), XRAY_GAME_TIME_CHUNK, true);
    // Sixteen bytes hold the u64 time at 0 and the two floats at 8 and 12; a longer chunk is
    // accepted.
    if (time.size() < 16) {
        fail_xray_save("GAME_TIME chunk короче 16 байт");
    }
    const ByteReader game_time = xray_reader(time.data(), "GAME_TIME");
    save.game_time = game_time.at<std::uint64_t>(0);
    save.time_factor = game_time.at<float>(8);
    save.normal_time_factor = game_time.at<float>(12);
    // NaN and infinity fit into four bytes like any other float, so they have to be refused
    // explicitly.
    if (!std::isfinite(save.time_factor) || !std::isfinite(save.normal_time_factor)) {
        fail_xray_save("GAME_TIME содержит нечисловой time factor");
    }

    save.level_name = read_level_name(*chunk_once(c.chunks(), XRAY_SPAWN_CHUNK, true));

    const XRayChunk& registry = *chunk_once(c.chunks(), XRAY_OBJECT_CHUNK, true);
    std::vector<std::uint16_t> parent_ids;
    std::size_t actors = 0;
    std::size_t actor_at = 0;
    if (options.with_inventory) {
        XRayRegistry read = parse_registry_objects(registry);
        save.objects = std::move(read.objects);
        save.object_index = std::move(read.object_index);
        parent_ids = std::move(read.parent_ids);
        actors = read.actors;
        // The 0 is never used as a position when there is no actor: the count test below fails
        // first.
        actor_at = read.actor.value_or(0);
    } else {
        save.objects.push_back(parse_registry_actor(registry, !options.strict_registry));
        actors = 1;  // the probe finds the first actor or fails
    }
    if (actors != 1) {
        fail_xray_save(fmt::format("найдено actor объектов: {}, ожидался ровно один", actors));
    }
    // Points into `save.objects`, which must not grow while this pointer is in use.
    const XRayObject* actor = &save.objects[actor_at];
    // Checked before the STATE is read, because its layout depends on the version.
    if (std::find(spec.actor_versions.begin(), spec.actor_versions.end(), actor->version) ==
        spec.actor_versions.end()) {
        fail_xray_save(fmt::format("actor spawn version {} не подтверждён для {}; ожидалось {}",
                                   actor->version, spec.id, joined(spec.actor_versions)));
    }
    save.actor_version = actor->version;
    save.actor_id = actor->object_id;
    const ActorState state = read_actor_state(save.state_bytes(*actor), *actor);
    save.money = state.money;
    save.money_offset = state.money_offset;
    save.player_faction_index = state.community;
    save.player_faction_offset = state.community_offset;
    save.player_faction_editable = true;

    // A repeated relation chunk is refused even when the options leave it unread.
    const XRayChunk* relations = chunk_once(c.chunks(), XRAY_RELATION_CHUNK, false);
    // The failure text is kept instead of thrown on: a broken relation registry costs the
    // goodwill, not the whole save.
    std::optional<std::string> relation_failure;
    if (relations != nullptr && strict) {
        try {
            save.relation_registry = parse_relation_registry(relations->data(), spec.id);
        } catch (const XRayRelationError& error) {
            relation_failure = error.what();
        }
    }

    // The probe left one object at position 0, so the actor's slot is 1 and `find_object` works
    // for it as after a full parse.
    if (!options.with_inventory) {
        save.object_index.assign(65536, 0);
        save.object_index[actor->object_id] = 1;
    }

    // The actor's items, in registry order; the actor is never one of them, even as its own parent.
    std::vector<std::size_t> carried;
    // Without inventory `parent_ids` is empty and nothing is collected. Only direct children
    // count: for actor id 5, an object with parent 5 is carried, while one whose parent is that
    // object is not.
    for (std::size_t i = 0; i < parent_ids.size(); ++i) {
        if (parent_ids[i] == save.actor_id && i != actor_at) {
            carried.push_back(i);
        }
    }
    if (options.with_inventory) {
        attach_anchors(save, carried);
    }

    // A registry that parsed well may still lack a row for the actor. `for_character` then throws,
    // goodwill is not marked editable and a warning tells why.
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
        // `carried` holds positions in `save.objects`, so the order of the objects must not have
        // changed since it was filled.
        XRayInventoryProjection projection = xray_inventory_items(c.raw(), save.objects, carried);
        save.inventory = std::move(projection.inventory);
        save.owned_handles = std::move(projection.owned_handles);
        save.unresolved_handles = std::move(projection.unresolved_handles);
        for (auto& warning : projection.warnings) {
            add_warning(save.warnings, std::move(warning));
        }
        // The preflight reads the unresolved handles, so it runs on the finished save.
        annotate_inventory_deletion(save, parent_ids);
    }
    return save;
}

namespace {

// What a decode scope keeps for parse_xray_shared; nothing else is kept there.
struct KeptParse {
    // Part of the key: the same bytes can be accepted under one spec and refused under another.
    XRayFormatSpec spec;
    std::shared_ptr<const XRaySave> save;
};

}  // namespace

std::shared_ptr<const XRaySave> parse_xray_shared(ByteView data, const XRayFormatSpec& spec) {
    // A null `keep` means there is no slot to fill, and the call parses anew.
    std::shared_ptr<const void>* const keep = detail::xray_scope_keep();
    if (keep != nullptr && *keep) {
        // The slot has lost its type, so this cast is right only as long as nothing but a
        // `KeptParse` is stored in it.
        const auto& kept = *static_cast<const KeptParse*>(keep->get());
        const Bytes& original = kept.save->container.original();
        // The size test must precede `memcmp`, which could otherwise read past the shorter buffer.
        // Comparing contents rather than addresses lets an equal copy of the data reuse the parse.
        if (kept.spec == spec && original.size() == data.size() &&
            std::memcmp(original.data(), data.data(), data.size()) == 0) {
            return kept.save;
        }
    }
    auto save = std::make_shared<const XRaySave>(parse_xray(data, spec));
    // There is one slot: a new parse displaces the former one, which lives on as long as a caller
    // still holds its pointer.
    if (keep != nullptr) {
        *keep = std::make_shared<const KeptParse>(KeptParse{.spec = spec, .save = save});
    }
    return save;
}

}  // namespace tarvelle
