/*
 * Removes and adds inventory objects in a save, and checks the result against the edit plan.
 * Removals run first, then additions, and each edit parses the bytes left by the one before it and
 * replaces them with a rebuilt save. A new item is a copy of an existing object of the same
 * serializer family, with its name, id and parent rewritten, and for ammo its count too. Ids
 * present before the first removal are carried through the plan so that none is reused.
 * Verification compares parsed saves from before and after, and relies on that rule to tell new
 * objects from old.
 */
#include "core/xray/xray_items.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/base/byte_reader.hpp"
#include "core/base/errors.hpp"
#include "core/base/text.hpp"
#include "core/codecs/lzo1x.hpp"
#include "core/model/handles.hpp"
#include "core/xray/xray_delete.hpp"
#include "core/xray/xray_keys.hpp"
#include "core/xray/xray_registry.hpp"
#include "core/xray/xray_state.hpp"

namespace tarvelle {

namespace {

constexpr std::uint16_t M_SPAWN = 1;
constexpr std::uint16_t M_UPDATE = 0;
constexpr std::uint32_t HIGHEST_FREE_ID = 65534;  // 65535 is the engine's "no object"
// The largest length a u16 packet size can express.
constexpr std::size_t MAX_PACKET = 65535;

bool supported_family(std::string_view family) {
    return std::find(XRAY_ADD_FAMILIES.begin(), XRAY_ADD_FAMILIES.end(), family) != XRAY_ADD_FAMILIES.end();
}

// The OBJECT chunk opens with its record count as a u32; add_items writes the raised count back to
// the same place.
std::uint32_t registry_count(ByteView object_data) {
    return xray_reader(object_data, "OBJECT chunk").u32();
}

// The inventory as the projection sees it: the objects whose parent is the actor.
std::unordered_set<std::uint16_t> inventory_handles(const XRaySave& save) {
    std::unordered_set<std::uint16_t> handles;
    for (const XRayObject& object : save.objects) {
        if (object.parent_id == save.actor_id) {
            handles.insert(object.object_id);
        }
    }
    return handles;
}

// Covers every object in the registry, not just the actor's.
std::vector<std::uint16_t> ids_of(const XRaySave& save) {
    std::vector<std::uint16_t> ids;
    ids.reserve(save.objects.size());
    for (const XRayObject& object : save.objects) {
        ids.push_back(object.object_id);
    }
    return ids;
}

// Parses afresh because an earlier removal has shifted offsets. The caller's bytes are replaced
// only by the last statement, so a refused removal leaves them as they were.
void remove_item(Bytes& current, const DetachEdit& edit, const XRayFormatSpec& spec,
                 std::vector<std::uint16_t>& reserved) {
    const XRaySave save = parse_xray(current, spec);
    // Filled by the first removal only, while the registry is still complete. Later removals find
    // it non-empty and leave it, so it also keeps the ids already removed.
    if (reserved.empty()) {
        reserved = ids_of(save);
    }
    if (!edit.deep) {
        fail_xray_save("только deep detach подтверждён для registry object");
    }
    // Tested before narrowing to 16 bits, where 0x10005 would turn into 5 and name a different
    // object.
    if (edit.handle > 0xFFFF) {
        fail_xray_save(fmt::format("delete {} отказан: target object is unresolved or missing",
                                   xray_id_hex(edit.handle)));
    }
    const auto handle = static_cast<std::uint16_t>(edit.handle);
    const XRayDeleteAnalysis analysis = analyze_xray_delete(save, handle);
    if (!analysis.allowed()) {
        fail_xray_save(fmt::format("delete {} отказан: {}", xray_id_hex(handle), analysis.message()));
    }
    const XRayObject& object = save.object_by_id(handle);
    // At least two records must be present, so that one is left after the removal.
    if (registry_count(save.chunk(XRAY_OBJECT_CHUNK).data()) < 2) {
        fail_xray_save("OBJECT registry нельзя оставить без actor");
    }
    const Bytes next = registry_with_record(save, object, std::nullopt);
    current = rebuild_with_object_chunk(save, next);
}

// The first object of `family` other than the actor: the actor's own items before the rest, each
// in registry order.
const XRayObject* choose_prototype(const XRaySave& save, std::string_view family,
                                   const ItemCatalog* catalog) {
    // The first pass looks at the actor's own items and the second at the rest. The result points
    // into save.objects, so the save must outlive it; null means no object of the family exists.
    for (const bool owned : {true, false}) {
        for (const XRayObject& object : save.objects) {
            if (object.object_id == save.actor_id || (object.parent_id == save.actor_id) != owned) {
                continue;
            }
            if (object_serialization_family(object, catalog) == family) {
                return &object;
            }
        }
    }
    return nullptr;
}

// Everything that can be refused without the save, such as the request, the catalog's release, the
// family and the stack limit, is checked before parsing. The caller's bytes change only once all
// copies have been built.
void add_items(Bytes& current, const AddEdit& edit, const XRayFormatSpec& spec, const ItemCatalog* catalog,
               std::span<const std::uint16_t> reserved) {
    // The constructor validates the edit and throws ValueError, not the save error used for the
    // later refusals.
    const XRayItemAdd request(edit.item_key, edit.quantity, edit.destination);
    const std::string& key = request.item_key();
    if (catalog == nullptr) {
        fail_xray_save(fmt::format("для добавления {} нужен официальный catalog", quoted_text(key)));
    }
    if (catalog->release_id() != spec.id) {
        fail_xray_save(fmt::format("catalog {} не относится к {}", quoted_text(catalog->release_id()),
                                   quoted_text(spec.id)));
    }
    const ItemDefinition* definition = catalog->resolve(key);
    if (definition == nullptr) {
        fail_xray_save(fmt::format("item key {} отсутствует в catalog", quoted_text(key)));
    }
    const std::string family = definition_serialization_family(*definition);
    if (!supported_family(family)) {
        fail_xray_save(fmt::format("item {} имеет неподтверждённое serializer family", quoted_text(key)));
    }
    const bool ammo = family == "ammo";
    // A definition without max_stack sets no stack limit, which leaves just the general quantity
    // limit of the request.
    if (ammo && definition->max_stack() && request.quantity() > *definition->max_stack()) {
        fail_xray_save(
            fmt::format("quantity {} превышает max_stack {}", request.quantity(), *definition->max_stack()));
    }

    // Must stay alive to the end of the function: the prototype pointer and the chunk view below
    // both refer to it.
    const XRaySave save = parse_xray(current, spec);
    const XRayObject* prototype = choose_prototype(save, family, catalog);
    if (prototype == nullptr) {
        fail_xray_save(
            fmt::format("не найден существующий registry template для family {}", quoted_text(family)));
    }
    // Records go to the end of the registry, so every earlier object, the prototype included, keeps
    // its position: all copies are made from this one parse, and the registry is rebuilt once.
    const std::size_t copies = ammo ? 1 : request.quantity();
    // Ammo becomes one object holding the whole quantity, while other families get one object per
    // unit: 30 rounds append one record with count 30, but 3 weapons append three records.
    const ByteView data = save.chunk(XRAY_OBJECT_CHUNK).data();
    std::uint32_t count = registry_count(data);
    // Knows both the live ids and those of objects removed earlier in the plan. One allocator
    // serves all copies, so they can't receive the same id.
    detail::XRayIdAllocator ids(save.objects, reserved);
    Bytes next(data.begin(), data.end());
    // Appending a record enlarges just the OBJECT chunk's data, so the payload grows by exactly
    // the record's size and a running sum is enough.
    std::size_t payload_size = save.container.raw().size();
    for (std::size_t i = 0; i < copies; ++i) {
        if (count >= XRAY_MAX_OBJECTS) {
            fail_xray_save("OBJECT registry достиг максимального размера");
        }
        const std::uint16_t id = ids.allocate();
        const Bytes record =
            detail::clone_object_record(save, *prototype, family, key, id, request.quantity());
        // The container refuses such a payload anyway; stop before holding it in memory.
        payload_size += record.size();
        if (payload_size > static_cast<std::size_t>(XRAY_MAX_UNPACKED_SIZE)) {
            fail_xray_save(
                fmt::format("X-Ray: изменённый payload имеет недопустимый размер {}", payload_size));
        }
        next.insert(next.end(), record.begin(), record.end());
        ++count;
    }
    // The copied chunk still starts with the old count. It is overwritten once, after the loop, to
    // cover all appended records.
    store_le<std::uint32_t>(next, 0, count);
    current = rebuild_with_object_chunk(save, next);
}

}  // namespace

// All checks precede the assignments, so the quantity is narrowed to 16 bits only after its range
// is known.
XRayItemAdd::XRayItemAdd(std::string item_key, std::int64_t quantity, std::string destination) {
    if (is_blank(item_key)) {
        throw ValueError("X-Ray item key must be non-empty");
    }
    if (quantity < 1 || quantity > XRAY_MAX_ADD_QUANTITY) {
        throw ValueError(fmt::format("X-Ray item quantity must be in the range 1…{}", XRAY_MAX_ADD_QUANTITY));
    }
    if (destination != "inventory") {
        throw ValueError("X-Ray item destination must be 'inventory'");
    }
    item_key_ = std::move(item_key);
    quantity_ = static_cast<std::uint16_t>(quantity);
    destination_ = std::move(destination);
}

// A family stated by the catalog wins; guessing from the key is the fallback.
std::string definition_serialization_family(const ItemDefinition& definition) {
    if (definition.serialization_family()) {
        return *definition.serialization_family();
    }
    return inferred_serialization_family(definition.key());
}

// An object whose name the catalog doesn't know is classified by name, so choose_prototype can
// still consider it.
std::string object_serialization_family(const XRayObject& object, const ItemCatalog* catalog) {
    if (catalog != nullptr) {
        if (const ItemDefinition* definition = catalog->resolve(object.name)) {
            return definition_serialization_family(*definition);
        }
    }
    return inferred_serialization_family(object.name);
}

// Writes every chunk again in its original order as type, size and data, substituting the new data
// for one of them. The save object itself isn't modified.
Bytes rebuild_with_chunk(const XRaySave& save, std::uint32_t type, ByteView data) {
    const auto& chunks = save.container.chunks();
    const std::size_t replaced = save.chunk_index(type);
    // The full size is summed first, so an oversized result is refused before any memory is
    // reserved for it.
    std::size_t size = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        size += XRAY_CHUNK_HEADER_SIZE + (i == replaced ? data.size() : chunks[i].data().size());
    }
    // The first test protects the u32 size field written below from truncation.
    if (data.size() > 0xFFFFFFFFu || size > static_cast<std::size_t>(XRAY_MAX_UNPACKED_SIZE)) {
        fail_xray_save(fmt::format("X-Ray: изменённый payload имеет недопустимый размер {}", size));
    }
    Bytes raw;
    raw.reserve(size);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const ByteView part = i == replaced ? data : chunks[i].data();
        append_le<std::uint32_t>(raw, chunks[i].type());
        append_le<std::uint32_t>(raw, static_cast<std::uint32_t>(part.size()));
        raw.insert(raw.end(), part.begin(), part.end());
    }
    return save.build(raw);
}

