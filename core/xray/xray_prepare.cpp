/*
 * Applies an edit plan to the bytes of a save and checks the result by parsing it again.
 * Whole-chunk and record edits run first, in the order goodwill, player community, removals and
 * additions, upgrades, placements, each on the bytes the one before produced. Money, ammo counts
 * and conditions are then written in place at the offsets of the latest parse. The final bytes are
 * compared with the plan before the proof is collected, while source and output are hashed beside
 * this work. A failed check throws, so a caller gets a whole checked edit or none.
 */
#include "core/xray/xray_prepare.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "core/base/buffers.hpp"
#include "core/base/byte_reader.hpp"
#include "core/base/digest.hpp"
#include "core/base/errors.hpp"
#include "core/base/text.hpp"
#include "core/model/handles.hpp"
#include "core/xray/xray_item_state.hpp"
#include "core/xray/xray_items.hpp"
#include "core/xray/xray_registry.hpp"
#include "core/xray/xray_relations.hpp"

namespace tarvelle {

namespace {

// Below the u32 limit of 4294967295, so the cast in write_fixed_size keeps the value.
constexpr std::int64_t MAX_MONEY = 2000000000;
// The largest value the u16 counts in STATE and UPDATE can hold.
constexpr std::int64_t MAX_AMMO_COUNT = 65535;
// Spawn and update packets each carry a u16 size in a registry record.
constexpr std::size_t MAX_PACKET = 65535;
constexpr std::size_t MAX_RECORD = 131070;  // two packets of the largest size
constexpr std::size_t MAX_UPGRADE_KEYS = 1000000;
constexpr std::size_t MAX_UPGRADE_KEY = 1048576;
constexpr double CONDITION_TOLERANCE = 1e-06;

// ('a', 'b'), ('a',) or ().
std::string key_tuple(const std::vector<std::string>& keys) {
    std::string out = "(";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        out += (i > 0 ? ", " : "") + quoted_text(keys[i]);
    }
    out += keys.size() == 1 ? ",)" : ")";
    return out;
}

const XRayObject& object_of(const XRaySave& save, ItemHandle handle) {
    const XRayObject* object = save.find_object(handle);
    // Turns an absent object into a failure, so callers use the result without a null test. The
    // reference comes from `save` and must not be used once that parse is gone.
    if (object == nullptr) {
        fail_xray_save(fmt::format("object {} не найден", xray_id_hex(handle)));
    }
    return *object;
}

// Runs before the save is parsed. One move, attach or raw edit refuses the whole plan, even when
// its other edits could be written.
void refuse_unsupported(const EditPlan& plan) {
    if (!plan.moves().empty()) {
        fail_xray_save("move для оригинальной трилогии пока read-only");
    }
    if (!plan.attach().empty()) {
        fail_xray_save("attach требует prototype/registry writer и запрещён");
    }
    if (!plan.raw().empty()) {
        fail_xray_save("raw patch запрещён для сохранения неизвестных полей");
    }
    // Both ends are allowed: 0 and 2000000000 pass, -1 and 2000000001 fail. A plan without a money
    // edit skips the test.
    if (plan.money() && (*plan.money() < 0 || *plan.money() > MAX_MONEY)) {
        fail_xray_save("деньги должны быть в диапазоне 0…2 000 000 000");
    }
}

// ---- catalog gates ----

const FactionCatalog& faction_gate(const XRayPrepareCatalogs& catalogs, const XRayFormatSpec& spec) {
    const FactionCatalog* catalog = catalogs.factions;
    if (catalog == nullptr) {
        fail_xray_save(fmt::format("для изменений группировок нужен официальный faction catalog {}",
                                   quoted_text(spec.id)));
    }
    // Community numbers from this catalog go straight into the save, and another release may
    // number its communities differently, so the two ids must be equal.
    if (catalog->release_id() != spec.id) {
        fail_xray_save(fmt::format("faction catalog release {} не совпадает с save release {}",
                                   quoted_text(catalog->release_id()), quoted_text(spec.id)));
    }
    if (catalog->factions().empty()) {
        fail_xray_save(fmt::format("faction catalog {} не содержит communities", quoted_text(spec.id)));
    }
    return *catalog;
}

// Maps a faction key to the number the save stores. An unknown key and a known key without a
// number are both refused, so no default value can reach the file.
std::int64_t community_number(const FactionCatalog& catalog, const std::string& key) {
    const FactionDefinition* faction = nullptr;
    try {
        faction = &catalog.resolve(key);
    } catch (const CatalogLookupError&) {
        fail_xray_save(fmt::format("faction {} отсутствует в официальном catalog {}", quoted_text(key),
                                   quoted_text(catalog.release_id())));
    }
    if (!faction->numeric_id()) {
        fail_xray_save(
            fmt::format("faction {} не имеет подтверждённого numeric community id", quoted_text(key)));
    }
    return *faction->numeric_id();
}

// The same three conditions as for factions: a catalog is given, it belongs to the release of the
// save, and it is not empty.
const UpgradeCatalog& upgrade_gate(const XRayPrepareCatalogs& catalogs, const XRayFormatSpec& spec) {
    const UpgradeCatalog* catalog = catalogs.upgrades;
    if (catalog == nullptr) {
        fail_xray_save(
            fmt::format("для изменений upgrades нужен официальный upgrade catalog {}", quoted_text(spec.id)));
    }
    if (catalog->release_id() != spec.id) {
        fail_xray_save(fmt::format("upgrade catalog release {} не совпадает с save release {}",
                                   quoted_text(catalog->release_id()), quoted_text(spec.id)));
    }
    if (catalog->upgrades().empty()) {
        fail_xray_save(fmt::format("upgrade catalog {} не содержит upgrades", quoted_text(spec.id)));
    }
    return *catalog;
}

// ---- whole-chunk edits ----

struct GoodwillRequest {
    // Both fields are filled after the catalog lookup and the range check, so apply_goodwill
    // passes them on without testing them again.
    std::int64_t community{};
    std::int64_t goodwill{};
};

// Every request is checked before the first write.
std::vector<GoodwillRequest> goodwill_requests(const EditPlan& plan, const XRayFormatSpec& spec,
                                               const XRayPrepareCatalogs& catalogs) {
    const FactionCatalog& factions = faction_gate(catalogs, spec);
    // Both limits are needed. With one of them absent a value could not be checked on that side,
    // so no goodwill is written at all.
    if (!factions.goodwill_min() || !factions.goodwill_max()) {
        fail_xray_save(fmt::format("для {} не подтверждены community goodwill limits; запись запрещена",
                                   quoted_text(spec.id)));
    }
    const std::int64_t low = *factions.goodwill_min();
    const std::int64_t high = *factions.goodwill_max();
    std::vector<GoodwillRequest> requests;
    for (const FactionRelationEdit& edit : plan.faction_relations()) {
        const std::int64_t community = community_number(factions, edit.faction_key);
        // The limits themselves are allowed values: with -100 and 100, a goodwill of 100 passes
        // and 101 fails.
        if (edit.goodwill < low || edit.goodwill > high) {
            fail_xray_save(
                fmt::format("goodwill для community {} должен быть в диапазоне {}…{}", community, low, high));
        }
        requests.push_back({community, edit.goodwill});
    }
    return requests;
}

// Takes the requests one at a time and parses again before each, because every patch yields a new
// file that the previous parse no longer describes. The request list is built once, before the
// loop body first runs.
Bytes apply_goodwill(Bytes current, const EditPlan& plan, const XRayFormatSpec& spec,
                     const XRayPrepareCatalogs& catalogs) {
    for (const GoodwillRequest& request : goodwill_requests(plan, spec, catalogs)) {
        const XRaySave save = parse_xray(current, spec);
        if (!save.relation_registry) {
            fail_xray_save("relation registry не разобран; goodwill остаётся read-only");
        }
        const ByteView chunk = save.chunk(XRAY_RELATION_CHUNK).data();
        Bytes data;
        try {
            data = patch_relation_registry(chunk, *save.relation_registry, save.actor_id, request.community,
                                           request.goodwill);
        } catch (const XRayRelationError& error) {
            // Rethrown as XRaySaveError, so a failure of the relation codec reaches the caller as
            // the same type as the other save failures.
            throw XRaySaveError(error.what());
        }
        current = rebuild_with_chunk(save, XRAY_RELATION_CHUNK, data);
    }
    return current;
}

// Used both for the write and for its round-trip check, so the two work from the same lookup. The
// plan must name a player faction, because the optional is dereferenced without a test.
std::int32_t player_community(const EditPlan& plan, const XRayFormatSpec& spec,
                              const XRayPrepareCatalogs& catalogs) {
    const std::string& key = *plan.player_faction();
    const std::int64_t number = community_number(faction_gate(catalogs, spec), key);
    // The save holds an s32. A number such as 3000000000 is above 2147483647 and is refused here,
    // before the cast could change it.
    if (number > std::numeric_limits<std::int32_t>::max()) {
        fail_xray_save(fmt::format("faction {} numeric community id не помещается в s32", quoted_text(key)));
    }
    return static_cast<std::int32_t>(number);
}

Bytes apply_player_community(ByteView current, const EditPlan& plan, const XRayFormatSpec& spec,
                             const XRayPrepareCatalogs& catalogs) {
    const std::int32_t number = player_community(plan, spec, catalogs);
    const XRaySave save = parse_xray(current, spec);
    // player_faction_offset may be used only when this flag is set; otherwise the write would land
    // on bytes whose meaning is not established.
    if (!save.player_faction_editable) {
        fail_xray_save(
            "actor community offset не подтверждён для этого X-Ray actor STATE; принадлежность остаётся "
            "read-only");
    }
    // Four bytes are overwritten in a copy of the raw container, so no length or offset changes
    // before build makes a file of it.
    Bytes raw = save.container.raw();
    store_le<std::int32_t>(raw, save.player_faction_offset, number);
    return save.build(raw);
}

// The object's spawn packet with a new upgrade vector, its STATE size adjusted, and its update
// packet unchanged, framed as a registry record.
Bytes upgrade_record(const XRaySave& save, const XRayObject& object, ItemHandle handle,
                     const std::vector<std::string>& keys) {
    const Bytes vector = detail::encode_upgrade_vector(keys);
    const ByteView spawn = save.spawn_bytes(object);
    // The anchors and state_offset count from the same origin as spawn_offset, so subtracting
    // `base` turns them into indices into `spawn`. With base 1000 and from 1240, the vector starts
    // at index 240.
    const std::size_t base = object.spawn_offset;
    const std::size_t from = *object.anchors->upgrades_offset;
    const std::size_t to = *object.anchors->upgrades_end;
    // The size field sits before STATE, so it must also lie before the vector being replaced.
    if (from < base || to <= from || to > object.spawn_end || object.state_offset < base + 2 ||
        object.state_offset > from) {
        fail_xray_save(fmt::format("object {}: upgrades boundary недействителен", xray_id_hex(handle)));
    }
    Bytes packet;
    packet.reserve(spawn.size() - (to - from) + vector.size());
    // Only the vector is exchanged. The bytes before and after it are copied as they are, so
    // fields this code does not interpret keep their content.
    packet.insert(packet.end(), spawn.begin(), spawn.begin() + static_cast<std::ptrdiff_t>(from - base));
    packet.insert(packet.end(), vector.begin(), vector.end());
    packet.insert(packet.end(), spawn.begin() + static_cast<std::ptrdiff_t>(to - base), spawn.end());

    // The u16 size of STATE lies in the two bytes before state_offset. It precedes the vector, so
    // the same index works in the old packet and in the new one.
    const std::size_t size_at = object.state_offset - 2 - base;
    // Old size plus the difference of the vector lengths, in signed 64-bit arithmetic so that a
    // shorter vector cannot wrap. Example: size 300 with an empty vector of 4 bytes; the single
    // key "up_a" needs 4 + 4 + 1 = 9 bytes, so the new size is 300 + 9 - 4 = 305.
    const std::int64_t state_size =
        std::int64_t{xray_reader(spawn, "SPAWN packet").at<std::uint16_t>(size_at)} +
        static_cast<std::int64_t>(vector.size()) - static_cast<std::int64_t>(to - from);
    if (state_size < 2 || state_size > 65535) {
        fail_xray_save(fmt::format("object {}: STATE size выходит за u16", xray_id_hex(handle)));
    }
    store_le<std::uint16_t>(packet, size_at, static_cast<std::uint16_t>(state_size));
    // The packet has a u16 size of its own and is longer than its STATE, so it can overflow while
    // the STATE size still fits. The parse below is made for its checks; its result is dropped.
    if (packet.size() > MAX_PACKET) {
        fail_xray_save(fmt::format("object {}: SPAWN packet превышает u16 размер", xray_id_hex(handle)));
    }
    (void)parse_spawn_packet(packet);

    const ByteView update = save.update_bytes(object);
    if (update.size() > MAX_PACKET) {
        fail_xray_save(fmt::format("object {}: UPDATE packet превышает u16 размер", xray_id_hex(handle)));
    }
    return xray_object_record(packet, update);
}

// The key list of an edit replaces the whole vector: keys it leaves out are removed, and an empty
// list clears the item. The bytes are parsed again for each edit, because a record of another
// length moves everything behind it.
Bytes apply_upgrades(Bytes current, const EditPlan& plan, const XRayFormatSpec& spec,
                     const XRayPrepareCatalogs& catalogs) {
    const UpgradeCatalog& upgrades = upgrade_gate(catalogs, spec);
    for (const UpgradeEdit& edit : plan.upgrades()) {
        const XRaySave save = parse_xray(current, spec);
        const XRayObject& object = object_of(save, edit.handle);
        // Looks one level up: an object whose parent is itself carried by the actor is refused
        // too.
        if (object.parent_id != save.actor_id) {
            fail_xray_save(fmt::format("object {} не принадлежит actor inventory; upgrades read-only",
                                       xray_id_hex(edit.handle)));
        }
        if (!object.anchors->upgrades || !object.anchors->upgrades_offset || !object.anchors->upgrades_end) {
            fail_xray_save(fmt::format("object {} не имеет подтверждённого m_upgrades vector",
                                       xray_id_hex(edit.handle)));
        }
        const std::vector<std::string>& present = *object.anchors->upgrades;
        for (const std::string& key : edit.upgrade_keys) {
            // Keys the item already carries may stay, whatever the catalog says of them.
            if (std::find(present.begin(), present.end(), key) != present.end()) {
                continue;
            }
            const UpgradeDefinition* upgrade = upgrades.resolve(key);
            if (upgrade == nullptr) {
                fail_xray_save(fmt::format("upgrade {} отсутствует в официальном catalog {}",
                                           quoted_text(key), quoted_text(upgrades.release_id())));
            }
            if (!upgrade->applies_to(object.name)) {
                fail_xray_save(fmt::format("upgrade {} не применим к item {}", quoted_text(key),
                                           quoted_text(object.name)));
            }
        }
        // The comparison includes order, so the same keys in another order are written as a new
        // vector. An equal list leaves the bytes untouched.
        if (edit.upgrade_keys == present) {
            continue;
        }
        const Bytes record = upgrade_record(save, object, edit.handle, edit.upgrade_keys);
        if (record.size() > MAX_RECORD) {
            fail_xray_save(fmt::format("object {}: record слишком велик", xray_id_hex(edit.handle)));
        }
        current = rebuild_with_object_chunk(save, registry_with_record(save, object, record));
    }
    return current;
}

// Parses, patches and builds once per edit, so each edit sees the bytes the earlier ones left.
Bytes apply_placements(Bytes current, const EditPlan& plan, const XRayFormatSpec& spec) {
    for (const PlacementEdit& edit : plan.placements()) {
        const XRaySave save = parse_xray(current, spec);
        const XRayObject& object = object_of(save, edit.handle);
        if (object.parent_id != save.actor_id) {
            fail_xray_save(fmt::format("object {} не принадлежит actor inventory; placement read-only",
                                       xray_id_hex(edit.handle)));
        }
        if (!object.anchors->placement_offset) {
            fail_xray_save(fmt::format(
                "object {} не имеет подтверждённого client-data place; позиция остаётся read-only",
                xray_id_hex(edit.handle)));
        }
        // The patch goes into a copy, and `current` is replaced only after it succeeded.
        Bytes raw = save.container.raw();
        try {
            // An absent slot is passed on as absent, not as slot 0, so the codec can tell the two
            // apart.
            const std::optional<int> slot =
                edit.slot_id ? std::optional<int>(static_cast<int>(*edit.slot_id)) : std::nullopt;
            (void)patch_placement(raw, object, XRayPlaceField::of(spec), edit.type, slot);
        } catch (const PlacementCodecError& error) {
            fail_xray_save(
                fmt::format("placement для {} не разобран: {}", xray_id_hex(edit.handle), error.what()));
        }
        current = save.build(raw);
    }
    return current;
}

// ---- fixed-size writes ----

bool has_fixed_or_whole_chunk_edits(const EditPlan& plan) {
    // Chooses the path in prepare_output. A new kind of edit has to be listed here: a plan holding
    // nothing else would otherwise take the short path, which runs neither write_fixed_size nor
    // the checks of the written values.
    return plan.money() || !plan.stacks().empty() || !plan.durability().empty() ||
           !plan.faction_relations().empty() || plan.player_faction() || !plan.upgrades().empty() ||
           !plan.placements().empty();
}

// Overwrites values without changing their width, at offsets taken from `save`, so `raw` must have
// exactly the layout of that parse. A bad edit may be found after earlier values were written;
// once this throws, `raw` must not be used.
void write_fixed_size(std::span<std::uint8_t> raw, const XRaySave& save, const EditPlan& plan) {
    if (plan.money()) {
        store_le<std::uint32_t>(raw, save.money_offset, static_cast<std::uint32_t>(*plan.money()));
    }
    for (const StackEdit& edit : plan.stacks()) {
        // Zero is refused here: taking a stack out of the save is a removal, not a count edit.
        if (edit.count < 1 || edit.count > MAX_AMMO_COUNT) {
            fail_xray_save(fmt::format("ammo count для {} должен быть 1…65535", xray_id_hex(edit.handle)));
        }
        const XRayObject& object = object_of(save, edit.handle);
        if (!object.anchors->count || !object.anchors->update_count || !object.anchors->ammo_state_offset ||
            !object.anchors->ammo_update_offset) {
            fail_xray_save(
                fmt::format("object {} не является подтверждённым ammo stack", xray_id_hex(edit.handle)));
        }
        // The count is stored twice, in STATE and in UPDATE. Both are written so that they agree,
        // and verify_fixed_size later compares both.
        const auto count = static_cast<std::uint16_t>(edit.count);
        store_le<std::uint16_t>(raw, *object.anchors->ammo_state_offset, count);
        store_le<std::uint16_t>(raw, *object.anchors->ammo_update_offset, count);
    }
    for (const DurabilityEdit& edit : plan.durability()) {
        const XRayObject& object = object_of(save, edit.handle);
        if (!object.anchors->condition || !object.anchors->condition_offset ||
            !object.anchors->condition_family) {
            fail_xray_save(
                fmt::format("object {} не является подтверждённым item condition", xray_id_hex(edit.handle)));
        }
        try {
            (void)patch_condition(raw, object, *object.anchors->condition_family, edit.condition,
                                  save.spec.client_place_width);
        } catch (const ConditionCodecError& error) {
            fail_xray_save(
                fmt::format("condition для {} не разобран: {}", xray_id_hex(edit.handle), error.what()));
        }
    }
}

// ---- round-trip checks ----

void verify_goodwill(const XRaySave& after, const EditPlan& plan, const XRayFormatSpec& spec,
                     const XRayPrepareCatalogs& catalogs) {
    const FactionCatalog& factions = faction_gate(catalogs, spec);
    for (const FactionRelationEdit& edit : plan.faction_relations()) {
        const std::int64_t community = community_number(factions, edit.faction_key);
        std::optional<XRayGoodwillEntry> entry;
        // The range test comes before the cast because the registry is asked with an s32;
        // 2147483648 would arrive as another number.
        if (after.relation_registry && community <= std::numeric_limits<std::int32_t>::max()) {
            // A failed lookup is swallowed on purpose: `entry` stays empty, and the test below
            // reports it as a mismatch together with a wrong value.
            try {
                entry = after.relation_registry->for_character(after.actor_id)
                            .community(static_cast<std::int32_t>(community));
            } catch (const XRayRelationError&) {
            }
        }
        if (!entry || entry->value != edit.goodwill) {
            fail_xray_save(fmt::format("round-trip goodwill для {} не совпал с {}",
                                       quoted_text(edit.faction_key), edit.goodwill));
        }
    }
}

// Works the expected number out again from the plan and the catalog, then compares it with what
// the new parse read from the file.
void verify_player_community(const XRaySave& after, const EditPlan& plan, const XRayFormatSpec& spec,
                             const XRayPrepareCatalogs& catalogs) {
    const std::int32_t number = player_community(plan, spec, catalogs);
    if (after.player_faction_index != number) {
        fail_xray_save(fmt::format("round-trip player community для {} не совпал с {}",
                                   quoted_text(*plan.player_faction()), number));
    }
}

void verify_upgrades(const XRaySave& after, const EditPlan& plan, const XRayFormatSpec& spec,
                     const XRayPrepareCatalogs& catalogs) {
    (void)upgrade_gate(catalogs, spec);
    // The vector read back must equal the requested one in content, number and order. An object
    // that is gone, or has no vector any more, fails in the same way.
    for (const UpgradeEdit& edit : plan.upgrades()) {
        const XRayObject* object = after.find_object(edit.handle);
        if (object == nullptr || !object->anchors->upgrades ||
            *object->anchors->upgrades != edit.upgrade_keys) {
            fail_xray_save(fmt::format("round-trip upgrades для {} не совпал с {}", xray_id_hex(edit.handle),
                                       key_tuple(edit.upgrade_keys)));
        }
    }
}

void verify_placements(const XRaySave& after, const EditPlan& plan) {
    for (const PlacementEdit& edit : plan.placements()) {
        const XRayObject* object = after.find_object(edit.handle);
        if (object == nullptr || object->anchors->placement_type != edit.type) {
            fail_xray_save(fmt::format("round-trip placement для {} не совпал с {}", xray_id_hex(edit.handle),
                                       quoted_text(edit.type)));
        }
        // The slot number counts only for the type "slot"; for other types it is not compared. A
        // slot edit without a slot id fails here, since a value never equals an empty optional.
        if (edit.type == "slot" &&
            (!object->anchors->placement_slot || *object->anchors->placement_slot != edit.slot_id)) {
            fail_xray_save(fmt::format("round-trip slot для {} не совпал с {}", xray_id_hex(edit.handle),
                                       edit.slot_id.value_or(0)));
        }
    }
}

// `written` is the parse the values were written into: it names the mirror bytes that were patched.
void verify_fixed_size(const XRaySave& written, const XRaySave& after, const EditPlan& plan) {
    if (plan.money() && after.money != *plan.money()) {
        fail_xray_save(fmt::format("round-trip деньги={}, ожидалось {}", after.money, *plan.money()));
    }
    for (const StackEdit& edit : plan.stacks()) {
        const XRayObject* object = after.find_object(edit.handle);
        // The counts are optionals, and an empty one is unequal to every number, so an object that
        // lost its ammo fields fails without a separate test.
        if (object == nullptr || object->anchors->count != edit.count ||
            object->anchors->update_count != edit.count) {
            fail_xray_save(
                fmt::format("round-trip ammo {} не совпал с {}", xray_id_hex(edit.handle), edit.count));
        }
    }
    const ByteView raw = after.container.raw();
    for (const DurabilityEdit& edit : plan.durability()) {
        const XRayObject* object = after.find_object(edit.handle);
        if (object == nullptr || !object->anchors->condition ||
            std::fabs(*object->anchors->condition - edit.condition) > CONDITION_TOLERANCE) {
            fail_xray_save(fmt::format("round-trip condition {} не совпал с {}", xray_id_hex(edit.handle),
                                       real_text(edit.condition)));
        }
        // Fixed-size writes move nothing, so the patched mirror is where it was.
        const XRayObject& patched = object_of(written, edit.handle);
        // The UPDATE copy of a condition is a single quantised byte, so it must match exactly,
        // without the tolerance used above. Objects without that copy skip the test.
        if (patched.anchors->update_condition_offset &&
            (*patched.anchors->update_condition_offset >= raw.size() ||
             raw[*patched.anchors->update_condition_offset] != quantised_condition(edit.condition))) {
            fail_xray_save(fmt::format("round-trip UPDATE condition {} не совпал", xray_id_hex(edit.handle)));
        }
    }
}

// The objects that only one of the two parses has, and those the plan edits whose records differ
// between them; ascending. Records the plan does not name are not compared: that keeps the proof
// cheap on a registry of many thousands of objects.
std::vector<ItemHandle> changed_objects(const XRaySave& before, const XRaySave& after, const EditPlan& plan) {
    std::vector<ItemHandle> out;
    for (const XRayObject& object : after.objects) {
        if (before.find_object(object.object_id) == nullptr) {
            out.push_back(object.object_id);
        }
    }
    for (const XRayObject& object : before.objects) {
        if (after.find_object(object.object_id) == nullptr) {
            out.push_back(object.object_id);
        }
    }
    // Money and faction edits name no item handle, so the actor is put on the list explicitly and
    // its record is compared on every run.
    std::vector<ItemHandle> named{before.actor_id};
    for (const StackEdit& edit : plan.stacks()) {
        named.push_back(edit.handle);
    }
    for (const DurabilityEdit& edit : plan.durability()) {
        named.push_back(edit.handle);
    }
    for (const UpgradeEdit& edit : plan.upgrades()) {
        named.push_back(edit.handle);
    }
    for (const PlacementEdit& edit : plan.placements()) {
        named.push_back(edit.handle);
    }
    // One item can stand in several edit lists, for example with a new condition and new upgrades;
    // without this step it would be reported twice.
    for (const ItemHandle handle : distinct_handles(named)) {
        const XRayObject* old = before.find_object(handle);
        const XRayObject* now = after.find_object(handle);
        if (old == nullptr || now == nullptr) {
            continue;  // added or removed: counted above
        }
        const ByteView was = before.record_bytes(*old);
        const ByteView is = after.record_bytes(*now);
        // The sizes are compared first because memcmp reads was.size() bytes from both views and
        // would run past the end of a shorter second one.
        if (was.size() != is.size() || std::memcmp(was.data(), is.data(), was.size()) != 0) {
            out.push_back(handle);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Describes the result and judges nothing: a stack that lacks a count in either parse is left out
// instead of failing. A stack set to the count it already had is still listed, with equal old and
// new values.
EditProof proof_of(const XRaySave& before, const XRaySave& after, const EditPlan& plan, bool rewritten) {
    EditProof proof{.old_money = before.money, .new_money = after.money};
    for (const StackEdit& edit : plan.stacks()) {
        const XRayObject* old = before.find_object(edit.handle);
        const XRayObject* now = after.find_object(edit.handle);
        if (old != nullptr && now != nullptr && old->anchors->count && now->anchors->count) {
            proof.changed_stacks.push_back({.handle = edit.handle,
                                            .old_count = *old->anchors->count,
                                            .new_count = *now->anchors->count});
        }
    }
    proof.rebuild_mode = rewritten ? "full-fallback" : "unchanged";
    proof.changed_objects = changed_objects(before, after, plan);
    return proof;
}

// The verified output; its digest runs on a second thread from the moment the bytes are final.
struct DigestedOutput {
    // The digest may still be reading these bytes on its thread, so they must stay in place and
    // unchanged until its result has been fetched.
    Bytes data;
    EditProof proof;
    std::optional<BackgroundSha256> digest;  // absent for the input bytes; declared last, so it stops first
};

void prepare_output(ByteView data, const EditPlan& plan, const XRayFormatSpec& spec,
                    const XRayPrepareCatalogs& catalogs, DigestedOutput& out) {
    refuse_unsupported(plan);
    // The inspection of the same bytes may have parsed them already (XRayDecodeScope).
    const std::shared_ptr<const XRaySave> parsed = parse_xray_shared(data, spec);
    const XRaySave& before = *parsed;

    // Whole chunks and records, each kind on the output of the one before.
    std::optional<Bytes> edited;
    // `current` lends a view of the latest bytes, while `taken` hands them over: it moves an
    // earlier result out, or copies the input when no edit has run yet. After `taken`, `edited`
    // must be assigned again before it is read.
    const auto current = [&]() -> ByteView { return edited ? ByteView(*edited) : ByteView(before.data()); };
    const auto taken = [&]() -> Bytes { return edited ? std::move(*edited) : before.data(); };
    if (!plan.faction_relations().empty()) {
        edited = apply_goodwill(taken(), plan, spec, catalogs);
    }
    if (plan.player_faction()) {
        edited = apply_player_community(current(), plan, spec, catalogs);
    }
    // Comes before upgrades and placements, so an edit of an item that the same plan removes finds
    // no object there and fails the plan.
    if (!plan.detach().empty() || !plan.adds().empty()) {
        edited = apply_xray_structural_edits(current(), plan, spec, catalogs.items);
    }
    if (!plan.upgrades().empty()) {
        edited = apply_upgrades(taken(), plan, spec, catalogs);
    }
    if (!plan.placements().empty()) {
        edited = apply_placements(taken(), plan, spec);
    }
    // Decided by content: an edit may run and still end with the bytes it began with. It has to be
    // computed here, before `taken` below can move the bytes out of `edited`.
    const bool changed = edited && *edited != before.data();

    std::optional<XRaySave> reparsed;
    if (!has_fixed_or_whole_chunk_edits(plan)) {
        // Removals and additions only, or nothing at all: their bytes are the result.
        out.data = taken();
        // The hash is started before the parse so that both run at the same time. Without a change
        // no digest is started, and `before` stands for the result in the checks below.
        if (changed) {
            out.digest.emplace(out.data);
            reparsed.emplace(parse_xray(out.data, spec));
        }
        verify_xray_structural_edits(before, reparsed ? *reparsed : before, plan, catalogs.items);
        out.proof = proof_of(before, reparsed ? *reparsed : before, plan, changed);
        return;
    }
    if (changed) {
        reparsed.emplace(parse_xray(*edited, spec));
    }
    // The intermediate bytes are given up before build_patched makes the output; from here on the
    // edits live in `reparsed`.
    edited.reset();
    const XRaySave& staged = reparsed ? *reparsed : before;

    // The offsets must come from `staged`, not from `before`: a removed record or a longer upgrade
    // vector has moved what follows it. With the vector 5 bytes longer, an ammo count behind it
    // lies 5 bytes further on.
    out.data =
        staged.build_patched([&](std::span<std::uint8_t> raw) { write_fixed_size(raw, staged, plan); });
    // Compared with the input, because a plan may set values the save already has, such as its
    // present amount of money. The digest then stays empty, and the proof reports the file as
    // unchanged.
    if (!std::ranges::equal(out.data, data)) {
        out.digest.emplace(out.data);
    }
    const XRaySave after = parse_xray(out.data, spec);

    // These conditions are needed: verify_goodwill and verify_upgrades ask for their catalog
    // before looking at any edit, and verify_player_community dereferences the faction key. Called
    // for a plan without such edits, they could fail it or read an empty optional.
    if (!plan.faction_relations().empty()) {
        verify_goodwill(after, plan, spec, catalogs);
    }
    if (plan.player_faction()) {
        verify_player_community(after, plan, spec, catalogs);
    }
    if (!plan.upgrades().empty()) {
        verify_upgrades(after, plan, spec, catalogs);
    }
    verify_placements(after, plan);
    // Takes `staged` because the values were written at its offsets, while the structural check
    // after it takes `before`, since new items can be told only against the save as it was before
    // any change.
    verify_fixed_size(staged, after, plan);
    verify_xray_structural_edits(before, after, plan, catalogs.items);
    out.proof = proof_of(before, after, plan, out.digest.has_value());
}

}  // namespace

// `data` must stay valid and unchanged for the whole call, because it is hashed on another thread
// while the parser reads it.
PreparedEdit prepare_xray(ByteView data, const EditPlan& plan, const XRayFormatSpec& spec,
                          const XRayPrepareCatalogs& catalogs) {
    // A payload freed on the way (an edit's intermediate result) serves the next decode.
    const BufferScope buffers;
    // The source digest runs beside the work; a mismatch still wins over every other failure.
    BackgroundSha256 source_digest(data);
    // Fetches the digest and compares it with the hash recorded in the plan. Each path through the
    // function calls it once: the handler after a failure, or the line after the block on success.
    const auto checked_source = [&] {
        std::string actual = source_digest.get();
        if (actual != plan.source().sha256()) {
            fail_xray_save(fmt::format("источник изменился после анализа: SHA256 expected={} actual={}",
                                       plan.source().sha256(), actual));
        }
        return actual;
    };
    DigestedOutput output;
    try {
        prepare_output(data, plan, spec, catalogs, output);
    } catch (...) {
        (void)checked_source();
        // Reached only when the source hash matches; the original exception then continues with
        // its own type. On a mismatch checked_source has already thrown in its place.
        throw;
    }
    std::string source_sha256 = checked_source();
    // No output digest means that the output equals the input, so the source hash serves for both.
    // The result is fetched before the next statement moves output.data away from the thread that
    // hashes it.
    std::string output_sha256 = output.digest ? output.digest->get() : std::move(source_sha256);
    return PreparedEdit(plan, std::move(output.data), std::move(output_sha256), std::move(output.proof));
}

namespace detail {

// Writes a little-endian u32 count, then each key followed by a NUL. The keys "up_a" and "up_b"
// give 02 00 00 00 and two runs of 5 bytes, 14 bytes in all; an empty list gives four zero bytes.
Bytes encode_upgrade_vector(const std::vector<std::string>& keys) {
    if (keys.size() > MAX_UPGRADE_KEYS) {
        fail_xray_save(fmt::format("upgrades count={} слишком велик", keys.size()));
    }
    Bytes out;
    append_le<std::uint32_t>(out, static_cast<std::uint32_t>(keys.size()));
    for (const std::string& key : keys) {
        if (key.empty()) {
            fail_xray_save("upgrade key must be non-empty");
        }
        // The terminator is the only mark between keys, so a NUL inside one would split it in two
        // for a reader, and the count in front would no longer match.
        if (key.find('\0') != std::string::npos) {
            fail_xray_save("upgrade key must not contain NUL");
        }
        if (key.size() > MAX_UPGRADE_KEY) {
            fail_xray_save("upgrade key слишком длинный");
        }
        out.insert(out.end(), key.begin(), key.end());
        out.push_back(0);
    }
    return out;
}

}  // namespace detail

}  // namespace tarvelle
