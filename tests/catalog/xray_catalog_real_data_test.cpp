// The three games' own configuration files, copied into temporary installs (<tmp>/gamedata/<config
// dir>), read as a player would check them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "core/catalog/xray_catalog.hpp"
#include "core/model/releases.hpp"
#include "tests/support/game_data.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xray_archive_writer.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Not;

// The name does three jobs: it picks the source folder through game_config_dir(), names the
// temporary install and is the key into readers_. The config_dir is the folder name that the
// release expects below gamedata.
struct Game {
    std::string_view name;
    std::string_view release_id;
    std::string_view config_dir;
};

// Shadow of Chernobyl keeps its files in "config", the two later games in "configs". The check on
// source() in the first test repeats this difference, so both places change together.
constexpr Game GAMES[] = {
    {"soc", "stalker-soc", "config"}, {"cs", "stalker-cs", "configs"}, {"cop", "stalker-cop", "configs"}};

// Copies and loads each install once for the whole suite, as parsing three complete configurations
// per test would be slow. The tests share the readers through const references and must not load
// into them again. Without game data readers_ stays empty, which is why each test starts with
// TARVELLE_REQUIRE_GAME_DATA() before it calls reader().
class XRayRealData : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!test::game_data_dir()) {
            return;
        }
        installs_ = std::make_unique<test::TempDir>();
        for (const Game& game : GAMES) {
            const fs::path gamedata = installs_->path() / game.name / "gamedata";
            fs::create_directories(gamedata);
            // The target folder does not exist yet, so the copy creates it under the release's own
            // folder name. If it were created beforehand, nothing would change; if gamedata were
            // missing, the copy would fail.
            fs::copy(*test::game_config_dir(game.name), gamedata / game.config_dir,
                     fs::copy_options::recursive);
            // The archive callback returns no files, so whatever these readers hold comes from the
            // loose copy. The tests rely on this when they expect CatalogOrigin::install.
            auto reader = std::make_unique<XRayCatalogProvider>(XRayCatalogOptions{
                .archives = [](const fs::path&) { return std::vector<XRayPackedFile>{}; }});
            // The result is dropped on purpose: the reader is stored even after a failed load, and
            // the tests then report the empty catalog together with the game's name.
            static_cast<void>(reader->load(release_by_id(game.release_id), installs_->path() / game.name));
            readers_[std::string(game.name)] = std::move(reader);
        }
    }
    // Both members are static and would otherwise live until the program exits. The readers go
    // first, then the directory they were loaded from.
    static void TearDownTestSuite() {
        readers_.clear();
        installs_.reset();
    }

    // Throws std::out_of_range when the game was not loaded. The map compares plain std::string
    // keys, hence the conversion from the view.
    static const XRayCatalogProvider& reader(std::string_view game) {
        return *readers_.at(std::string(game));
    }

    static std::unique_ptr<test::TempDir> installs_;
    static std::map<std::string, std::unique_ptr<XRayCatalogProvider>> readers_;
};

std::unique_ptr<test::TempDir> XRayRealData::installs_;
std::map<std::string, std::unique_ptr<XRayCatalogProvider>> XRayRealData::readers_;

TEST_F(XRayRealData, ItemsAPlayerRecognises) {
    TARVELLE_REQUIRE_GAME_DATA();
    const struct {
        std::string_view game;
        std::string_view key;
        // std::nullopt means that the name is not checked, not that the item is expected to have
        // none.
        std::optional<std::string> display_name;
        std::string_view family;
    } cases[] = {
        {"soc", "wpn_ak74", "Akm 74/2", "weapon_wgl"},
        {"soc", "wpn_bm16", std::nullopt, "weapon_shotgun"},
        // Clear Sky ships no English weapon table: the Russian one stands in.
        {"cs", "wpn_ak74", "\xD0\x90\xD0\x9A\xD0\x9C-74/2", "weapon_wgl"},  // "АКМ-74/2"
        {"cs", "device_pda_fang", "Fang's PDA", "base"},                    // class D_PDA, a quest item
        // Read although its English table has bare ampersands.
        {"cop", "wpn_ak74", "AKM-74/2", "weapon_wgl"},
        // The automatic shotguns (WP_ASHTG).
        {"cop", "wpn_spas12", std::nullopt, "weapon_shotgun"},
        {"cop", "wpn_protecta", std::nullopt, "weapon_shotgun"},
        {"cop", "wpn_wincheaster1300", std::nullopt, "weapon_shotgun"},
    };
    for (const auto& c : cases) {
        const auto& items = reader(c.game).items();
        // A failed ASSERT leaves the whole test, so the remaining cases do not run. It has to come
        // before items is dereferenced below.
        ASSERT_TRUE(items) << c.game;
        EXPECT_EQ(reader(c.game).origin(), CatalogOrigin::install);
        const ItemDefinition* item = items->resolve(c.key);
        ASSERT_NE(item, nullptr) << c.game << " " << c.key;
        if (c.display_name) {
            EXPECT_EQ(item->display_name(), c.display_name) << c.game << " " << c.key;
        }
        EXPECT_EQ(item->serialization_family(), c.family) << c.game << " " << c.key;
        // The source begins with the file's path relative to the install root:
        // "gamedata/config/weapons/" for soc and "gamedata/configs/weapons/" for the other two.
        // The PDA is a quest item and not a weapon, so its path is exempt.
        EXPECT_TRUE(item->source().starts_with(
                        "gamedata/" + std::string(c.game == "soc" ? "config" : "configs") + "/weapons/") ||
                    c.key == "device_pda_fang")
            << item->source();
    }
}

