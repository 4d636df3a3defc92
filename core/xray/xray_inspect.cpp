/*
 * Turns a parsed X-Ray save into the SaveInfo snapshot. xray_inventory_items() picks the objects
 * whose parent is the actor, or takes their positions, and project() builds one entry from each
 * object's name, record bytes and anchors. annotate_inventory_deletion() works on a save whose
 * inventory is already filled and adds the removal verdicts from analyze_xray_deletes().
 * inspect_xray() parses the bytes and copies the results into the snapshot, leaving the shared
 * parse untouched.
 */
#include "core/xray/xray_inspect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <stdexcept>

#include "core/base/digest.hpp"
#include "core/base/text.hpp"
#include "core/model/handles.hpp"
#include "core/xray/xray_delete.hpp"
#include "core/xray/xray_item_state.hpp"
#include "core/xray/xray_state.hpp"

namespace tarvelle {

namespace {

bool starts_with_any(std::string_view key, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view p) { return key.starts_with(p); });
}

bool ends_with_any(std::string_view key, std::initializer_list<std::string_view> suffixes) {
    return std::any_of(suffixes.begin(), suffixes.end(),
                       [&](std::string_view s) { return key.ends_with(s); });
}

bool is_condition_family(const std::optional<std::string>& family) {
    return family && std::find(CONDITION_FAMILIES.begin(), CONDITION_FAMILIES.end(), *family) !=
                         CONDITION_FAMILIES.end();
}

// An ammo count is taken as resolved when both count values and both offsets are present.
// project() relies on this when it dereferences anchors.count.
bool has_ammo_anchors(const XRayObject& object) {
    const XRayItemAnchors& anchors = object.anchors.get();
    return anchors.count && anchors.update_count && anchors.ammo_state_offset && anchors.ammo_update_offset;
}

// An empty optional compares unequal to a literal, so unset storage and an unlisted word both give
// nullopt.
std::optional<ItemStorage> storage_of(const std::optional<std::string>& storage) {
    if (storage == "equipped") {
        return ItemStorage::equipped;
    }
    if (storage == "inventory") {
        return ItemStorage::inventory;
    }
    return std::nullopt;
}

std::optional<ItemPlacement> placement_of(const std::optional<std::string>& type) {
    if (type == "slot") {
        return ItemPlacement::slot;
    }
    if (type == "belt") {
        return ItemPlacement::belt;
    }
    if (type == "ruck") {
        return ItemPlacement::ruck;
    }
    return std::nullopt;
}

// Goes from the most exact evidence to the least. Placement is tried first: a slot with number 3
// gives "экипировано (слот 3)". A slot placement without a number falls through to storage, where
// "equipped" still yields the confirmed-slot label; with neither storage word, the label says the
// slot is undetermined.
std::string position_label(const XRayObject& object) {
    const XRayItemAnchors& anchors = object.anchors.get();
    if (anchors.placement_type == "slot" && anchors.placement_slot) {
        return fmt::format("экипировано (слот {})", *anchors.placement_slot);
    }
    if (anchors.placement_type == "belt") {
        return "пояс";
    }
    if (anchors.placement_type == "ruck") {
        return "рюкзак";
    }
    if (anchors.storage == "equipped") {
        return "экипировано (слот подтверждён)";
    }
    if (anchors.storage == "inventory") {
        return "инвентарь actor";
    }
    return "инвентарь actor; слот не определён";
}

