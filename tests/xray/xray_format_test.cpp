/*
 * Exercises the X-Ray save format as its callers meet it: what it says about itself, how it
 * recognises a file or explains a refusal, its place in the format registry, and how it finds
 * catalogs for edits. Saves come from a builder and are spoiled in one chosen spot, so a test can
 * tell which check answered. MarkerReader stands in for a real catalog reader and shows the origin
 * by item key: medkit from an installation, bandage from the generated bundle. The fixture lays
 * out a small installation on disk for the upward search.
 */
#include "core/xray/xray_format.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/base/digest.hpp"
#include "core/model/releases.hpp"
#include "core/model/save_info.hpp"
#include "core/service/default_registry.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xray_save_builder.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using test::XRaySaveBuilder;

// An installation is a directory holding "gamedata.marker"; the generated bundle is there unless
// switched off. Counts the readers made.
class MarkerReader final : public XRayCatalogReader {
  public:
    explicit MarkerReader(bool generated) : generated_(generated) {}

    std::optional<ItemCatalog> load(const ReleaseDescriptor& release,
                                    const std::optional<fs::path>& root) override {
        // An absent root or a directory without the marker is a miss, which lets the search go on
        // to the next directory. On a hit the root is passed on and becomes the catalog's
        // source_root.
        if (!root || !fs::exists(*root / "gamedata.marker")) {
            return std::nullopt;
        }
        return catalog_from_items(release.id(), {ItemDefinition({.key = "medkit", .source = "install"})},
                                  *root);
    }
    std::optional<GameCatalog> load_bundle(const ReleaseDescriptor& release,
                                           const std::optional<fs::path>& root) override {
        auto items = load(release, root);
        if (!items) {
            return std::nullopt;
        }
        return bundle(release, std::move(*items));
    }
    // The root is ignored, since the generated bundle is not tied to an installation.
    std::optional<GameCatalog> load_generated_bundle(const ReleaseDescriptor& release,
                                                     const std::optional<fs::path>&) override {
        if (!generated_) {
            return std::nullopt;
        }
        return bundle(
            release,
            catalog_from_items(release.id(), {ItemDefinition({.key = "bandage", .source = "generated"})}));
    }
    std::optional<ItemDefinition> resolve(std::string_view) const override { return std::nullopt; }

  private:
    static GameCatalog bundle(const ReleaseDescriptor& release, ItemCatalog items) {
        // One faction with numeric id 1 and a goodwill range of -1000 to 1000 is enough for the
        // relation edit further down, which names it by key and sets 900.
        FactionCatalog factions(
            {.release_id = release.id(),
             .factions = {FactionDefinition(
                 {.key = "stalker", .source = "test", .release_id = release.id(), .numeric_id = 1})},
             .goodwill_min = -1000,
             .goodwill_max = 1000});
        UpgradeCatalog upgrades(
            release.id(),
            {UpgradeDefinition(
                {.key = "up_a", .item_key = "wpn_ak74", .source = "test", .release_id = release.id()})});
        return GameCatalog(release.id(), std::move(items), std::move(factions), std::move(upgrades));
    }
    bool generated_;
};

XRayCatalogReaderFactory readers(bool generated = true) {
    return [generated] { return std::make_unique<MarkerReader>(generated); };
}

const XRayFormat& format_of(const std::string& id) {
    // Built once on first use and shared by the tests. They get no reader factory, so they cannot
    // find catalogs, and an id that is neither of the first two falls through to Call of Pripyat.
    static const XRayFormat soc(SOC_FORMAT), cs(CS_FORMAT), cop(COP_FORMAT);
    return id == "stalker-soc" ? soc : id == "stalker-cs" ? cs : cop;
}

