/*
 * Checks the reading and writing of the browser catalog document, a JSON object with a schema
 * version and one object for each release. The loaders take text, a parsed document or a file and
 * return CatalogBundles, pairs of release id and bundle in document order, or a single release. A
 * bundle joins an item catalog with optional faction and upgrade catalogs. Much here concerns
 * failures: which one is reported when several apply, and which error type carries it. The writer
 * tests go the other way, from catalogs to JSON and back through the loader.
 */
#include "core/catalog/catalog_bundle.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "tests/support/failures.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvelle {
namespace {

using test::message_of;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Json = nlohmann::ordered_json;

// A document holding one release object, given as JSON text.
std::string document(std::string_view release, std::string_view release_id = "stalker-cop") {
    // Doubled braces stand for single ones in the format string. The release text is an argument,
    // so its own braces are left alone. The default id is the one the expected messages name.
    return fmt::format(R"({{"schema_version": 1, "releases": {{"{}": {}}}}})", release_id, release);
}

CatalogBundle only_bundle(std::string_view payload,
                          const std::optional<std::filesystem::path>& source_root = std::nullopt) {
    CatalogBundles bundles = load_catalog_payload(payload, source_root);
    // A wrong count fails the test but does not leave the helper; with no bundle at all, at(0)
    // throws instead of reading past the end.
    EXPECT_EQ(bundles.size(), 1U);
    return std::move(bundles.at(0).second);
}

// The message of a record's own failure, which must not be rewrapped as a bundle failure.
std::string record_failure(std::string_view payload) {
    try {
        (void)load_catalog_payload(payload);
    } catch (const CatalogBundleError& error) {
        // The first handler that fits is taken, so the bundle error has to stand before the more
        // general ValueError. The prefix makes a rewrapped failure differ from the bare message
        // the tests expect.
        return std::string("rewrapped: ") + error.what();
    } catch (const ValueError& error) {
        return error.what();
    }
    // Reached when the load succeeds; no expected message is empty, so the comparison fails.
    return "";
}

// The loaders of a whole document: all its releases, or one of them after checking the rest.
struct Loader {
    const char* what;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*load)(std::string_view payload);
};
// The third loader asks for stalker-soc while most broken documents hold only stalker-cop. It must
// fail all the same, which shows that the releases not asked for are checked too.
constexpr Loader LOADERS[] = {
    {"every release", [](std::string_view payload) { (void)load_catalog_payload(payload); }},
    {"only stalker-cop",
     [](std::string_view payload) { (void)load_catalog_release(payload, "stalker-cop"); }},
    {"only stalker-soc",
     [](std::string_view payload) { (void)load_catalog_release(payload, "stalker-soc"); }},
};

TEST(CatalogBundleLoader, RefusesMalformedDocumentsAsAWhole) {
    // The cases follow the order of the checks: syntax and UTF-8, then the version, the releases
    // object, the release id, and last the contents. "[]" is good JSON but has no version, so it
    // fails as a wrong version. For the version, true does not pass as 1, nor does the string "1".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not json", "Некорректный JSON browser catalog"},
        {R"({"schema_version": 1, "releases": {}} trailing)", "Некорректный JSON browser catalog"},
        {"{\"schema_version\": 1, \"releases\": {}, \"note\": \"\xC3\x28\"}",
         "Некорректный JSON browser catalog"},
        {"{\"schema_version\": 1, \"releases\": {}, \"note\": \"\xED\xA0\x80\"}",
         "Некорректный JSON browser catalog"},
        // A number beyond a double's range is refused by the parser itself.
        {document(R"({"items": [{"key": "a", "unit_weight": 1e400}]})"), "Некорректный JSON browser catalog"},
        {"[]", "Некорректная версия browser catalog"},
        {R"({"releases": {}})", "Некорректная версия browser catalog"},
        {R"({"schema_version": 2, "releases": {}})", "Некорректная версия browser catalog"},
        {R"({"schema_version": true, "releases": {}})", "Некорректная версия browser catalog"},
        {R"({"schema_version": "1", "releases": {}})", "Некорректная версия browser catalog"},
        {R"({"schema_version": 1})", "Browser catalog не содержит releases"},
        {R"({"schema_version": 1, "releases": [{"items": []}]})", "Browser catalog не содержит releases"},
        {document(R"({"items": []})", "stalker-soc-ee"),
         "Browser catalog: unsupported release 'stalker-soc-ee'"},
        {document("[]"), "Browser catalog: invalid release 'stalker-cop'"},
        // A malformed release after a good one still refuses everything.
        {R"({"schema_version": 1, "releases": {"stalker-soc": {"items": []}, "stalker-cs": {"items": {}}}})",
         "Browser catalog: invalid items for 'stalker-cs'"},
    };
    for (const auto& loader : LOADERS) {
        SCOPED_TRACE(loader.what);
        for (const auto& [payload, message] : cases) {
            // The whole text must match, so a failure found by a later check, or with another
            // wording, does not pass.
            EXPECT_EQ(message_of<CatalogBundleError>([&] { loader.load(payload); }), message) << payload;
        }
        // An id that is no official release gives a LookupError, whereas stalker-soc-ee above
        // gives a CatalogBundleError. The split holds for the single-release loaders too, although
        // they were asked for another id.
        EXPECT_EQ(message_of<LookupError>([&] { loader.load(document(R"({"items": []})", "stalker-mod")); }),
                  "Unknown official release: 'stalker-mod'");
    }
}

