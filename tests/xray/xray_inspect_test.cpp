/*
 * Checks what inspect_xray reports about a save: container and integrity facts, money, time and
 * relations, and one inventory entry for each object the actor owns directly. Builder specs are
 * turned into file bytes, inspected and compared with expected entries; where offsets, order or
 * removal matter, the same bytes also go through parse_xray or analyze_xray_delete, so the reports
 * are held against each other. A recurring rule is that a field is editable only where its place
 * in the record was proven. item() and with_objects() supply the records, and entry() picks one
 * result by handle.
 */
#include "core/xray/xray_inspect.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/base/digest.hpp"
#include "core/model/save_info.hpp"
#include "core/xray/xray_delete.hpp"
#include "core/xray/xray_keys.hpp"
#include "tests/support/xray_save_builder.hpp"

namespace tarvelle {
namespace {

using test::XRayObjectSpec;
using test::XRaySaveBuilder;

const XRayFormatSpec& spec_of(std::string_view release) {
    if (release == "stalker-soc") {
        return SOC_FORMAT;
    }
    // Any other name gives Call of Pripyat, as it does in item_version below, so a misspelt
    // release would silently test that game.
    return release == "stalker-cs" ? CS_FORMAT : COP_FORMAT;
}

// These must match the actor version the builder writes for the release: the snapshot test expects
// the save's format_version to equal them.
std::uint16_t item_version(std::string_view release) {
    if (release == "stalker-soc") {
        return 118;
    }
    return release == "stalker-cs" ? 124 : 128;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An actor-owned item of `release` with its family's STATE tail, so conditions can be proven.
XRayObjectSpec item(std::string_view release, std::string name, std::uint16_t id, Bytes client_data,
                    float condition = 0.75f, std::vector<std::string> upgrades = {}) {
    const std::uint16_t version = item_version(release);
    XRayObjectSpec object = test::item_object(name, id, 0, {.version = version});
    object.state = test::item_state({.condition = condition,
                                     .upgrades = std::move(upgrades),
                                     .version = version,
                                     .tail = test::family_state_tail(inferred_serialization_family(name))});
    object.client_data = std::move(client_data);
    object.update = test::item_update(0xFF, 0x00);
    return object;
}

XRaySaveBuilder with_objects(std::string_view release, std::vector<XRayObjectSpec> objects) {
    auto save = XRaySaveBuilder::for_release(release);
    // Appended behind the actor the builder has already placed, so the argument order is the
    // registry order that the ordering tests rely on.
    for (auto& object : objects) {
        save.objects.push_back(std::move(object));
    }
    return save;
}

const InventoryItem& entry(const SaveInfo& info, std::uint32_t handle) {
    // The result is a reference into info, so info must be a named object that outlives the use; a
    // temporary would leave it dangling. A missing handle throws and so stops the test instead of
    // yielding an empty entry.
    const auto found = std::find_if(info.inventory.begin(), info.inventory.end(),
                                    [&](const InventoryItem& item) { return item.handle == handle; });
    if (found == info.inventory.end()) {
        throw std::out_of_range("no inventory entry " + std::to_string(handle));
    }
    return *found;
}

std::vector<std::uint32_t> handles_of(const SaveInfo& info) {
    std::vector<std::uint32_t> out;
    for (const auto& item : info.inventory) {
        out.push_back(item.handle);
    }
    return out;
}

// The fixed inventory warning comes with a full inspection even when nothing is wrong, so this is
// the list for an undisturbed save.
const std::vector<std::string> FIXED_ONLY{std::string(XRAY_INVENTORY_WARNING)};

TEST(XRayInspect, SnapshotOfAnActorCarryingNothing) {
    for (const std::string release : {"stalker-soc", "stalker-cs", "stalker-cop"}) {
        SCOPED_TRACE(release);
        auto save = XRaySaveBuilder::for_release(release);
        save.objects.front().parent = 0;  // names itself as parent: still not something it carries
        // Parent 0xFFFF means the barrel lies in the world, so it must not show up in the
        // inventory either.
        save.objects.push_back(
            test::item_object("physic_barrel", 1, 0xFFFF, {.version = item_version(release)}));
        const Bytes file = save.file();
        const SaveInfo info = inspect_xray(file, spec_of(release));

        EXPECT_EQ(info.packed_size, static_cast<std::int64_t>(file.size()));
        EXPECT_EQ(info.unpacked_size, static_cast<std::int64_t>(save.payload().size()));
        // No checksum is reported: both values are zero and crc_present is false, while crc_ok
        // stays true so that a missing sum does not read as damage.
        EXPECT_EQ(info.stored_crc32, 0u);
        EXPECT_EQ(info.computed_crc32, 0u);
        EXPECT_TRUE(info.crc_ok);
        EXPECT_FALSE(info.crc_present);
        EXPECT_EQ(info.integrity_name, "X-Ray LZO/container");
        EXPECT_EQ(info.sha256, sha256_hex(file));
        EXPECT_EQ(info.money, 5000);
        EXPECT_EQ(info.money_anchor_count, 1);
        EXPECT_TRUE(info.inventory.empty());
        EXPECT_TRUE(info.owned_handles.empty());
        EXPECT_TRUE(info.unresolved_handles.empty());
        EXPECT_EQ(info.warnings, FIXED_ONLY);
        EXPECT_EQ(info.grid_cell_count, 0);
        EXPECT_EQ(info.grid_handle_count, 0);
        EXPECT_TRUE(info.orphans.empty());
        EXPECT_EQ(info.format_version, item_version(release));  // the actor's spawn version
        EXPECT_EQ(info.container_version, save.outer_version);
        EXPECT_EQ(info.game_time, 123456789);
        EXPECT_EQ(info.time_factor, 10.0);
        EXPECT_EQ(info.normal_time_factor, 1.0);
        EXPECT_EQ(info.level_name, "zaton");
        EXPECT_EQ(info.faction_relations,
                  (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, -300}, {4, 250}}));
        EXPECT_TRUE(info.faction_relations_editable);
        EXPECT_EQ(info.player_faction_index, 0);
        EXPECT_TRUE(info.player_faction_editable);
    }
}

TEST(XRayInspect, ProbeModeKeepsTheSaveFactsWithoutInventory) {
    auto save = with_objects("stalker-cop", {test::ammo_object("ammo_9x18_fmj", 2, 0, 30, 30),
                                             test::ammo_object("ammo_broken", 3, 0, 30, 30)});
    save.objects.back().update = {0x00, 0x00, 0x01, 0x02};  // would be unresolved in full mode
    save.relations = Bytes{0x01};                           // malformed: the probe still reads it
    // The probe reports nothing about the objects, so the broken ammo leaves no trace. The
    // relation registry is read in both modes, and its single byte is too short for the first
    // number, which gives the warning at offset 0x0; the fixed inventory warning is absent.
    const SaveInfo probe = inspect_xray(save.file(), COP_FORMAT, {.with_inventory = false});
    EXPECT_EQ(probe.money, 5000);
    EXPECT_EQ(probe.game_time, 123456789);
    EXPECT_EQ(probe.level_name, "zaton");
    EXPECT_TRUE(probe.inventory.empty());
    EXPECT_TRUE(probe.owned_handles.empty());
    EXPECT_TRUE(probe.unresolved_handles.empty());
    EXPECT_EQ(probe.grid_handle_count, 0);
    EXPECT_EQ(probe.warnings, std::vector<std::string>{"X-Ray: relation registry не разобран, goodwill "
                                                       "только read-only: X-Ray relation registry: числовое "
                                                       "поле обрезано на смещении 0x0"});

    const SaveInfo full = inspect_xray(save.file(), COP_FORMAT);
    // In full mode both ammo objects count as held, the broken one too, and the fixed inventory
    // warning stands last in the list.
    EXPECT_EQ(full.grid_handle_count, 2);
    EXPECT_EQ(full.warnings.back(), XRAY_INVENTORY_WARNING);
}

TEST(XRayInspect, FailuresPassThroughAsXRaySaveError) {
    const Bytes clear_sky = XRaySaveBuilder::for_release("stalker-cs").file();
    // Outer version 5 belongs to Clear Sky, and the error leaves inspect_xray with its type and
    // text intact. FAIL is reached only if the call returns.
    try {
        (void)inspect_xray(clear_sky, SOC_FORMAT);
        FAIL() << "a Clear Sky file passed as Shadow of Chernobyl";
    } catch (const XRaySaveError& error) {
        EXPECT_STREQ(error.what(), "X-Ray save: outer version 5 не относится к stalker-soc; ожидалось 3");
    }
    EXPECT_THROW((void)inspect_xray(Bytes{1, 2, 3}, COP_FORMAT, {.with_inventory = false}), XRaySaveError);
}

TEST(XRayInspect, EveryFieldOfAnEquippedWeapon) {
    // The place bytes say type 1, slot 2, base slot 3. The two slot numbers differ so that a
    // mix-up between them shows in the expected entry.
    const XRayObjectSpec rifle =
        item("stalker-cop", "wpn_ak74", 0x0042, test::item_client_data({.place = test::place_u16(1, 2, 3)}),
             0.75f, {"up_a", "up_b"});
    const auto save = with_objects("stalker-cop", {rifle});
    const Bytes file = save.file();
    const XRaySave parsed = parse_xray(file, COP_FORMAT);
    const XRayObject& object = parsed.object_by_id(0x0042);
    const Bytes record = test::object_record(rifle);
    // The expected record offsets are taken from the parse, so they are first proven: the span
    // must have the length and the bytes of the record the builder makes. Only then is its hash a
    // fair fingerprint to expect.
    ASSERT_EQ(object.record_end - object.record_offset, record.size());
    ASSERT_TRUE(
        std::equal(record.begin(), record.end(),
                   parsed.container.raw().begin() + static_cast<std::ptrdiff_t>(object.record_offset)));

    // The entry is compared as a whole. count is left unset and editable_count is false because
    // this weapon has no stack count, yet count_max is still 65535. The display name equals the
    // key, as no catalog is there to translate it.
    InventoryItem expected{
        .handle = 0x0042,
        .kind_code = 0,
        .category = "Оружие",
        .record_offset = static_cast<std::int64_t>(object.record_offset),
        .record_end_guess = static_cast<std::int64_t>(object.record_end),
        .fingerprint = sha256_hex(record),
        .type_key = "wpn_ak74",
        .editable_count = false,
        .display_name = "wpn_ak74",
        .position_label = "экипировано (слот 2)",
        .size_label = "неизвестно",
        .count_max = 65535,
        .condition = 0.75,
        .condition_editable = true,
        .storage = ItemStorage::equipped,
        .upgrades = std::vector<std::string>{"up_a", "up_b"},
        .upgrades_editable = true,
        .placement_type = ItemPlacement::slot,
        .placement_slot = 2,
        .placement_base_slot = 3,
        .placement_editable = true,
        .remove_editable = false,
        .remove_reason = "equipped object cannot be deleted",
    };
    const SaveInfo info = inspect_xray(file, COP_FORMAT);
    ASSERT_EQ(info.inventory.size(), 1u);
    EXPECT_EQ(info.inventory.front(), expected);
    EXPECT_EQ(info.inventory.front().position(), "экипировано (слот 2)");
    EXPECT_EQ(info.inventory.front().size_text(), "неизвестно");
    EXPECT_EQ(parsed.inventory, info.inventory);
}

TEST(XRayInspect, PositionLabelsTakeTheFirstRuleThatApplies) {
    struct Case {
        std::string release;
        std::string name;
        Bytes client;
        std::string label;
        std::optional<ItemStorage> storage;
        std::optional<ItemPlacement> placement;
        std::optional<std::int64_t> slot;
    };
    // A slot id gives the label with its number; belt and ruck have their own; a slot without an
    // id, or storage known only from the condition copy, gives the general labels; the last resort
    // is an undefined slot. Place type 4 does not decode, so those rows have no placement. The
    // ruck row keeps slot 5 although its label does not show it.
    const std::vector<Case> cases{
        {"stalker-cop", "wpn_pm", test::item_client_data({.place = test::place_u16(1, 2, 2)}),
         "экипировано (слот 2)", ItemStorage::equipped, ItemPlacement::slot, 2},
        {"stalker-cop", "wpn_pm", test::item_client_data({.place = test::place_u16(2, 0, 0)}), "пояс",
         ItemStorage::inventory, ItemPlacement::belt, 0},
        {"stalker-cop", "wpn_pm", test::item_client_data({.place = test::place_u16(3, 5, 0)}), "рюкзак",
         ItemStorage::inventory, ItemPlacement::ruck, 5},
        // No decodable place; a condition copy behind a place value gives the storage.
        {"stalker-cop", "wpn_pm",
         test::item_client_data(
             {.place = concat(test::place_u16(4), test::place_u16(3)), .condition_copy = 0.75f}),
         "инвентарь actor", ItemStorage::inventory, std::nullopt, std::nullopt},
        {"stalker-cop", "wpn_pm",
         test::item_client_data(
             {.place = concat(test::place_u16(4), test::place_u16(1, 3, 3)), .condition_copy = 0.75f}),
         "экипировано (слот подтверждён)", ItemStorage::equipped, std::nullopt, std::nullopt},
        {"stalker-cop", "wpn_pm", test::item_client_data({.place = test::place_u16(4)}),
         "инвентарь actor; слот не определён", std::nullopt, std::nullopt, std::nullopt},
        {"stalker-cop", "medkit", Bytes{}, "инвентарь actor; слот не определён", std::nullopt, std::nullopt,
         std::nullopt},
        // The u8 place of the older games names a slot place but no slot id.
        {"stalker-soc", "wpn_pm", test::item_client_data({.place = test::place_u8(1)}),
         "экипировано (слот подтверждён)", ItemStorage::equipped, ItemPlacement::slot, std::nullopt},
        {"stalker-cs", "wpn_pm", test::item_client_data({.place = test::place_u8(2)}), "пояс",
         ItemStorage::inventory, ItemPlacement::belt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release + " " + c.label);
        const SaveInfo info = inspect_xray(
            with_objects(c.release, {item(c.release, c.name, 7, c.client)}).file(), spec_of(c.release));
        const InventoryItem& it = entry(info, 7);
        EXPECT_EQ(it.position_label, c.label);
        EXPECT_EQ(it.storage, c.storage);
        EXPECT_EQ(it.placement_type, c.placement);
        EXPECT_EQ(it.placement_slot, c.slot);
        // Editing needs a decoded place: the two rows with storage from the condition copy have a
        // label and a storage but stay read-only.
        EXPECT_EQ(it.placement_editable, c.placement.has_value());
    }
}

TEST(XRayInspect, ConditionAndUpgradesAreEditableOnlyWhereProven) {
    // Three cases in one save: a weapon with a good condition, a medkit, whose family has none,
    // and an outfit storing 1.5, which is above the limit of 1.
    const auto save =
        with_objects("stalker-soc",
                     {item("stalker-soc", "wpn_pm", 1, test::item_client_data({.place = test::place_u8(3)})),
                      item("stalker-soc", "medkit", 2, test::item_client_data({.place = test::place_u8(3)})),
                      item("stalker-soc", "outfit_novice", 3,
                           test::item_client_data({.place = test::place_u8(3)}), 1.5f)});
    const SaveInfo info = inspect_xray(save.file(), SOC_FORMAT);
    EXPECT_EQ(entry(info, 1).condition, 0.75);
    EXPECT_TRUE(entry(info, 1).condition_editable);
    EXPECT_FALSE(entry(info, 1).upgrades) << "no upgrade vector before spawn version 124";
    EXPECT_FALSE(entry(info, 1).upgrades_editable);
    EXPECT_FALSE(entry(info, 2).condition) << "not a condition family";
    EXPECT_FALSE(entry(info, 2).condition_editable);
    EXPECT_FALSE(entry(info, 3).condition) << "a stored condition above 1 proves nothing";
    EXPECT_FALSE(entry(info, 3).condition_editable);

    // The same weapon in a version 128 record has an upgrade vector, here with no names in it. An
    // optional holding an empty list and an absent optional are different answers: the first can
    // be edited, the second cannot.
    const SaveInfo cop = inspect_xray(
        with_objects("stalker-cop", {item("stalker-cop", "wpn_pm", 1,
                                          test::item_client_data({.place = test::place_u16(3)}))})
            .file(),
        COP_FORMAT);
    EXPECT_EQ(entry(cop, 1).upgrades, std::vector<std::string>{});
    EXPECT_TRUE(entry(cop, 1).upgrades_editable) << "an empty vector is still a proven anchor";
}

TEST(XRayInspect, AmmoWithoutItsAnchorsIsUnresolvedAndReadOnly) {
    // The count is sound in STATE but the UPDATE block is replaced by four bytes. Both copies have
    // to be found before the count may be edited, so one missing anchor is enough.
    auto short_update = test::ammo_object("ammo_5.45x39_fmj", 0x00AB, 0, 60, 60);
    short_update.update = {0x00, 0x00, 0x01, 0x02};
    auto no_count = test::ammo_object("AMMO_12x70_buck", 0x0C1D, 0, 10, 10);
    no_count.state = test::item_state();  // STATE ends before the count
    // The good stack stands between the two bad ones, and its counts differ, 30 in STATE and 31 in
    // UPDATE, so the test can tell which is reported.
    const auto save = with_objects(
        "stalker-cop", {no_count, test::ammo_object("ammo_9x18_fmj", 0x0002, 0, 30, 31), short_update});
    const SaveInfo info = inspect_xray(save.file(), COP_FORMAT);

    // Registry order, not handle order: 0x0C1D was added first and comes before the smaller
    // 0x00AB. The warnings follow the same order, with the fixed one last.
    EXPECT_EQ(info.unresolved_handles, (std::vector<std::uint32_t>{0x0C1D, 0x00AB}));
    EXPECT_EQ(info.warnings,
              (std::vector<std::string>{"Handle 0x0C1D: ammo count не разобран, только read-only",
                                        "Handle 0x00AB: ammo count не разобран, только read-only",
                                        std::string(XRAY_INVENTORY_WARNING)}));
    // Being unresolved takes away more than the count: the object still has an entry with its
    // kind, but it cannot be removed either.
    for (const std::uint32_t handle : {0x0C1Du, 0x00ABu}) {
        SCOPED_TRACE(handle);
        const InventoryItem& ammo = entry(info, handle);
        EXPECT_FALSE(ammo.editable_count);
        EXPECT_FALSE(ammo.count);
        EXPECT_EQ(ammo.kind_code, 5);
        EXPECT_FALSE(ammo.remove_editable);
        EXPECT_EQ(ammo.remove_reason, "object is unresolved");
    }
    const InventoryItem& good = entry(info, 0x0002);
    EXPECT_TRUE(good.editable_count);
    EXPECT_EQ(good.count, 30) << "the count comes from STATE, not from the UPDATE mirror";
    EXPECT_EQ(good.count_max, 65535);
    EXPECT_TRUE(good.remove_editable);
}

TEST(XRayInspect, EntriesByHandleOwnedHandlesInRegistryOrder) {
    // The scope hangs on the medkit, handle 9, and the barrel lies in the world, so neither is
    // owned directly by the actor.
    auto save = with_objects("stalker-cop",
                             {test::item_object("medkit", 9, 0), test::item_object("bread", 3, 0),
                              test::item_object("physic_barrel", 5, 0xFFFF), test::item_object("vodka", 7, 0),
                              test::item_object("wpn_addon_scope", 4, 9)});
    const SaveInfo info = inspect_xray(save.file(), COP_FORMAT);
    // Two orders from one registry of 9, 3, 7: the inventory is sorted by handle, while
    // owned_handles keeps the order of the records. Code that pairs the two lists by position
    // would mismatch them.
    EXPECT_EQ(handles_of(info), (std::vector<std::uint32_t>{3, 7, 9}));
    EXPECT_EQ(info.owned_handles, (std::vector<std::uint32_t>{9, 3, 7}));
    EXPECT_EQ(info.grid_handle_count, 3);
    const XRaySave parsed = parse_xray(save.file(), COP_FORMAT);
    EXPECT_EQ(parsed.owned_handles, (std::vector<std::uint16_t>{9, 3, 7}));
    // Each entry's fingerprint is the hash of its own record, whatever order they are hashed in.
    for (const auto& object : save.objects) {
        if (object.parent == 0) {
            EXPECT_EQ(entry(info, object.id).fingerprint, sha256_hex(test::object_record(object)))
                << object.id;
        }
    }
}

TEST(XRayInspect, DeleteAnnotationIsThePreflightDecision) {
    // The scope and the loose artefact have parents that the actor carries, so they block their
    // parents' removal but get no entry of their own.
    constexpr std::uint16_t RIFLE = 1, MEDKIT = 2, SCOPE = 5, CRATE = 6, BOX = 8, LOOSE = 9;
    const auto save = with_objects(
        "stalker-cop",
        {item("stalker-cop", "wpn_ak74", RIFLE, test::item_client_data({.place = test::place_u16(1, 2, 2)})),
         test::item_object("medkit", MEDKIT, 0), test::item_object("wpn_addon_scope", SCOPE, RIFLE),
         test::item_object("af_medusa", CRATE, 0), test::item_object("af_blood", LOOSE, CRATE),
         test::ammo_object("ammo_9x19_pbp", BOX, 0, 10, 10)});
    const SaveInfo info = inspect_xray(save.file(), COP_FORMAT);
    const XRaySave parsed = parse_xray(save.file(), COP_FORMAT);

    // An absent reason means removable. The rifle has two reasons, joined in the fixed order of
    // storage first and children last.
    const std::vector<std::pair<std::uint16_t, std::optional<std::string>>> expected{
        {RIFLE, "equipped object cannot be deleted; object has dependent registry children: 0x0005"},
        {MEDKIT, std::nullopt},
        {CRATE, "object has dependent registry children: 0x0009"},
        {BOX, std::nullopt},
    };
    ASSERT_EQ(handles_of(info), (std::vector<std::uint32_t>{RIFLE, MEDKIT, CRATE, BOX}));
    for (const auto& [handle, reason] : expected) {
        SCOPED_TRACE(handle);
        const InventoryItem& it = entry(info, handle);
        EXPECT_EQ(it.remove_reason, reason);
        EXPECT_EQ(it.remove_editable, !reason.has_value());
        // The view offers exactly what the writer's own gate allows.
        EXPECT_EQ(it.remove_editable, analyze_xray_delete(parsed, handle).allowed());
    }
}

TEST(XRayInspect, CategoryFromTheItemKey) {
    // Prefixes and suffixes are matched without regard to case, and the rules run in order:
    // wpn_outfit fits the weapon prefix before the outfit suffix. A marker in the middle does not
    // count, so my_af_thing is miscellaneous, and neither does a bare f1, though f1_grenade
    // matches. An empty key falls through to the same last category, 8.
    const std::vector<std::tuple<std::string, std::int64_t, std::string>> cases{
        {"ammo_9x18_fmj", 5, "Патроны"},
        {"AMMO_vog-25", 5, "Патроны"},
        {"wpn_ak74", 0, "Оружие"},
        {"Weapon_custom", 0, "Оружие"},
        {"wpn_outfit", 0, "Оружие"},  // first match wins
        {"outfit_novice", 1, "Броня/экипировка"},
        {"scientific_suit", 1, "Броня/экипировка"},
        {"helm_respirator", 1, "Броня/экипировка"},
        {"armor_heavy", 1, "Броня/экипировка"},
        {"stalker_outfit", 1, "Броня/экипировка"},
        {"bandit_HELMET", 1, "Броня/экипировка"},
        {"merc_helm", 1, "Броня/экипировка"},
        {"exo_armor", 1, "Броня/экипировка"},
        {"af_medusa", 2, "Артефакт"},
        {"artifact_x", 2, "Артефакт"},
        {"grenade_f1", 7, "Гранаты/стак"},
        {"rgd5", 7, "Гранаты/стак"},
        {"f1_grenade", 7, "Гранаты/стак"},
        {"medkit_army", 4, "Расходник"},
        {"bandage", 4, "Расходник"},
        {"antirad", 4, "Расходник"},
        {"drug_booster", 4, "Расходник"},
        {"food_conserva", 4, "Расходник"},
        {"bread", 4, "Расходник"},
        {"kolbasa", 4, "Расходник"},
        {"vodka", 4, "Расходник"},
        {"energy_drink", 4, "Расходник"},
        {"device_torch", 8, "Разное"},
        {"f1", 8, "Разное"},
        {"my_af_thing", 8, "Разное"},
        {"", 8, "Разное"},
    };
    for (const auto& [key, kind, category] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(xray_item_category(key), (XRayItemCategory{kind, category}));
    }

    // The projection takes the category from the key alone: there is no catalog in the save, and the
    // display name is the key.
    const SaveInfo info = inspect_xray(
        with_objects("stalker-cop",
                     {test::item_object("Stalker_Outfit", 1, 0), test::item_object("detector_elite", 2, 0)})
            .file(),
        COP_FORMAT);
    // The mixed case is kept in the display name while the category ignores it.
    EXPECT_EQ(entry(info, 1).category, "Броня/экипировка");
    EXPECT_EQ(entry(info, 1).display_name, "Stalker_Outfit");
    EXPECT_EQ(entry(info, 2).kind_code, 8);
    EXPECT_EQ(entry(info, 2).type_key, "detector_elite");
}

}  // namespace
}  // namespace tarvelle
