/*
 * Exercises EditorService, which detects a save's format, inspects it, prepares an edited copy and
 * passes storage and upload on to replaceable functions. A probe format reveals what the service
 * asked of it: its output bytes spell out the context, a counter shows detections and a list shows
 * catalog searches. Built saves take the real formats through the same calls. The registered probe
 * is shared by the whole process, so its list is emptied before use and its counter is compared
 * with an earlier reading. Storage and upload are tested with injected functions that record their
 * arguments, then with the defaults on temporary files and an in-memory transport.
 */
#include "core/service/editor_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/base/digest.hpp"
#include "core/base/errors.hpp"
#include "core/codecs/kraken_decoder.hpp"
#include "core/formats/catalog_names.hpp"
#include "core/formats/catalog_search.hpp"
#include "core/model/save_info.hpp"
#include "core/service/default_registry.hpp"
#include "core/xray/xray_format.hpp"
#include "core/xray/xray_inspect.hpp"
#include "tests/support/memory_cloud_transport.hpp"
#include "tests/support/s2_save_builder.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xray_cop_sample.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string PROBE_MAGIC = "SERVICE-PROBE";
// The probe yields a catalog for a directory that holds an entry of this name. Only its existence
// is tested, so an empty file is enough.
const char* const CATALOG_MARKER = "probe.catalog";

Bytes bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// A format of the tests' own, registered once after the built-in ones: it
// accepts bytes starting with PROBE_MAGIC, counts its detections and finds
// catalogs in directories that hold a marker.
class ProbeFormat final : public SaveFormat {
  public:
    const std::string& id() const noexcept override { return id_; }
    const std::string& title() const noexcept override { return title_; }
    const std::string& release_id() const noexcept override { return release_; }
    const std::string& edition() const noexcept override { return edition_; }
    const FormatCapabilities& capabilities() const noexcept override { return capabilities_; }

    // The count rises before the bytes are judged, so refused input counts as a detection as well.
    bool detect(ByteView data) const noexcept override {
        ++detections;
        // The size test has to come first: std::equal takes its length from the magic and would
        // read past the end of shorter data.
        return data.size() >= PROBE_MAGIC.size() &&
               std::equal(PROBE_MAGIC.begin(), PROBE_MAGIC.end(), data.begin());
    }
    // The flag is echoed as a warning, which makes the value that reached the format visible in
    // the result.
    SaveInfo inspect(ByteView data, bool with_inventory) const override {
        return {.unpacked_size = static_cast<std::int64_t>(data.size()),
                .sha256 = sha256_hex(data),
                .warnings = {with_inventory ? "with inventory" : "without inventory"}};
    }
    // Appends the context to the input so that a test can read it from the output. A missing
    // source name becomes "-", and a capital C or G marks a catalog that was passed, a small
    // letter one that was not.
    PreparedEdit prepare(ByteView data, const EditPlan& plan, const PrepareContext& context) const override {
        Bytes out(data.begin(), data.end());
        const auto name = context.source_name.value_or("-");
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(context.catalog ? 'C' : 'c');
        out.push_back(context.game_catalog ? 'G' : 'g');
        return PreparedEdit(plan, std::move(out));
    }

    bool has_catalog_for_source() const noexcept override { return true; }
    // The source is recorded before the search, so a search that finds nothing, or has no source
    // at all, still leaves an entry. The directory that matched becomes the catalog's source root.
    ItemCatalogPtr catalog_for_source(const std::optional<std::string>& source) const override {
        record(source);
        return find_catalog_upwards(source, [](const fs::path& dir) -> ItemCatalogPtr {
            if (!fs::exists(dir / CATALOG_MARKER)) {
                return nullptr;
            }
            return std::make_shared<const ItemCatalog>(catalog_from_items(
                "stalker2", {ItemDefinition({.key = "SID_Medkit", .source = "test"})}, dir));
        });
    }
    bool has_game_catalog_for_source() const noexcept override { return true; }
    // Looks for the same marker and records into the same list as the item catalog search, so
    // asking for both catalogs leaves two entries.
    GameCatalogPtr game_catalog_for_source(const std::optional<std::string>& source) const override {
        record(source);
        return find_game_catalog_upwards(source, [](const fs::path& dir) -> GameCatalogPtr {
            if (!fs::exists(dir / CATALOG_MARKER)) {
                return nullptr;
            }
            return std::make_shared<const GameCatalog>("stalker2", catalog_from_items("stalker2", {}, dir),
                                                       FactionCatalog({.release_id = "stalker2"}));
        });
    }