// Each case breaks one field and is otherwise good up to that point, so the message has to name
// that field. Wrong types are never converted: "3" is no number, true is no integer, and 3.0 is
// not taken for an integer field.
TEST(CatalogBundleLoader, RefusesEveryWrongTypeWithItsField) {
    // 9223372036854775808 is one more than a signed 64-bit integer holds, so it is refused, not
    // wrapped to a negative. For release_id, null counts as foreign although leaving the key out
    // is allowed. Lists of strings are refused for a single wrong entry, as with ["knife", 1].
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({})", "invalid items"},
        {R"({"items": null})", "invalid items"},
        {R"({"items": [1]})", "invalid item"},
        {R"({"items": [{"display_name": "x"}]})", "invalid item"},
        {R"({"items": [{"key": 7}]})", "invalid item"},
        {R"({"items": [{"key": "a", "display_name": 1}]})", "invalid item display_name"},
        {R"({"items": [{"key": "a", "category": []}]})", "invalid item category"},
        {R"({"items": [{"key": "a", "serialization_family": true}]})", "invalid item serialization_family"},
        {R"({"items": [{"key": "a", "icon_texture": {}}]})", "invalid item icon_texture"},
        {R"({"items": [{"key": "a", "max_stack": 3.0}]})", "invalid item max_stack"},
        {R"({"items": [{"key": "a", "max_stack": true}]})", "invalid item max_stack"},
        {R"({"items": [{"key": "a", "max_stack": "3"}]})", "invalid item max_stack"},
        {R"({"items": [{"key": "a", "max_stack": 9223372036854775808}]})", "invalid item max_stack"},
        {R"({"items": [{"key": "a", "icon_x": 1.5}]})", "invalid item icon_x"},
        {R"({"items": [{"key": "a", "icon_y": false}]})", "invalid item icon_y"},
        {R"({"items": [{"key": "a", "unit_weight": true}]})", "invalid item unit_weight"},
        {R"({"items": [{"key": "a", "unit_weight": "1"}]})", "invalid item unit_weight"},
        {R"({"items": [{"key": "a", "slots": "knife"}]})", "invalid item slots"},
        {R"({"items": [{"key": "a", "slots": ["knife", 1]}]})", "invalid item slots"},
        {R"({"items": [], "factions": {}})", "invalid factions"},
        {R"({"items": [], "factions": ["stalker"]})", "invalid faction"},
        {R"({"items": [], "factions": [{"source": "s"}]})", "invalid faction"},
        {R"({"items": [], "factions": [{"key": "stalker", "source": "s", "release_id": "stalker-cs"}]})",
         "foreign faction release"},
        {R"({"items": [], "factions": [{"key": "stalker", "source": "s", "release_id": null}]})",
         "foreign faction release"},
        // The release is checked before the source.
        {R"({"items": [], "factions": [{"key": "stalker", "release_id": 3}]})", "foreign faction release"},
        {R"({"items": [], "factions": [{"key": "stalker"}]})", "invalid faction source"},
        {R"({"items": [], "factions": [{"key": "stalker", "source": null}]})", "invalid faction source"},
        {R"({"items": [], "factions": [{"key": "stalker", "source": "s", "display_name": 1}]})",
         "invalid faction display_name"},
        {R"({"items": [], "factions": [{"key": "stalker", "source": "s", "numeric_id": 1.0}]})",
         "invalid faction numeric_id"},
        {R"({"items": [], "factions": [], "relation_addresses": null})", "invalid relation_addresses"},
        {R"({"items": [], "factions": [], "relation_addresses": {}})", "invalid relation_addresses"},
        {R"({"items": [], "factions": [], "relation_addresses": [[]]})", "invalid faction relation"},
        {R"({"items": [], "factions": [], "relation_addresses": [{"source": "a", "target": "b"}]})",
         "invalid faction relation"},
        {R"({"items": [], "factions": [], "relation_addresses": [{"source": "a", "target": 2, "value": 1}]})",
         "invalid faction relation"},
        {R"({"items": [], "factions": [], "relation_addresses": [{"source": "a", "target": "b", "value": 0.5}]})",
         "invalid faction relation"},
        {R"({"items": [], "factions": [], "relation_addresses": [{"source": "a", "target": "b", "value": true}]})",
         "invalid faction relation"},
        {R"({"items": [], "factions": [],
             "relation_addresses": [{"source": "a", "target": "b", "value": 1, "row": "0"}]})",
         "invalid relation row"},
        {R"({"items": [], "factions": [],
             "relation_addresses": [{"source": "a", "target": "b", "value": 1, "column": 2.5}]})",
         "invalid relation column"},
        {R"({"items": [], "factions": [], "goodwill_min": 1.5})", "invalid goodwill_min"},
        {R"({"items": [], "factions": [], "goodwill_max": true})", "invalid goodwill_max"},
        {R"({"items": [], "factions": [], "attitude_neutral_threshold": "0"})",
         "invalid attitude_neutral_threshold"},
        {R"({"items": [], "factions": [], "attitude_friend_threshold": []})",
         "invalid attitude_friend_threshold"},
        {R"({"items": [], "upgrades": {}})", "invalid upgrades"},
        {R"({"items": [], "upgrades": [3]})", "invalid upgrade"},
        {R"({"items": [], "upgrades": [{"key": null, "source": "s"}]})", "invalid upgrade"},
        {R"({"items": [], "upgrades": [{"key": "up", "source": "s", "release_id": "stalker-soc"}]})",
         "foreign upgrade release"},
        {R"({"items": [], "upgrades": [{"key": "up", "source": "s", "release_id": null}]})",
         "foreign upgrade release"},
        {R"({"items": [], "upgrades": [{"key": "up", "source": 1}]})", "invalid upgrade source"},
        {R"({"items": [], "upgrades": [{"key": "up", "source": "s", "applicable_item_keys": null}]})",
         "invalid upgrade item binding"},
        {R"({"items": [], "upgrades": [{"key": "up", "source": "s", "applicable_item_keys": "wpn_ak74"}]})",
         "invalid upgrade item binding"},
        {R"({"items": [], "upgrades": [{"key": "up", "source": "s", "applicable_item_keys": ["wpn_ak74", 1]}]})",
         "invalid upgrade item binding"},
        {R"({"items": [], "upgrades": [{"key": "up", "source": "s", "display_name": 1}]})",
         "invalid upgrade display_name"},
        {R"({"items": [], "upgrades": [{"key": "up", "source": "s", "category": 1}]})",
         "invalid upgrade category"},
        {R"({"items": [], "upgrades": [{"key": "up", "source": "s", "item_key": 1}]})",
         "invalid upgrade item_key"},
        {R"({"items": [], "upgrades": [{"key": "up", "source": "s", "section": 1}]})",
         "invalid upgrade section"},
        {R"({"items": [], "upgrades": [{"key": "up", "source": "s", "property": 1}]})",
         "invalid upgrade property"},
        {R"({"items": [], "upgrades": [{"key": "up", "source": "s", "icon": 1}]})", "invalid upgrade icon"},
    };
    for (const auto& [release, field] : cases) {
        // The cases give only the middle of the message; the frame around it is the same for each
        // field.
        const std::string expected = fmt::format("Browser catalog: {} for 'stalker-cop'", field);
        EXPECT_EQ(message_of<CatalogBundleError>([&] { (void)load_catalog_payload(document(release)); }),
                  expected)
            << release;
        // The same document goes through the overload for parsed JSON, which has to report the
        // same failure as the one for text.
        EXPECT_EQ(message_of<CatalogBundleError>(
                      [&] { (void)load_catalog_payload(Json::parse(document(release))); }),
                  expected)
            << "parsed: " << release;
    }
}