Bytes rebuild_with_object_chunk(const XRaySave& save, ByteView object_data) {
    return rebuild_with_chunk(save, XRAY_OBJECT_CHUNK, object_data);
}

// Works on a copy of the input, so a failing edit throws and the caller's data stays intact.
// Removing first also means a detached object can't serve as the prototype for a later addition.
Bytes apply_xray_structural_edits(ByteView data, const EditPlan& plan, const XRayFormatSpec& spec,
                                  const ItemCatalog* catalog) {
    Bytes current(data.begin(), data.end());
    // Ids of removed objects are not handed out again in the same plan: opaque state may still name
    // them, and the round-trip checks tell new entries from old ones by their ids.
    std::vector<std::uint16_t> reserved;
    for (const DetachEdit& edit : plan.detach()) {
        remove_item(current, edit, spec, reserved);
    }
    // When nothing was detached the reserved list is empty, which is enough: each addition parses
    // the current bytes and sees all ids in use.
    for (const AddEdit& edit : plan.adds()) {
        add_items(current, edit, spec, catalog, reserved);
    }
    return current;
}

bool added_items_match(const XRaySave& before, const XRaySave& after, const EditPlan& plan,
                       const ItemCatalog* catalog) {
    // Without a catalog the family of an added key can't be looked up, so the comparison is
    // skipped and reported as a match.
    if (catalog == nullptr) {
        return true;
    }
    const std::unordered_set<std::uint16_t> old_handles = inventory_handles(before);
    for (const AddEdit& edit : plan.adds()) {
        const ItemDefinition* definition = catalog->resolve(edit.item_key);
        if (definition == nullptr) {
            return false;
        }
        const bool ammo = definition_serialization_family(*definition) == "ammo";
        std::int64_t added = 0;
        bool counted = false;
        for (const XRayObject& object : after.objects) {
            // An object counts as added when the actor owns it now, its id wasn't in the old
            // inventory and its name equals the requested key exactly.
            if (object.parent_id != after.actor_id || old_handles.contains(object.object_id) ||
                object.name != edit.item_key) {
                continue;
            }
            ++added;
            counted = counted || (object.anchors->count && *object.anchors->count == edit.quantity);
        }
        // Ammo needs at least one new object whose count equals the quantity; other families need
        // exactly that many new objects. A request for 3 weapons fails with 2 or 4.
        if (ammo ? !counted : added != edit.quantity) {
            return false;
        }
    }
    return true;
}