    // Returns the list and leaves it empty under one lock, so a caller sees only the searches made
    // since the previous call.
    std::vector<std::optional<std::string>> take_catalog_sources() const {
        const std::lock_guard lock(mutex_);
        return std::exchange(sources_, {});
    }

    // Mutable because detect() is const, and atomic because one registered object may be asked
    // from several threads.
    mutable std::atomic<int> detections{0};

  private:
    void record(const std::optional<std::string>& source) const {
        const std::lock_guard lock(mutex_);
        sources_.push_back(source);
    }

    // Release and edition equal those of the built-in Stalker 2 format, so the format id is what
    // tells the two apart in a result.
    std::string id_ = "service-probe";
    std::string title_ = "Service probe";
    std::string release_ = "stalker2";
    std::string edition_ = "s2";
    FormatCapabilities capabilities_;
    // Guards sources_. It is mutable because the const catalog methods have to lock it.
    mutable std::mutex mutex_;
    mutable std::vector<std::optional<std::string>> sources_;
};

// The static's initialiser runs once, even with concurrent callers, so the probe is registered on
// the first call and not again. The static also holds a share of the object, which keeps the
// returned reference valid.
const ProbeFormat& probe() {
    static const auto format = [] {
        auto made = std::make_shared<ProbeFormat>();
        register_format(made);
        return made;
    }();
    return *format;
}

// Without an argument this is "SERVICE-PROBEbody", 17 bytes that the probe accepts.
Bytes probe_bytes(std::string_view body = "body") {
    return bytes_of(PROBE_MAGIC + std::string(body));
}

// The plan carries the digest of the bytes it was made for. The path is only a label here: no file
// has to exist there unless a test passes a real one.
EditPlan local_plan(const Bytes& analysed, const std::string& path = "/saves/Slot1.sav") {
    return EditPlan(SourceRef("local", path, sha256_hex(analysed)), {.money = 7});
}

// Binary mode keeps newline bytes from being translated on Windows. The stream is a temporary, so
// the file is closed when the statement ends and can be read straight after. Empty data still
// creates the file.
void write_file(const fs::path& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

class EditorServiceTest : public ::testing::Test {
  protected:
    // The call to probe() registers the format if no earlier test did. Taking the list drops the
    // searches that earlier tests left behind.
    EditorServiceTest() { (void)probe().take_catalog_sources(); }

    // As a member it exists before the test body starts and until it has ended, so the built saves
    // are decoded while it is alive.
    test::ScopedStoredDecoder decoder_;
    test::TempDir temp_;
};

TEST_F(EditorServiceTest, DetectsAndInspectsARealSave) {
    const Bytes save = test::S2SaveBuilder().money(777).file();
    const EditorService service;

    // inspect_result() returns the description of the format together with the save's info, while
    // inspect() further down returns the info alone.
    const auto result = service.inspect_result(save, {.source_name = "quick.sav"});
    EXPECT_EQ(result.format_id, "stalker2");
    EXPECT_EQ(result.format_title, "S.T.A.L.K.E.R. 2: Heart of Chornobyl");
    EXPECT_EQ(result.release_id, "stalker2");
    EXPECT_EQ(result.edition, "s2");
    EXPECT_TRUE(result.capabilities.read_inventory());
    EXPECT_EQ(result.info.money, 777);
    EXPECT_EQ(result.info.sha256, sha256_hex(save));
    EXPECT_FALSE(result.info.inventory.empty());
    EXPECT_EQ(result.catalog, nullptr) << "no install reader, so no catalog for a bare name";
    EXPECT_EQ(result.game_catalog, nullptr);

    EXPECT_TRUE(service.inspect(save, {.with_inventory = false}).inventory.empty());
    // No source name is given this time and the info is still equal, so the bare name above had no
    // influence on it.
    EXPECT_EQ(service.inspect(save), result.info);
}

TEST_F(EditorServiceTest, UnknownBytesFailWithTheDiagnosticNamingTheSource) {
    const EditorService service;
    const Bytes garbage = bytes_of("not a save at all");
    // All three entry points that detect a format have to fail in the same way, so each is wrapped
    // as a callable and put through the same checks.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { (void)service.inspect_result(garbage, {.source_name = "mystery.sav"}); },
             [&] { (void)service.inspect(garbage, {.source_name = "mystery.sav"}); },
             [&] { (void)service.prepare(garbage, local_plan(garbage), {.source_name = "mystery.sav"}); },
         }) {
        try {
            call();
            // Without this line a call that threw nothing would pass unnoticed, since the checks
            // sit in the handler.
            ADD_FAILURE() << "no failure";
        } catch (const FormatDetectionError& error) {
            EXPECT_EQ(error.display_name(), "mystery.sav");
            EXPECT_THAT(error.what(), HasSubstr("mystery.sav"));
            // The whole text is compared, not just the name in it. One side is made a std::string
            // because two C strings would be compared by address.
            EXPECT_EQ(std::string(error.what()), format_detection_error(garbage, "mystery.sav").what());
        }
    }
}