// Here the types are right and the values are not: a blank key, a negative stack, a relation to a
// community nobody defined. The records themselves refuse these, and the message must arrive
// without the "Browser catalog" frame and the release id.
TEST(CatalogBundleLoader, PassesTheRecordsOwnFailuresThroughUnchanged) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"items": [{"key": "  "}]})", "item key must not be empty"},
        {R"({"items": [{"key": "a"}, {"key": "a"}]})", "duplicate item key in catalog"},
        {R"({"items": [{"key": "a", "max_stack": -1}]})", "item max_stack must not be negative"},
        {R"({"items": [], "factions": [{"key": "a", "source": " "}]})", "faction source must not be empty"},
        {R"({"items": [], "factions": [{"key": "a", "source": "s"}],
             "relation_addresses": [{"source": "a", "target": "b", "value": 1}]})",
         "faction relation references an unknown community"},
        {R"({"items": [], "factions": [], "goodwill_min": 5, "goodwill_max": -5})",
         "goodwill_min must not exceed goodwill_max"},
        {R"({"items": [], "upgrades": [{"key": "u", "source": "s"}, {"key": "u", "source": "s"}]})",
         "duplicate upgrade key in catalog"},
    };
    for (const auto& [release, message] : cases) {
        // A CatalogBundleError would come back with the "rewrapped: " prefix and fail the
        // comparison.
        EXPECT_EQ(record_failure(document(release)), message) << release;
    }
}

// The loader reads the text as it streams by; what it finds wrong must not depend on where a key stands.
TEST(CatalogBundleLoader, TheFailureDoesNotDependOnTheOrderOfKeys) {
    // In the first case the broken release is read before the version, yet the version is
    // reported. In the third, unit_weight stands first in the item, but display_name is checked
    // before it. In the fifth, the upgrade lacks its source and comes first, and still the second
    // item's key is the one reported.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"releases": {"stalker-cop": {"items": {}}}, "schema_version": 2})",
         "Некорректная версия browser catalog"},
        {R"({"releases": {"stalker-cop": {"upgrades": 5, "factions": 3, "items": {}}}, "schema_version": 1})",
         "Browser catalog: invalid items for 'stalker-cop'"},
        {document(R"({"items": [{"unit_weight": true, "display_name": 5, "key": "a"}]})"),
         "Browser catalog: invalid item display_name for 'stalker-cop'"},
        {document(R"({"relation_addresses": 1, "goodwill_min": "x", "factions": {}, "items": []})"),
         "Browser catalog: invalid factions for 'stalker-cop'"},
        {document(R"({"upgrades": [{"key": "u"}], "items": [{"key": "a"}, {"key": 1}]})"),
         "Browser catalog: invalid item for 'stalker-cop'"},
        // Broken in its meaning first and in its syntax at the very end: the syntax counts.
        {R"({"schema_version": 2, "releases": {"stalker-cop": {"items": {}}})",
         "Некорректный JSON browser catalog"},
        {R"({"schema_version": 1, "releases": {"stalker-cop": {"items": {}}}, "note": tru})",
         "Некорректный JSON browser catalog"},
        // Each release is built once its value is read; the first broken one in document order counts.
        {R"({"schema_version": 1, "releases": {"stalker-cs": {"items": [{"key": "a"}, {"key": 1}]},
            "stalker-soc": {"items": {}}, "stalker-cop": {"items": []}}})",
         "Browser catalog: invalid item for 'stalker-cs'"},
    };
    for (const auto& loader : LOADERS) {
        SCOPED_TRACE(loader.what);
        for (const auto& [payload, message] : cases) {
            EXPECT_EQ(message_of<CatalogBundleError>([&] { loader.load(payload); }), message) << payload;
        }
    }
    // Without communities, their relations and limits are not read at all.
    const CatalogBundle bundle =
        only_bundle(document(R"({"relation_addresses": 7, "goodwill_min": "x", "items": [{"key": "a"}]})"));
    // Both junk values are passed over because the release has no factions key.
    EXPECT_FALSE(bundle.factions());
    // Within a list the first broken entry in document order counts, a record's own failure included.
    EXPECT_EQ(record_failure(document(R"({"items": [{"key": "a", "max_stack": -1}, {"key": 7}]})")),
              "item max_stack must not be negative");
}

