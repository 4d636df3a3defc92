/*
 * Tests the S.T.A.L.K.E.R. 2 format object from detection to a prepared edit. Detection accepts a
 * save with exactly one wallet anchor and otherwise gives a reason, which the registry collects
 * into its own error. Catalogs come from a reader factory handed to the constructor: the format
 * walks up from the save's directory and makes a new reader at each step, so the tests use a
 * marker file and a counter to see where the walk stops. The closing tests show that catalogs
 * neither rename items nor influence the bytes of an edit.
 */
#include "core/stalker2/stalker2_format.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/base/digest.hpp"
#include "core/model/releases.hpp"
#include "core/service/default_registry.hpp"
#include "tests/support/s2_save_builder.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Finds a catalog only in directories that hold a marker file, and counts the readers made.
class MarkerProvider final : public GameCatalogProvider {
  public:
    // No root or no marker means no catalog, which sends the walk on to the parent directory. The
    // root goes into the catalog, so a test can tell which directory matched.
    std::optional<ItemCatalog> load(const ReleaseDescriptor& release,
                                    const std::optional<fs::path>& root) override {
        if (!root || !fs::exists(*root / "Stalker2.marker")) {
            return std::nullopt;
        }
        return catalog_from_items(release.id(), {ItemDefinition({.key = "SID_Medkit", .source = "test"})},
                                  *root);
    }
    std::optional<GameCatalog> load_bundle(const ReleaseDescriptor& release,
                                           const std::optional<fs::path>& root) override {
        // Built on load, so both answers depend on the same marker. The faction catalog contains
        // nothing but the release id.
        auto items = load(release, root);
        if (!items) {
            return std::nullopt;
        }
        return GameCatalog(release.id(), *items, FactionCatalog({.release_id = release.id()}));
    }
    std::optional<ItemDefinition> resolve(std::string_view) const override { return std::nullopt; }
};

class Stalker2FormatTest : public ::testing::Test {
  protected:
    // GoogleTest creates a new fixture object for each test, so this one is never shared between
    // tests.
    test::ScopedStoredDecoder decoder_;
};

TEST_F(Stalker2FormatTest, DescribesItselfAndOffersOnlyGatedEdits) {
    const Stalker2Format format;
    EXPECT_EQ(format.id(), "stalker2");
    EXPECT_EQ(format.title(), "S.T.A.L.K.E.R. 2: Heart of Chornobyl");
    EXPECT_EQ(format.release_id(), "stalker2");
    EXPECT_EQ(format.edition(), "s2");
    // Money can be edited but is flagged as experimental, whereas stack edits and moves are not
    // offered at all.
    const auto& caps = format.capabilities();
    EXPECT_TRUE(caps.read_inventory());
    EXPECT_TRUE(caps.edit_money());
    EXPECT_TRUE(caps.is_experimental("edit_money"));
    EXPECT_TRUE(caps.catalog());
    EXPECT_FALSE(caps.edit_stacks()) << "the release is not gameplay-verified";
    EXPECT_FALSE(caps.move_items());
    EXPECT_FALSE(format.has_detect_fast());
}

TEST_F(Stalker2FormatTest, AcceptsExactlyOneWalletAndExplainsEveryRefusal) {
    const Stalker2Format format;
    EXPECT_TRUE(format.detect(test::S2SaveBuilder().file()));

    // One extra anchor beside the builder's own makes two.
    const auto twice = test::S2SaveBuilder().extra_anchors(1).file();
    EXPECT_FALSE(format.detect(twice));
    EXPECT_EQ(format.detection_reason(twice),
              "подтверждённая wallet anchor встречается 2 раз(а), ожидалась ровно 1");

    // The container is valid and the payload is plain filler, so the refusal comes from the anchor
    // count of 0 and not from the file's structure.
    const auto none = test::wrap_s2_payload(Bytes(100, 0x11));
    EXPECT_EQ(format.detection_reason(none),
              "подтверждённая wallet anchor встречается 0 раз(а), ожидалась ровно 1");

    // Reasons that start with "SaveError: " come from a failed inspection. The two above lack that
    // prefix because those files could be unpacked and merely had the wrong number of anchors.
    EXPECT_EQ(format.detection_reason(Bytes{1, 2, 3, 4}),
              "SaveError: Файл слишком маленький и не похож на STALKER 2 .sav");
    // The checksum is not recomputed after the flipped bit, so the CRC check stops the inspection.
    auto damaged = test::S2SaveBuilder().file();
    damaged[10] ^= 1;
    EXPECT_THAT(format.detection_reason(damaged),
                StartsWith("SaveError: CRC32 исходного сейва не совпадает"));
}