TEST_F(XRayRealData, CommunitiesByTheirIndexAndGoodwillLimits) {
    TARVELLE_REQUIRE_GAME_DATA();
    const struct {
        std::string_view game;
        std::string_view community;
        // The index is the community's position in the list, not the number written beside its
        // name, as the first case shows.
        std::int64_t index;
        std::int64_t neutral;
        std::int64_t friendly;
    } cases[] = {
        // Written as 5 after "actor_dolg, 1, actor_freedom, 2": the engine's index is 3.
        {"soc", "stalker", 3, -400, 500},
        {"soc", "arena_enemy", 14, -400, 500},
        {"cs", "stalker", 15, -999, 999},
        {"cop", "stalker", 9, -999, 999},
    };
    for (const auto& c : cases) {
        const auto& factions = reader(c.game).factions();
        ASSERT_TRUE(factions) << c.game;
        EXPECT_EQ(factions->resolve(c.community).numeric_id(), c.index) << c.game << " " << c.community;
        EXPECT_EQ(factions->goodwill_min(), -3000) << c.game;
        EXPECT_EQ(factions->goodwill_max(), 1000) << c.game;
        EXPECT_EQ(factions->attitude_neutral_threshold(), c.neutral) << c.game;
        EXPECT_EQ(factions->attitude_friend_threshold(), c.friendly) << c.game;
        // The list must be dense and in index order: the entry at position i has numeric id i,
        // with no gaps or duplicates. Without this, a position could not stand in for an id.
        for (std::size_t i = 0; i < factions->factions().size(); ++i) {
            EXPECT_EQ(factions->factions()[i].numeric_id(), static_cast<std::int64_t>(i)) << c.game;
        }
        EXPECT_TRUE(reader(c.game).game_catalog()) << c.game;
    }
}

TEST_F(XRayRealData, UpgradesBoundToTheirItems) {
    TARVELLE_REQUIRE_GAME_DATA();
    const struct {
        std::string_view game;
        std::string_view upgrade;
        std::string_view item;
        std::string_view category;
        // As with the items, std::nullopt leaves the display name unchecked.
        std::optional<std::string> display_name;
    } cases[] = {
        {"cs", "up_a_ak74", "wpn_ak74", "weapon", std::nullopt},
        {"cop", "up_firsta_ak74", "wpn_ak74", "weapon", std::nullopt},
        // Its English text has a bare ampersand.
        {"cop", "up_firsta_svoboda_heavy_outfit", "svoboda_heavy_outfit", "outfit",
         "Aluminum & titanium plates"},
    };
    for (const auto& c : cases) {
        const auto& upgrades = reader(c.game).upgrades();
        ASSERT_TRUE(upgrades) << c.game;
        const UpgradeDefinition* upgrade = upgrades->resolve(c.upgrade);
        ASSERT_NE(upgrade, nullptr) << c.game << " " << c.upgrade;
        EXPECT_EQ(upgrade->item_key(), c.item) << c.game << " " << c.upgrade;
        EXPECT_EQ(upgrade->category(), c.category);
        EXPECT_THAT(upgrade->applicable_item_keys(), Contains(std::string(c.item)));
        // "wpn_ak74u" begins with "wpn_ak74", so matching items by prefix would bind the upgrade
        // to both. Only whole keys may match.
        EXPECT_THAT(upgrade->applicable_item_keys(), Not(Contains("wpn_ak74u")));
        if (c.display_name) {
            EXPECT_EQ(upgrade->display_name(), c.display_name);
        }
    }
}

