// tarvelle-cli icon: the PNG the window would show for an item key, from an install read alone or
// from the shipped catalog with another installed game as the donor, and the refusals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "tests/support/fake_home.hpp"
#include "tests/support/icon_fixtures.hpp"
#include "tests/support/process.hpp"
#include "tests/support/s2_install.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

// Runs "tarvelle-cli icon" as a child process and checks the picture it writes together with the
// JSON that says where the picture came from. Fixtures build small game folders, the command gets
// an item key and an output path, and the tests read the PNG's header or compare whole files. The
// fake home starts without any game, so a test decides whether the icon can come from an install's
// atlas, from another game, or just from a glyph. Outputs share one folder, which lets the last
// test detect leftovers by counting entries.
const fs::path CLI = fs::path(TARVELLE_TEST_BUNDLE_DIR) / "tarvelle-cli";

// A missing file reads as an empty string. png_size then throws on its first out-of-range substr,
// so the test fails instead of reading past the end.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Width and height from the PNG's header chunk.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
    // PNG stores integers with the highest byte first: 00 00 00 1E gives 30. The cast to unsigned
    // char matters where char is signed, since a byte from 0x80 up would otherwise widen to a
    // value with its upper bits set.
    const auto u32 = [&](std::size_t at) {
        return (std::uint32_t{static_cast<unsigned char>(png.at(at))} << 24) |
               (std::uint32_t{static_cast<unsigned char>(png.at(at + 1))} << 16) |
               (std::uint32_t{static_cast<unsigned char>(png.at(at + 2))} << 8) |
               std::uint32_t{static_cast<unsigned char>(png.at(at + 3))};
    };
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // The signature takes 8 bytes and the chunk length 4, so the type starts at 12 and its data at
    // 16: four bytes of width, then four of height at 20.
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    return {u32(16), u32(20)};
}

class CliIconTest : public ::testing::Test {
  protected:
    test::FakeHome home_;
    // Needs home_ declared first. It starts empty, and the refusal test relies on that when it
    // counts the entries.
    fs::path out_dir_ = home_.make_dir(home_.base() / "out");
    // No game installed unless a test installs one.
    test::ProcessOptions options_{.environment = {{"HOME", home_.home().string()},
                                                  {"XDG_DATA_HOME", std::nullopt},
                                                  {"STEAM_DIR", std::nullopt}}};

    // Skipping in SetUp keeps the test body from running, so a build without the interface reports
    // these tests as skipped and not as failed.
    void SetUp() override {
#ifdef TARVELLE_TEST_WITHOUT_UI
        GTEST_SKIP() << "the icon command draws through the interface plugin, which this build leaves out";
#endif
    }

    test::ProcessResult icon(std::vector<std::string> args) const {
        args.insert(args.begin(), "icon");
        return test::run_process(CLI, args, options_);
    }
};

