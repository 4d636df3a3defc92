// tarvelle-cli catalog and the catalog inspect reports: the shipped document, an install read
// alone (loose or packed), and the refusals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "tests/support/game_data.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xray_archive_writer.hpp"
#include "tests/support/xray_cop_sample.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

// The built program is run as a separate process, so these tests see only its exit code and its
// two output streams.
const fs::path CLI = fs::path(TARVELLE_TEST_BUNDLE_DIR) / "tarvelle-cli";

// The parent folders are made first because ofstream does not create them. The stream is a
// temporary that closes at the end of the statement, so the file is complete on disk before the
// CLI is started.
void write_file(const fs::path& path, const Bytes& data) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes text_bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// The first object of `array` whose "key" is `key`; null when none.
json by_key(const json& array, std::string_view key) {
    // value() stands in an empty string for a missing "key", so such an entry is passed over. It
    // throws if an entry is not an object.
    for (const auto& entry : array) {
        if (entry.value("key", "") == key) {
            return entry;
        }
    }
    // Indexing a null json by name gives null again, so a missing item shows up as a failed
    // comparison in the caller.
    return nullptr;
}

class CliCatalogTest : public ::testing::Test {
  protected:
    test::TempDir temp_;
    // Initialised from temp_, so it has to be declared after it. canonical makes the path absolute
    // and free of symlinks; the refusal messages are compared with paths built on it.
    fs::path root_ = fs::canonical(temp_.path());
};