TEST(CatalogBundleLoader, ARepeatedKeyCountsWithItsLastValueAsInAParsedDocument) {
    // Earlier values are dropped even when they are broken: version 3 gives way to 1, and the
    // object under the first "items" gives way to the list after it. The same rule holds inside an
    // item, where display_name ends as "y", and for a whole release, where stalker-soc ends with
    // "new".
    const std::string payload = R"({"schema_version": 3, "releases": {
        "stalker-soc": {"items": [{"key": "old"}]},
        "stalker-cop": {"items": {}, "items": [{"key": "a", "display_name": "x", "display_name": "y"}]},
        "stalker-soc": {"items": [{"key": "new"}]}}, "schema_version": 1})";
    // The second list comes from the JSON library, which keeps the last value of a repeated key in
    // the key's first place. The text loader has to match it in both respects.
    for (const CatalogBundles& bundles :
         {load_catalog_payload(payload), load_catalog_payload(Json::parse(payload))}) {
        ASSERT_EQ(bundles.size(), 2U);
        EXPECT_EQ(bundles[0].first, "stalker-soc") << "a repeated release keeps its first place";
        ASSERT_EQ(bundles[0].second.items().items().size(), 1U);
        EXPECT_EQ(bundles[0].second.items().items()[0].key(), "new");
        EXPECT_EQ(bundles[1].first, "stalker-cop");
        // One item, not two: the later list replaces the earlier value and is not merged with it.
        ASSERT_EQ(bundles[1].second.items().items().size(), 1U);
        EXPECT_EQ(bundles[1].second.items().items()[0].display_name(), "y");
    }
}

// Unknown keys are ignored at the top, in a release, in an item and in a faction, so a document
// with additional keys still loads.
TEST(CatalogBundleLoader, SkipsWhatNoCatalogReadsAtAnyDepth) {
    // Deep enough that a loader calling itself for each level would run out of stack.
    const std::size_t depth = 100000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    const std::string payload = fmt::format(
        R"({{"note": {0}, "schema_version": 1, "releases": {{"stalker-cop": {{"extra": {0},
            "items": [{{"key": "a", "future": {0}}}], "factions": [{{"key": "s", "source": "s", "x": {0}}}]}}}}}})",
        deep);
    const CatalogBundle bundle = only_bundle(payload);
    EXPECT_EQ(bundle.items().items().size(), 1U);
    ASSERT_TRUE(bundle.factions());
    EXPECT_EQ(bundle.factions()->factions().size(), 1U);
    // A parsed document is walked only where the catalogs are. Its deep value stands last on its way
    // down: a parsed object that grows copies the members it has, and a copy that deep would overflow
    // the stack before the loader is reached.
    const std::string last = document(fmt::format(R"({{"items": [{{"key": "a", "future": {}}}]}})", deep));
    // Both routes must give equal item catalogs, although the parsed document really holds the
    // deep value and the text loader only steps over it.
    EXPECT_EQ(load_catalog_payload(Json::parse(last)).at(0).second.items(), only_bundle(last).items());
    // Here the deep value stands under a key that is read. It must end in the ordinary type error,
    // not in a crash.
    EXPECT_EQ(message_of<CatalogBundleError>([&] {
                  (void)load_catalog_payload(
                      document(fmt::format(R"({{"items": [{{"key": "a", "category": {}}}]}})", deep)));
              }),
              "Browser catalog: invalid item category for 'stalker-cop'");
}

TEST(CatalogBundleLoader, ReadsItemsWithTheirTypesAndProvenance) {
    // The first item carries what the reader has to normalise or drop. The family " Ammo " becomes
    // "ammo", the backslash in the texture path becomes a slash, and the whole number 3 serves as
    // a weight of 3.0. The second uses null where a key could be left out, and the third has
    // nothing but its key.
    const CatalogBundle bundle = only_bundle(document(R"({"items": [
        {"key": "ammo_9x18_fmj", "display_name": "9x18", "category": "ammo", "max_stack": 3, "unit_weight": 3,
         "icon_x": 0, "icon_y": 12, "serialization_family": " Ammo ", "icon_texture": "ui\\ui_icon_equipment",
         "slots": ["belt"], "width": 9, "source": "ignored", "future_key": {"any": true}},
        {"key": "bread", "display_name": null, "unit_weight": 0.25, "slots": null},
        {"key": "vodka"}]})"),
                                             std::filesystem::path("/games/cop"));

    EXPECT_EQ(bundle.release_id(), "stalker-cop");
    const auto& items = bundle.items().items();
    ASSERT_EQ(items.size(), 3U);
    // Width is absent from the expected record because the loader ignores it. The document's own
    // source is ignored as well; each loaded item gets the same fixed source.
    EXPECT_EQ(items[0], ItemDefinition({.key = "ammo_9x18_fmj",
                                        .display_name = "9x18",
                                        .category = "ammo",
                                        .unit_weight = 3.0,
                                        .max_stack = 3,
                                        .slots = {"belt"},
                                        .source = "generated-official-metadata",
                                        .serialization_family = "ammo",
                                        .icon_x = 0,
                                        .icon_y = 12,
                                        .icon_texture = "ui/ui_icon_equipment"}));
    // A null display_name and null slots read as if the keys were not there.
    EXPECT_EQ(items[1],
              ItemDefinition({.key = "bread", .unit_weight = 0.25, .source = "generated-official-metadata"}));
    EXPECT_EQ(items[2], ItemDefinition({.key = "vodka", .source = "generated-official-metadata"}));
    // The root comes from the caller's argument, not from the document.
    EXPECT_EQ(bundle.items().source_root(), std::filesystem::path("/games/cop"));
    // Without their keys the optional catalogs are absent, which is not the same as present and
    // empty.
    EXPECT_FALSE(bundle.factions());
    EXPECT_FALSE(bundle.upgrades());
}