TEST_F(CliIconTest, AnInstallsItemIsCutFromItsAtlasAndFittedAsTheWindowDoes) {
    const fs::path install = home_.base() / "game";
    // The item covers two cells side by side, starting at the second cell of the first row. Its
    // 2:1 shape shows in the sizes checked below.
    test::write_icon_install(install, {{.key = "wpn_wide", .x = 1, .y = 0, .width = 2, .height = 1}},
                             test::cell_atlas(200, 100));
    const fs::path out = out_dir_ / "wide.png";
    const auto result =
        icon({"--release", "stalker-cop", "--game-dir", install.string(), "wpn_wide", "--out", out.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const json document = json::parse(result.out);
    EXPECT_EQ(document["origin"], "atlas");
    EXPECT_EQ(document["catalog"], "install");
    EXPECT_EQ(document["out"], out.string());
    EXPECT_EQ(png_size(read_file(out)), std::make_pair(30u, 15u)) << "a 2×1 item at 30 is 30×15";

    const fs::path large = out_dir_ / "large.png";
    ASSERT_EQ(icon({"--release", "stalker-cop", "--game-dir", install.string(), "--size", "64", "wpn_wide",
                    "--out", large.string()})
                  .exit_code,
              0);
    // The size sets the longer side and the proportion stays: 64 wide leaves 32 for the height,
    // just as the default 30 gave 15.
    EXPECT_EQ(png_size(read_file(large)), std::make_pair(64u, 32u));

    // A key the install does not have gets the glyph the window draws for it.
    const fs::path unknown = out_dir_ / "unknown.png";
    // An unknown key is not an error: the run succeeds, and the origin tells the glyph from a real
    // icon. The glyph is square, 30×30, unlike the item above.
    const auto glyph = icon({"--release", "stalker-cop", "--game-dir", install.string(), "no_such_item",
                             "--out", unknown.string()});
    ASSERT_EQ(glyph.exit_code, 0) << glyph.err;
    EXPECT_EQ(json::parse(glyph.out)["origin"], "glyph");
    EXPECT_EQ(png_size(read_file(unknown)), std::make_pair(30u, 30u));
}

TEST_F(CliIconTest, WithoutAnInstallTheShippedCatalogBorrowsFromAnotherInstalledGame) {
    // The same request runs twice, before and after a game is installed, so the change of origin
    // can be put down to the install alone.
    const auto before =
        icon({"--release", "stalker-cop", "wpn_ak74", "--out", (out_dir_ / "glyph.png").string()});
    ASSERT_EQ(before.exit_code, 0) << before.err;
    EXPECT_EQ(json::parse(before.out)["origin"], "glyph") << "no game installed";
    EXPECT_EQ(json::parse(before.out)["catalog"], "bundle");

    // Another game is installed with the same item key. The request still names stalker-cop and
    // passes no --game-dir, so the program has to find this install itself in the fake Steam
    // folder.
    test::write_icon_install(home_.install(home_.steam(), 4500, "STALKER Shadow of Chernobyl"),
                             {{.key = "wpn_ak74", .x = 0, .y = 1}}, test::cell_atlas(100, 100));
    const auto after =
        icon({"--release", "stalker-cop", "wpn_ak74", "--out", (out_dir_ / "donor.png").string()});
    ASSERT_EQ(after.exit_code, 0) << after.err;
    EXPECT_EQ(json::parse(after.out)["origin"], "donor");
    EXPECT_EQ(png_size(read_file(out_dir_ / "donor.png")), std::make_pair(30u, 30u));
}

TEST_F(CliIconTest, AStalker2InstallsItemGetsTheGlyphOfItsCategory) {
    const test::S2Install install(home_.base() / "s2");
    // One item with a category, Consumable, and no picture, so the command has to choose the glyph
    // by type.
    install.items("Medkits.cfg",
                  "Medkit : struct.begin\n   SID = Medkit\n   Type = EItemType::Consumable\nstruct.end\n");
    const auto result = icon({"--release", "stalker2", "--game-dir", install.root().string(), "Medkit",
                              "--out", (out_dir_ / "medkit.png").string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(json::parse(result.out)["origin"], "glyph");
    EXPECT_EQ(json::parse(result.out)["catalog"], "install");
    EXPECT_EQ(read_file(out_dir_ / "medkit.png").substr(1, 3), "PNG");
    // A key the install lacks has no category: another glyph.
    ASSERT_EQ(icon({"--release", "stalker2", "--game-dir", install.root().string(), "Unknown", "--out",
                    (out_dir_ / "unknown.png").string()})
                  .exit_code,
              0);
    // Compares the files byte by byte, because two glyphs of the same size would look alike in the
    // header.
    EXPECT_NE(read_file(out_dir_ / "unknown.png"), read_file(out_dir_ / "medkit.png"));
}

TEST_F(CliIconTest, RefusalsLeaveNoFileAndOverwriteNothing) {
    const fs::path existing = out_dir_ / "existing.png";
    // Plain text instead of a PNG, so any rewrite of the file shows in the comparison at the end.
    std::ofstream(existing) << "keep";
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string message;
    };
    // Exit code 2 stands for a bad option value, 1 for the other refusals. In the third case the
    // game folder exists but holds no game data, which must be told apart from the second, where
    // the folder itself is missing.
    const std::vector<Case> cases = {
        {{"--release", "stalker-cop", "wpn_ak74", "--out", existing.string()}, 1, "Output уже существует"},
        {{"--release", "stalker-cop", "--game-dir", (home_.base() / "missing").string(), "wpn_ak74", "--out",
          (out_dir_ / "a.png").string()},
         1,
         "Папка игры не существует"},
        {{"--release", "stalker-cop", "--game-dir", out_dir_.string(), "wpn_ak74", "--out",
          (out_dir_ / "b.png").string()},
         1,
         "Каталог stalker-cop не найден"},
        {{"--release", "stalker-xx", "wpn_ak74", "--out", (out_dir_ / "c.png").string()}, 1, "stalker-xx"},
        {{"--release", "stalker-cop", "--size", "0", "wpn_ak74", "--out", (out_dir_ / "d.png").string()},
         2,
         "--size"},
        {{"--release", "stalker-cop", "wpn_ak74", "--out", (out_dir_ / "missing" / "e.png").string()},
         1,
         "Папка output не существует"},
    };
    for (const Case& c : cases) {
        const auto result = icon(c.args);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.message << ": " << result.err;
        EXPECT_THAT(result.err, HasSubstr(c.message));
    }
    EXPECT_EQ(read_file(existing), "keep");
    // Counts files and folders alike, so just existing.png may be there. It would also catch the
    // program creating the "missing" folder that the last case names.
    EXPECT_EQ(std::distance(fs::directory_iterator(out_dir_), fs::directory_iterator()), 1)
        << "no file left behind";
}

}  // namespace
}  // namespace tarvelle