TEST_F(XRayRealData, EnglishNamesForEveryItemTheEnglishTablesName) {
    TARVELLE_REQUIRE_GAME_DATA();
    // Call of Pripyat's English tables cover its items: no item whose name has an English text
    // shows a Cyrillic one.
    const auto& items = reader("cop").items();
    ASSERT_TRUE(items);
    std::size_t cyrillic = 0;
    std::size_t named = 0;
    for (const auto& item : items->items()) {
        if (item.display_name()) {
            ++named;
            // 0xD0 is the UTF-8 lead byte of U+0400 to U+043F, a range that holds the Russian
            // capitals and the small letters up to "п". One such byte marks the name as Cyrillic;
            // a name counts once, however many it has.
            cyrillic += item.display_name()->find("\xD0") != std::string::npos ? 1 : 0;
        }
    }
    // Guards the check below: a catalog with few or no names would have zero Cyrillic ones too and
    // prove nothing.
    EXPECT_GT(named, 300u);
    EXPECT_EQ(cyrillic, 0u);
}

TEST_F(XRayRealData, TheSameFilesPackedGiveTheSameCatalogs) {
    TARVELLE_REQUIRE_GAME_DATA();
    // As the game ships them: configuration and Russian tables in resources/configs.db, English
    // tables in localization/xenglish.db, names relative to the mount point, configuration LZO1X-packed.
    std::vector<test::XRayArchiveEntry> configs;
    // Kept apart from configs because the English tables go into a second archive. The provider
    // has to merge both before the item names can match those of the loose install.
    std::vector<test::XRayArchiveEntry> english;
    const fs::path gamedata = installs_->path() / "cop" / "gamedata";
    for (const auto& entry : fs::recursive_directory_iterator(gamedata)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        // Archive names are relative to gamedata and use backslashes, so
        // gamedata/configs/weapons/x.ltx becomes configs\weapons\x.ltx. The search for "text\eng\"
        // below depends on this replacement having been done.
        std::string name = entry.path().lexically_relative(gamedata).generic_string();
        std::replace(name.begin(), name.end(), '/', '\\');
        std::ifstream in(entry.path(), std::ios::binary);
        // The name is copied, not moved, because it is read again below to choose the archive.
        test::XRayArchiveEntry packed{.name = name, .content = Bytes(std::istreambuf_iterator<char>(in), {})};
        // Only .ltx files above 64 bytes are compressed; the rest are stored as they are. One
        // archive thus exercises both codings.
        packed.coding = entry.path().extension() == ".ltx" && packed.content.size() > 64
                            ? test::XRayEntryCoding::lzo1x
                            : test::XRayEntryCoding::stored;
        (name.find("text\\eng\\") != std::string::npos ? english : configs).push_back(std::move(packed));
    }
    // The entry point is the folder under which the relative names are mounted: with it,
    // configs\weapons\x.ltx becomes gamedata\configs\weapons\x.ltx again, the path that the loose
    // files have.
    const test::XRayArchiveOptions shipped{
        .header = "[header]\nauto_load = true\nentry_point = $fs_root$\\gamedata\\\n"};
    test::TempDir packed_root;
    const auto write = [&](const fs::path& relative, const std::vector<test::XRayArchiveEntry>& entries) {
        fs::create_directories((packed_root.path() / relative).parent_path());
        const Bytes file = test::build_xray_archive(entries, shipped).file;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the provider opens it.
        std::ofstream(packed_root.path() / relative, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    };
    write("resources/configs.db", configs);
    write("localization/xenglish.db", english);

    // Built with default options, unlike the readers of the fixture: no callback supplies the
    // files, so the archives written above are really opened and unpacked.
    XRayCatalogProvider packed;
    ASSERT_TRUE(packed.load(release_by_id("stalker-cop"), packed_root.path()));
    EXPECT_EQ(packed.origin(), CatalogOrigin::archives);
    const auto& loose = reader("cop");
    // The lists are compared and not the catalogs as a whole, since the two come from different
    // roots.
    EXPECT_EQ(packed.items()->items(), loose.items()->items());
    EXPECT_EQ(packed.upgrades()->upgrades(), loose.upgrades()->upgrades());
    EXPECT_EQ(packed.factions()->factions(), loose.factions()->factions());
    EXPECT_EQ(packed.factions()->relations(), loose.factions()->relations());
}

}  // namespace
}  // namespace tarvelle