// ammo_resolved may be true only if has_ammo_anchors() held for this object. The hasher comes from
// the caller so that one instance serves the whole list.
InventoryItem project(ByteView raw, const XRayObject& object, bool ammo_resolved, Sha256& hasher) {
    XRayItemCategory category = xray_item_category(object.name);
    const XRayItemAnchors& anchors = object.anchors.get();
    InventoryItem item;
    item.handle = object.object_id;
    if (ammo_resolved) {
        item.count = *anchors.count;
    }
    item.kind_code = category.kind_code;
    item.category = std::move(category.category);
    item.record_offset = static_cast<std::int64_t>(object.record_offset);
    item.record_end_guess = static_cast<std::int64_t>(object.record_end);
    // Hashes the record's own bytes, end excluded: a record from 100 to 160 gives 60 bytes.
    item.fingerprint = hasher.hex(
        xray_reader(raw, "payload").bytes_at(object.record_offset, object.record_end - object.record_offset));
    item.type_key = object.name;
    // Starts as the key; XRayFormat::name_from_catalog() compares the two to tell whether a
    // catalog gave a name.
    item.display_name = object.name;
    item.editable_count = ammo_resolved;
    item.position_label = position_label(object);
    item.size_label = "неизвестно";
    item.count_max = XRAY_COUNT_MAX;
    item.condition = anchors.condition;
    // A decoded condition is shown in any case; editing also needs its offset and a family listed
    // in CONDITION_FAMILIES.
    item.condition_editable =
        anchors.condition && anchors.condition_offset && is_condition_family(anchors.condition_family);
    item.storage = storage_of(anchors.storage);
    item.upgrades = anchors.upgrades;
    item.upgrades_editable = anchors.upgrades.has_value();
    item.placement_type = placement_of(anchors.placement_type);
    if (anchors.placement_slot) {
        item.placement_slot = *anchors.placement_slot;
    }
    if (anchors.placement_base_slot) {
        item.placement_base_slot = *anchors.placement_base_slot;
    }
    item.placement_editable = anchors.placement_offset.has_value();
    return item;
}

}  // namespace

// The first matching test decides. "WPN_AK74" is lowercased and gives kind 0; "stalker_outfit" has
// no listed prefix but gives 1 through its suffix; "wpn_grenade_launcher" gives 0, as "grenade"
// counts only at the start. Keys that match nothing get 8.
XRayItemCategory xray_item_category(std::string_view key) {
    const std::string k = ascii_lower(key);
    if (k.starts_with("ammo_")) {
        return {5, "Патроны"};
    }
    if (starts_with_any(k, {"wpn_", "weapon_"})) {
        return {0, "Оружие"};
    }
    if (starts_with_any(k, {"outfit_", "scientific_", "helm_", "armor_"}) ||
        ends_with_any(k, {"_outfit", "_helmet", "_helm", "_armor"})) {
        return {1, "Броня/экипировка"};
    }
    if (starts_with_any(k, {"af_", "artifact_"})) {
        return {2, "Артефакт"};
    }
    if (starts_with_any(k, {"grenade", "rgd", "f1_"})) {
        return {7, "Гранаты/стак"};
    }
    if (starts_with_any(
            k, {"medkit", "bandage", "antirad", "drug_", "food_", "bread", "kolbasa", "vodka", "energy"})) {
        return {4, "Расходник"};
    }
    return {8, "Разное"};
}

XRayInventoryProjection xray_inventory_items(ByteView raw, std::span<const XRayObject> objects,
                                             std::uint16_t actor_id) {
    // Holds positions in objects, not object ids, as the overload below expects.
    std::vector<std::size_t> carried;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The actor is never part of what it carries, even when it names itself as parent.
        if (objects[i].parent_id == actor_id && objects[i].object_id != actor_id) {
            carried.push_back(i);
        }
    }
    return xray_inventory_items(raw, objects, carried);
}

// Each position in carried must be below objects.size(), since it is used unchecked. The handle
// lists and the ammo warnings keep the order of carried, while the inventory is sorted by object
// id.
XRayInventoryProjection xray_inventory_items(ByteView raw, std::span<const XRayObject> objects,
                                             std::span<const std::size_t> carried) {
    XRayInventoryProjection projection;
    std::vector<const XRayObject*> children;
    children.reserve(carried.size());
    for (const std::size_t position : carried) {
        children.push_back(&objects[position]);
    }
    projection.owned_handles.reserve(children.size());
    std::vector<bool> ammo_resolved(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        const XRayObject& object = *children[i];
        const bool ammo = ascii_lower(object.name).starts_with("ammo_");
        ammo_resolved[i] = ammo && has_ammo_anchors(object);
        // Ammo with an undecoded count is reported but not dropped: it still enters owned_handles
        // and the inventory, without an editable count.
        if (ammo && !ammo_resolved[i]) {
            projection.unresolved_handles.push_back(object.object_id);
            projection.warnings.push_back(fmt::format("Handle {}: ammo count не разобран, только read-only",
                                                      xray_id_hex(object.object_id)));
        }
        projection.owned_handles.push_back(object.object_id);
    }
    // Entries are large: order the children, then build each entry in place.
    std::vector<std::size_t> order(children.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Sorts indices, not the children, so ammo_resolved still matches: ids {30, 10, 20} give order
    // {1, 2, 0}. Being stable, the sort keeps objects with equal ids in carried order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return children[a]->object_id < children[b]->object_id;
    });
    Sha256 hasher;
    projection.inventory.reserve(children.size());
    for (const std::size_t i : order) {
        projection.inventory.push_back(project(raw, *children[i], ammo_resolved[i], hasher));
    }
    // Added even for an empty inventory, and word for word: name_from_catalog() finds it by exact
    // comparison in order to swap it.
    projection.warnings.emplace_back(XRAY_INVENTORY_WARNING);
    return projection;
}

