/*
 * Checks the way from an item's icon fields to its pixels. icon_cell() turns grid cells into a
 * pixel rectangle and crop_atlas() cuts that rectangle out of an atlas, which is found and decoded
 * either as a loose file or from the install's archives. The last test covers the choice of
 * another installed release to supply icons. The atlases are drawn by test::cell_atlas(), where a
 * pixel's colour tells which cell it came from, so a wrong offset shows as a wrong colour.
 */
#include "core/catalog/xray_icons.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/model/releases.hpp"
#include "core/service/icon_donor.hpp"
#include "tests/support/fake_home.hpp"
#include "tests/support/icon_fixtures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xray_archive_writer.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;

// Builds an item with just the fields that the icon functions read. Arguments left out stay
// std::nullopt, which stands for a line missing from the configuration.
ItemDefinition item(std::optional<std::int64_t> x, std::optional<std::int64_t> y,
                    std::optional<std::int64_t> width = {}, std::optional<std::int64_t> height = {},
                    std::optional<std::string> texture = {}) {
    return ItemDefinition({.key = "wpn_test",
                           .width = width,
                           .height = height,
                           .source = "test",
                           .icon_x = x,
                           .icon_y = y,
                           .icon_texture = texture});
}

// Four bytes per pixel, row after row: in an image 50 wide, (47, 49) starts at byte (49 * 50 + 47)
// * 4 = 9988. The cast makes the product 64-bit on the usual platforms. Nothing is bounds-checked,
// so x and y must lie inside the image.
std::array<std::uint8_t, 4> pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const auto* at = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
    return {at[0], at[1], at[2], at[3]};
}

constexpr std::array<std::uint8_t, 4> CLEAR{0, 0, 0, 0};

TEST(IconCell, CellsBecomePixelsWithOneCellAtLeast) {
    // A cell is 50 pixels square, so column 2 and row 3 start at x 100 and y 150. A missing size
    // counts as one cell, and so does the zero size tested below.
    EXPECT_EQ(icon_cell(item(2, 3)), (IconCell{.x = 100, .y = 150, .width = 50, .height = 50}));
    EXPECT_EQ(icon_cell(item(2, 3, 2, 1)), (IconCell{.x = 100, .y = 150, .width = 100, .height = 50}));
    EXPECT_EQ(icon_cell(item(0, 0, 0, 0)), (IconCell{.x = 0, .y = 0, .width = 50, .height = 50}));
    // Both coordinates are needed; one alone gives no cell, not a cell with the other at 0.
    EXPECT_EQ(icon_cell(item(2, std::nullopt)), std::nullopt);
    EXPECT_EQ(icon_cell(item(std::nullopt, 2)), std::nullopt);
    // Values from a configuration file never overflow.
    const auto huge = icon_cell(item(std::int64_t{1} << 60, 0, std::int64_t{1} << 60, 1));
    ASSERT_TRUE(huge);
    EXPECT_GT(huge->x, 0);
    EXPECT_GT(huge->width, 0);
}

TEST(CropAtlas, CopiesTheCellsAndLeavesWhatIsOutsideTheAtlasTransparent) {
    const RgbaImage atlas = test::cell_atlas(2048, 100);
    // Cell (40, 0) starts at x 2000: 48 columns inside, 2 outside.
    const auto edge = crop_atlas(atlas, *icon_cell(item(40, 0)));
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->width, 50u);
    EXPECT_EQ(edge->height, 50u);
    EXPECT_EQ(pixel(*edge, 0, 0), test::cell_colour(40, 0));
    EXPECT_EQ(pixel(*edge, 47, 49), test::cell_colour(40, 0));
    EXPECT_EQ(pixel(*edge, 48, 0), CLEAR);
    EXPECT_EQ(pixel(*edge, 49, 49), CLEAR);
    // Cell 41 starts at x 2050, past the width of 2048, and row 2 starts at y 100, just below the
    // atlas. With no pixel inside there is no image at all, rather than a transparent one.
    EXPECT_EQ(crop_atlas(atlas, *icon_cell(item(41, 0))), std::nullopt);
    EXPECT_EQ(crop_atlas(atlas, *icon_cell(item(0, 2))), std::nullopt);

    // Two cells wide, and the lower half below the atlas.
    const auto wide = crop_atlas(atlas, *icon_cell(item(2, 1, 2, 2)));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width, 100u);
    EXPECT_EQ(wide->height, 100u);
    EXPECT_EQ(pixel(*wide, 10, 10), test::cell_colour(2, 1));
    EXPECT_EQ(pixel(*wide, 60, 49), test::cell_colour(3, 1));
    EXPECT_EQ(pixel(*wide, 60, 50), CLEAR);

    // No rectangle is larger than its atlas, whatever the configuration claims.
    const auto claimed = crop_atlas(atlas, *icon_cell(item(0, 0, 1000000, 1)));
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->width, 2048u);
    EXPECT_EQ(crop_atlas(RgbaImage{}, *icon_cell(item(0, 0))), std::nullopt);
}