// Without --game-dir the answer must come from the bundle. The whole release object is compared,
// not single fields, and the last check makes sure that only the requested release is printed.
TEST_F(CliCatalogTest, WithoutAnInstallTheShippedDocumentAnswers) {
    const auto result = test::run_process(CLI, {"catalog", "--release", "stalker-cop"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto document = json::parse(result.out);
    EXPECT_EQ(document["origin"], "bundle");
    EXPECT_EQ(document["schema_version"], 1);
    // The expected document is taken from the source tree, not from the bundle, so a bundle that
    // carries different data fails here.
    std::ifstream shipped(fs::path(TARVELLE_TEST_SOURCE_DIR) / "web" / "catalogs.json");
    const auto expected = json::parse(shipped)["releases"]["stalker-cop"];
    EXPECT_EQ(document["releases"]["stalker-cop"], expected) << "the shipped release object, as it is";
    EXPECT_EQ(document["releases"].size(), 1U);
}

// Two installs with the same kind of content, one as a gamedata folder and one inside an archive.
// Each has its own item and text, so the result shows which of them was read. They also name their
// item differently, medkit through inv_name and bandage through inv_name_short, and both must find
// their text.
TEST_F(CliCatalogTest, AnInstallIsReadAloneLooseOrPacked) {
    write_file(root_ / "loose" / "gamedata" / "configs" / "items.ltx",
               text_bytes("[medkit]\ninv_name = st_medkit\nclass = II_MEDKI\n"));
    write_file(
        root_ / "loose" / "gamedata" / "configs" / "text" / "eng" / "st.xml",
        text_bytes("<string_table><string id=\"st_medkit\"><text>Loose kit</text></string></string_table>"));
    // Names in the archive use backslashes and start below the header's entry point: with
    // entry_point = gamedata, `configs\items.ltx` stands where the loose install has
    // gamedata/configs/items.ltx.
    const auto packed = test::build_xray_archive(
        {{.name = "configs\\items.ltx", .content = text_bytes("[bandage]\ninv_name_short = st_bandage\n")},
         {.name = "configs\\text\\eng\\st.xml",
          .content = text_bytes("<string_table><string id=\"st_bandage\"><text>Packed bandage</text></string>"
                                "</string_table>")}},
        {.header = "[header]\nentry_point = gamedata\n"});
    write_file(root_ / "packed" / "resources" / "configs.db", packed.file);

    struct Case {
        const char* install;
        const char* origin;
        const char* key;
        const char* name;
    };
    for (const auto& c : {Case{"loose", "install", "medkit", "Loose kit"},
                          Case{"packed", "archives", "bandage", "Packed bandage"}}) {
        SCOPED_TRACE(c.install);
        const auto result = test::run_process(
            CLI, {"catalog", "--release", "stalker-cop", "--game-dir", (root_ / c.install).string()});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const auto document = json::parse(result.out);
        EXPECT_EQ(document["origin"], c.origin);
        const auto& items = document["releases"]["stalker-cop"]["items"];
        // Each install defines exactly one item. An ASSERT, since items[0] is read next.
        ASSERT_EQ(items.size(), 1U) << "nothing of the shipped document mixed in";
        EXPECT_EQ(items[0]["key"], c.key);
        EXPECT_EQ(items[0]["display_name"], c.name);
    }
}

TEST_F(CliCatalogTest, TheRealGameFilesGiveTheNamesAPlayerKnows) {
    TARVELLE_REQUIRE_GAME_DATA();
    // The recursive copy creates its target folder but not the parents of it, so gamedata has to
    // exist first. The extra level is needed because game_config_dir gives only a configs folder,
    // while --game-dir expects the install that contains it.
    fs::create_directories(root_ / "cop" / "gamedata");
    fs::copy(*test::game_config_dir("cop"), root_ / "cop" / "gamedata" / "configs",
             fs::copy_options::recursive);
    const auto result = test::run_process(
        CLI, {"catalog", "--release", "stalker-cop", "--game-dir", (root_ / "cop").string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto release = json::parse(result.out)["releases"]["stalker-cop"];
    EXPECT_EQ(by_key(release["items"], "wpn_ak74")["display_name"], "AKM-74/2");
    EXPECT_EQ(by_key(release["items"], "wpn_spas12")["serialization_family"], "weapon_shotgun");
    // The id follows from the place in the communities listing, counted from 0, so 9 means the
    // tenth community.
    EXPECT_EQ(by_key(release["factions"], "stalker")["numeric_id"], 9);
    EXPECT_EQ(release["goodwill_min"], -3000);
}

// Each case must end with exit code 1, its own message on the error stream and nothing on standard
// output. An install that gives no catalog is refused and not answered from the shipped document.
// A folder that does not exist gets another message than an empty one, and a release that is known
// but has no catalog reading another than an unknown id.
TEST_F(CliCatalogTest, NoCatalogIsAClearFailure) {
    fs::create_directories(root_ / "empty");
    // This install has an items.ltx with a medkit, yet it is reported like the empty one: the
    // srp_fixes folder beside it sets it apart from the loose install above.
    fs::create_directories(root_ / "modded" / "gamedata" / "configs" / "srp_fixes");
    write_file(root_ / "modded" / "gamedata" / "configs" / "items.ltx",
               text_bytes("[medkit]\ninv_name = x\n"));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--release", "stalker-cop", "--game-dir", (root_ / "empty").string()},
         "Каталог stalker-cop не найден в " + (root_ / "empty").string()},
        {{"--release", "stalker-cop", "--game-dir", (root_ / "modded").string()},
         "Каталог stalker-cop не найден в " + (root_ / "modded").string()},
        {{"--release", "stalker-cop", "--game-dir", (root_ / "missing").string()},
         "Папка игры не существует"},
        {{"--release", "stalker-cop-ee"}, "для этого релиза нет чтения каталога"},
        {{"--release", "stalker-x"}, "Unknown official release: 'stalker-x'"},
    };
    for (const auto& c : cases) {
        // Picks the telling argument for both lengths: with four arguments 3 % 4 is 3, the game
        // folder; with two 3 % 2 is 1, the release id.
        SCOPED_TRACE(c.args[3 % c.args.size()]);
        std::vector<std::string> args{"catalog"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = test::run_process(CLI, args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_THAT(result.err, HasSubstr(c.message));
        // A refusal leaves standard output empty, so a caller that parses it as JSON does not get
        // half a document.
        EXPECT_TRUE(result.out.empty());
    }
}

// No game folder is passed to inspect; the catalog is chosen by where the save lies. A save in a
// folder of its own gets the shipped catalog, one in savedgames next to a gamedata folder gets
// that install's.
TEST_F(CliCatalogTest, InspectNamesTheItemsAndSaysWhichCatalogItUsed) {
    // The same bytes are written to both places, so a different item name can only come from the
    // catalog.
    const Bytes save = test::cop_sample().file();
    write_file(root_ / "saves" / "quick.scop", save);
    write_file(root_ / "game" / "gamedata" / "configs" / "items.ltx",
               text_bytes("[medkit]\ninv_name = st_medkit\n"));
    write_file(
        root_ / "game" / "gamedata" / "configs" / "text" / "eng" / "st.xml",
        text_bytes(
            "<string_table><string id=\"st_medkit\"><text>Install kit</text></string></string_table>"));
    write_file(root_ / "game" / "savedgames" / "quick.scop", save);

    struct Case {
        fs::path save;
        const char* origin;
        const char* medkit;
    };
    for (const auto& c : {Case{root_ / "saves" / "quick.scop", "bundle", "First-aid kit"},
                          Case{root_ / "game" / "savedgames" / "quick.scop", "install", "Install kit"}}) {
        SCOPED_TRACE(c.origin);
        const auto result = test::run_process(CLI, {"inspect", c.save.string()});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const auto document = json::parse(result.out);
        EXPECT_EQ(document["catalog"]["origin"], c.origin);
        EXPECT_EQ(document["catalog"]["release_id"], "stalker-cop");
        // The lambda takes a const json, whose operator[] requires the key to exist, so the search
        // relies on the inventory entries having a "type_key".
        const auto medkit =
            std::find_if(document["info"]["inventory"].begin(), document["info"]["inventory"].end(),
                         [](const json& item) { return item["type_key"] == "medkit"; });
        // Stops the test before the iterator is dereferenced when the save shows no medkit.
        ASSERT_NE(medkit, document["info"]["inventory"].end());
        EXPECT_EQ((*medkit)["display_name"], c.medkit);
        // The category is the same for both catalogs, although the install's medkit section has
        // nothing but a name.
        EXPECT_EQ((*medkit)["category"], "Расходник");
    }
}

}  // namespace
}  // namespace tarvelle