// Detection turns these down on their first word; the reason still comes from the inspection.
TEST_F(Stalker2FormatTest, RefusesAnImplausibleHeaderWithTheInspectionsReason) {
    // The first word is the unpacked size. Overwriting it after the file is built leaves the
    // stored CRC outdated, so the inspection names the CRC and not the size.
    Bytes xray = test::S2SaveBuilder().money(5).file();
    store_le<std::uint32_t>(xray, 0, 0xFFFFFFFFU);
    Bytes empty_payload = test::S2SaveBuilder().money(5).file();
    store_le<std::uint32_t>(empty_payload, 0, 0);
    // In the third case the first word, 1, is plausible, and it is the length of seven bytes that
    // fails.
    const struct {
        const char* what;
        Bytes file;
        const char* reason;
    } cases[] = {
        {"an X-Ray save's first word", xray, "SaveError: CRC32 исходного сейва не совпадает"},
        {"an unpacked size of zero", empty_payload, "SaveError: CRC32 исходного сейва не совпадает"},
        {"too short for a trailer", Bytes{1, 0, 0, 0, 0, 0, 0}, "SaveError: Файл слишком маленький"},
    };
    const Stalker2Format format;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(format.detect(c.file));
        EXPECT_THAT(format.detection_reason(c.file), StartsWith(c.reason));
    }
}

// The order of registration matters: being first puts this format at the front of formats() and
// its reason at index 0 of the failures.
TEST_F(Stalker2FormatTest, RegistryDetectsItFirstAndListsItsReasonForAFourByteFile) {
    EXPECT_EQ(formats().front()->id(), "stalker2");
    const auto save = test::S2SaveBuilder().file();
    ASSERT_NE(detect(save), nullptr);
    EXPECT_EQ(detect(save)->id(), "stalker2");
    EXPECT_EQ(detect_or_raise(save, "quick.sav")->id(), "stalker2");

    const Bytes four{1, 2, 3, 4};
    const auto failures = detection_failures(four);
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures[0].reason, "SaveError: Файл слишком маленький и не похож на STALKER 2 .sav");
    // The message gives the file name, the size in bytes, the reasons by format and finally the
    // supported formats.
    try {
        (void)detect_or_raise(four, "four.sav");
        FAIL();
    } catch (const FormatDetectionError& error) {
        EXPECT_THAT(error.what(),
                    StartsWith("Error: Формат файла 'four.sav' не распознан (размер: 4 байт). Причины: "
                               "stalker2 (S.T.A.L.K.E.R. 2: Heart of Chornobyl) — SaveError: "));
        EXPECT_THAT(error.what(),
                    HasSubstr("Поддерживаются сейчас: stalker2 — S.T.A.L.K.E.R. 2: Heart of Chornobyl"));
    }
}