TEST_F(EditorServiceTest, InjectedInspectionSkipsDetectionOnlyInInspect) {
    // Declared before the service because the injected function refers to it. The bytes are copied
    // in, as a ByteView only borrows the caller's data.
    std::vector<std::pair<Bytes, bool>> seen;
    const EditorService service({.inspect_fn = [&](ByteView data, bool with_inventory) {
        seen.emplace_back(Bytes(data.begin(), data.end()), with_inventory);
        return SaveInfo{.money = 99};
    }});
    const Bytes garbage = bytes_of("no format accepts this");

    // The garbage gets through because inspect() hands the bytes straight to the injected
    // function. The flag travels with them.
    EXPECT_EQ(service.inspect(garbage, {.with_inventory = false}).money, 99);
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0], std::make_pair(garbage, false));
    // This call also has to report which format the bytes have, so it cannot skip detection.
    EXPECT_THROW((void)service.inspect_result(garbage, {.source_name = "x.sav"}), FormatDetectionError);
    EXPECT_EQ(seen.size(), 1U) << "detection fails before the injected inspection";

    // Detected bytes: the injected inspection replaces the format's, the format
    // still describes it.
    const auto result = service.inspect_result(probe_bytes());
    EXPECT_EQ(result.format_id, "service-probe");
    EXPECT_EQ(result.info.money, 99);
    // No flag was passed, so the inventory is requested by default.
    EXPECT_EQ(seen.back(), std::make_pair(probe_bytes(), true));
}

TEST_F(EditorServiceTest, DetectsAfreshOnEveryCall) {
    const EditorService service;
    const auto& format = probe();
    const auto plan = local_plan(probe_bytes());
    // The second round is the one that would expose a remembered detection: the counter would then
    // stand still for bytes already seen.
    for (int i = 0; i < 2; ++i) {
        // The probe's counter runs on across tests, so only its growth is checked. How many times
        // one call asks the probe is left open.
        const int before = format.detections;
        EXPECT_EQ(service.inspect_result(probe_bytes()).format_id, "service-probe");
        EXPECT_GT(format.detections, before);
        const int middle = format.detections;
        (void)service.prepare(probe_bytes(), plan);
        EXPECT_GT(format.detections, middle);
    }
    // The same plan over bytes that changed format since the inspection is
    // detected anew.
    const Bytes save = test::S2SaveBuilder().file();
    EXPECT_EQ(service.inspect_result(save).format_id, "stalker2");
    // No format accepts these bytes, so detection fails although the plan itself worked in the
    // loop above.
    EXPECT_THROW((void)service.prepare(bytes_of("truncated"), plan, {.source_name = "Slot1.sav"}),
                 FormatDetectionError);
}

TEST_F(EditorServiceTest, PreparesWithTheDetectedFormatOrTheInjectedOperation) {
    const auto catalog = std::make_shared<const ItemCatalog>(catalog_from_items("stalker2", {}));
    const auto plan = local_plan(probe_bytes());

    const EditorService detected;
    const auto prepared =
        detected.prepare(probe_bytes(), plan, {.source_name = "slot.sav", .catalog = catalog});
    EXPECT_EQ(prepared.plan(), plan);
    // After "SERVICE-PROBEbody" come the source name, C for the item catalog that was passed and g
    // for the game catalog that was not.
    EXPECT_EQ(prepared.data(), bytes_of(PROBE_MAGIC + "bodyslot.savCg"))
        << "the whole context reaches the format";

    std::vector<Bytes> seen;
    // Read after the first half of the test, whose detection has already raised the counter.
    const int before = probe().detections;
    // The injected function receives the bytes and the plan only; the source name and the catalog
    // in the request are not passed to it.
    const EditorService injected({.prepare_fn = [&](ByteView data, const EditPlan& p) {
        seen.emplace_back(data.begin(), data.end());
        return PreparedEdit(p, bytes_of("injected"));
    }});
    const Bytes garbage = bytes_of("no format accepts this");
    EXPECT_EQ(injected.prepare(garbage, plan, {.source_name = "slot.sav", .catalog = catalog}).data(),
              bytes_of("injected"));
    EXPECT_EQ(seen, std::vector<Bytes>{garbage});
    EXPECT_EQ(probe().detections, before) << "no detection with an injected preparation";
}