// Text the fast reader leaves to the full parser (escaped characters, a byte order mark) reads as
// the same text written plainly.
TEST(CatalogBundleLoader, ReadsEscapedTextAndAByteOrderMarkLikePlainText) {
    const std::string plain = document(R"({"items": [{"key": "bread", "display_name": "Хлеб"}]})");
    const std::string escaped =
        document(R"({"items": [{"key": "\u0062read", "display_name": "\u0425\u043b\u0435\u0431"}]})");
    const ItemDefinition expected(
        {.key = "bread", .display_name = "Хлеб", .source = "generated-official-metadata"});
    // The mark is put before the whole document, where the full parser skips it.
    for (const std::string& text : {plain, escaped, "\xEF\xBB\xBF" + plain}) {
        SCOPED_TRACE(text);
        const CatalogBundle bundle = only_bundle(text);
        ASSERT_EQ(bundle.items().items().size(), 1U);
        EXPECT_EQ(bundle.items().items()[0], expected);
    }
}

TEST(CatalogBundleLoader, ReadsFactionsRelationsAndLimits) {
    // The display name has spaces to trim, and the numeric id 0 must survive as a real id next to
    // the null of the second faction. That faction also has no release_id and takes the one of its
    // release. The null threshold reads as not given.
    const CatalogBundle with_relations = only_bundle(document(R"({"items": [], "factions": [
            {"key": "stalker", "source": "game_relations.ltx", "release_id": "stalker-cop",
             "display_name": " Сталкеры ", "numeric_id": 0},
            {"key": "monolith", "source": "game_relations.ltx", "numeric_id": null}],
        "relation_addresses": [
            {"source": "stalker", "target": "monolith", "value": -5000, "row": 7, "column": null}],
        "goodwill_min": -5000, "goodwill_max": 5000, "attitude_neutral_threshold": null})"),
                                                     std::filesystem::path("/r"));
    ASSERT_TRUE(with_relations.factions());
    const FactionCatalog& factions = *with_relations.factions();
    // Compares whole catalogs, so a limit or id that should be absent but was filled in fails as
    // well.
    EXPECT_EQ(factions,
              FactionCatalog({.release_id = "stalker-cop",
                              .source_root = std::filesystem::path("/r"),
                              .factions = {FactionDefinition({.key = "stalker",
                                                              .display_name = "Сталкеры",
                                                              .source = "game_relations.ltx",
                                                              .release_id = "stalker-cop",
                                                              .numeric_id = 0}),
                                           FactionDefinition({.key = "monolith",
                                                              .source = "game_relations.ltx",
                                                              .release_id = "stalker-cop"})},
                              // The document's row is only type-checked, never trusted.
                              .relations = {{.source = "stalker", .target = "monolith", .value = -5000}},
                              .goodwill_min = -5000,
                              .goodwill_max = 5000}));

    const CatalogBundle without_relations =
        only_bundle(document(R"({"items": [], "factions": [{"key": "stalker", "source": "s"}]})"));
    ASSERT_TRUE(without_relations.factions());
    // With factions but no relation_addresses there is still a faction catalog, only with no
    // relations; goodwill limits are not required either.
    EXPECT_THAT(without_relations.factions()->relations(), IsEmpty());

    // Without factions the faction keys are not read at all.
    const CatalogBundle no_factions = only_bundle(
        document(R"({"items": [], "factions": null, "relation_addresses": "junk", "goodwill_min": 0.5})"));
    // A null factions key counts as missing, so the junk under the other two keys raises no error.
    EXPECT_FALSE(no_factions.factions());
}

TEST(CatalogBundleLoader, ReadsUpgradesWithTheirBindings) {
    // The list of applicable items holds a blank entry and a repeated one, and does not name the
    // upgrade's own item_key.
    const CatalogBundle bundle = only_bundle(document(R"({"items": [], "upgrades": [
        {"key": "up_gr_firstcd_ak74", "source": "upgrades.ltx", "release_id": "stalker-cop",
         "applicable_item_keys": ["wpn_ak74_custom", " ", "wpn_ak74_custom"], "item_key": "wpn_ak74",
         "display_name": "Прицел", "category": "weapon", "section": "up_sect_firstc_ak74", "property": "prop_scope",
         "icon": "ui_inGame2_upgrade_AK74_1"},
        {"key": "up_b", "source": "s"}]})"));
    ASSERT_TRUE(bundle.upgrades());
    const auto& upgrades = bundle.upgrades()->upgrades();
    ASSERT_EQ(upgrades.size(), 2U);
    // Three entries plus item_key end as two: the blank one goes, the duplicates become one, and
    // wpn_ak74 from item_key joins them.
    EXPECT_THAT(upgrades[0].applicable_item_keys(), ElementsAre("wpn_ak74", "wpn_ak74_custom"));
    // The document's key is "property"; the record calls the same value property_name.
    EXPECT_EQ(upgrades[0].property_name(), "prop_scope");
    EXPECT_EQ(upgrades[0].section(), "up_sect_firstc_ak74");
    EXPECT_EQ(upgrades[0].icon(), "ui_inGame2_upgrade_AK74_1");
    EXPECT_EQ(upgrades[0].category(), "weapon");
    EXPECT_EQ(upgrades[0].display_name(), "Прицел");
    EXPECT_THAT(upgrades[1].applicable_item_keys(), IsEmpty());
    // The second upgrade names no release and takes the one it stands in.
    EXPECT_EQ(upgrades[1].release_id(), "stalker-cop");
}

TEST(CatalogBundleLoader, GivesAGameCatalogOnlyWithFactions) {
    const CatalogBundles bundles = load_catalog_payload(R"({"schema_version": 1, "releases": {
        "stalker-cop": {"items": [{"key": "bread"}], "factions": [{"key": "stalker", "source": "s"}],
                        "upgrades": [{"key": "up", "source": "s"}]},
        "stalker-cs": {"items": [{"key": "bread"}], "upgrades": [{"key": "up", "source": "s"}]}}})");
    ASSERT_EQ(bundles.size(), 2U);
    // Called on a bundle that stays in use, so this must copy: the bundle's own catalogs are
    // compared with the result below.
    const auto with_factions = bundles[0].second.game_catalog();
    ASSERT_TRUE(with_factions);
    EXPECT_EQ(with_factions->release_id(), "stalker-cop");
    EXPECT_EQ(with_factions->items(), bundles[0].second.items());
    EXPECT_EQ(with_factions->factions(), *bundles[0].second.factions());
    EXPECT_EQ(with_factions->upgrades(), bundles[0].second.upgrades());
    // Items and upgrades are not enough; the missing factions decide.
    EXPECT_FALSE(bundles[1].second.game_catalog());
}

