// tarvelle-cli catalog for S.T.A.L.K.E.R. 2: an install's prototype tree in the shipped document's
// schema, and the refusals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/catalog/catalog_bundle.hpp"
#include "tests/support/process.hpp"
#include "tests/support/s2_install.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

// Runs the built tarvelle-cli catalog command against prototype trees written into a temporary
// folder and checks its exit code, stdout and stderr. The success case follows an item from config
// text to the printed JSON, then hands the same stdout to load_catalog_payload to show that the
// two sides agree on the schema. The refusal cases expect exit code 1, a message naming the cause
// on stderr and nothing on stdout.
const fs::path CLI = fs::path(TARVELLE_TEST_BUNDLE_DIR) / "tarvelle-cli";

class CliS2CatalogTest : public ::testing::Test {
  protected:
    // Members are initialised in declaration order, and top_ and install_ build on temp_, so this
    // must stay first. It is also destroyed last.
    test::TempDir temp_;
    // Canonical, so a symlinked temporary root does not make these paths differ from their
    // resolved form; the refusal messages below are compared with path text.
    fs::path top_ = fs::canonical(temp_.path());
    test::S2Install install_{top_ / "S2"};
};

TEST_F(CliS2CatalogTest, PrintsTheInstallsItemsAndUpgradesAsADocumentThatLoadsBack) {
    // Rifle takes Type and Weight from Base through refurl and refkey and sets only its own SID,
    // slot and upgrade. Weight 3.5 in the output therefore shows that inheritance was resolved.
    install_.items(
        "Weapons.cfg",
        "Base : struct.begin\nType = EItemType::Weapon\nWeight = 3.5\nstruct.end\n"
        "Rifle : struct.begin {refurl=Weapons.cfg;refkey=Base}\nSID = Rifle\n"
        "ItemSlotType = EInventoryEquipmentSlot::Primary\nUpgradePrototypeSIDs = Up_Scope\nstruct.end\n");
    const auto result =
        test::run_process(CLI, {"catalog", "--release", "stalker2", "--game-dir", install_.root().string()});
    // Stops here on failure, since parsing stdout that is not JSON would throw and hide the stderr
    // text.
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto document = json::parse(result.out);
    EXPECT_EQ(document["origin"], "install");
    EXPECT_EQ(document["schema_version"], 1);
    // The size check comes first because the const operator[] used next needs the key to exist.
    ASSERT_EQ(document["releases"].size(), 1U);
    const json& release = document["releases"]["stalker2"];
    // Whole-array equality also shows that Base, which has no SID, is not listed. The enum
    // prefixes are gone: EInventoryEquipmentSlot::Primary becomes "Primary".
    EXPECT_EQ(release["items"], json::parse(R"([{"key": "Rifle", "category": "weapon", "unit_weight": 3.5,
                                                 "slots": ["Primary"]}])"));
    EXPECT_EQ(release["factions"], json::array());
    ASSERT_EQ(release["upgrades"].size(), 1U);
    EXPECT_EQ(release["upgrades"][0]["key"], "Up_Scope");
    EXPECT_EQ(release["upgrades"][0]["item_key"], "Rifle");

    // What the command writes, the document's loader reads: the game catalog comes back whole.
    const auto bundles = load_catalog_payload(result.out);
    ASSERT_EQ(bundles.size(), 1U);
    const auto game = bundles[0].second.game_catalog();
    ASSERT_TRUE(game);
    EXPECT_EQ(game->items().resolve("Rifle")->slots(), std::vector<std::string>{"Primary"});
    EXPECT_TRUE(game->factions().factions().empty());
    ASSERT_TRUE(game->upgrades());
    EXPECT_TRUE(game->upgrades()->resolve("Up_Scope")->applies_to("Rifle"));
}

TEST_F(CliS2CatalogTest, NoCatalogIsAClearFailure) {
    fs::create_directories(top_ / "empty");
    // This tree does hold an item file, but under a Mods folder; the same refusal is expected as
    // for a folder with nothing in it.
    const test::S2Install modded(top_ / "Mods" / "S2");
    modded.items("Items.cfg", "Kit : struct.begin\nSID = Kit\nWeight = 1\nstruct.end\n");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--release", "stalker2", "--game-dir", (top_ / "empty").string()},
         "Каталог stalker2 не найден в " + (top_ / "empty").string() + ": нет GameData с предметами"},
        {{"--release", "stalker2", "--game-dir", modded.root().string()},
         "Каталог stalker2 не найден в " + modded.root().string() + ": нет GameData с предметами"},
        {{"--release", "stalker2", "--game-dir", (top_ / "missing").string()},
         "Папка игры не существует: " + (top_ / "missing").string()},
        // No S.T.A.L.K.E.R. 2 catalog ships with the program.
        {{"--release", "stalker2"}, "Каталог stalker2 не найден в browser catalog "},
        {{"--release", "stalker-soc-ee", "--game-dir", (top_ / "empty").string()},
         "Каталог stalker-soc-ee не найден: для этого релиза нет чтения каталога"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args{"catalog"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = test::run_process(CLI, args);
        EXPECT_EQ(result.exit_code, 1);
        // A substring, because the case without --game-dir gives only the start of its message and
        // leaves the location that follows open.
        EXPECT_THAT(result.err, HasSubstr(c.message));
        EXPECT_TRUE(result.out.empty());
    }
}

}  // namespace
}  // namespace tarvelle
