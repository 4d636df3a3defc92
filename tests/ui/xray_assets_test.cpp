// Item icons: where each one comes from, in order (shipped picture, own atlas, donor, glyph), how a
// crop is fitted, and what the glyphs look like.

#include "ui/xray_assets.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <fstream>

#include "core/catalog/xray_catalog.hpp"
#include "core/model/releases.hpp"
#include "tests/support/icon_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xray_archive_writer.hpp"
#include "tests/ui/qt_application.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using test::Application;

// Carries all four channels of the fixture's cell colour over, alpha included, so a comparison
// with a pixel also checks opacity.
QColor colour_of(std::int64_t x, std::int64_t y) {
    const auto c = test::cell_colour(x, y);
    return {c[0], c[1], c[2], c[3]};
}

// The colour in the middle of a region, to the pixel.
QColor middle(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

// Reads a catalog from the install under root. It returns null when the reader finds nothing, so
// callers assert the pointer before they build a resolver on it.
ItemCatalogPtr load_install(const fs::path& root, const std::string& release = "stalker-cop") {
    // The archive lister is replaced by one that returns no archives. The catalog can then come
    // only from the loose files that the fixture wrote.
    XRayCatalogProvider reader({.archives = [](const fs::path&) { return std::vector<XRayPackedFile>{}; }});
    auto items = reader.load(release_by_id(release), root);
    return items ? std::make_shared<const ItemCatalog>(std::move(*items)) : nullptr;
}

TEST(XRayIconResolver, CropsTheItemsCellsFromTheInstallsAtlasFittedIntoTheBox) {
    const Application app;
    test::TempDir dir;
    // A cell is 50 pixels wide, so a 2048-pixel atlas ends inside column 40, which covers 2000 to
    // 2049. Column 41 would start at 2050 and lies wholly outside. The three items are therefore a
    // crop within the atlas, one cut off by its edge and one beyond it.
    test::write_icon_install(dir.path(),
                             {{.key = "wpn_wide", .x = 2, .y = 1, .width = 2, .height = 1},
                              {.key = "wpn_edge", .x = 40, .y = 0},
                              {.key = "wpn_beyond", .x = 41, .y = 0}},
                             test::cell_atlas(2048, 100));
    const auto catalog = load_install(dir.path());
    ASSERT_TRUE(catalog);
    XRayIconResolver resolver(catalog, nullptr, dir.path() / "no-pack");

    // 100 × 50 into a 30 × 30 box is 30 × 15, not a padded square.
    const ResolvedIcon wide = resolver.resolve_key("wpn_wide", std::nullopt, 30);
    EXPECT_EQ(wide.origin, IconOrigin::atlas);
    EXPECT_EQ(wide.image.size(), QSize(30, 15));
    // The scaled image is 30 wide with each cell taking 15, so x = 5 falls in the left cell and x
    // = 25 in the right one. Both must match, which shows that the crop starts at the right cell
    // and spans two.
    EXPECT_EQ(middle(wide.image, 5, 7), colour_of(2, 1));
    EXPECT_EQ(middle(wide.image, 25, 7), colour_of(3, 1));

    const ResolvedIcon edge = resolver.resolve_key("wpn_edge", std::nullopt, 50);
    EXPECT_EQ(edge.origin, IconOrigin::atlas);
    EXPECT_EQ(middle(edge.image, 20, 20), colour_of(40, 0));
    // At 50 × 50 the crop is not scaled, so pixel 49 corresponds to atlas column 2049, past the
    // last column, 2047. It has to be transparent, not a repeat of the edge.
    EXPECT_EQ(edge.image.pixelColor(49, 20).alpha(), 0) << "the part beyond the atlas";

    // A cell past the atlas has no crop: the definition's category glyph instead.
    EXPECT_EQ(resolver.resolve_key("wpn_beyond", std::nullopt, 30).origin, IconOrigin::glyph);
    EXPECT_EQ(resolver.icon_for_key("wpn_beyond", std::nullopt, 30), category_icon("weapon", 30));
    // This call offers crops alone: where resolve_key falls back to a glyph, it returns nothing.
    EXPECT_EQ(resolver.atlas_icon_for_key("wpn_beyond"), std::nullopt);
    EXPECT_TRUE(resolver.atlas_icon_for_key("wpn_wide"));
}

TEST(XRayIconResolver, DecodesEachAtlasOnceAndRemembersAMissingOne) {
    const Application app;
    test::TempDir dir;
    const fs::path gamedata = test::write_icon_install(
        dir.path(), {{.key = "wpn_a", .x = 0, .y = 0}, {.key = "wpn_b", .x = 1, .y = 0}},
        test::cell_atlas(100, 50));
    const auto catalog = load_install(dir.path());
    ASSERT_TRUE(catalog);
    XRayIconResolver resolver(catalog, nullptr, dir.path() / "no-pack");
    EXPECT_EQ(resolver.resolve_key("wpn_a", std::nullopt, 30).origin, IconOrigin::atlas);
    // Replaced after the first decode: the resolver keeps what it decoded.
    const Bytes other = test::dds_rgba32(test::cell_atlas(100, 50));
    // The catalog is already in memory and holds the cell positions, so replacing the texture
    // affects only atlas decoding.
    fs::remove(gamedata / "textures" / "ui" / "ui_icon_equipment.dds");
    std::ofstream(gamedata / "textures" / "ui" / "ui_icon_equipment.dds", std::ios::binary) << "DDS broken";
    // wpn_b was not asked for before the file was broken, so its picture cannot be a remembered
    // icon. It has to be cut from the atlas decoded for wpn_a.
    const ResolvedIcon b = resolver.resolve_key("wpn_b", std::nullopt, 30);
    EXPECT_EQ(b.origin, IconOrigin::atlas);
    EXPECT_EQ(middle(b.image, 15, 15), colour_of(1, 0));

    // A broken atlas is looked at once: a good file arriving later changes nothing for this resolver.
    XRayIconResolver fresh(catalog, nullptr, dir.path() / "no-pack");
    // The text written over the atlas begins with "DDS" but has no usable header, so decoding
    // fails and the glyph is used. The failure itself has to be remembered for the next check to
    // hold.
    EXPECT_EQ(fresh.resolve_key("wpn_a", std::nullopt, 30).origin, IconOrigin::glyph);
    std::ofstream(gamedata / "textures" / "ui" / "ui_icon_equipment.dds", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
    EXPECT_EQ(fresh.resolve_key("wpn_b", std::nullopt, 30).origin, IconOrigin::glyph);
    // A new resolver reads the restored file and finds the crop. This shows that the glyph just
    // above came from the remembered failure and not from a bad file.
    EXPECT_EQ(XRayIconResolver(catalog, nullptr, dir.path() / "no-pack").resolve_key("wpn_b", {}, 30).origin,
              IconOrigin::atlas);
}

TEST(XRayIconResolver, ACatalogReadFromArchivesTakesItsAtlasFromThem) {
    const Application app;
    test::TempDir dir;
    const Bytes dds = test::dds_rgba32(test::cell_atlas(100, 100));
    // Builds an archive with an entry for the folder followed by the atlas itself. Entry names use
    // backslashes, and no loose texture is written, so the archive is the only place the atlas can
    // come from.
    const auto archive = test::build_xray_archive({
        {.name = "textures\\ui\\"},
        {.name = "textures\\ui\\ui_icon_equipment.dds", .content = dds},
    });
    // The archive goes into the install's "resources" folder, below the directory given to the
    // catalog as its source root.
    fs::create_directories(dir.path() / "resources");
    std::ofstream(dir.path() / "resources" / "resources.db0", std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.file.data()),
               static_cast<std::streamsize>(archive.file.size()));
    // The install's own catalog: its source root is the install, not a gamedata folder.
    const auto catalog = std::make_shared<const ItemCatalog>(
        "stalker-cop",
        std::vector<ItemDefinition>{
            ItemDefinition({.key = "wpn_packed", .source = "x", .icon_x = 1, .icon_y = 1})},
        dir.path());
    XRayIconResolver resolver(catalog, nullptr, dir.path() / "no-pack");
    const ResolvedIcon icon = resolver.resolve_key("wpn_packed", std::nullopt, 30);
    EXPECT_EQ(icon.origin, IconOrigin::atlas);
    // Cell (1, 1) covers pixels 50 to 99 both ways in the 100 × 100 atlas, its last cell, so a
    // mix-up with any of the other three shows as a different colour.
    EXPECT_EQ(middle(icon.image, 15, 15), colour_of(1, 1));
}

TEST(XRayIconResolver, AShippedPictureComesFirstAndADonorFillsInForACatalogWithoutAtlas) {
    const Application app;
    test::TempDir dir;
    // The donor's atlas has cells for both items. wpn_shipped will also get a picture in the pack,
    // so a resolver that tried the atlas first would return the wrong image for it.
    test::write_icon_install(dir.path() / "donor",
                             {{.key = "wpn_shared", .x = 1, .y = 0}, {.key = "wpn_shipped"}},
                             test::cell_atlas(100, 50));
    const auto donor_catalog = load_install(dir.path() / "donor", "stalker-soc");
    ASSERT_TRUE(donor_catalog);
    const fs::path pack = dir.path() / "pack";
    fs::create_directories(pack);
    QImage shipped(60, 60, QImage::Format_ARGB32);
    shipped.fill(QColor(10, 20, 30));
    ASSERT_TRUE(shipped.save(QString::fromStdString((pack / "wpn_shipped.png").string())));
    // A key is a file name in the pack, never a path out of it.
    ASSERT_TRUE(shipped.save(QString::fromStdString((dir.path() / "escape.png").string())));

    // The donor is a full resolver with its own catalog and no donor behind it, so the chain ends
    // here. It shares the pack with the resolver under test.
    const auto donor = std::make_shared<XRayIconResolver>(donor_catalog, nullptr, pack);
    // The shipped document's catalog: names and categories, no install and no cells.
    const auto bundle = std::make_shared<const ItemCatalog>(
        "stalker-cop", std::vector<ItemDefinition>{
                           ItemDefinition({.key = "wpn_shared", .category = "weapon", .source = "b"}),
                           ItemDefinition({.key = "wpn_own", .category = "ammo", .source = "b"})});
    XRayIconResolver resolver(bundle, donor, pack);

    // The bundle does not list wpn_shipped at all. The picture is found by the key alone, and
    // scaled from 60 × 60 down to the box.
    const ResolvedIcon from_pack = resolver.resolve_key("wpn_shipped", std::nullopt, 30);
    EXPECT_EQ(from_pack.origin, IconOrigin::shipped);
    EXPECT_EQ(from_pack.image.size(), QSize(30, 30));
    EXPECT_EQ(middle(from_pack.image, 15, 15), QColor(10, 20, 30));
    // escape.png really exists one level above the pack, so joining the key to the pack path would
    // find it. The glyph shows that such a key is not followed.
    EXPECT_EQ(resolver.resolve_key("../escape", std::nullopt, 30).origin, IconOrigin::glyph);

    const ResolvedIcon borrowed = resolver.resolve_key("wpn_shared", std::nullopt, 30);
    EXPECT_EQ(borrowed.origin, IconOrigin::donor);
    // The donor's item sits in column 1, so this colour proves that the position came from the
    // donor's catalog; the bundle's entry has no cell.
    EXPECT_EQ(middle(borrowed.image, 15, 15), colour_of(1, 0));
    // The donor offers crops only, never its glyphs; a key no one knows takes the category given.
    EXPECT_EQ(resolver.resolve_key("wpn_own", std::nullopt, 30).image, category_icon("ammo", 30));
    EXPECT_EQ(resolver.resolve_key("unknown_key", std::string("artifact"), 30).image,
              category_icon("artifact", 30));
    // Asking with a definition must give the same glyph as asking with its key. Item 1 is wpn_own,
    // whose category is ammo.
    EXPECT_EQ(resolver.icon_for(bundle->items()[1], 30), category_icon("ammo", 30));
}

TEST(CategoryIcon, EachCategoryHasItsColourAndShapeAndAnythingElseASquareWithADot) {
    const Application app;
    struct Case {
        std::optional<std::string> category;
        QColor colour;
    };
    // The mixed spellings "Weapon" and "CONSUMABLE" check that case does not matter. "detector"
    // has no entry of its own and shares the fallback colour with a missing category.
    const std::vector<Case> cases = {
        {"ammo", QColor(0xe5, 0xc3, 0x6a)},       {"Weapon", QColor(0xd9, 0x9b, 0x62)},
        {"outfit", QColor(0xae, 0xb9, 0xa8)},     {"artifact", QColor(0x7f, 0xc0, 0xb5)},
        {"CONSUMABLE", QColor(0xd5, 0x8b, 0x73)}, {"grenade", QColor(0xb5, 0xad, 0x78)},
        {"item", QColor(0xc0, 0xb9, 0xa6)},       {"detector", QColor(0xb4, 0xaa, 0x91)},
        {std::nullopt, QColor(0xb4, 0xaa, 0x91)},
    };
    for (const Case& c : cases) {
        const QImage glyph = category_icon(c.category, 28);
        ASSERT_EQ(glyph.size(), QSize(28, 28));
        EXPECT_EQ(glyph.pixelColor(0, 0).alpha(), 0) << c.category.value_or("none");
        // The most opaque pixel carries the pen's colour.
        QColor strongest(0, 0, 0, 0);
        // Smoothed edges have partial alpha, so a fixed sample point could land on a blend or on
        // nothing. Scanning for the highest alpha finds a fully covered pixel whatever the shape.
        // A blank glyph would leave the starting alpha of 0 and fail the check for 255.
        for (int y = 0; y < 28; ++y) {
            for (int x = 0; x < 28; ++x) {
                if (glyph.pixelColor(x, y).alpha() > strongest.alpha()) {
                    strongest = glyph.pixelColor(x, y);
                }
            }
        }
        EXPECT_EQ(strongest.alpha(), 255) << c.category.value_or("none");
        EXPECT_EQ(strongest.rgb(), c.colour.rgb()) << c.category.value_or("none");
    }
    // The square with a dot: the centre is drawn, and so is the square's edge at the margin (4).
    const QImage other = category_icon("detector", 28);
    EXPECT_GT(other.pixelColor(14, 14).alpha(), 0);
    EXPECT_GT(other.pixelColor(4, 14).alpha(), 0);
    // (9, 9) lies between the edge at 4 and the dot at 14. It must be empty, so the square is an
    // outline and the dot is small.
    EXPECT_EQ(other.pixelColor(9, 9).alpha(), 0);
    EXPECT_NE(category_icon("weapon", 28), category_icon("ammo", 28));
}

}  // namespace
}  // namespace tarvelle