// One release of the shipped document is the bundle the whole document gives for it, and its game
// catalog taken over is the one copied; a release the document lacks gives none.
TEST(CatalogBundleLoader, OneReleaseIsWhatTheWholeDocumentGivesForIt) {
    const auto path = std::filesystem::path(TARVELLE_TEST_SOURCE_DIR) / "web" / "catalogs.json";
    const CatalogBundles all = load_catalog_file(path, "/games");
    // Guards the loop below, which would pass without checking anything if the document came back
    // empty.
    ASSERT_GE(all.size(), 3U);
    for (const auto& [id, bundle] : all) {
        SCOPED_TRACE(id);
        // Not const, because the bundle is moved from further down.
        std::optional<CatalogBundle> one = load_catalog_release_file(path, id, "/games");
        ASSERT_TRUE(one);
        EXPECT_EQ(*one, bundle);
        // The copy has to be taken first. The next line takes the catalogs out of the bundle,
        // after which it is no longer fit for comparison.
        const auto copied = one->game_catalog();
        EXPECT_EQ(std::move(*one).game_catalog(), copied);
        EXPECT_TRUE(copied) << "the shipped releases have communities";
    }
    // stalker2 is a supported id that this document lacks, so the answer is an empty optional. An
    // id that is not official at all throws a LookupError instead.
    EXPECT_FALSE(load_catalog_release_file(path, "stalker2"));

    // A repeated release counts with its last value, wherever it stands.
    const std::string repeated = R"({"schema_version": 1, "releases": {
        "stalker-soc": {"items": [{"key": "old"}]}, "stalker-cop": {"items": []},
        "stalker-soc": {"items": [{"key": "new"}]}}})";
    const auto soc = load_catalog_release(repeated, "stalker-soc");
    ASSERT_TRUE(soc);
    EXPECT_EQ(soc->release_id(), "stalker-soc");
    EXPECT_TRUE(soc->items().resolve("new"));
    // Had the loader stopped at the first stalker-soc it met, "old" would be found here.
    EXPECT_FALSE(soc->items().resolve("old"));
}

TEST(CatalogBundleLoader, KeepsTheDocumentOrderOfReleases) {
    // Neither alphabetical nor the table order of the official releases.
    const std::string payload = R"({"schema_version": 1.0, "releases": {
        "stalker-soc": {"items": []}, "stalker2": {"items": []}, "stalker-cop": {"items": []}}})";
    std::vector<std::string> from_text;
    for (const auto& [id, bundle] : load_catalog_payload(payload)) {
        EXPECT_EQ(bundle.release_id(), id);
        from_text.push_back(id);
    }
    EXPECT_THAT(from_text, ElementsAre("stalker-soc", "stalker2", "stalker-cop"));

    std::vector<std::string> from_parsed;
    for (const auto& [id, bundle] : load_catalog_payload(Json::parse(payload))) {
        from_parsed.push_back(id);
    }
    // A JSON type that sorted its keys would put stalker-cop first; the ordered one keeps the
    // sequence of the text, and so must the loader.
    EXPECT_EQ(from_parsed, from_text);
}

TEST(CatalogBundleLoader, ChecksAParsedDocumentLikeText) {
    Json item = Json::object();
    item["key"] = "a";
    // JSON text cannot spell NaN, so only a document built in memory can bring one to the loader.
    // The type is a number and still the value is refused.
    item["unit_weight"] = std::nan("");
    Json parsed = Json::object();
    parsed["schema_version"] = 1;
    // Indexing a missing key creates it, so this line builds the nested objects on its way down.
    parsed["releases"]["stalker-cop"]["items"] = Json::array({item});
    EXPECT_EQ(message_of<CatalogBundleError>([&] { (void)load_catalog_payload(parsed); }),
              "Browser catalog: invalid item unit_weight for 'stalker-cop'");
    // A bare number has no version to look up; it must be refused like the text "[]" and not raise
    // an error of the JSON library.
    EXPECT_EQ(message_of<CatalogBundleError>([] { (void)load_catalog_payload(Json(1)); }),
              "Некорректная версия browser catalog");
}

// The constructor compares the release id of each part with its own, so a bundle that exists never
// mixes releases.
TEST(CatalogBundle, RefusesPartsOfAnotherRelease) {
    // Matches the bundle's id, so that in the later cases only the faction or the upgrade catalog
    // can be at fault.
    const ItemCatalog cop_items("stalker-cop", {});
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[] { CatalogBundle("stalker-cop", ItemCatalog("stalker-cs", {}), std::nullopt, std::nullopt); },
         "item catalog release_id does not match bundle"},
        {[&] {
             CatalogBundle("stalker-cop", cop_items, FactionCatalog({.release_id = "stalker-cs"}),
                           std::nullopt);
         },
         "faction catalog release_id does not match bundle"},
        {[&] { CatalogBundle("stalker-cop", cop_items, std::nullopt, UpgradeCatalog("stalker-soc", {})); },
         "upgrade catalog release_id does not match bundle"},
    };
    for (const auto& [build, message] : cases) {
        EXPECT_EQ(message_of<CatalogBundleError>(build), message);
    }
}

