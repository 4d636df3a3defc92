/*
 * Feeds small LTX texts through the section parser and checks what the builders make of them:
 * items with category, family and fields, upgrades bound to items, and factions with their
 * relations. Texts first go into a section map, inheritance is resolved over the whole map, and
 * the builders then work on the resolved sections alone. Upgrades need one step more: an item
 * catalog has to be built from the sections first, because an upgrade is bound to an item by
 * looking its key up there. Texts for names come from a separate id-to-text map handed to the
 * builders.
 */
#include "core/catalog/xray_items.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/catalog/xray_factions.hpp"

namespace tarvelle {
namespace {

using ::testing::ElementsAre;

// Sections parsed from `files` (source, text) in order and resolved; the map outlives the result.
struct Parsed {
    // Declared before `sections` on purpose: members are destroyed in reverse order, so the
    // resolved sections go first and the map they were made from last.
    LtxSectionMap map;
    std::vector<ResolvedSection> sections;
};

// The result lives on the heap so that the map keeps its address after resolve_sections has seen
// it; returning Parsed by value could move it. Resolution runs once, after the last file, when the
// sections of all files are in the map. Note the swap: the pairs are (source, text), while
// add_file takes the text first.
std::unique_ptr<Parsed> parse(const std::vector<std::pair<std::string, std::string>>& files) {
    auto parsed = std::make_unique<Parsed>();
    for (const auto& [source, text] : files) {
        parsed->map.add_file(text, source);
    }
    parsed->sections = resolve_sections(parsed->map);
    return parsed;
}

// Runs the two classifiers in the order they depend on each other: the category comes from name
// and values, and is then an argument for the family. Name and class can each decide:
// "outfit_novice" has no values and is an outfit by its name, while "exo" stays a plain "item" by
// category but gets the "outfit" family from class E_EXO.
TEST(XRayItems, CategoryAndFamily) {
    const struct {
        std::string_view name;
        std::string_view values;
        // std::nullopt expects no category at all, as for "stalker" with class AI_STL; the family
        // is still asked for and comes out as "base".
        std::optional<std::string> category;
        std::string family;
    } cases[] = {
        {"ammo_9x18", "", "ammo", "ammo"},
        {"bullet", "class = ammo", "ammo", "ammo"},
        {"wpn_ak74", "class = WP_AK74", "weapon", "weapon_wgl"},
        {"wpn_knife", "class = WP_KNIFE", "weapon", "weapon"},
        {"wpn_bm16", "class = WP_BM16", "weapon", "weapon_shotgun"},
        // The automatic shotgun keeps a shotgun's state, not a plain magazine's.
        {"wpn_spas12", "class = WP_ASHTG", "weapon", "weapon_shotgun"},
        {"wpn_pm", "class = WP_PM", "weapon", "weapon_magazined"},
        {"binoc", "weapon_class = binocular\nclass = WP_BINOC", "weapon", "weapon_magazined"},
        {"grenade_f1", "class = G_F1", "grenade", "base"},
        {"explosive", "class = G_RGD5", "grenade", "base"},
        {"outfit_novice", "", "outfit", "outfit"},
        {"exo", "class = E_EXO\ninv_name = st_exo", "item", "outfit"},
        {"af_medusa", "", "artifact", "base"},
        {"vodka", "", "consumable", "base"},
        {"device_torch", "inv_name = x", "item", "torch"},
        {"device_pda", "inv_name = x", "item", "pda"},
        {"detector_simple", "inv_name = x", "item", "detector"},
        {"pda_x", "class = II_PDA\ninv_name_short = x", "item", "pda"},
        {"doc", "class = II_DOCUMENT\ninv_name = x", "item", "document"},
        {"stalker", "class = AI_STL", std::nullopt, "base"},
    };
    for (const auto& c : cases) {
        // The section is always written as [s]; the name under test reaches the classifiers only
        // as their argument. With empty values the text is just a header, which still yields one
        // section, so index 0 below is valid.
        const auto parsed = parse({{"t.ltx", "[s]\n" + std::string(c.values) + "\n"}});
        const auto& values = parsed->sections[0].values;
        const auto category = xray_item_category(c.name, values);
        EXPECT_EQ(category, c.category) << c.name;
        EXPECT_EQ(xray_serialization_family(c.name, values, category), c.family) << c.name;
    }
}

// The child [wpn_ak74] writes only class, names and icon, so its weight, grid and slots must come
// from [wpn_base]. The numbers are written in forms the value readers have to cope with: "3,5"
// becomes 3.5, "0x10" becomes 16 and "12.9" is cut to 12.
TEST(XRayItems, FieldsFromInheritedValues) {
    const auto parsed = parse({{"gamedata/configs/weapons/w_ak74.ltx",
                                "[$template]\ninv_name = st_x\n"
                                "[wpn_base]\ninv_weight = 3,5\ninv_grid_width = 5\ninv_grid_height = 2\n"
                                "inv_grid_x = 0x10\ninv_grid_y = 12.9\nslot = 2\ninv_grid_slot = 1, 2\n"
                                "[wpn_ak74]:wpn_base\nclass = WP_AK74\ninv_name = st_wpn_ak74\n"
                                "inv_name_short = st_wpn_ak74_short\nicons_texture = ui\\ui_icon_x\n"
                                "[ammo_545]\nbox_size = 30\ninv_max_count = 5\n"
                                "[bread]\ninv_max_count = 4\n"}});
    const XRayLocalization strings = {{"st_wpn_ak74", "AKM-74/2"}};
    const auto items = items_from_sections(parsed->sections, strings, "pre:");
    // Five sections are written and four become items, although "$template" has an inv_name. An
    // ASSERT, because the indexes up to 3 below need all four.
    ASSERT_EQ(items.size(), 4u);  // "$template" is never an item
    // Items keep the order of their sections. With "$template" dropped, wpn_base is item 0 and
    // wpn_ak74 item 1.
    const ItemDefinition& ak = items[1];
    EXPECT_EQ(ak.key(), "wpn_ak74");
    // The short name has no text: the full name's text stands in.
    EXPECT_EQ(ak.display_name(), "AKM-74/2");
    EXPECT_EQ(ak.unit_weight(), 3.5);
    EXPECT_EQ(ak.width(), 5);
    EXPECT_EQ(ak.height(), 2);
    EXPECT_EQ(ak.icon_x(), 16);
    EXPECT_EQ(ak.icon_y(), 12);
    // `slot = 2` and `inv_grid_slot = 1, 2` are both inherited; the result holds 2 once, and slots
    // stay text.
    EXPECT_THAT(ak.slots(), ElementsAre("1", "2"));
    // The source is the given prefix, the path of the file that holds the section, then "#" and
    // the section name. It names the child's own section, not the base its values came from.
    EXPECT_EQ(ak.source(), "pre:gamedata/configs/weapons/w_ak74.ltx#wpn_ak74");
    EXPECT_EQ(ak.class_name(), "WP_AK74");
    EXPECT_EQ(ak.icon_texture(), "ui/ui_icon_x");
    EXPECT_EQ(items[0].key(), "wpn_base");
    // A section without inv_name is still an item, but one with no display name; without
    // icons_texture it falls back to "ui_icon_equipment".
    EXPECT_EQ(items[0].display_name(), std::nullopt);
    EXPECT_EQ(items[0].icon_texture(), "ui_icon_equipment");
    // ammo_545 has box_size = 30 and inv_max_count = 5, and box_size wins for ammo. Bread has only
    // inv_max_count, so its 4 is used.
    EXPECT_EQ(items[2].max_stack(), 30);
    EXPECT_EQ(items[3].max_stack(), 4);
}

// The key is worked out from the path alone. Under weapons/upgrades, "w_ak74_up.ltx" loses "w_"
// and "_up.ltx" and gains "wpn_"; without the "w_" there is no key. Under outfit_upgrades the "o_"
// is optional, so "exo_up.ltx" gives "exo". Letter case and the kind of slash do not matter. An
// empty middle, another folder or a missing "_up" gives no key.
TEST(XRayItems, UpgradeItemKeyFromTheFileName) {
    const struct {
        std::string_view source;
        std::optional<std::string> item;
    } cases[] = {
        {"gamedata/configs/weapons/upgrades/w_ak74_up.ltx", "wpn_ak74"},
        {"gamedata\\configs\\Weapons\\Upgrades\\W_AK74_UP.LTX", "wpn_ak74"},
        {"gamedata/configs/weapons/upgrades/w__up.ltx", std::nullopt},
        {"gamedata/configs/weapons/upgrades/ak74_up.ltx", std::nullopt},
        {"gamedata/configs/misc/outfit_upgrades/o_specops_outfit_up.ltx", "specops_outfit"},
        {"gamedata/configs/misc/outfit_upgrades/exo_up.ltx", "exo"},
        {"gamedata/configs/misc/outfit_upgrades/o__up.ltx", std::nullopt},
        {"gamedata/configs/misc/w_ak74_up.ltx", std::nullopt},
        {"gamedata/configs/weapons/upgrades/w_ak74.ltx", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(upgrade_item_key(c.source), c.item) << c.source;
    }
}

// The weapon key comes from the upgrade file's name, and the aliases from the [upgraded_inventory]
// listing. "wpn_ak74_snag" counts because it continues the key after an underscore; "wpn_ak74u"
// starts with the same letters but is another weapon. Of the five up_ sections three become
// upgrades: the up_sect_ and up_gr_ ones, which have no `section` value, are left out, and
// "UP_second_ak74" is accepted despite its capitals.
TEST(XRayItems, UpgradesBindToTheirWeaponAndItsAliases) {
    const auto parsed = parse({
        {"gamedata/configs/weapons/w_ak74.ltx", "[wpn_ak74]\nclass = WP_AK74\n"},
        {"gamedata/configs/misc/inventory_upgrades.ltx",
         "[upgraded_inventory]\nwpn_ak74u\nwpn_ak74_snag\nwpn_ak74\nwpn_abakan\n"},
        {"gamedata/configs/weapons/upgrades/w_ak74_up.ltx",
         "[up_sect_firsta_ak74]\ncost = 550\n"
         "[up_firsta_ak74]\nsection = up_sect_firsta_ak74\nproperty = prop_recoil\nname = st_up_a\n"
         "icon = ui_up_1\n"
         "[up_gr_firstcd_ak74]\nelements = up_firsta_ak74\n"
         "[UP_second_ak74]\nsection = up_sect_x\nname = untranslated\n"},
        {"gamedata/configs/misc/outfit_upgrades/o_exo_up.ltx", "[up_exo]\nsection = s\n"},
    });
    // Built before the upgrades because their item keys are looked up in it. It holds wpn_ak74 but
    // nothing called exo, which is what the third upgrade relies on.
    const auto items = catalog_from_items("stalker-cop", items_from_sections(parsed->sections, {}));
    const auto upgrades =
        upgrades_from_sections(parsed->sections, {{"st_up_a", "Recoil"}}, items, "stalker-cop", "/root");
    ASSERT_TRUE(upgrades);
    // An ASSERT, since the three upgrades are read by index below, in the order of their sections.
    ASSERT_EQ(upgrades->upgrades().size(), 3u);
    const UpgradeDefinition& first = upgrades->upgrades()[0];
    EXPECT_EQ(first.key(), "up_firsta_ak74");
    EXPECT_EQ(first.item_key(), "wpn_ak74");
    // The alias needs no section of its own: wpn_ak74_snag appears only in the listing and is
    // still applicable.
    EXPECT_THAT(first.applicable_item_keys(), ElementsAre("wpn_ak74", "wpn_ak74_snag"));
    EXPECT_EQ(first.display_name(), "Recoil");
    EXPECT_EQ(first.category(), "weapon");
    EXPECT_EQ(first.section(), "up_sect_firsta_ak74");
    EXPECT_EQ(first.property_name(), "prop_recoil");
    EXPECT_EQ(first.icon(), "ui_up_1");
    EXPECT_EQ(first.source(), "gamedata/configs/weapons/upgrades/w_ak74_up.ltx#up_firsta_ak74");
    // A name that has no text in the localization is shown as written, where an item without a
    // text for its short name turned to its full name.
    EXPECT_EQ(upgrades->upgrades()[1].display_name(), "untranslated");
    // No item "exo" in the catalog: unbound, but still an outfit upgrade.
    EXPECT_EQ(upgrades->upgrades()[2].item_key(), std::nullopt);
    EXPECT_TRUE(upgrades->upgrades()[2].applicable_item_keys().empty());
    EXPECT_EQ(upgrades->upgrades()[2].category(), "outfit");
    EXPECT_EQ(upgrades->source_root(), std::filesystem::path("/root"));

    // With no upgrade found the result is std::nullopt, not an empty catalog, so callers have to
    // test it before use.
    const auto none = parse({{"a.ltx", "[up_x]\nname = y\n"}});
    EXPECT_EQ(upgrades_from_sections(none->sections, {}, items, "stalker-cop"), std::nullopt);
}

// Five communities, each followed by a number that is deliberately not its position from "stalker"
// on. A relations row is read by column: the n-th value is the attitude towards the n-th community
// of the listing. The rows cover one complete, one short, one broken, one overlong and one whose
// key does not match.
constexpr std::string_view RELATIONS =
    "[game_relations]\n"
    "communities = actor, 0, actor_dolg, 1, actor_freedom, 2, stalker, 5, Monolith, 6\n"
    "attitude_neutal_threshold = -400\nattitude_friend_threshold = 500\n"
    "[communities_relations]\n"
    "actor = 0, 1, 2, 3, 4\n"
    "actor_dolg = 10, 11, 12\n"        // one short: pairs with the first communities only
    "actor_freedom = 1, , 3, 4, 5\n"   // an empty piece drops the row
    "stalker = 1, 2, 3, 4, 5, 6, 7\n"  // extra values are ignored
    "monolith = 9, 9, 9, 9, 9\n"       // keys are folded: "Monolith" finds no row
    "[action_points]\ncommunity_goodwill_limits = -3000, 1000\n";

// Ids are taken from the order in the listing, and the same order gives the relation columns their
// meaning. Reordering the communities in RELATIONS therefore changes both the ids and the
// relations expected below.
TEST(XRayFactions, CommunitiesAreNumberedByTheirPosition) {
    const auto parsed = parse({{"gamedata/config/creatures/game_relations.ltx", std::string(RELATIONS)}});
    const auto factions = factions_from_sections(parsed->sections, {{"stalker", "Stalkers"}}, "stalker-soc",
                                                 "pre:", std::filesystem::path("/g"));
    ASSERT_TRUE(factions);
    std::vector<std::pair<std::string, std::int64_t>> ids;
    for (const auto& faction : factions->factions()) {
        ids.emplace_back(faction.key(), *faction.numeric_id());
    }
    // "stalker" is written with 5, but the engine finds it at index 3.
    EXPECT_THAT(ids, ElementsAre(std::pair<std::string, std::int64_t>{"actor", 0},
                                 std::pair<std::string, std::int64_t>{"actor_dolg", 1},
                                 std::pair<std::string, std::int64_t>{"actor_freedom", 2},
                                 std::pair<std::string, std::int64_t>{"stalker", 3},
                                 std::pair<std::string, std::int64_t>{"Monolith", 4}));
    EXPECT_EQ(factions->resolve_numeric(3)->key(), "stalker");
    EXPECT_EQ(factions->resolve("stalker").display_name(), "Stalkers");
    EXPECT_EQ(factions->resolve("stalker").source(),
              "pre:gamedata/config/creatures/game_relations.ltx#communities");
    // Monolith is the fifth community, so the actor's relation to it is the fifth value of the row
    // 0, 1, 2, 3, 4.
    EXPECT_EQ(factions->default_relation("actor", "Monolith"), 4);
    // The row 10, 11, 12 ends at the third community, actor_freedom. The pair with the fourth,
    // stalker, has no value rather than a zero.
    EXPECT_EQ(factions->default_relation("actor_dolg", "actor_freedom"), 12);
    EXPECT_EQ(factions->default_relation("actor_dolg", "stalker"), std::nullopt);
    // The row has a readable 1 in the actor's column, but the gap after it discards the row as a
    // whole, so later values cannot slip into a wrong column.
    EXPECT_EQ(factions->default_relation("actor_freedom", "actor"), std::nullopt);
    EXPECT_EQ(factions->default_relation("stalker", "Monolith"), 5);
    EXPECT_EQ(factions->default_relation("Monolith", "actor"), std::nullopt);
    // Five from actor, three from actor_dolg, none from actor_freedom, five from stalker and none
    // from Monolith make 13.
    EXPECT_EQ(factions->relations().size(), 13u);
    EXPECT_EQ(factions->goodwill_min(), -3000);
    EXPECT_EQ(factions->goodwill_max(), 1000);
    // Read from the key `attitude_neutal_threshold`, spelled as in RELATIONS.
    EXPECT_EQ(factions->attitude_neutral_threshold(), -400);
    EXPECT_EQ(factions->attitude_friend_threshold(), 500);
    EXPECT_EQ(factions->source_root(), std::filesystem::path("/g"));
}

// Each listing fails differently: an odd count, a second number that is no number, a lone name,
// and nothing at all. The written numbers do not become the ids, yet "stalker, x" shows that they
// must still read as numbers for the listing to count.
TEST(XRayFactions, CommunitiesThatAreNoPairsGiveNoCatalog) {
    for (const char* listing : {"actor, 0, stalker", "actor, 0, stalker, x", "actor", ""}) {
        const auto parsed =
            parse({{"r.ltx", std::string("[game_relations]\ncommunities = ") + listing + "\n"}});
        EXPECT_EQ(factions_from_sections(parsed->sections, {}, "stalker-cop"), std::nullopt) << listing;
    }
    // A later game_relations section with a usable listing is taken; limits need two values.
    const auto parsed =
        parse({{"r.ltx",
                "[game_relations]\ncommunities = bad\n[action_points]\n"
                "community_goodwill_limits = 5\n[GAME_RELATIONS]\ncommunities = a, 1, b, 2\n"}});
    const auto factions = factions_from_sections(parsed->sections, {}, "stalker-cop");
    ASSERT_TRUE(factions);
    EXPECT_EQ(factions->factions().size(), 2u);
    // A single value cannot give both limits, so neither is set. The thresholds are not written in
    // this text and stay empty too, without costing the catalog its factions.
    EXPECT_EQ(factions->goodwill_min(), std::nullopt);
    EXPECT_EQ(factions->attitude_neutral_threshold(), std::nullopt);
}

}  // namespace
}  // namespace tarvelle
