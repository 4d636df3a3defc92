/*
 * Drives XRayCatalogProvider over small invented installs and checks what it keeps after a load.
 * The same map of paths and contents can be written to a temporary directory as loose files or
 * handed to the provider through its archives callback, so both ways in are compared without
 * building an archive. A load fills the reader's item, upgrade and faction catalogs and its
 * origin, and the accessors then answer for the latest load only. The later tests cover when
 * load_bundle() may reuse a load, which inputs are refused and how a generated JSON document is
 * read in place of an install.
 */
#include "core/catalog/xray_catalog.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "core/catalog/catalog_bundle.hpp"
#include "core/model/releases.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

const ReleaseDescriptor& cop() {
    return release_by_id("stalker-cop");
}

// The files of a small install, by path relative to the install root.
using Files = std::map<std::string, std::string>;

// About the least that yields all the catalogs: an item, an upgrade, the list of upgradable items,
// the communities and the string tables. The weapon's name is in the English table while the
// upgrade's is only in the Russian one, so the fallback between languages is exercised as well. A
// test that needs a variation changes a copy, as the map is shared.
const Files& base_files() {
    static const Files files = {
        {"gamedata/configs/weapons/w_ak74.ltx",
         "[wpn_ak74]\nclass = WP_AK74\ninv_name = st_wpn_ak74\ninv_weight = 3.2\n"},
        {"gamedata/configs/weapons/upgrades/w_ak74_up.ltx",
         "[up_firsta_ak74]\nsection = up_sect_firsta_ak74\nname = st_up_a\n"},
        {"gamedata/configs/misc/inventory_upgrades.ltx", "[upgraded_inventory]\nwpn_ak74\n"},
        {"gamedata/configs/creatures/game_relations.ltx",
         "[game_relations]\ncommunities = actor, 0, stalker, 5\n[communities_relations]\nactor = 0, 1\n"},
        {"gamedata/configs/text/eng/st_items.xml",
         "<string_table><string id=\"st_wpn_ak74\"><text>AKM-74/2</text></string></string_table>"},
        {"gamedata/configs/text/rus/st_items.xml",
         "<?xml version=\"1.0\" encoding=\"windows-1251\"?><string_table>"
         "<string id=\"st_up_a\"><text>\xCE\xE4\xE8\xED</text></string></string_table>"},
    };
    return files;
}