TEST_F(EditorServiceTest, PreparesARealMoneyEdit) {
    const Bytes save = test::S2SaveBuilder().money(100).file();
    const EditorService service;
    // The digest is taken from the very bytes handed to prepare(), so plan and source belong
    // together.
    const auto plan = EditPlan(SourceRef("local", "/saves/quick.sav", sha256_hex(save)), {.money = 5000});
    const auto prepared = service.prepare(save, plan, {.source_name = "quick.sav"});
    // The edit is checked by reading the output as a save again: 100 went in and 5000 has to come
    // out.
    EXPECT_EQ(service.inspect(prepared.data()).money, 5000);
}

// Detection reads the save before the format does: each call decodes the source once, and a
// preparation decodes its output once more for the round trip.
TEST(EditorServiceDecodes, EachCallDecodesTheSourceOnce) {
    // Decodes through StoredBlockDecoder and only adds the count, so the built saves read as
    // usual.
    struct Counting final : Decoder {
        Bytes decompress(ByteView stream, std::size_t size) const override {
            ++calls;
            return test::StoredBlockDecoder().decompress(stream, size);
        }
        mutable std::atomic<int> calls{0};
    };
    // The test keeps its own share of the decoder in order to read the counter after registering
    // it. It runs outside the fixture, whose decoder member is therefore not in play.
    const auto decoder = std::make_shared<Counting>();
    const test::ScopedDecoder registered(decoder);
    const Bytes save = test::S2SaveBuilder().money(100).file();
    const EditorService service;

    const auto inspected = service.inspect_result(save, {.source_name = "quick.sav"});
    // Detection and inspection together cost this one decode.
    EXPECT_EQ(decoder->calls, 1);
    EXPECT_EQ(inspected.info.money, 100);
    EXPECT_EQ(inspected.info.sha256, sha256_hex(save));

    const auto plan = EditPlan(SourceRef("local", "/saves/quick.sav", sha256_hex(save)), {.money = 5000});
    const auto prepared = service.prepare(save, plan, {.source_name = "quick.sav"});
    // One from the inspection, one for the source in prepare() and one for its output make 3.
    EXPECT_EQ(decoder->calls, 3);
    EXPECT_EQ(prepared.output_sha256(), sha256_hex(prepared.data()));
    EXPECT_EQ(service.inspect(prepared.data()).money, 5000);
    EXPECT_EQ(decoder->calls, 4) << "a later call reads its bytes afresh";
}