TEST(XRayFormat, DescribesItsReleaseAndDeclaresItsEdits) {
    for (const XRayFormatSpec& spec : XRAY_FORMATS) {
        const XRayFormat& format = format_of(spec.id);
        EXPECT_EQ(format.id(), spec.id);
        EXPECT_EQ(format.title(), spec.title);
        EXPECT_EQ(format.release_id(), spec.id);
        EXPECT_EQ(format.edition(), "original");
        // Shadow of Chernobyl has no upgrade editing, so there the flag is off and edit_upgrades
        // is left out of the experimental set too; its set has four names, the others five.
        const bool upgrades = spec.id != "stalker-soc";
        std::set<std::string, std::less<>> experimental{"edit_durability", "edit_relations",
                                                        "edit_player_faction", "edit_placement"};
        if (upgrades) {
            experimental.insert("edit_upgrades");
        }
        EXPECT_EQ(format.capabilities().flags(), (CapabilityFlags{.read_inventory = true,
                                                                  .edit_money = true,
                                                                  .edit_stacks = true,
                                                                  .add_items = true,
                                                                  .remove_items = true,
                                                                  .edit_durability = true,
                                                                  .edit_upgrades = upgrades,
                                                                  .catalog = true,
                                                                  .edit_relations = true,
                                                                  .edit_player_faction = true,
                                                                  .edit_placement = true,
                                                                  .experimental_fields = experimental}))
            << spec.id;
    }
}

TEST(XRayFormat, GivesItsReasonForRefusing) {
    // The container's outer version is judged first: this file carries 5 where Shadow of Chernobyl
    // needs 3, so the reason never gets as far as the actor.
    const Bytes cs_save = XRaySaveBuilder::for_release("stalker-cs").file();
    EXPECT_FALSE(format_of("stalker-soc").detect(cs_save));
    EXPECT_EQ(format_of("stalker-soc").detection_reason(cs_save),
              "outer version=5, для stalker-soc ожидалось 3");
    EXPECT_TRUE(format_of("stalker-cs").detect(cs_save));
    EXPECT_EQ(format_of("stalker-cs").detection_reason(cs_save), "X-Ray actor spawn version 124 подтверждён");

    // The container still says Clear Sky but the actor has spawn version 118, so the outer check
    // passes and the actor check refuses. The reason then carries the error's type name before its
    // text and lists the accepted versions.
    auto wrong_actor = XRaySaveBuilder::for_release("stalker-cs");
    wrong_actor.objects[0] = test::actor_object({.version = 118});
    const Bytes refused = wrong_actor.file();
    EXPECT_FALSE(format_of("stalker-cs").detect(refused));
    EXPECT_EQ(
        format_of("stalker-cs").detection_reason(refused),
        "XRaySaveError: X-Ray save: actor spawn version 118 не подтверждён для stalker-cs; ожидалось 122, "
        "123, 124");

    for (const XRayFormatSpec& spec : XRAY_FORMATS) {
        // Seven bytes are one short of the eight-byte header. The length is checked before any
        // version is judged, so the three formats answer alike.
        EXPECT_EQ(format_of(spec.id).detection_reason(Bytes(7, 0xFF)), "заголовок короче 8 байт");
    }
}

TEST(XRayFormat, FastDetectionAcceptsADamagedRegistryTailThatDetectionRefuses) {
    auto save = XRaySaveBuilder::for_release("stalker-cs");
    save.objects.push_back(test::item_object("medkit", 1, 0, {.version = 124}));
    // The single byte leaves a surplus behind the objects: the full detection counts it as extra
    // bytes, while the fast one accepts the file.
    save.registry_tail = {0x00};
    const Bytes damaged = save.file();
    const XRayFormat& cs = format_of("stalker-cs");
    EXPECT_TRUE(cs.has_detect_fast());
    EXPECT_TRUE(cs.detect_fast(damaged));
    EXPECT_FALSE(cs.detect(damaged));
    EXPECT_THAT(cs.detection_reason(damaged), testing::HasSubstr("лишних байт"));

    ASSERT_NE(tarvelle::detect_fast(damaged), nullptr);
    EXPECT_EQ(tarvelle::detect_fast(damaged)->id(), "stalker-cs");
    EXPECT_EQ(tarvelle::detect(damaged), nullptr);
}