// Catalogs as an install reader builds them, with everything the schema carries and some it does not.
struct SampleCatalogs {
    // The first item sets width, height, class_name and its own source, which do not survive the
    // document; as_generated describes what remains. The second is nearly bare and shows how
    // absent fields are written.
    ItemCatalog items{
        "stalker-cop",
        {ItemDefinition({.key = "wpn_ak74",
                         .display_name = "АК-74",
                         .category = "weapon",
                         .unit_weight = 3.6,
                         .width = 5,
                         .height = 2,
                         .max_stack = 1,
                         .slots = {"2", "3"},
                         .source = "configs/weapons/w_ak74.ltx#wpn_ak74",
                         .class_name = "WP_AK74",
                         .serialization_family = "weapon_magazined_wgl",
                         .icon_x = 10,
                         .icon_y = 0,
                         .icon_texture = "ui/ui_icon_equipment"}),
         ItemDefinition({.key = "bread", .unit_weight = 0.1, .source = "configs/misc/items.ltx#bread"})}};
    // The ids matter to the written relations: stalker has 0 and bandit 2, while zombied has none.
    // One relation thus joins two numbered communities, and the other has a target without a
    // number.
    FactionCatalog factions{{.release_id = "stalker-cop",
                             .factions = {FactionDefinition({.key = "stalker",
                                                             .display_name = "Сталкеры",
                                                             .source = "configs/creatures/game_relations.ltx",
                                                             .release_id = "stalker-cop",
                                                             .numeric_id = 0}),
                                          FactionDefinition({.key = "bandit",
                                                             .source = "configs/creatures/game_relations.ltx",
                                                             .release_id = "stalker-cop",
                                                             .numeric_id = 2}),
                                          FactionDefinition({.key = "zombied",
                                                             .source = "configs/creatures/game_relations.ltx",
                                                             .release_id = "stalker-cop"})},
                             .relations = {{.source = "stalker", .target = "bandit", .value = -1000},
                                           {.source = "bandit", .target = "zombied", .value = -5000}},
                             .goodwill_min = -5000,
                             .goodwill_max = 5000,
                             .attitude_neutral_threshold = -1000,
                             .attitude_friend_threshold = 1000}};
    // One upgrade uses each field the document carries, the other only what it must have. The
    // first names its applicable item separately from item_key, so the merging of the two has to
    // survive the round trip.
    UpgradeCatalog upgrades{
        "stalker-cop",
        {UpgradeDefinition({.key = "up_firstc_wpn_ak74",
                            .display_name = "Прицел",
                            .item_key = "wpn_ak74",
                            .section = "up_sect_firstc_ak74",
                            .property_name = "prop_scope",
                            .icon = "ui_inGame2_upgrade_AK74_1",
                            .category = "weapon",
                            .source = "configs/misc/upgrades.ltx",
                            .release_id = "stalker-cop",
                            .applicable_item_keys = {"wpn_ak74_custom"}}),
         UpgradeDefinition(
             {.key = "up_bare", .source = "configs/misc/upgrades.ltx", .release_id = "stalker-cop"})}};
};

// What the document keeps of an item.
ItemDefinition as_generated(const ItemDefinition& item) {
    // Works on a copy of the fields, and the record is built anew from them. The source is
    // replaced, not cleared, because the loader gives each item this fixed text.
    ItemFields fields = item.fields();
    fields.width.reset();
    fields.height.reset();
    fields.class_name.reset();
    fields.source = "generated-official-metadata";
    return ItemDefinition(std::move(fields));
}

// Goes through real text, not just the JSON object, so number formatting and escaping are part of
// the round trip.
TEST(CatalogBundleWriter, WritesWhatReadsBackToTheSameCatalogs) {
    const SampleCatalogs sample;
    const std::vector<std::pair<std::string, Json>> releases = {
        {"stalker-cop", catalog_release_object(sample.items, &sample.factions, &sample.upgrades)},
        {"stalker-cs", catalog_release_object(ItemCatalog("stalker-cs", {}), nullptr, nullptr)},
    };
    const std::string text = catalog_document(releases).dump();
    const std::filesystem::path root("/opt/tarvelle/web");
    const CatalogBundles bundles = load_catalog_payload(text, root);
    ASSERT_EQ(bundles.size(), 2U);

    // Items need adjusting before the comparison, as the document drops some of their fields.
    // Factions, relations and upgrades are expected back unchanged.
    std::vector<ItemDefinition> expected_items;
    for (const ItemDefinition& item : sample.items.items()) {
        expected_items.push_back(as_generated(item));
    }
    // Written out in full because the loaded catalog has the root given to the loader, while the
    // sample was built without one.
    FactionCatalogFields expected_factions = {
        .release_id = "stalker-cop",
        .source_root = root,
        .factions = sample.factions.factions(),
        .relations = sample.factions.relations(),
        .goodwill_min = -5000,
        .goodwill_max = 5000,
        .attitude_neutral_threshold = -1000,
        .attitude_friend_threshold = 1000,
    };
    const CatalogBundle& cop = bundles[0].second;
    EXPECT_EQ(bundles[0].first, "stalker-cop");
    EXPECT_EQ(cop.items(), ItemCatalog("stalker-cop", expected_items, root));
    EXPECT_EQ(cop.factions(), FactionCatalog(expected_factions));
    // The upgrade records are compared as they were made, their source included: unlike an item's,
    // it is kept in the document.
    EXPECT_EQ(cop.upgrades(), UpgradeCatalog("stalker-cop", sample.upgrades.upgrades(), root));

    const CatalogBundle& cs = bundles[1].second;
    EXPECT_EQ(bundles[1].first, "stalker-cs");
    EXPECT_THAT(cs.items().items(), IsEmpty());
    EXPECT_FALSE(cs.factions());
    EXPECT_FALSE(cs.upgrades());
    // A missing catalog leaves no key behind. The loader would treat null alike, so only a look at
    // the text itself can tell the two apart.
    EXPECT_FALSE(Json::parse(text)["releases"]["stalker-cs"].contains("factions"));

    // Writing what was read gives the same bytes again.
    const std::string again =
        catalog_document(
            {{"stalker-cop", catalog_release_object(cop.items(), &*cop.factions(), &*cop.upgrades())},
             {"stalker-cs", catalog_release_object(cs.items(), nullptr, nullptr)}})
            .dump();
    // This holds although the first writing dropped fields: what is dropped never reaches the
    // text, so nothing more is lost the second time.
    EXPECT_EQ(again, text);
}