TEST_F(Stalker2FormatTest, CatalogsAreFoundByWalkingUpFromTheSave) {
    test::TempDir dir;
    // Resolves symbolic links in the temporary path, so that the source_root compared below is
    // equal even where that directory is reached through a link.
    const auto root = fs::canonical(dir.path());
    fs::create_directories(root / "Stalker2" / "Saved" / "SaveGames");
    // The marker lies two levels above the directory of the save, so the walk has to pass
    // SaveGames and Saved before it finds a catalog.
    std::ofstream(root / "Stalker2" / "Stalker2.marker") << "";
    const auto save = root / "Stalker2" / "Saved" / "SaveGames" / "quick.sav";
    std::ofstream(save) << "x";
    const auto elsewhere = root / "elsewhere.sav";
    std::ofstream(elsewhere) << "x";

    int readers = 0;
    // The counting happens in this factory, which runs once per directory tried: SaveGames, Saved
    // and Stalker2 make 3.
    const Stalker2Format format([&] {
        ++readers;
        return std::make_unique<MarkerProvider>();
    });
    const auto catalog = format.catalog_for_source(save.string());
    ASSERT_NE(catalog, nullptr);
    EXPECT_EQ(catalog->source_root(), root / "Stalker2");
    EXPECT_EQ(readers, 3) << "a fresh reader for every directory tried";
    // This call walks again with readers of its own, which is why the counter is checked before
    // it.
    const auto game = format.game_catalog_for_source(save.string());
    ASSERT_NE(game, nullptr);
    EXPECT_NE(game->items().resolve("SID_Medkit"), nullptr);

    // The marker is in a sibling directory of this save. The walk goes up and never down into
    // siblings, so it finds nothing.
    EXPECT_EQ(format.catalog_for_source(elsewhere.string()), nullptr);
    EXPECT_EQ(format.catalog_for_source("SaveGame_0042.sav"), nullptr)
        << "a cloud name that is no local path";
    EXPECT_EQ(Stalker2Format().catalog_for_source(save.string()), nullptr) << "no reader, no catalog";
}

TEST_F(Stalker2FormatTest, BothCatalogsComeFromOneWalkAndNameNothing) {
    test::TempDir dir;
    const auto root = fs::canonical(dir.path());
    fs::create_directories(root / "Stalker2" / "Saved" / "SaveGames");
    std::ofstream(root / "Stalker2" / "Stalker2.marker") << "";
    const auto save = root / "Stalker2" / "Saved" / "SaveGames" / "quick.sav";
    std::ofstream(save) << "x";

    int readers = 0;
    const Stalker2Format format([&] {
        ++readers;
        return std::make_unique<MarkerProvider>();
    });
    // Both catalogs come from a single walk, so three directories cost three readers; two separate
    // walks would take six.
    const auto [items, game] = format.catalogs_for_source(save.string());
    ASSERT_NE(items, nullptr);
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->items(), *items);
    EXPECT_EQ(readers, 3) << "one reader per directory answers both questions";

    SaveInfo info = format.inspect(test::S2SaveBuilder().file());
    ASSERT_FALSE(info.inventory.empty());
    const SaveInfo before = info;
    // The key is copied from the save's first item, so a lookup by type key would succeed. That
    // makes the unchanged info below a real result and not a missed match.
    const auto catalog = catalog_from_items("stalker2", {ItemDefinition({.key = info.inventory[0].type_key,
                                                                         .display_name = "Named",
                                                                         .category = "artifact",
                                                                         .source = "test"})});
    format.name_from_catalog(info, catalog);
    EXPECT_EQ(info, before) << "a prototype SID is not known to be the save's type key";
}

TEST_F(Stalker2FormatTest, PrepareIgnoresSourceNameAndCatalogs) {
    const Stalker2Format format;
    const auto save = test::S2SaveBuilder().file();
    // The plan is bound to the save by its digest. The differing source name passed below
    // therefore does not get the edit refused.
    const EditPlan plan(SourceRef("local", "quick.sav", sha256_hex(save)), {.money = 99});
    const auto plain = format.prepare(save, plan);
    const auto with_context =
        format.prepare(save, plan,
                       {.source_name = "other.sav",
                        .catalog = std::make_shared<const ItemCatalog>(catalog_from_items("stalker2", {}))});
    // Equal bytes show that the context had no effect, and reading the money back as 99 shows that
    // the edit itself was applied.
    EXPECT_EQ(plain.data(), with_context.data());
    EXPECT_EQ(format.inspect(plain.data()).money, 99);
}

}  // namespace
}  // namespace tarvelle
