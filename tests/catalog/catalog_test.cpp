/*
 * Checks the validation, lookup and ordering rules of the item, faction, upgrade and game
 * catalogs, with all data built in memory. Constructors refuse bad input by throwing
 * std::invalid_argument, so a helper turns each construction into a string that a test or a table
 * of cases can compare. Rules are enforced in layers: a definition checks its own fields, a
 * catalog checks its definitions against each other and against its release, and the game catalog
 * compares the releases of its parts. Messages are compared in full, so rewording one in the core
 * code fails a test here.
 */
#include "core/catalog/catalog.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace tarvelle {
namespace {

using ::testing::ElementsAre;

// Returns the text of the std::invalid_argument that build throws, or "<accepted>" if it throws
// nothing. Another type of exception is not caught here and fails the running test.
std::string invalid(const std::function<void()>& build) {
    try {
        build();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "<accepted>";
}

// Fills just the two fields that the constructor refuses to take blank.
ItemDefinition item(std::string key) {
    return ItemDefinition({.key = std::move(key), .source = "test"});
}

// The default release matches the catalogs below, so a case passes another one just to provoke a
// mismatch. An empty id makes a community without a number.
FactionDefinition faction(std::string key, std::optional<std::int64_t> id,
                          std::string release = "stalker-cop") {
    return FactionDefinition(
        {.key = std::move(key), .source = "test", .release_id = std::move(release), .numeric_id = id});
}

TEST(ItemDefinition, NormalisesTextFields) {
    const ItemDefinition wgl({.key = "wpn_ak74",
                              .source = "configs/weapons.ltx#wpn_ak74",
                              .class_name = "  WP_AK74 ",
                              .serialization_family = " Weapon_WGL ",
                              .icon_texture = " ui\\ui_icon_equipment "});
    // The family is trimmed and lowercased, while the class name is trimmed but keeps its case.
    EXPECT_EQ(wgl.serialization_family(), "weapon_wgl");
    EXPECT_EQ(wgl.class_name(), "WP_AK74");
    // The escaped pair in the input is one backslash, which becomes a forward slash.
    EXPECT_EQ(wgl.icon_texture(), "ui/ui_icon_equipment");

    // Text that is blank after trimming counts as absent, not as an empty string.
    const ItemDefinition blank({.key = "x", .source = "s", .class_name = " ", .serialization_family = "   "});
    EXPECT_FALSE(blank.serialization_family());
    EXPECT_FALSE(blank.class_name());
}

TEST(ItemDefinition, RefusesInvalidFieldsWithTheirMessages) {
    // The initialisers follow the declaration order of ItemFields, as C++20 demands, which is why
    // source comes after the sizes and before the icon position.
    const std::vector<std::pair<ItemFields, std::string>> cases = {
        {{.key = "  ", .source = "s"}, "item key must not be empty"},
        {{.key = "k", .source = " "}, "item source must not be empty"},
        {{.key = "k", .unit_weight = -0.5, .source = "s"}, "item weight must not be negative"},
        {{.key = "k", .width = -1, .source = "s"}, "item width must not be negative"},
        {{.key = "k", .height = -1, .source = "s"}, "item height must not be negative"},
        {{.key = "k", .max_stack = -1, .source = "s"}, "item max_stack must not be negative"},
        {{.key = "k", .source = "s", .icon_x = -1}, "item icon_x must not be negative"},
        {{.key = "k", .source = "s", .icon_y = -1}, "item icon_y must not be negative"},
        // The first failing check wins.
        {{.key = "", .width = -1, .source = ""}, "item key must not be empty"},
    };
    for (const auto& [fields, message] : cases) {
        EXPECT_EQ(invalid([&] { (void)ItemDefinition(fields); }), message);
    }
    // Zero is the lowest value allowed for the weight and the width.
    EXPECT_EQ(
        invalid([] { (void)ItemDefinition({.key = "k", .unit_weight = 0.0, .width = 0, .source = "s"}); }),
        "<accepted>");
}

TEST(ItemCatalog, ResolvesExactKeysOnlyAndRefusesDuplicates) {
    const auto catalog = catalog_from_items("stalker-soc", {item("bread"), item("wpn_pm")}, "/games/soc");
    ASSERT_NE(catalog.resolve("bread"), nullptr);
    EXPECT_EQ(catalog.resolve("bread")->key(), "bread");
    // The query is compared as given, with no case folding or trimming.
    EXPECT_EQ(catalog.resolve("Bread"), nullptr);
    EXPECT_EQ(catalog.resolve("bread "), nullptr);
    EXPECT_EQ(catalog.source_root(), std::filesystem::path("/games/soc"));

    // A repeated key is an error; neither entry silently replaces the other.
    EXPECT_EQ(invalid([] {
                  (void)catalog_from_items("soc", {item("a"), item("a")});
              }),
              "duplicate item key in catalog");
    EXPECT_EQ(invalid([] { (void)catalog_from_items(" ", {}); }), "catalog release_id must not be empty");
}

TEST(FactionCatalog, ValidatesInItsOrder) {
    using Fields = FactionCatalogFields;
    // Returns a fresh valid catalog on each call, so a case can break one thing without affecting
    // the next.
    const auto base = [] {
        return Fields{.release_id = "stalker-cop", .factions = {faction("stalker", 0), faction("bandit", 1)}};
    };
    const std::vector<std::pair<std::function<Fields()>, std::string>> cases = {
        {[] { return Fields{.release_id = ""}; }, "faction catalog release_id must not be empty"},
        {[&] {
             auto f = base();
             // This entry breaks two rules, a repeated key and a foreign release. The expected
             // message shows that the key is checked first.
             f.factions.push_back(faction("stalker", 5, "stalker-cs"));
             return f;
         },
         "duplicate faction key in catalog"},
        {[&] {
             auto f = base();
             // Key and number are both new here, which leaves the release as the only fault.
             f.factions.push_back(faction("army", 2, "stalker-cs"));
             return f;
         },
         "faction release_id does not match catalog release_id"},
        {[&] {
             auto f = base();
             f.relations = {{"stalker", "monolith", 0}};
             return f;
         },
         "faction relation references an unknown community"},
        {[&] {
             auto f = base();
             // The values differ, -100 and 0, so the pair of keys alone decides what is a
             // duplicate.
             f.relations = {{"stalker", "bandit", -100}, {"stalker", "bandit", 0}};
             return f;
         },
         "duplicate faction relation in catalog"},
        {[&] {
             auto f = base();
             f.factions = {faction("a", 3), faction("b", 3), faction("c", std::nullopt)};
             return f;
         },
         "duplicate faction numeric_id in catalog"},
        {[&] {
             auto f = base();
             f.goodwill_min = 10;
             f.goodwill_max = 9;
             return f;
         },
         "goodwill_min must not exceed goodwill_max"},
        {[&] {
             auto f = base();
             // Missing numbers do not count as equal, so two factions without one may share a
             // catalog.
             f.factions = {faction("a", std::nullopt), faction("b", std::nullopt)};
             f.goodwill_min = -5000;
             f.goodwill_max = 5000;
             return f;
         },
         "<accepted>"},
    };
    // The fields are built inside the checked call, so a refusal by faction() would show up as a
    // message too.
    for (const auto& [fields, message] : cases) {
        EXPECT_EQ(invalid([&] { (void)FactionCatalog(fields()); }), message);
    }
    // These two are refused by the definition itself, before a catalog is involved.
    EXPECT_EQ(invalid([] { (void)faction("x", -1); }), "faction numeric_id must not be negative");
    EXPECT_EQ(invalid([] { (void)faction(" ", 1); }), "faction key must not be empty");
}

TEST(FactionCatalog, LooksUpCommunitiesAndTheirRelationAddresses) {
    const FactionCatalog catalog(
        {.release_id = "stalker-cop",
         .factions = {faction("stalker", 0), faction("bandit", 4), faction("zombied", {})},
         .relations = {{"stalker", "bandit", -1000}, {"bandit", "stalker", -900}}});
    // Unlike the item catalog, which returns null, this lookup returns a reference and throws for
    // an unknown key.
    EXPECT_EQ(catalog.resolve("bandit").numeric_id(), 4);
    try {
        (void)catalog.resolve("Bandit");
        // Reached only if the lookup did not throw; FAIL also returns from the test.
        FAIL();
    } catch (const CatalogLookupError& error) {
        // The comparison is by bytes, so the Russian words must match in encoding as well as
        // wording.
        EXPECT_STREQ(error.what(), "faction key 'Bandit' отсутствует в catalog release 'stalker-cop'");
    }
    ASSERT_NE(catalog.resolve_numeric(4), nullptr);
    EXPECT_EQ(catalog.resolve_numeric(4)->key(), "bandit");
    // A number that no faction has gives null instead of an exception.
    EXPECT_EQ(catalog.resolve_numeric(7), nullptr);

    // The pair follows the argument order: bandit is 4 and stalker is 0.
    EXPECT_EQ(catalog.relation_address("bandit", "stalker"),
              std::make_pair(std::int64_t{4}, std::int64_t{0}));
    EXPECT_EQ(catalog.default_relation("stalker", "bandit"), -1000);
    // Both keys are known but no relation joins them, which gives an empty result. An unknown key,
    // as in the next check, throws.
    EXPECT_EQ(catalog.default_relation("stalker", "zombied"), std::nullopt);
    EXPECT_THROW((void)catalog.default_relation("stalker", "army"), CatalogLookupError);
    // The order is that of the relations as given; sorting by key would put bandit first.
    EXPECT_THAT(catalog.relation_addresses(), ElementsAre(RelationAddress{"stalker", "bandit", 0, 4, -1000},
                                                          RelationAddress{"bandit", "stalker", 4, 0, -900}));
    try {
        (void)catalog.relation_address("stalker", "zombied");
        FAIL();
    } catch (const CatalogLookupError& error) {
        EXPECT_STREQ(
            error.what(),
            "catalog release 'stalker-cop' has no numeric relation address for 'stalker' -> 'zombied'");
    }

    // Construction accepts a relation whose faction has no number. Listing the addresses then
    // throws for the whole list, even though stalker to stalker could be addressed as 0 to 0.
    const FactionCatalog unaddressed({.release_id = "stalker-cop",
                                      .factions = {faction("stalker", 0), faction("zombied", {})},
                                      .relations = {{"stalker", "stalker", 100}, {"zombied", "stalker", 0}}});
    EXPECT_THROW((void)unaddressed.relation_addresses(), CatalogLookupError);
}

TEST(UpgradeDefinition, NormalisesApplicableItemKeys) {
    // The item key is trimmed and goes in front, blank entries are dropped, and duplicates are
    // found after trimming, so four inputs leave two keys.
    const UpgradeDefinition upgrade({.key = "up_a_ak74",
                                     .item_key = " wpn_ak74 ",
                                     .source = "s",
                                     .release_id = "stalker-cop",
                                     .applicable_item_keys = {"wpn_ak74_custom", "  ", " wpn_ak74_custom"}});
    EXPECT_THAT(upgrade.applicable_item_keys(), ElementsAre("wpn_ak74", "wpn_ak74_custom"));
    EXPECT_TRUE(upgrade.applies_to("wpn_ak74_custom"));
    // Stored keys are trimmed but the query is not, so a trailing space misses.
    EXPECT_FALSE(upgrade.applies_to("wpn_ak74 "));

    const UpgradeDefinition listed(
        {.key = "u", .item_key = "b", .source = "s", .release_id = "r", .applicable_item_keys = {"a", "b"}});
    EXPECT_THAT(listed.applicable_item_keys(), ElementsAre("a", "b")) << "a listed item key keeps its place";
}

TEST(UpgradeCatalog, ResolvesAndFiltersByItemInCatalogOrder) {
    // Leaves item_key unset, so the list alone decides which items an upgrade applies to.
    const auto upgrade = [](std::string key, std::vector<std::string> items,
                            std::string release = "stalker-cop") {
        return UpgradeDefinition({.key = std::move(key),
                                  .source = "s",
                                  .release_id = std::move(release),
                                  .applicable_item_keys = items});
    };
    const UpgradeCatalog catalog("stalker-cop",
                                 {upgrade("u1", {"ak"}), upgrade("u2", {"pm"}), upgrade("u3", {"ak"})});
    ASSERT_NE(catalog.resolve("u2"), nullptr);
    EXPECT_EQ(catalog.resolve("U2"), nullptr);
    const auto for_ak = catalog.for_item("ak");
    ASSERT_EQ(for_ak.size(), 2u);
    EXPECT_EQ(for_ak[0]->key(), "u1");
    EXPECT_EQ(for_ak[1]->key(), "u3");

    // The first upgrade already has the wrong release, yet the duplicate is reported: all keys are
    // compared before a release is looked at.
    EXPECT_EQ(invalid([&] {
                  (void)UpgradeCatalog("stalker-cop", {upgrade("u", {}, "cs"), upgrade("u", {})});
              }),
              "duplicate upgrade key in catalog");
    EXPECT_EQ(invalid([&] { (void)UpgradeCatalog("stalker-cop", {upgrade("u", {}, "stalker-cs")}); }),
              "upgrade release_id does not match catalog release_id");
}

TEST(GameCatalog, EveryPartMustBelongToTheSameRelease) {
    // Each part is valid by itself, even when empty, so the mismatches below can be found only by
    // the game catalog.
    const auto items = [](std::string release) { return catalog_from_items(std::move(release), {}); };
    const auto factions = [](std::string release) {
        return FactionCatalog({.release_id = std::move(release)});
    };
    EXPECT_EQ(invalid([&] { (void)GameCatalog("stalker-cs", items("stalker-cs"), factions("stalker-cop")); }),
              "faction catalog release_id does not match game catalog");
    EXPECT_EQ(invalid([&] { (void)GameCatalog("stalker-cs", items("stalker-cop"), factions("stalker-cs")); }),
              "item catalog release_id does not match game catalog");
    EXPECT_EQ(invalid([&] {
                  (void)GameCatalog("stalker-cs", items("stalker-cs"), factions("stalker-cs"),
                                    UpgradeCatalog("stalker-cop", {}));
              }),
              "upgrade catalog release_id does not match game catalog");
    // The blank id also differs from both parts; the blank check comes first.
    EXPECT_EQ(invalid([&] { (void)GameCatalog(" ", items("stalker-cs"), factions("stalker-cs")); }),
              "game catalog release_id must not be empty");
    // The upgrade catalog is optional, and leaving it out is not an error.
    const GameCatalog ok("stalker-cs", items("stalker-cs"), factions("stalker-cs"));
    EXPECT_FALSE(ok.upgrades());
}

}  // namespace
}  // namespace tarvelle