// Throws on the first mismatch and returns nothing on success. Both saves must be parsed results,
// with after coming from the edited bytes.
void verify_xray_structural_edits(const XRaySave& before, const XRaySave& after, const EditPlan& plan,
                                  const ItemCatalog* catalog) {
    if (!plan.detach().empty()) {
        const std::unordered_set<std::uint16_t> handles = inventory_handles(after);
        for (const DetachEdit& edit : plan.detach()) {
            // The range test guards the narrowing cast. A hit can't be a newly added item, because
            // the ids of removed objects are withheld from additions.
            if (edit.handle <= 0xFFFF && handles.contains(static_cast<std::uint16_t>(edit.handle))) {
                fail_xray_save(fmt::format("detach round-trip оставил object {}", xray_id_hex(edit.handle)));
            }
        }
    }
    if (!added_items_match(before, after, plan, catalog)) {
        fail_xray_save("add round-trip не создал ожидаемые registry items");
    }
}

namespace detail {

// One flag for each possible u16 id, so any id can index the table without a bounds check. Live
// and reserved ids are marked alike.
XRayIdAllocator::XRayIdAllocator(std::span<const XRayObject> objects, std::span<const std::uint16_t> reserved)
    : in_use_(65536, false) {
    const auto mark = [this](std::uint16_t id) {
        in_use_[id] = true;
        highest_ = std::max<std::uint32_t>(highest_, id);
    };
    for (const XRayObject& object : objects) {
        mark(object.object_id);
    }
    for (const std::uint16_t id : reserved) {
        mark(id);
    }
}

// Hands out the id after the highest known one, so 41 is followed by 42 and 43. Once the highest
// reaches 65534 it searches for gaps from below instead. Each id is given at most once, and the
// call fails when none is left.
std::uint16_t XRayIdAllocator::allocate() {
    std::uint32_t id = 0;
    if (highest_ < HIGHEST_FREE_ID) {
        id = highest_ + 1;  // free, since nothing above the highest is in use
        highest_ = id;
    } else {
        // Ids are only ever taken here, so the lowest gap never moves down.
        const std::uint32_t limit = std::min(highest_, HIGHEST_FREE_ID);
        // The limit keeps 65535 from being handed out even when it is marked as the highest. The
        // position persists between calls, so ids already passed aren't scanned again.
        while (lowest_gap_ <= limit && in_use_[lowest_gap_]) {
            ++lowest_gap_;
        }
        if (lowest_gap_ > limit) {
            fail_xray_save("не осталось свободных object id");
        }
        id = lowest_gap_;
    }
    // Marking the id makes the next gap search step over it.
    in_use_[id] = true;
    return static_cast<std::uint16_t>(id);
}

// Swaps the first string of a SPAWN packet for the key and sets the object and parent ids. The
// other fields are copied byte for byte, though those after the name shift when its length
// changes.
Bytes patch_spawn_identity(ByteView packet, std::string_view key, std::uint16_t object_id,
                           std::uint16_t parent_id) {
    // The name ends at its first zero byte, so a NUL inside the key would cut it short and the
    // remaining characters would be read as the next field.
    if (key.find('\0') != std::string_view::npos) {
        fail_xray_save("serialized item key содержит NUL");
    }
    ByteReader r = xray_reader(packet, "SPAWN identity");
    if (r.u16() != M_SPAWN) {
        fail_xray_save("SPAWN identity не начинается с M_SPAWN");
    }
    const std::size_t name_start = r.position();
    skip_xray_string(r);
    const std::size_t name_end = r.position();  // after the terminator
    // This string keeps its value but has variable length, so it must be walked to find the ids
    // behind it.
    skip_xray_string(r);                        // replacement name
    (void)r.u8();                               // game id
    (void)r.u8();                               // respawn point
    for (int i = 0; i < 6; ++i) {
        (void)r.f32();  // position and angle
    }
    (void)r.u16();  // respawn time
    // Positions are noted in the old packet and converted after the new name is in place.
    const std::size_t id_at = r.position();
    (void)r.u16();
    const std::size_t parent_at = r.position();
    (void)r.u16();

    Bytes out;
    // The old length includes the terminator, hence the added 1 for the new one: a 100-byte packet
    // going from a 3-letter to a 5-letter name needs 100 - 4 + 5 + 1 = 102 bytes.
    out.reserve(packet.size() - (name_end - name_start) + key.size() + 1);
    out.insert(out.end(), packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(name_start));
    out.insert(out.end(), key.begin(), key.end());
    out.push_back(0);
    out.insert(out.end(), packet.begin() + static_cast<std::ptrdiff_t>(name_end), packet.end());
    // Everything after the name moves with the name's end.
    const std::size_t new_name_end = name_start + key.size() + 1;
    // The distance from the name's end is unchanged. With the name at 2, its old end at 6 and its
    // new end at 8, an id formerly at 40 is now at 8 + 34 = 42.
    store_le<std::uint16_t>(out, new_name_end + (id_at - name_end), object_id);
    store_le<std::uint16_t>(out, new_name_end + (parent_at - name_end), parent_id);
    (void)parse_spawn_packet(out);
    // Returned only after the patched packet has been parsed again; the parsed object itself isn't
    // needed.
    return out;
}

// Builds the SPAWN and UPDATE packets of one new object owned by the actor. Whatever isn't patched
// here, such as the condition of a copied weapon, is inherited from the prototype.
Bytes clone_object_record(const XRaySave& save, const XRayObject& prototype, std::string_view family,
                          std::string_view key, std::uint16_t object_id, std::uint16_t quantity) {
    Bytes spawn;
    Bytes update;
    if (family == "ammo") {
        // The count is written to both packets, so an ammo prototype must have a proven count in
        // each of them.
        if (!prototype.anchors->count || !prototype.anchors->ammo_state_offset) {
            fail_xray_save(
                fmt::format("prototype {} не имеет подтверждённого ammo STATE", quoted_text(prototype.name)));
        }
        if (!prototype.anchors->update_count || !prototype.anchors->ammo_update_offset) {
            fail_xray_save(fmt::format("prototype {} не имеет подтверждённого ammo UPDATE",
                                       quoted_text(prototype.name)));
        }
        spawn = patch_spawn_identity(save.spawn_bytes(prototype), key, object_id, save.actor_id);
        // The new name may differ in length, so the prototype's STATE offsets no longer apply and
        // are taken from the patched packet.
        const XRayObject fresh = parse_spawn_packet(spawn);
        // Limited to STATE, but told its start within the packet, so absolute() gives a position
        // that can be written to in spawn.
        ByteReader r = xray_reader(xray_reader(spawn, "SPAWN packet")
                                       .bytes_at(fresh.state_offset, fresh.state_end - fresh.state_offset),
                                   fmt::format("{} STATE", key), fresh.state_offset);
        // The fields in front of the count depend on the object's version. Both branches must stop
        // exactly where the u16 count begins.
        if (fresh.version >= XRAY_FIRST_UPGRADE_VERSION) {
            (void)read_upgrade_window(r, fresh.version);
        } else {
            read_dynamic_visual_state(r);
            (void)r.f32();  // condition
        }
        const std::size_t count_at = r.absolute();
        (void)r.u16();
        store_le<std::uint16_t>(spawn, count_at, quantity);

        const ByteView old_update = save.update_bytes(prototype);
        // Four bytes are the least that hold the type word and a separate count at the end. The
        // size is tested first, so the type is never read from a shorter packet.
        if (old_update.size() < 4 ||
            xray_reader(old_update, "UPDATE packet").at<std::uint16_t>(0) != M_UPDATE) {
            fail_xray_save(
                fmt::format("prototype {}: UPDATE boundary недействителен", quoted_text(prototype.name)));
        }
        update.assign(old_update.begin(), old_update.end());
        // The count is the last u16 of UPDATE, so a 10-byte packet takes it at offset 8.
        store_le<std::uint16_t>(update, update.size() - 2, quantity);
    } else {
        // add_items has already checked this, but the function can also be called on its own.
        if (!supported_family(family)) {
            fail_xray_save(fmt::format("serializer family {} не подтверждён", quoted_text(family)));
        }
        // The quantity isn't used in this branch: add_items expresses it by the number of copies,
        // and UPDATE is taken over unchanged.
        spawn = patch_spawn_identity(save.spawn_bytes(prototype), key, object_id, save.actor_id);
        const ByteView old_update = save.update_bytes(prototype);
        update.assign(old_update.begin(), old_update.end());
    }
    // Checked after patching, since a longer key can push a SPAWN packet that used to fit over the
    // limit.
    if (spawn.size() > MAX_PACKET || update.size() > MAX_PACKET) {
        fail_xray_save("новая object record packet превышает u16 размер");
    }
    return xray_object_record(spawn, update);
}

}  // namespace detail

}  // namespace tarvelle