// Run this after inventory and unresolved_handles are filled, as the decisions depend on both.
// parent_ids must follow save.objects entry by entry; a different length throws ValueError.
void annotate_inventory_deletion(XRaySave& save, std::span<const std::uint16_t> parent_ids) {
    std::vector<std::uint16_t> handles;
    handles.reserve(save.inventory.size());
    for (const InventoryItem& item : save.inventory) {
        // project() sets handle from a 16-bit object id, so the cast back loses nothing.
        handles.push_back(static_cast<std::uint16_t>(item.handle));
    }
    const auto decisions = analyze_xray_deletes(save, handles, parent_ids);
    for (InventoryItem& item : save.inventory) {
        // at() finds a decision for each entry, since the handles asked about come from this same
        // inventory.
        const XRayDeleteAnalysis& decision = decisions.at(static_cast<std::uint16_t>(item.handle));
        item.remove_editable = decision.allowed();
        // message() returns text even for an allowed removal, so the reason is cleared explicitly
        // in that case.
        item.remove_reason =
            decision.allowed() ? std::nullopt : std::optional<std::string>(decision.message());
    }
}

SaveInfo inspect_xray(ByteView data, const XRayFormatSpec& spec, const InspectOptions& options) {
    // A full parse is shared with an edit's preparation of the same bytes in the same decode scope.
    const std::shared_ptr<const XRaySave> parsed =
        options.with_inventory
            ? parse_xray_shared(data, spec)
            : std::make_shared<const XRaySave>(parse_xray(data, spec, {.with_inventory = false}));
    // parsed owns the save until the function returns, so this reference stays valid for both
    // kinds of parse. The lists are copied out because the parse is const and may be shared.
    const XRaySave& save = *parsed;
    SaveInfo info;
    info.packed_size = static_cast<std::int64_t>(data.size());
    info.unpacked_size = save.container.unpacked_size();
    info.stored_crc32 = 0;
    info.computed_crc32 = 0;
    // With crc_present false, crc_ok = true means that no check applies, not that one passed.
    info.crc_ok = true;
    info.crc_present = false;
    info.integrity_name = "X-Ray LZO/container";
    if (options.with_digest) {
        info.sha256 = sha256_hex(data);
    }
    info.money = save.money;
    info.money_anchor_count = 1;
    info.inventory = save.inventory;
    info.owned_handles.assign(save.owned_handles.begin(), save.owned_handles.end());
    info.unresolved_handles.assign(save.unresolved_handles.begin(), save.unresolved_handles.end());
    info.warnings = save.warnings;
    info.grid_cell_count = 0;
    // Counts inventory entries in place of grid handles, so it is 0 after a parse without
    // inventory.
    info.grid_handle_count = static_cast<std::int64_t>(info.inventory.size());
    info.format_version = save.actor_version;
    info.container_version = save.container.version();
    // Game time is a u64 of milliseconds; real values lie far below the signed range.
    info.game_time = static_cast<std::int64_t>(save.game_time);
    info.time_factor = save.time_factor;
    info.normal_time_factor = save.normal_time_factor;
    info.level_name = save.level_name;
    info.faction_relations.assign(save.faction_relations.begin(), save.faction_relations.end());
    info.faction_relations_editable = save.faction_relations_editable;
    info.player_faction_index = save.player_faction_index;
    info.player_faction_editable = save.player_faction_editable;
    return info;
}

}  // namespace tarvelle