// Adds to whatever is already below root, creating folders as needed; an existing file with the
// same path is overwritten. Each stream closes at the end of its statement, so the files are
// complete when this returns.
void write(const fs::path& root, const Files& files) {
    for (const auto& [relative, content] : files) {
        const fs::path path = root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
}

// The paths stay relative to the install root and keep their "gamedata/" prefix, so a packed file
// and its loose twin have the same virtual name.
std::vector<XRayPackedFile> packed(const Files& files) {
    std::vector<XRayPackedFile> out;
    for (const auto& [path, content] : files) {
        out.push_back({.path = path, .content = Bytes(content.begin(), content.end())});
    }
    return out;
}

// A provider whose archives are the given files (none: the install has no archives).
XRayCatalogProvider provider(Files archive_files = {}) {
    // The map is captured by value, because the provider outlives this function's parameter. The
    // callback ignores the install path and gives the same files for any root.
    return XRayCatalogProvider(
        {.archives = [archive_files](const fs::path&) { return packed(archive_files); }});
}

TEST(XRayCatalogProvider, ReadsALooseInstall) {
    test::TempDir root;
    write(root.path(), base_files());
    auto reader = provider();
    const auto items = reader.load(cop(), root.path());
    ASSERT_TRUE(items);
    EXPECT_EQ(reader.origin(), CatalogOrigin::install);
    // A loose install is rooted at its gamedata folder. With archives the root is the install
    // itself, as the tests below expect.
    EXPECT_EQ(items->source_root(), root.path() / "gamedata");
    const ItemDefinition* ak = items->resolve("wpn_ak74");
    ASSERT_NE(ak, nullptr);
    EXPECT_EQ(ak->display_name(), "AKM-74/2");
    // A source is the file's path from the install root, then "#" and the section name.
    EXPECT_EQ(ak->source(), "gamedata/configs/weapons/w_ak74.ltx#wpn_ak74");
    EXPECT_EQ(reader.resolve("wpn_ak74"), *ak);
    // A key has to match whole; the beginning of one finds nothing.
    EXPECT_EQ(reader.resolve("wpn_ak"), std::nullopt);
    ASSERT_TRUE(reader.upgrades());
    EXPECT_EQ(reader.upgrades()->upgrades()[0].item_key(), "wpn_ak74");
    // The Russian table declares windows-1251 and holds four bytes for this name. The catalog
    // gives UTF-8, where each of those letters takes two bytes, hence eight here.
    EXPECT_EQ(reader.upgrades()->upgrades()[0].display_name(), "\xD0\x9E\xD0\xB4\xD0\xB8\xD0\xBD");
    ASSERT_TRUE(reader.game_catalog());
    // The file says "actor, 0, stalker, 5", yet the id is the position in the list: actor is 0 and
    // stalker is 1.
    EXPECT_EQ(reader.game_catalog()->factions().resolve("stalker").numeric_id(), 1);
    EXPECT_EQ(reader.load_bundle(cop(), root.path()), reader.game_catalog());
}

TEST(XRayCatalogProvider, APackedInstallAndTheSameFilesLooseGiveEqualCatalogs) {
    test::TempDir loose_root;
    test::TempDir packed_root;
    write(loose_root.path(), base_files());
    auto loose = provider();
    auto archived = provider(base_files());
    ASSERT_TRUE(loose.load(cop(), loose_root.path()));
    // packed_root is an empty directory, so everything in this catalog must have come from the
    // callback.
    ASSERT_TRUE(archived.load(cop(), packed_root.path()));
    EXPECT_EQ(archived.origin(), CatalogOrigin::archives);
    EXPECT_EQ(archived.items()->source_root(), packed_root.path());
    // Only the lists can be equal: source_root() is the gamedata folder for one reader and the
    // install root for the other.
    EXPECT_EQ(archived.items()->items(), loose.items()->items());
    EXPECT_EQ(archived.upgrades()->upgrades(), loose.upgrades()->upgrades());
    EXPECT_EQ(archived.factions()->factions(), loose.factions()->factions());
    EXPECT_EQ(archived.factions()->relations(), loose.factions()->relations());
}

TEST(XRayCatalogProvider, LooseFilesLieOverTheArchives) {
    test::TempDir root;
    write(root.path(), {{"gamedata/configs/weapons/w_ak74.ltx",
                         "[wpn_ak74]\nclass = WP_AK74\ninv_name = st_wpn_ak74\ninv_weight = 9\n"}});
    // The packed copy differs in case only: the same virtual file, which the loose one replaces.
    Files archive = base_files();
    // The original spelling has to go first. Otherwise the map would hold two packed files that
    // differ only in case, and the test would no longer show the loose file replacing the one
    // packed copy.
    archive.erase("gamedata/configs/weapons/w_ak74.ltx");
    archive["gamedata/Configs/Weapons/W_AK74.ltx"] = "[wpn_ak74]\nclass = WP_AK74\ninv_weight = 1\n";
    auto reader = provider(archive);
    const auto items = reader.load(cop(), root.path());
    ASSERT_TRUE(items);
    // One loose file does not make it a loose install: once archives take part, they decide the
    // origin and the source root.
    EXPECT_EQ(reader.origin(), CatalogOrigin::archives);
    EXPECT_EQ(items->source_root(), root.path());
    // The loose file says 9 and the packed one 1, so 9 shows that the loose file won.
    EXPECT_EQ(items->resolve("wpn_ak74")->unit_weight(), 9.0);
    EXPECT_EQ(items->resolve("wpn_ak74")->display_name(), "AKM-74/2");  // the packed string table
    EXPECT_TRUE(reader.upgrades());                                     // packed files are added
}

TEST(XRayCatalogProvider, AModOverlayIsIgnoredForTheArchives) {
    test::TempDir root;
    write(root.path(),
          {{"gamedata/configs/weapons/w_ak74.ltx", "[wpn_ak74]\nclass = WP_AK74\ninv_weight = 9\n"},
           {"gamedata/scripts/SRP_addon/readme.txt", "mod"}});
    auto reader = provider(base_files());
    const auto items = reader.load(cop(), root.path());
    ASSERT_TRUE(items);
    EXPECT_EQ(reader.origin(), CatalogOrigin::archives);
    // The loose file says 9 and the archives 3.2. Unlike in the test before, the SRP_addon folder
    // marks gamedata as modded, so the loose weight is left out.
    EXPECT_EQ(items->resolve("wpn_ak74")->unit_weight(), 3.2);
    EXPECT_TRUE(has_obvious_mod_overlay(root.path() / "gamedata"));

    auto without_archives = provider();
    // With no archives to fall back on, the modded tree is refused rather than read.
    EXPECT_EQ(without_archives.load(cop(), root.path()), std::nullopt);
}

TEST(XRayCatalogProvider, StringTablesAreReadInFoldedPathOrder) {
    test::TempDir root;
    Files files = base_files();
    // The capital is what matters here. By byte value "B.xml" sorts before "a.xml"; with case
    // folded it comes after, so the two orders give different winners.
    files["gamedata/configs/text/eng/B.xml"] =
        "<string_table><string id=\"st_wpn_ak74\"><text>From B</text></string></string_table>";
    files["gamedata/configs/text/eng/a.xml"] =
        "<string_table><string id=\"st_wpn_ak74\"><text>From a</text></string></string_table>";
    write(root.path(), files);
    auto reader = provider();
    ASSERT_TRUE(reader.load(cop(), root.path()));
    // a.xml, B.xml, st_items.xml: the last one read wins.
    EXPECT_EQ(reader.resolve("wpn_ak74")->display_name(), "AKM-74/2");
    // st_items.xml comes last in either order and hides the difference. Once it is removed, folded
    // order ends with B.xml, while byte order would end with a.xml and give "From a".
    fs::remove(root.path() / "gamedata/configs/text/eng/st_items.xml");
    ASSERT_TRUE(reader.load(cop(), root.path()));
    EXPECT_EQ(reader.resolve("wpn_ak74")->display_name(), "From B");
}

TEST(XRayCatalogProvider, ReadsOnlyRegularFilesOfBoundedSizeInsideTheTree) {
    test::TempDir root;
    test::TempDir outside;
    write(root.path(), base_files());
    write(outside.path(), {{"w_outside.ltx", "[wpn_outside]\nclass = WP_PM\n"}});
    fs::create_directory_symlink(outside.path(), root.path() / "gamedata/configs/linked");
    fs::create_symlink(outside.path() / "w_outside.ltx", root.path() / "gamedata/configs/w_link.ltx");
    // Opening a FIFO for reading normally blocks until a writer appears, so a provider that tried
    // to read this one would hang instead of failing.
    ASSERT_EQ(::mkfifo((root.path() / "gamedata/configs/pipe.ltx").c_str(), 0600), 0);
    std::string huge = "[wpn_huge]\nclass = WP_PM\n";
    // Padding with spaces to 5 MiB leaves a valid section, so only the size can keep wpn_huge out.
    huge.resize(std::size_t{5} << 20, ' ');
    write(root.path(), {{"gamedata/configs/w_huge.ltx", huge}});
    auto reader = provider();
    const auto items = reader.load(cop(), root.path());
    ASSERT_TRUE(items);
    std::vector<std::string> keys;
    for (const auto& item : items->items()) {
        keys.push_back(item.key());
    }
    // ElementsAre demands exactly this list, so a single item from the links, the pipe or the
    // oversized file fails the test.
    EXPECT_THAT(keys, ElementsAre("wpn_ak74"));
}

TEST(XRayCatalogProvider, AGameCatalogAskedRightAfterTheLoadOfTheSameInstallIsNotReadAgain) {
    // One folder of a catalog search asks for the items, then for the game catalog.
    test::TempDir root;
    int reads = 0;
    // The callback runs once for each real read of the install, which makes its counter the
    // measure of reuse. It holds reads by reference, so the counter has to outlive the reader.
    XRayCatalogProvider reader({.archives = [&reads](const fs::path&) {
        ++reads;
        return packed(base_files());
    }});
    ASSERT_TRUE(reader.load(cop(), root.path()));
    const auto game = reader.load_bundle(cop(), root.path());
    ASSERT_TRUE(game);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(game->items(), *reader.items());
    // The path is compared as written: "root/." names the same directory but is not the same path,
    // so the install is read again.
    ASSERT_TRUE(reader.load_bundle(cop(), root.path() / "."));
    EXPECT_EQ(reads, 2) << "another spelling of the root is another load";
    ASSERT_TRUE(reader.load_bundle(release_by_id("stalker-cs"), root.path()));
    EXPECT_EQ(reads, 3) << "another release is another load";
}

TEST(XRayCatalogProvider, RefusesWhatItCannotRead) {
    test::TempDir root;
    write(root.path(), base_files());
    auto reader = provider();
    // Fills the catalogs first, so that the next lines can show a failed load emptying them.
    ASSERT_TRUE(reader.load(cop(), root.path()));
    // A failed load forgets the earlier catalogs.
    EXPECT_EQ(reader.load(release_by_id("stalker-cop-ee"), root.path()), std::nullopt);
    EXPECT_FALSE(reader.items() || reader.factions() || reader.upgrades() || reader.game_catalog() ||
                 reader.origin());
    EXPECT_EQ(reader.resolve("wpn_ak74"), std::nullopt);
    // The same release and folder were refused above; naming "enhanced" in the third argument is
    // what lets them load. For stalker2 below, naming editions does not help.
    EXPECT_TRUE(reader.load(release_by_id("stalker-cop-ee"), root.path(), {"enhanced"}));
    EXPECT_EQ(reader.load(release_by_id("stalker2"), root.path(), {"s2", "original"}), std::nullopt);
    EXPECT_EQ(reader.load(cop(), std::nullopt), std::nullopt);
    EXPECT_EQ(reader.load(cop(), root.path() / "missing"), std::nullopt);
    // The root exists but is a file, not a directory.
    EXPECT_EQ(reader.load(cop(), root.path() / "gamedata/configs/weapons/w_ak74.ltx"), std::nullopt);
    test::TempDir empty;
    EXPECT_EQ(reader.load(cop(), empty.path()), std::nullopt);
    // Without communities there is an item catalog but no game catalog.
    test::TempDir no_communities;
    write(no_communities.path(), {{"gamedata/configs/w.ltx", "[wpn_pm]\nclass = WP_PM\n"}});
    EXPECT_TRUE(reader.load(cop(), no_communities.path()));
    EXPECT_EQ(reader.load_bundle(cop(), no_communities.path()), std::nullopt);
}

TEST(XRayCatalogProvider, GeneratedBundleOfTheRelease) {
    test::TempDir root;
    write(root.path(), base_files());
    auto reader = provider();
    ASSERT_TRUE(reader.load(cop(), root.path()));
    // This release gets items but no factions, which is needed below: its entry is in the document
    // and still gives no bundle.
    const ItemCatalog soc_items("stalker-soc", {ItemDefinition({.key = "wpn_pm", .source = "s"})});
    // The &* turns what the accessors return into pointers to the reader's own catalogs, with
    // nullptr for a catalog that a release lacks. The reader must therefore not load again before
    // the document is built.
    const auto document = catalog_document(
        {{"stalker-cop", catalog_release_object(*reader.items(), &*reader.factions(), &*reader.upgrades())},
         {"stalker-soc", catalog_release_object(soc_items, nullptr, nullptr)}});
    const fs::path path = root.path() / "catalogs.json";
    std::ofstream(path) << document.dump();

    // No archive callback is set, since reading a document touches no install. The path given here
    // is used when load_generated_bundle() gets std::nullopt; a path passed in the call is read
    // instead.
    auto generated = XRayCatalogProvider({.archives = {}, .bundle_path = path});
    const auto bundle = generated.load_generated_bundle(cop(), std::nullopt);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->release_id(), "stalker-cop");
    ASSERT_NE(bundle->items().resolve("wpn_ak74"), nullptr);
    EXPECT_EQ(bundle->items().resolve("wpn_ak74")->display_name(), "AKM-74/2");
    EXPECT_EQ(bundle->factions().resolve("stalker").numeric_id(), 1);
    // A document read leaves what the last install load built alone.
    EXPECT_FALSE(generated.items());
    // No factions, no such release, another edition, a missing or malformed document: none.
    EXPECT_EQ(generated.load_generated_bundle(release_by_id("stalker-soc"), std::nullopt), std::nullopt);
    EXPECT_EQ(generated.load_generated_bundle(release_by_id("stalker-cs"), std::nullopt), std::nullopt);
    EXPECT_EQ(generated.load_generated_bundle(release_by_id("stalker-cop-ee"), path), std::nullopt);
    EXPECT_EQ(generated.load_generated_bundle(cop(), root.path() / "missing.json"), std::nullopt);
    // Valid JSON, but with nothing in it except a schema version, so the refusal comes from the
    // content and not from the parser.
    std::ofstream(root.path() / "bad.json") << "{\"schema_version\": 2}";
    EXPECT_EQ(generated.load_generated_bundle(cop(), root.path() / "bad.json"), std::nullopt);
}

}  // namespace
}  // namespace tarvelle