TEST(FindAtlasFile, TriesTheThreePlacesUnderAGamedataRootOnly) {
    test::TempDir dir;
    const fs::path gamedata = dir.path() / "GameData";
    // The content does not matter, as find_atlas_file() is only asked where a file is. The path is
    // returned so that it can be compared with the answer.
    const auto touch = [](const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
        return path;
    };
    EXPECT_EQ(find_atlas_file(gamedata, "ui\\ui_icon_equipment"), std::nullopt);
    const fs::path by_name = touch(gamedata / "textures" / "ui" / "ui_icon_equipment.dds");
    // The name's own folder does not exist; only its last part is looked up in textures/ui.
    EXPECT_EQ(find_atlas_file(gamedata, "elsewhere\\ui_icon_equipment"), by_name)
        << "textures/ui/{file name}";
    const fs::path plain = touch(gamedata / "icons" / "atlas.dds");
    // Found directly below gamedata, as there is no textures/icons folder yet. The next step adds
    // one, and it then takes precedence.
    EXPECT_EQ(find_atlas_file(gamedata, "icons/atlas"), plain);
    const fs::path textures = touch(gamedata / "textures" / "icons" / "atlas.DDS");
    // Blanks around the name are trimmed, and a suffix already present is recognised in capitals
    // too.
    EXPECT_EQ(find_atlas_file(gamedata, " icons/atlas.DDS "), textures) << "no second suffix";
    touch(gamedata / "textures" / "icons" / "atlas.dds");
    EXPECT_EQ(find_atlas_file(gamedata, "icons/atlas"), gamedata / "textures" / "icons" / "atlas.dds")
        << "textures/ first";

    // Only a root named gamedata holds loose textures; names never climb out of it.
    EXPECT_EQ(find_atlas_file(dir.path(), "GameData/ui/ui_icon_equipment"), std::nullopt);
    // The file really exists one level up, so the empty answer below comes from refusing the ".."
    // and not from a missing file.
    touch(dir.path() / "outside.dds");
    EXPECT_EQ(find_atlas_file(gamedata, "../outside"), std::nullopt);
    // A link is not the install's own file.
    fs::create_directories(gamedata / "textures" / "linked");
    fs::create_symlink(dir.path() / "outside.dds", gamedata / "textures" / "linked" / "atlas.dds");
    EXPECT_EQ(find_atlas_file(gamedata, "linked/atlas"), std::nullopt);
    // The name is trimmed and its backslashes become slashes; an item without a texture falls back
    // to the common equipment atlas.
    EXPECT_EQ(icon_texture_name(item(0, 0, {}, {}, " ui\\ui_icon_npc ")), "ui/ui_icon_npc");
    EXPECT_EQ(icon_texture_name(item(0, 0)), "ui_icon_equipment");
}