// Where the operation parses the file in full, detection does that parse and leaves it to the
// operation instead of probing; its verdicts are the probe's all the same, also for a file the full
// parse refuses (two objects with one id) and for the other releases' files.
TEST(XRayFormat, DetectionBeforeAFullParseParsesInFullAndJudgesAsTheProbe) {
    auto good = XRaySaveBuilder::for_release("stalker-cop");
    good.objects.push_back(test::item_object("medkit", 1, 0));
    auto repeated_id = good;
    repeated_id.objects.push_back(test::item_object("bandage", 1, 0));
    auto damaged_tail = good;
    damaged_tail.registry_tail = {0x00};
    auto other_release = XRaySaveBuilder::for_release("stalker-cs");
    other_release.objects.push_back(test::item_object("medkit", 1, 0, {.version = 124}));
    // The two verdicts are separate: the repeated id is accepted by detection, yet nothing is kept
    // for it because the full parse fails. A good save is the one row where both hold.
    const struct {
        const char* what;
        Bytes file;
        bool accepted;
        bool kept;  // the full parse is left for the operation
    } cases[] = {
        {"a good save", good.file(), true, true},
        {"a repeated object id", repeated_id.file(), true, false},
        {"a damaged registry tail", damaged_tail.file(), false, false},
        {"another release's save", other_release.file(), false, false},
    };
    const XRayFormat& cop = format_of("stalker-cop");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cop.detect(c.file), c.accepted) << "outside a scope";
        for (const bool full_parse_follows : {false, true}) {
            // The slot is looked at while the scope is alive. For the good save it is filled when
            // a full parse follows and stays null when it does not; for the rest it is null both
            // times.
            const XRayDecodeScope scope(full_parse_follows);
            EXPECT_EQ(cop.detect(c.file), c.accepted);
            EXPECT_EQ(*detail::xray_scope_keep() != nullptr, full_parse_follows && c.kept);
        }
    }
}

TEST(XRayFormat, TheRegistryHoldsTheThreeFormatsAfterStalker2) {
    // Other tests may register formats of their own after the built-in ones.
    std::vector<std::string> ids;
    for (const auto& format : formats()) {
        ids.push_back(format->id());
    }
    // Cut to the first four because later entries may belong to other tests. The minimum matters:
    // resizing a shorter list up to four would pad it with empty ids.
    ids.resize(std::min<std::size_t>(ids.size(), 4));
    EXPECT_EQ(ids, (std::vector<std::string>{"stalker2", "stalker-soc", "stalker-cs", "stalker-cop"}));
    for (const XRayFormatSpec& spec : XRAY_FORMATS) {
        const auto detected = tarvelle::detect(XRaySaveBuilder::for_release(spec.id).file());
        ASSERT_NE(detected, nullptr);
        EXPECT_EQ(detected->id(), spec.id);
    }

    // A registry of its own, filled with the built-in formats alone, makes the count of four
    // failures exact whatever else has been registered globally.
    detail::FormatRegistry registry;
    for (auto& format : detail::builtin_formats()) {
        registry.add(std::move(format));
    }
    const Bytes four{1, 2, 3, 4};
    const auto failures = registry.failures(four);
    ASSERT_EQ(failures.size(), 4u);
    EXPECT_EQ(failures[0].format_id, "stalker2");
    EXPECT_THAT(failures[0].reason, testing::StartsWith("SaveError: "));
    // Entry 0 is stalker2, so the X-Ray format at i is XRAY_FORMATS[i - 1]; four bytes are below
    // the eight-byte header and give the three the same reason.
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(failures[i].format_id, XRAY_FORMATS[i - 1].id);
        EXPECT_EQ(failures[i].format_title, XRAY_FORMATS[i - 1].title);
        EXPECT_EQ(failures[i].reason, "заголовок короче 8 байт");
    }
    EXPECT_THAT(
        registry.error(four, "four.sav").what(),
        testing::HasSubstr("stalker-cop (S.T.A.L.K.E.R.: Call of Pripyat) — заголовок короче 8 байт. "
                           "Поддерживаются сейчас: stalker2 — S.T.A.L.K.E.R. 2: Heart of Chornobyl, "
                           "stalker-soc — S.T.A.L.K.E.R.: Shadow of Chernobyl, stalker-cs — "
                           "S.T.A.L.K.E.R.: Clear Sky, stalker-cop — S.T.A.L.K.E.R.: Call of Pripyat."));
}