TEST_F(EditorServiceTest, CatalogsAreSearchedFromTheCatalogSourceElseTheSourceName) {
    const auto game_dir = temp_.path() / "game";
    // The marker lies two levels above the saves, so a search from slot.sav has to climb through
    // Slots and Saved to reach game. The save file itself is never written; its path is enough.
    const auto saves = game_dir / "Saved" / "Slots";
    fs::create_directories(saves);
    write_file(game_dir / CATALOG_MARKER, {});
    const auto save_path = (saves / "slot.sav").string();
    const EditorService service;

    // The field searched is the source the probe must be asked about, and found tells whether the
    // marker is reached from there.
    struct Case {
        const char* name;
        InspectRequest options;
        std::optional<std::string> searched;
        bool found;
    };
    // In the first case the bare source name alone would find nothing, as the third case shows, so
    // success proves that the catalog source was used.
    const std::vector<Case> cases = {
        {"catalog source wins", {.source_name = "slot.sav", .catalog_source = save_path}, save_path, true},
        {"source name stands in", {.source_name = save_path}, save_path, true},
        {"bare name not below the working directory", {.source_name = "slot.sav"}, "slot.sav", false},
        {"nothing to search from", {}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = service.inspect_result(probe_bytes(), c.options);
        // Taking the list also empties it, so the next case starts from nothing.
        const auto sources = probe().take_catalog_sources();
        // One entry comes from the item catalog and one from the game catalog. Both searches are
        // asked for even when there is no source.
        EXPECT_EQ(sources, (std::vector<std::optional<std::string>>{c.searched, c.searched}));
        EXPECT_EQ(result.catalog != nullptr, c.found);
        EXPECT_EQ(result.game_catalog != nullptr, c.found);
        if (result.catalog) {
            EXPECT_EQ(result.catalog->source_root(), game_dir);
        }
    }
}

TEST_F(EditorServiceTest, ASTALKER2SaveUnderItsInstallGetsTheInstallsCatalogButKeepsItsNames) {
    const Bytes save = test::S2SaveBuilder().file();
    const EditorService service;
    // The baseline: a bare name leads to no install, so these are the parser's own names and
    // categories.
    const auto plain = service.inspect_result(save, {.source_name = "quick.sav"});
    ASSERT_FALSE(plain.info.inventory.empty());
    const InventoryItem& first = plain.info.inventory[0];
    // A prototype whose SID happens to equal the first item's type key, of another category.
    const char* type = first.category == "Артефакт" ? "Weapon" : "Artifact";
    // Made canonical so that a symbolic link in the temporary path cannot make the expected source
    // root differ in spelling from the one found.
    const fs::path install = fs::canonical(temp_.path()) / "S2";
    const fs::path prototypes = install / "Stalker2" / "Content" / "GameLite" / "GameData" / "ItemPrototypes";
    fs::create_directories(prototypes);
    std::ofstream(prototypes / "Items.cfg")
        << "Thing : struct.begin\nSID = " << first.type_key << "\nType = " << type << "\nstruct.end\n";
    // The save lies below the same Stalker2 folder as the prototypes, so the way up from SaveGames
    // through Saved meets that folder before the install root.
    const fs::path save_path = install / "Stalker2" / "Saved" / "SaveGames" / "quick.sav";
    fs::create_directories(save_path.parent_path());
    write_file(save_path, save);

    const auto found = service.inspect_result(save, {.source_name = save_path.string()});
    ASSERT_NE(found.catalog, nullptr);
    ASSERT_NE(found.game_catalog, nullptr);
    EXPECT_EQ(found.catalog->release_id(), "stalker2");
    EXPECT_EQ(found.catalog->source_root(), install / "Stalker2") << "the nearest folder that holds the tree";
    // Proves that the catalog does know this key. Otherwise the unchanged info below could simply
    // mean that nothing matched.
    EXPECT_NE(found.catalog->resolve(first.type_key), nullptr);
    EXPECT_EQ(catalog_origin(*found.catalog), "install");
    EXPECT_EQ(found.info, plain.info) << "the catalog is descriptive: the parser's names and categories stay";
}

TEST_F(EditorServiceTest, TheCatalogNamesTheItemsItKnowsAndSaysWhereItCameFrom) {
    // Three degrees of completeness: a name with a category, neither of them, and a category
    // alone. Each has its own effect on the item with that key.
    const auto items =
        catalog_from_items("stalker-cop",
                           {ItemDefinition({.key = "medkit",
                                            .display_name = "Аптечка",
                                            .category = "consumable",
                                            .source = "gamedata/configs/misc/items.ltx#medkit"}),
                            ItemDefinition({.key = "outfit_novice", .source = "no name, no category"}),
                            ItemDefinition({.key = "detector_simple",
                                            .category = "device",
                                            .source = "a category word of the reader's own"})},
                           temp_.path() / "game" / "gamedata");
    const auto catalog =
        std::make_shared<const GameCatalog>("stalker-cop", items, test::sample_factions(), std::nullopt);
    const auto format = std::make_shared<XRayFormat>(COP_FORMAT, test::fixed_catalog_readers(catalog));
    const auto save_path = temp_.path() / "quick.scop";
    write_file(save_path, test::cop_sample().file());
    // With its own format list the service uses this format and its catalog, whatever the registry
    // holds.
    const EditorService service({.formats = {format}});

    const auto result = service.inspect_result(test::cop_sample().file(), {.catalog_source = save_path});
    // Finds an item by handle and returns a copy. A missing handle records a failure and yields an
    // empty item, so the remaining checks still run.
    const auto item = [&](std::uint32_t handle) {
        for (const auto& entry : result.info.inventory) {
            if (entry.handle == handle) {
                return entry;
            }
        }
        ADD_FAILURE() << "no item " << handle;
        return InventoryItem{};
    };
    const auto medkit = item(test::cop_sample_ids::MEDKIT);
    EXPECT_EQ(medkit.display_name, "Аптечка");
    // The catalog's word "consumable" is turned into the category name used in the inventory,
    // whereas "device" further down is kept as written.
    EXPECT_EQ(medkit.category, "Расходник");
    EXPECT_EQ(medkit.type_key, "medkit") << "the key stays the key";
    const auto outfit = item(test::cop_sample_ids::OUTFIT);
    // Inspecting through the format directly leaves out the service's naming, which gives the
    // parser's own values to compare with.
    const auto unnamed = format->inspect(test::cop_sample().file()).inventory;
    const auto parsed_outfit = std::find_if(unnamed.begin(), unnamed.end(), [](const InventoryItem& entry) {
        return entry.handle == test::cop_sample_ids::OUTFIT;
    });
    // Has to stop the test on failure, because the end iterator must not be dereferenced below.
    ASSERT_NE(parsed_outfit, unnamed.end());
    EXPECT_EQ(outfit.display_name, parsed_outfit->display_name)
        << "a definition without a name changes nothing";
    EXPECT_EQ(outfit.category, parsed_outfit->category);
    EXPECT_EQ(item(test::cop_sample_ids::RIFLE).display_name, "wpn_ak74") << "not in the catalog";
    EXPECT_EQ(item(test::cop_sample_ids::DETECTOR).category, "device");
    // The warning about catalog names takes the place of the general inventory warning; the two do
    // not appear together here.
    EXPECT_THAT(result.info.warnings, ::testing::Contains(std::string(XRAY_CATALOG_NAMES_WARNING)));
    EXPECT_THAT(result.info.warnings,
                ::testing::Not(::testing::Contains(std::string(XRAY_INVENTORY_WARNING))));

    struct Origin {
        std::optional<fs::path> root;
        const char* origin;
    };
    // For this release the origin follows from the root alone: none means the bundle, a root
    // ending in gamedata an unpacked install, and another root the archives. The paths need not
    // exist.
    for (const auto& [root, origin] : std::vector<Origin>{{std::nullopt, "bundle"},
                                                          {fs::path("/games/cop/gamedata"), "install"},
                                                          {fs::path("/games/cop"), "archives"}}) {
        EXPECT_EQ(catalog_origin(catalog_from_items("stalker-cop", {}, root)), origin);
    }
}

TEST_F(EditorServiceTest, OwnFormatsReplaceTheRegistryForDetectionAndPreparation) {
    // A separate object with the same id as the registered probe. Its counter starts at 0, so an
    // exact count is possible and shows which of the two was asked.
    const auto own = std::make_shared<ProbeFormat>();
    const EditorService service({.formats = {own}});
    const auto plan = local_plan(probe_bytes());

    EXPECT_EQ(service.inspect_result(probe_bytes()).format_id, "service-probe");
    (void)service.prepare(probe_bytes(), plan);
    EXPECT_EQ(own->detections, 2) << "its own format, not the registered one, was asked";
    // A real save the registry knows is foreign to a service that knows only the probe, and the
    // diagnostic names only the formats it asks.
    const Bytes save = test::S2SaveBuilder().file();
    try {
        (void)service.inspect_result(save, {.source_name = "quick.sav"});
        ADD_FAILURE() << "detected";
    } catch (const FormatDetectionError& error) {
        // Stops the test unless there is exactly one entry, since front() on an empty list is
        // undefined.
        ASSERT_EQ(error.supported().size(), 1U);
        EXPECT_EQ(error.supported().front()->id(), "service-probe");
    }
    EXPECT_THROW((void)service.prepare(save, plan, {.source_name = "quick.sav"}), FormatDetectionError);
    EXPECT_THROW(EditorService({.formats = {own, own}}), ValueError) << "one id, one format";
}

TEST_F(EditorServiceTest, StorageOperationsPassArgumentsAndResultsThrough) {
    const auto prepared = PreparedEdit(local_plan(probe_bytes()), bytes_of("out"));
    const BackupRecord record{.journal_path = "/b/j.json", .backup_path = "/b/x.sav"};
    // The receipts differ in their paths, so a result returned from the wrong operation would not
    // compare equal.
    const ExportReceipt exported{.output_path = "/o.sav", .backup_path = "/b/1.sav", .output_sha256 = "e"};
    const ExportReceipt replaced{.output_path = "/s.sav", .backup_path = "/b/2.sav", .output_sha256 = "r"};
    const RestoreReceipt restored{.output_path = "/r.sav", .backup_path = "/b/x.sav", .output_sha256 = "x"};
    const RestoreReceipt in_place{
        .output_path = "/s.sav", .backup_path = "/b/x.sav", .safety_backup_path = "/b/3"};
    // Each injected function adds a line with its arguments, so one comparison at the end covers
    // the arguments, the number of calls and their order.
    std::vector<std::string> log;

    const EditorService service({
        .export_fn =
            [&](const fs::path& s, const fs::path& o, const PreparedEdit& p, const fs::path& b) {
                EXPECT_EQ(p, prepared);
                log.push_back("export " + s.string() + " " + o.string() + " " + b.string());
                return exported;
            },
        .replace_fn =
            [&](const fs::path& s, const PreparedEdit& p, const fs::path& b, const ReplaceOptions& o) {
                EXPECT_EQ(p, prepared);
                log.push_back("replace " + s.string() + " " + b.string() +
                              (o.split_hard_links ? " split" : ""));
                return replaced;
            },
        .restore_fn =
            [&](const BackupRef& ref, const fs::path& o) {
                // The index tells which alternative the reference holds: 0 is a journal path and 1
                // a record that has already been read.
                log.push_back("restore " + std::to_string(ref.index()) + " " + o.string());
                if (const auto* r = std::get_if<BackupRecord>(&ref)) {
                    EXPECT_EQ(*r, record);
                }
                return restored;
            },
        .restore_in_place_fn =
            [&](const BackupRef& ref) {
                // std::get throws if the reference holds a record. This test passes only a path
                // here.
                log.push_back("in place " + std::get<fs::path>(ref).string());
                return in_place;
            },
    });
    EXPECT_EQ(service.export_local("/s.sav", "/o.sav", prepared, "/b"), exported);
    // Without options hard links are not split, so this call logs no "split" and the next one
    // does.
    EXPECT_EQ(service.replace_local("/s.sav", prepared, "/b"), replaced);
    EXPECT_EQ(service.replace_local("/s.sav", prepared, "/b", {.split_hard_links = true}), replaced);
    EXPECT_EQ(service.restore_local(record, "/r.sav"), restored);
    EXPECT_EQ(service.restore_local(fs::path("/b/j.json"), "/r2.sav"), restored);
    EXPECT_EQ(service.restore_in_place(fs::path("/b/j.json")), in_place);
    EXPECT_EQ(log, (std::vector<std::string>{"export /s.sav /o.sav /b", "replace /s.sav /b",
                                             "replace /s.sav /b split", "restore 1 /r.sav",
                                             "restore 0 /r2.sav", "in place /b/j.json"}));
}

TEST_F(EditorServiceTest, UploadPassesTheTimeoutDefaulting120AndTheStageCallback) {
    const auto prepared = PreparedEdit(
        EditPlan(SourceRef("cloud", "Data/Slot1.sav", sha256_hex(bytes_of("old"))), {.money = 1}),
        bytes_of("new"));
    std::vector<double> timeouts;
    std::vector<std::string> stages;
    test::MemoryCloudTransport cloud;
    const EditorService service(
        {.upload_fn = [&](CloudTransport& worker, const PreparedEdit& p, const fs::path& dir, double timeout,
                          const StageCallback& on_stage) {
            // Compares addresses: the transport must be the caller's own object, not a copy.
            EXPECT_EQ(&worker, &cloud);
            EXPECT_EQ(p, prepared);
            EXPECT_EQ(dir, fs::path("/backups"));
            timeouts.push_back(timeout);
            // The first upload passes no callback, so it has to be tested before it is called.
            if (on_stage) {
                on_stage("probe");
            }
            return CloudReceipt(
                {.status = "verified", .remote_path = "Data/Slot1.sav", .output_sha256 = p.output_sha256()});
        }});
    // Called without options, which is where the default of 120 comes from.
    EXPECT_EQ(service.upload_cloud(cloud, prepared, "/backups").status(), "verified");
    (void)service.upload_cloud(
        cloud, prepared, "/backups",
        {.persisted_timeout = 180, .on_stage = [&](const std::string& s) { stages.push_back(s); }});
    EXPECT_EQ(timeouts, (std::vector<double>{120, 180}));
    // One entry for two uploads, because only the second supplied a callback.
    EXPECT_EQ(stages, std::vector<std::string>{"probe"});
}

TEST_F(EditorServiceTest, DefaultOperationsReachSafeStorageAndTheCloudTransaction) {
    const Bytes source_bytes = bytes_of("source bytes");
    const auto source = temp_.path() / "slot.sav";
    const auto backups = temp_.path() / "backups";
    // The file must hold exactly the bytes whose digest the plan below carries.
    write_file(source, source_bytes);
    const EditorService service;

    const auto prepared = PreparedEdit(local_plan(source_bytes, source.string()), bytes_of("edited bytes"));
    const auto exported = service.export_local(source, temp_.path() / "edited.sav", prepared, backups);
    EXPECT_EQ(exported.output_sha256, sha256_hex(bytes_of("edited bytes")));
    // The journal lies beside the backup under the same name with the extension .json, and the
    // restores start from it.
    const auto journal = fs::path(exported.backup_path).replace_extension(".json");
    ASSERT_TRUE(fs::exists(journal)) << journal;

    const auto from_path = service.restore_local(journal, temp_.path() / "restored.sav");
    EXPECT_EQ(from_path.output_sha256, sha256_hex(source_bytes));
    // The same backup given as a record instead of a path must restore the same bytes.
    const auto from_record = service.restore_local(inspect_backup(journal), temp_.path() / "restored2.sav");
    EXPECT_EQ(from_record.output_sha256, sha256_hex(source_bytes));

    // The same prepared edit can be used again because the export and both restores wrote to other
    // files, so slot.sav still has the digest in the plan.
    const auto replaced = service.replace_local(source, prepared, backups);
    EXPECT_EQ(replaced.output_sha256, sha256_hex(bytes_of("edited bytes")));
    // No target is passed, so the place to restore to has to come from the journal.
    const auto undone = service.restore_in_place(fs::path(replaced.backup_path).replace_extension(".json"));
    EXPECT_EQ(undone.output_sha256, sha256_hex(source_bytes));

    test::MemoryCloudTransport cloud;
    // The remote file needs the bytes named by the plan's digest before the upload starts.
    cloud.put("Data/Slot1.sav", source_bytes);
    const auto cloud_edit =
        PreparedEdit(EditPlan(SourceRef("cloud", "Data/Slot1.sav", sha256_hex(source_bytes))), bytes_of("x"));
    EXPECT_EQ(service.upload_cloud(cloud, cloud_edit, backups).status(), "verified");
    // Checked with an assertion because the next line indexes the call list. It expects the wait
    // as the fourth recorded call, so a change in the order of the cloud calls has to be followed
    // there.
    ASSERT_EQ(cloud.count(test::CloudCall::wait_persisted), 1);
    EXPECT_EQ(cloud.calls()[3].timeout, 120.0);
}

TEST_F(EditorServiceTest, OneServiceServesSeveralThreadsAtOnce) {
    const EditorService service;
    std::vector<Bytes> saves;
    // Money is 1000, 2000, 3000 and 4000, so a result that strayed between threads would be
    // noticed. The vector is complete before a thread starts, since growing it would move the
    // saves they read.
    for (std::uint32_t money = 1; money <= 4; ++money) {
        saves.push_back(test::S2SaveBuilder().money(money * 1000).file());
    }
    std::atomic<int> matches{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < saves.size(); ++t) {
        // The index is captured by value because the loop goes on changing it. The service, the
        // saves and the counter are shared by reference.
        threads.emplace_back([&, t] {
            const auto money = static_cast<std::int64_t>(t + 1) * 1000;
            // The edit adds 1, so thread 0 reads 1000 from its save and expects 1001 in the
            // prepared output.
            const EditPlan plan(SourceRef("local", "/saves/slot.sav", sha256_hex(saves[t])),
                                {.money = money + 1});
            for (int round = 0; round < 3; ++round) {
                const auto result = service.inspect_result(saves[t], {.source_name = "slot.sav"});
                const auto prepared = service.prepare(saves[t], plan, {.source_name = "slot.sav"});
                if (result.format_id == "stalker2" && result.info.money == money &&
                    service.inspect(prepared.data()).money == money + 1) {
                    ++matches;
                }
            }
        });
    }
    // Joining comes before the counter is read and before the shared locals go away. Destroying a
    // thread that was not joined would end the program.
    for (auto& thread : threads) {
        thread.join();
    }
    // Four threads with three rounds each make 12; one wrong round leaves the sum short.
    EXPECT_EQ(matches, 12);
}

}  // namespace
}  // namespace tarvelle