TEST(ReadAtlas, FromALooseFileOrTheInstallsArchivesAndNothingFromABrokenOne) {
    test::TempDir dir;
    const RgbaImage atlas = test::cell_atlas(100, 50);
    const Bytes dds = test::dds_rgba32(atlas);
    const fs::path file = dir.path() / "atlas.dds";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(dds.data()), static_cast<std::streamsize>(dds.size()));
    EXPECT_EQ(read_atlas_file(file), atlas);
    EXPECT_EQ(read_atlas_file(dir.path() / "missing.dds"), std::nullopt);
    // Keeps the first letters of the format but no usable header, so a check of the opening bytes
    // alone would not be enough.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "DDS not really";
    EXPECT_EQ(read_atlas_file(file), std::nullopt);

    const fs::path install = dir.path() / "install";
    // One folder entry without content, one whole atlas and one cut off after four bytes. The
    // lookups below name neither "textures\" nor ".dds"; the reader has to add both.
    const auto archive = test::build_xray_archive({
        {.name = "textures\\ui\\"},
        {.name = "textures\\ui\\ui_icon_equipment.dds", .content = dds},
        {.name = "textures\\ui\\ui_icon_broken.dds", .content = Bytes{'D', 'D', 'S', ' '}},
    });
    fs::create_directories(install / "resources");
    std::ofstream(install / "resources" / "resources.db0", std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.file.data()),
               static_cast<std::streamsize>(archive.file.size()));
    EXPECT_EQ(read_archive_atlas(install, "ui\\ui_icon_equipment"), atlas);
    EXPECT_EQ(read_archive_atlas(install, "ui\\ui_icon_broken"), std::nullopt);
    EXPECT_EQ(read_archive_atlas(install, "ui\\ui_icon_npc"), std::nullopt);
}

// Fixes the system, an empty environment and the home folder, so the search does not depend on the
// settings of the machine that runs the test.
SearchContext linux_at(const test::FakeHome& fake) {
    return {.system = "Linux", .environment = Environment{}, .home = fake.home()};
}

TEST(IconDonor, AnotherInstalledReleaseWithIconCellsComesFirst) {
    const test::FakeHome fake;
    const RgbaImage atlas = test::cell_atlas(100, 100);
    // Enhanced Editions have no catalog reader; an install without cells offers no icons.
    test::write_icon_install(
        fake.install(fake.steam(), 2427430, "STALKER Call of Prypiat - Enhanced Edition"),
        {{.key = "wpn_ee"}}, atlas);
    const fs::path cs = fake.install(fake.steam(), 20510, "STALKER Clear Sky");
    fs::create_directories(cs / "gamedata" / "configs");
    // This install has a readable catalog, but its item has no icon coordinates. That separates
    // having items from having icons: the search still finds no donor.
    std::ofstream(cs / "gamedata" / "configs" / "w.ltx") << "[wpn_cs]\nclass = WP_AK74\ninv_weight = 1\n";
    EXPECT_EQ(discover_icon_donor_catalog(std::nullopt, linux_at(fake)), std::nullopt);

    const fs::path cop = fake.install(fake.steam(), 41700, "Stalker Call of Pripyat");
    test::write_icon_install(cop, {{.key = "wpn_cop", .x = 1}}, atlas);
    // The first argument is the release of the open save. It ranks last but is not excluded, so it
    // is chosen when it alone has icons.
    const auto only_cop = discover_icon_donor_catalog("stalker-cop", linux_at(fake));
    ASSERT_TRUE(only_cop) << "the open save's own release when no other has icons";
    EXPECT_EQ(only_cop->release_id(), "stalker-cop");
    EXPECT_EQ(only_cop->source_root(), cop / "gamedata");

    test::write_icon_install(fake.install(fake.steam(), 4500, "STALKER Shadow of Chernobyl"),
                             {{.key = "wpn_soc", .x = 1}}, atlas);
    // With two usable installs, each release gets the other one as its donor. With no open save,
    // Shadow of Chernobyl comes first although it was installed last, so the order of installation
    // does not count.
    EXPECT_EQ(discover_icon_donor_catalog("stalker-cop", linux_at(fake))->release_id(), "stalker-soc");
    EXPECT_EQ(discover_icon_donor_catalog("stalker-soc", linux_at(fake))->release_id(), "stalker-cop");
    EXPECT_EQ(discover_icon_donor_catalog(std::nullopt, linux_at(fake))->release_id(), "stalker-soc")
        << "in the order of the install table";
}

}  // namespace
}  // namespace tarvelle