TEST(XRayFormat, InspectsThroughTheInspection) {
    auto save = XRaySaveBuilder::for_release("stalker-cop");
    save.objects.push_back(test::ammo_object("ammo_9x19_fmj", 1, 0, 20, 20));
    const Bytes file = save.file();
    const SaveInfo full = format_of("stalker-cop").inspect(file);
    EXPECT_EQ(full.money, 5000);
    EXPECT_EQ(full.sha256, sha256_hex(file));
    ASSERT_EQ(full.inventory.size(), 1u);
    EXPECT_TRUE(format_of("stalker-cop").inspect(file, false).inventory.empty());
}

class XRayFormatCatalogs : public ::testing::Test {
  protected:
    void SetUp() override {
        // Resolved to its canonical form because a test compares the catalog's root with it as a
        // path, and a temporary directory may be reached through a symbolic link.
        root_ = fs::canonical(dir_.path());
        fs::create_directories(root_ / "CoP" / "_appdata_" / "savedgames");
        std::ofstream(root_ / "CoP" / "gamedata.marker") << "";
        // This save lies two directories below the one with the marker; the other lies beside the
        // CoP directory and not under it.
        installed_ = root_ / "CoP" / "_appdata_" / "savedgames" / "quick.scop";
        elsewhere_ = root_ / "elsewhere.scop";
        auto save = XRaySaveBuilder::for_release("stalker-cop");
        save.objects.push_back(test::item_object("medkit", 1, 0));
        file_ = save.file();
        std::ofstream(installed_, std::ios::binary)
            .write(reinterpret_cast<const char*>(file_.data()), static_cast<std::streamsize>(file_.size()));
        // One byte is enough here: catalog lookup works from the path, and edits are handed file_
        // instead of this file's content.
        std::ofstream(elsewhere_) << "x";
    }

    EditPlan plan(EditPlanEdits edits, const fs::path& locator) const {
        // The hash is that of file_ whatever the locator says, so a plan can point to either path
        // and still match the bytes given to prepare.
        return EditPlan(SourceRef("local", locator.string(), sha256_hex(file_)), std::move(edits));
    }

    test::TempDir dir_;
    fs::path root_;
    fs::path installed_;
    fs::path elsewhere_;
    Bytes file_;
};

