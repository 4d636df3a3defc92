// tarvelle-cli edit on original-trilogy saves: the X-Ray edit kinds reach the plan and the output.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/xray/xray_save.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xray_save_builder.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Edits a generated stalker-cop save through the command-line program and checks that each option
// reaches the written file. The fixture builds a save with three items whose fixed object ids
// serve as the handles in the options, and its edit helper adds the output and backup paths.
// Results are read back with parse_xray, not taken from the printed summary. Catalog-dependent
// edits run twice over: refused by a bundle stripped of its catalog, and additions and goodwill
// accepted by the full one.
constexpr std::uint16_t OUTFIT = 1;
constexpr std::uint16_t AMMO = 2;
constexpr std::uint16_t MEDKIT = 3;

// Reads through stream buffer iterators in binary mode, so no byte is skipped or translated. A
// file that cannot be opened gives an empty result.
Bytes read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The pointer refers into save.objects, so it is valid only while that save lives and its list is
// unchanged. Null means that no object has the id, which is how a removal is recognised.
const XRayObject* find(const XRaySave& save, std::uint16_t id) {
    for (const auto& object : save.objects) {
        if (object.object_id == id) {
            return &object;
        }
    }
    return nullptr;
}

// The constructor writes the save once per test; edits go to out_ and leave save_ alone, so the
// same fixture can run several commands in a loop.
class CliXRayTest : public ::testing::Test {
  protected:
    CliXRayTest() {
        auto save = test::XRaySaveBuilder::for_release("stalker-cop");
        auto outfit = test::item_object("outfit_novice", OUTFIT, 0, {.condition = 0.5f});
        outfit.update = test::item_update(0, 128);
        save.objects.push_back(outfit);
        save.objects.push_back(test::ammo_object("ammo_9x19_fmj", AMMO, 0, 20, 20));
        save.objects.push_back(test::item_object("medkit", MEDKIT, 0));
        const Bytes file = save.file();
        // The temporary stream closes at the end of the statement, before a test starts the
        // program on this file.
        std::ofstream(save_, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        fs::create_directories(backups_);
    }

    // `program` defaults to the bundle's, which ships the catalog document.
    test::ProcessResult edit(std::vector<std::string> options,
                             const fs::path& program = fs::path(TARVELLE_TEST_BUNDLE_DIR) /
                                                       "tarvelle-cli") const {
        std::vector<std::string> args{"edit", save_.string()};
        args.insert(args.end(), options.begin(), options.end());
        // The fixed options follow the caller's, so each test lists only the edit under test, and
        // the output path is new until an edit succeeds.
        args.insert(args.end(), {"--out", out_.string(), "--backup-dir", backups_.string()});
        return test::run_process(program, args);
    }

    // The program in a bundle of its own that ships no catalog document.
    fs::path bare_program() const {
        const fs::path bundle = root_ / "bare";
        fs::create_directories(bundle);
        // The executable is copied and not linked, since a link would resolve back into the full
        // bundle. copy_file throws if the target exists, so this helper can run once per test.
        fs::copy_file(fs::path(TARVELLE_TEST_BUNDLE_DIR) / "tarvelle-cli", bundle / "tarvelle-cli");
        // The libraries are reached through a link, so they need no copying; nothing else of the
        // full bundle is placed here.
        fs::create_directory_symlink(fs::path(TARVELLE_TEST_BUNDLE_DIR) / "lib", bundle / "lib");
        return bundle / "tarvelle-cli";
    }

    test::TempDir temp_;
    // Must follow temp_ and precede the paths built from it, as members are initialised in
    // declaration order.
    fs::path root_ = fs::canonical(temp_.path());
    fs::path save_ = root_ / "quick.scop";
    fs::path out_ = root_ / "edited.scop";
    fs::path backups_ = root_ / "backups";
};

// The report of a save named by the shipped catalog: its texts, fractions and nulls come out as the
// serializer prints a document of its own.
TEST_F(CliXRayTest, InspectReportsTheItemsInTheSerializersLayout) {
    const auto result =
        test::run_process(fs::path(TARVELLE_TEST_BUNDLE_DIR) / "tarvelle-cli", {"inspect", save_.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto doc = nlohmann::json::parse(result.out);
    EXPECT_EQ(result.out, doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    EXPECT_EQ(doc["format_id"], "stalker-cop");
    EXPECT_EQ(doc["catalog"]["origin"], "bundle");
    EXPECT_TRUE(doc["catalog"]["source_root"].is_null());
    const auto& items = doc["info"]["inventory"];
    // Checked first so that the lookups below work on the complete list of three.
    ASSERT_EQ(items.size(), 3U);
    // Returns a copy, as the deduced return type drops the reference; binding it to a const
    // reference keeps that copy alive. The key must be present, since the result of the search is
    // dereferenced directly.
    const auto of_type = [&](const char* key) {
        return *std::find_if(items.begin(), items.end(),
                             [&](const auto& item) { return item["type_key"] == key; });
    };
    const auto& outfit = of_type("outfit_novice");
    EXPECT_DOUBLE_EQ(outfit["condition"].get<double>(), 0.5);
    EXPECT_EQ(outfit["display_name"], "outfit_novice") << "not a key of this release's catalog";
    EXPECT_TRUE(outfit["x"].is_null());
    // The catalog supplies this title, while the outfit above falls back to its own key.
    EXPECT_EQ(of_type("medkit")["display_name"], "First-aid kit");
    EXPECT_EQ(of_type("ammo_9x19_fmj")["count"], 20);
}

TEST_F(CliXRayTest, EditKindsReachTheOutput) {
    // The handles are the object ids: 2 is the ammo, 1 and 0x1 both the outfit, 3 the medkit.
    // Using decimal and hex for one object shows that both spellings resolve alike, and that two
    // edits to it combine.
    const auto result = edit({"--money", "4242", "--stack", "2=55", "--durability", "1=0.25", "--placement",
                              "0x1=belt", "--remove", "3"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto document = nlohmann::json::parse(result.out);
    EXPECT_EQ(document["format_id"], "stalker-cop");
    EXPECT_EQ(document["summary"]["new_money"], 4242);

    const XRaySave after = parse_xray(read_all(out_), COP_FORMAT);
    EXPECT_EQ(after.money, 4242u);
    EXPECT_EQ(find(after, AMMO)->anchors->count, 55);
    // The count is held in two places, and both must move from 20 to 55 or the object would
    // disagree with itself.
    EXPECT_EQ(find(after, AMMO)->anchors->update_count, 55);
    EXPECT_NEAR(*find(after, OUTFIT)->anchors->condition, 0.25, 1e-6);
    EXPECT_EQ(find(after, OUTFIT)->anchors->placement_type, "belt");
    // No object with the medkit's id is left after --remove 3.
    EXPECT_EQ(find(after, MEDKIT), nullptr);
}

TEST_F(CliXRayTest, EditsThatNeedACatalogAreRefusedWithoutOne) {
    const struct {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--add", "medkit=2"}, "для добавления 'medkit' нужен официальный catalog"},
        {{"--goodwill", "dolg=100"},
         "для изменений группировок нужен официальный faction catalog 'stalker-cop'"},
        {{"--faction", "dolg"}, "для изменений группировок нужен официальный faction catalog 'stalker-cop'"},
        {{"--upgrades", "1=up_a,up_b"},
         "для изменений upgrades нужен официальный upgrade catalog 'stalker-cop'"},
    };
    // Built once outside the loop, because a second copy to the same path would fail.
    const fs::path bare = bare_program();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        const auto result = edit(c.options, bare);
        // Exit code 1, not 2: the options themselves are well formed, and it is the edit that is
        // refused for want of a catalog.
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_THAT(result.err, HasSubstr("XRaySaveError: X-Ray save: " + c.message));
        // A refused edit leaves no output, which also keeps out_ free for the next row.
        EXPECT_FALSE(fs::exists(out_));
    }
}

TEST_F(CliXRayTest, TheShippedCatalogServesAdditionsAndGoodwillWithoutAnInstall) {
    const auto result = edit({"--add", "medkit=2", "--goodwill", "dolg=100"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const XRaySave after = parse_xray(read_all(out_), COP_FORMAT);
    // Counts objects, not units: medkit=2 creates two separate objects beside the one already
    // there, giving 3.
    int medkits = 0;
    for (const auto& object : after.objects) {
        medkits += object.name == "medkit" ? 1 : 0;
    }
    EXPECT_EQ(medkits, 3) << "the one in the save and two added";
}

TEST_F(CliXRayTest, UnreadableOptionsAreUsageErrors) {
    // Each row has a missing part or a value of the wrong kind, and the expected text names the
    // option or the form it wants. For example, 1=slot:x has a handle and a slot, but x is no
    // number.
    const struct {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--durability", "1"}, "HANDLE=VALUE"},
        {{"--durability", "1=good"}, "VALUE must be a number"},
        {{"--placement", "1"}, "HANDLE=slot:N|belt|ruck"},
        {{"--placement", "1=slot:x"}, "--placement: N"},
        {{"--remove", "-1"}, "--remove: HANDLE"},
        {{"--add", "medkit=lots"}, "--add: QUANTITY"},
        {{"--goodwill", "dolg"}, "FACTION=VALUE"},
        {{"--upgrades", "1"}, "HANDLE=KEY,KEY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        const auto result = edit(c.options);
        EXPECT_EQ(result.exit_code, 2) << result.err;
        EXPECT_THAT(result.err, HasSubstr(c.message));
    }
    // Usage errors stop the command before any backup is made, for every row above.
    EXPECT_TRUE(fs::is_empty(backups_));
}

}  // namespace
}  // namespace tarvelle