TEST(CatalogBundleWriter, WritesAFixedCompactShape) {
    const SampleCatalogs sample;
    const Json release = catalog_release_object(sample.items, &sample.factions, &sample.upgrades);
    // Absent fields are left out, not written as null, and the weight keeps its short form 0.1.
    EXPECT_EQ(release["items"][1].dump(), R"({"key":"bread","unit_weight":0.1})");
    // Row is the numeric id of the source and column that of the target: 0 and 2 for stalker and
    // bandit. For bandit and zombied one id is missing, so both keys are left out, although
    // bandit's 2 is known.
    EXPECT_EQ(release["relation_addresses"].dump(),
              R"([{"source":"stalker","target":"bandit","row":0,"column":2,"value":-1000},)"
              R"({"source":"bandit","target":"zombied","value":-5000}])");
    EXPECT_EQ(release["upgrades"][1].dump(),
              R"({"key":"up_bare","source":"configs/misc/upgrades.ltx","release_id":"stalker-cop"})");
    std::vector<std::string> keys;
    for (const auto& [key, value] : release.items()) {
        keys.push_back(key);
    }
    // ElementsAre checks the sequence as well as the names, so a key that is moved, added or lost
    // changes the result.
    EXPECT_THAT(keys, ElementsAre("items", "factions", "relation_addresses", "goodwill_min", "goodwill_max",
                                  "attitude_neutral_threshold", "attitude_friend_threshold", "upgrades"));
    // Two calls with the same catalogs must give the same text.
    EXPECT_EQ(release.dump(2),
              catalog_release_object(sample.items, &sample.factions, &sample.upgrades).dump(2));
}

// The writer refuses in the loader's own words, so a document that could not be loaded again is
// stopped before it is written.
TEST(CatalogBundleWriter, RefusesWhatWouldNotReadBack) {
    const SampleCatalogs sample;
    // The item record itself accepts NaN, so the writer has to catch it. Dumped as JSON the number
    // would turn into null and the weight would be lost.
    const ItemCatalog nan_weight("stalker-cop",
                                 {ItemDefinition({.key = "a", .unit_weight = std::nan(""), .source = "s"})});
    const FactionCatalog cs_factions({.release_id = "stalker-cs"});
    // In the last two cases the release objects are empty, as the ids alone decide. The duplicate
    // has to be refused because a repeated key would count with its last value only, and the first
    // release would vanish.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { (void)catalog_release_object(nan_weight, nullptr, nullptr); },
         "Browser catalog: invalid item unit_weight for 'stalker-cop'"},
        {[&] { (void)catalog_release_object(sample.items, &cs_factions, nullptr); },
         "faction catalog release_id does not match bundle"},
        {[] {
             (void)catalog_document({{"stalker-cop-ee", Json::object()}});
         },
         "Browser catalog: unsupported release 'stalker-cop-ee'"},
        {[] {
             (void)catalog_document({{"stalker-cop", Json::object()}, {"stalker-cop", Json::object()}});
         },
         "Browser catalog: duplicate release 'stalker-cop'"},
    };
    for (const auto& [write, message] : cases) {
        EXPECT_EQ(message_of<CatalogBundleError>(write), message);
    }
}

TEST(CatalogBundleFile, LoadsARegularFile) {
    const test::TempDir dir;
    const auto path = dir.path() / "catalogs.json";
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before the loader opens it.
    std::ofstream(path) << document(R"({"items": [{"key": "bread"}]})");
    const CatalogBundles bundles = load_catalog_file(path, dir.path());
    ASSERT_EQ(bundles.size(), 1U);
    EXPECT_EQ(bundles[0].second.items().source_root(), dir.path());
    EXPECT_TRUE(bundles[0].second.items().resolve("bread"));

    // Replaces the good document with a lone brace. Once the file has been read, its content fails
    // with the same message as text passed in directly.
    std::ofstream(path, std::ios::trunc) << "{";
    EXPECT_EQ(message_of<CatalogBundleError>([&] { (void)load_catalog_file(path); }),
              "Некорректный JSON browser catalog");
}

TEST(CatalogBundleFile, RefusesWhatIsNoReadableRegularFile) {
    const test::TempDir dir;
    const auto fifo = dir.path() / "fifo.json";
    // Opening a pipe for reading normally waits for a writer, and there is none. A loader that did
    // not guard against this would hang the test, not fail it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto huge = dir.path() / "huge.json";
    std::ofstream(huge).close();
    // One byte over the limit, the smallest size that must be refused.
    std::filesystem::resize_file(huge, MAX_CATALOG_FILE_SIZE + 1);  // sparse: costs no disk
    const auto unreadable = dir.path() / "unreadable.json";
    std::ofstream(unreadable) << document(R"({"items": []})");
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);

    // A directory, a pipe and a device are none of them regular files. /dev/zero would also never
    // end, so a loader that simply read to the end would not return.
    std::vector<std::filesystem::path> refused = {dir.path() / "missing.json", dir.path(), fifo, huge,
                                                  "/dev/zero"};
    if (::geteuid() != 0) {  // root reads it anyway
        refused.push_back(unreadable);
    }
    for (const auto& path : refused) {
        // One message serves the different causes and ends with the path, so the user learns which
        // file it was.
        EXPECT_EQ(message_of<CatalogBundleError>([&] { (void)load_catalog_file(path); }),
                  "Не удалось прочитать browser catalog: " + path.string())
            << path;
    }
}

}  // namespace
}  // namespace tarvelle