TEST_F(XRayFormatCatalogs, AreFoundUpwardsElseInTheGeneratedBundle) {
    int made = 0;
    const XRayFormat format(COP_FORMAT, [&made] {
        ++made;
        return std::make_unique<MarkerReader>(true);
    });
    const auto installed = format.catalog_for_source(installed_.string());
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(installed->source_root(), root_ / "CoP");
    // savedgames, _appdata_ and CoP are tried in turn, which makes three readers. The count must
    // be read here, before the lookups below call the factory again.
    EXPECT_EQ(made, 3) << "a fresh reader for every directory tried";
    ASSERT_NE(format.game_catalog_for_source(installed_.string()), nullptr);
    EXPECT_NE(format.game_catalog_for_source(installed_.string())->items().resolve("medkit"), nullptr);

    // The upward search from this save meets no marker and ends in the generated bundle, which
    // shows as bandage instead of medkit.
    const auto generated = format.catalog_for_source(elsewhere_.string());
    ASSERT_NE(generated, nullptr);
    EXPECT_NE(generated->resolve("bandage"), nullptr);
    ASSERT_NE(format.game_catalog_for_source(elsewhere_.string()), nullptr);
    EXPECT_NE(format.game_catalog_for_source(elsewhere_.string())->items().resolve("bandage"), nullptr);

    // No source, an empty one and a path that does not exist give no catalog at all, although this
    // reader has a generated bundle to offer: the fallback needs a real source.
    for (const std::optional<std::string>& none :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("no/such/quick.scop")}) {
        EXPECT_EQ(format.catalog_for_source(none), nullptr);
        EXPECT_EQ(format.game_catalog_for_source(none), nullptr);
    }
    // The one search the service asks finds exactly what the two separate ones find.
    for (const auto& source : {installed_, elsewhere_, root_ / "no" / "such.scop"}) {
        SCOPED_TRACE(source.string());
        const auto both = format.catalogs_for_source(source.string());
        const auto items = format.catalog_for_source(source.string());
        const auto game = format.game_catalog_for_source(source.string());
        ASSERT_EQ(both.items != nullptr, items != nullptr);
        ASSERT_EQ(both.game != nullptr, game != nullptr);
        if (items) {
            EXPECT_EQ(*both.items, *items);
        }
        if (game) {
            EXPECT_EQ(*both.game, *game);
        }
    }
    const XRayFormat without_bundle(COP_FORMAT, readers(false));
    EXPECT_EQ(without_bundle.catalog_for_source(elsewhere_.string()), nullptr);
    EXPECT_EQ(without_bundle.game_catalog_for_source(elsewhere_.string()), nullptr);
    EXPECT_EQ(XRayFormat(COP_FORMAT).catalog_for_source(installed_.string()), nullptr) << "no reader";
}

TEST_F(XRayFormatCatalogs, PrepareFindsTheItemCatalogFromTheSourceAndTakesTheRestFromTheGameCatalog) {
    const XRayFormat format(COP_FORMAT, readers(false));
    const EditPlanEdits add{.adds = {{.item_key = "medkit", .quantity = 1}}};
    const auto prepared = format.prepare(file_, plan(add, installed_), {.source_name = installed_.string()});
    // Actor, the medkit already there and the added one make three.
    EXPECT_EQ(parse_xray(prepared.data(), COP_FORMAT).objects.size(), 3u);
    EXPECT_THAT(
        [&] { (void)format.prepare(file_, plan(add, elsewhere_), {.source_name = elsewhere_.string()}); },
        testing::ThrowsMessage<XRaySaveError>(
            "X-Ray save: для добавления 'medkit' нужен официальный catalog"));

    // The edit names the faction by key, so the numeric id must come from a faction catalog;
    // without a game catalog in the options it is refused.
    const EditPlanEdits goodwill{.faction_relations = {{.faction_key = "stalker", .goodwill = 900}}};
    EXPECT_THAT(
        [&] { (void)format.prepare(file_, plan(goodwill, elsewhere_)); },
        testing::ThrowsMessage<XRaySaveError>(testing::HasSubstr("нужен официальный faction catalog")))
        << "a catalog found from the source supplies items only";
    const auto game = format.game_catalog_for_source(installed_.string());
    ASSERT_NE(game, nullptr);
    const auto edited = format.prepare(file_, plan(goodwill, elsewhere_), {.game_catalog = game});
    // The key stalker became id 1 through the reader's bundle, and the entry now holds 900. The
    // plan still names the path outside the installation, so the catalog came from the option.
    EXPECT_EQ(parse_xray(edited.data(), COP_FORMAT).faction_relations.front(),
              (std::pair<std::int32_t, std::int32_t>{1, 900}));
}

}  // namespace
}  // namespace tarvelle
