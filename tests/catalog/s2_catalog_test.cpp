/*
 * Checks how the prototype text files of an install become item, upgrade and game catalogs, using
 * real files in a temporary directory. A test writes structures with the block helper and the
 * install fixture, then loads the tree through a provider, which keeps its latest results for
 * later queries. Files must be in place before the load, since the fixture's item lookup loads
 * once and reuses the result. Files that are malformed, linked or inside a mod folder are skipped
 * without spoiling the rest, and an install that yields no items gives an empty optional.
 */
#include "core/catalog/s2_catalog.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base/small_files.hpp"
#include "core/model/releases.hpp"
#include "tests/support/s2_install.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Passes on the reference it gets, so the descriptor must outlive the call; a table of cases below
// also stores such references.
const ReleaseDescriptor& s2() {
    return release_by_id("stalker2");
}

// One top-level block: `attributes` go in braces on the opening line, `body` is its lines.
std::string block(std::string_view name, std::string_view body, std::string_view attributes = "") {
    // Doubled braces print as one literal brace, so the attributes "refkey=Grand" give "Parent :
    // struct.begin {refkey=Grand}".
    const std::string opening = attributes.empty()
                                    ? fmt::format("{} : struct.begin", name)
                                    : fmt::format("{} : struct.begin {{{}}}", name, attributes);
    // The final newline lets several blocks be joined into one file.
    return fmt::format("{}\n{}\nstruct.end\n", opening, body);
}

// Keeps the catalog's order, so ElementsAre on the result also checks the order of reading.
std::vector<std::string> keys_of(const ItemCatalog& catalog) {
    std::vector<std::string> keys;
    for (const ItemDefinition& item : catalog.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

class S2CatalogTest : public ::testing::Test {
  protected:
    // Loads the tree on the first successful call and answers later calls from items_, so files
    // written after that are not seen. A missing item throws with its key, which ends the test
    // instead of handing out a null pointer.
    const ItemDefinition& item(std::string_view key) {
        if (!items_) {
            items_ = reader_.load(s2(), install_.root());
        }
        if (!items_) {
            throw std::runtime_error("no catalog");
        }
        const ItemDefinition* found = items_->resolve(key);
        if (found == nullptr) {
            throw std::runtime_error("no item " + std::string(key));
        }
        return *found;
    }

    // Members are initialised in declaration order, and install_ builds its path from temp_, so
    // temp_ must stay first. It is then also destroyed after install_.
    test::TempDir temp_;
    // canonical() takes links out of the temporary path, so the expected roots hold even if the
    // reader resolves links itself.
    test::S2Install install_{fs::canonical(temp_.path()) / "S2"};
    S2CatalogProvider reader_;
    // Filled only by item(); tests that call reader_.load() directly leave it empty.
    std::optional<ItemCatalog> items_;
};

TEST_F(S2CatalogTest, ReadsAnItemWhoseValuesComeThroughTheGamesReferenceForm) {
    // Both files lie in Medkits although the reference says ../BaseMedkit.cfg, so a path taken
    // strictly from the containing folder would miss the base. Medkit itself has just a SID: its
    // category, weight and stack size are all inherited.
    install_.items("Medkits/BaseMedkit.cfg",
                   block("BaseMedkit",
                         "SID = BaseMedkit\nType = EItemType::Consumable\nWeight = 0.5f\n"
                         "MaxStackCount = 10.0"));
    // As the game writes it: the attribute list in braces, separated by ";".
    install_.items("Medkits/Medkit.cfg",
                   block("Medkit", "SID = Medkit", "refurl=../BaseMedkit.cfg;refkey=BaseMedkit"));

    const auto items = reader_.load(s2(), install_.root());
    ASSERT_TRUE(items);
    EXPECT_EQ(items->release_id(), "stalker2");
    EXPECT_EQ(items->source_root(), install_.root());
    EXPECT_THAT(keys_of(*items), ElementsAre("BaseMedkit", "Medkit"));
    const ItemDefinition* medkit = items->resolve("Medkit");
    ASSERT_NE(medkit, nullptr);
    EXPECT_EQ(medkit->category(), "consumable");
    EXPECT_EQ(medkit->unit_weight(), 0.5);
    EXPECT_EQ(medkit->max_stack(), 10);
    // A source is the file's path below the root, then "#" and the structure's name.
    EXPECT_EQ(medkit->source(),
              "Stalker2/Content/GameLite/GameData/ItemPrototypes/Medkits/Medkit.cfg#Medkit");
    EXPECT_EQ(medkit->display_name(), std::nullopt);
    EXPECT_EQ(medkit->serialization_family(), std::nullopt);
    EXPECT_EQ(reader_.resolve("Medkit"), *medkit);
    EXPECT_EQ(reader_.resolve("medkit"), std::nullopt) << "exact keys only";
    EXPECT_EQ(reader_.items(), items);
}

TEST_F(S2CatalogTest, InheritsThroughTheReferenceKey) {
    // Child has only its SID. It gets weight 3 from Parent, whose value overrides Grand's 4, and
    // the type and stack size 1 from Grand.
    install_.items("Chain.cfg", block("Grand", "SID = Grand\nType = Weapon\nWeight = 4\nMaxStack = 1") +
                                    block("Parent", "SID = ParentSID\nWeight = 3", "refkey=Grand") +
                                    // The SID, in another case, names a structure as well as its name.
                                    block("Child", "SID = Child", "refkey=parentsid"));
    // These references lead back to their start, through another structure or directly. Loading
    // must still end, with each structure keeping its own fields.
    install_.items("Cycle.cfg", block("Ping", "SID = Ping\nWeight = 1", "refkey=Pong") +
                                    block("Pong", "SID = Pong\nType = Ammo", "refkey=Ping") +
                                    block("Self", "SID = Self\nWeight = 2", "refkey=Self"));
    // Lost and Indexed show references that give nothing: the first names no structure, the second
    // uses an index. Chain.cfg opens with the weapon Grand, yet Indexed stays a plain item with
    // its own weight.
    install_.items("Lists.cfg",
                   block("SlotBase", "SID = SlotBase\nItemSlotType = A\nItemSlotType = B\nWeight = 1") +
                       block("SlotChild", "SID = SlotChild\nItemSlotType = C", "refkey=SlotBase") +
                       block("Lost", "SID = Lost\nWeight = 7", "refkey=Nowhere") +
                       block("Indexed", "SID = Indexed\nWeight = 8", "refurl=Chain.cfg;refkey=[0]"));

    // An empty optional is an expectation too: the field must be absent, not zero.
    struct Case {
        const char* key;
        std::optional<std::string> category;
        std::optional<double> weight;
        std::optional<std::int64_t> max_stack;
        std::vector<std::string> slots;
    };
    const std::vector<Case> cases = {
        {"Grand", "weapon", 4, 1, {}},
        {"ParentSID", "weapon", 3, 1, {}},
        {"Child", "weapon", 3, 1, {}},  // through two references
        // Ping is read first: resolving Pong comes back to Ping, which contributes nothing there.
        {"Ping", "ammo", 1, std::nullopt, {}},
        {"Pong", "ammo", std::nullopt, std::nullopt, {}},
        {"Self", "item", 2, std::nullopt, {}},
        {"SlotChild", "item", 1, std::nullopt, {"C"}},  // its own list replaces the inherited one
        {"Lost", "item", 7, std::nullopt, {}},
        {"Indexed", "item", 8, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const ItemDefinition& definition = item(c.key);
        EXPECT_EQ(definition.category(), c.category);
        EXPECT_EQ(definition.unit_weight(), c.weight);
        EXPECT_EQ(definition.max_stack(), c.max_stack);
        EXPECT_EQ(definition.slots(), c.slots);
    }
}

TEST_F(S2CatalogTest, ADeepReferenceChainIsResolvedWithoutRecursion) {
    // Deep enough that a resolver using a call frame or more per link could run out of stack.
    constexpr int DEPTH = 20000;
    std::string text;
    for (int i = 0; i < DEPTH; ++i) {
        // Only the last structure has a type and a weight, so P0 can show them only if every link
        // is followed.
        const std::string body = i + 1 == DEPTH ? fmt::format("SID = P{}\nType = Artifact\nWeight = 0.25", i)
                                                : fmt::format("SID = P{}", i);
        text += block(fmt::format("P{}", i), body, i + 1 == DEPTH ? "" : fmt::format("refkey=P{}", i + 1));
    }
    install_.items("Deep.cfg", text);
    const auto items = reader_.load(s2(), install_.root());
    ASSERT_TRUE(items);
    // All the structures but the last have a SID alone, so inherited fields are enough to make a
    // structure an item.
    ASSERT_EQ(items->items().size(), static_cast<std::size_t>(DEPTH));
    EXPECT_EQ(items->items().front().key(), "P0");
    EXPECT_EQ(items->items().front().category(), "artifact");
    EXPECT_EQ(items->items().front().unit_weight(), 0.25);
}

TEST_F(S2CatalogTest, CategoriesComeFromTheTypeTextThenTheFileName) {
    struct Case {
        const char* file;
        const char* body;
        const char* category;
    };
    // Files with one-letter names match no file rule, so there the text decides, from Type,
    // ItemType or PrototypeClass. The longer names come with no type or with Misc, which names no
    // category, so the file name decides; if that fails as well, the category is "item".
    const std::vector<Case> cases = {
        {"A.cfg", "Type = EItemType::WeaponArmor", "weapon"},  // the first fragment in the table order wins
        {"B.cfg", "Type = Body_ARMOR", "outfit"},
        {"C.cfg", "Type = OutfitLight", "outfit"},
        {"D.cfg", "ItemType = Artifact", "artifact"},
        {"E.cfg", "Type = EItemType::Ammo", "ammo"},
        {"F.cfg", "Type = Consumable", "consumable"},
        {"G.cfg", "Type = Grenade", "grenade"},
        {"H.cfg", "Type = Detector", "detector"},
        {"I.cfg", "Type = Attach", "attachment"},
        {"J.cfg", "Type = QuestItem", "quest"},
        {"K.cfg", "Type = KeyItem", "quest"},
        {"L.cfg", "Weight = 1\nPrototypeClass = Artifact", "artifact"},
        {"M.cfg", "Type = Misc\nItemType = Weapon", "item"},  // "type" comes first and names nothing
        {"AmmoBoxes.cfg", "Type = Misc", "ammo"},
        {"ArmorSets.cfg", "Weight = 1", "outfit"},
        {"ArtifactPrototypes.cfg", "Weight = 1", "artifact"},
        {"Attachments.cfg", "Weight = 1", "attachment"},
        {"Consumables.cfg", "Weight = 1", "consumable"},
        {"Detectors.cfg", "Weight = 1", "detector"},
        {"Grenades.cfg", "Weight = 1", "grenade"},
        {"KeyItems.cfg", "Weight = 1", "quest"},
        {"QuestItems.cfg", "Weight = 1", "quest"},
        {"WeaponAmmo.cfg", "Weight = 1", "ammo"},  // file rules in their own order: ammo before weapon
        {"Weapons.cfg", "Weight = 1", "weapon"},
        {"Misc.cfg", "Weight = 1", "item"},
    };
    // The file name doubles as the SID, which keeps the keys distinct. All files are written
    // before the first item() call because that call loads the whole tree.
    for (const Case& c : cases) {
        install_.items(c.file, block("Item", fmt::format("SID = {}\n{}", c.file, c.body)));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(item(c.file).category(), c.category);
    }
}

TEST_F(S2CatalogTest, ReadsNumbersAndSlotsAsThePrototypesWriteThem) {
    struct Case {
        const char* body;
        // The first number in the text is taken, whatever surrounds it: "about 1.5e2 kg" gives
        // 150. A negative one, such as the -10 in "-1e1x", is dropped, but the structure remains
        // an item.
        std::optional<double> weight;
        // Only whole, non-negative numbers that fit are accepted, so 30.0 gives 30 while 2.5, -1
        // and 1e40 are refused. After a refused MaxStackCount, MaxStack is tried, which gives 40
        // in the fourth case.
        std::optional<std::int64_t> max_stack;
        // Values are split at commas, lose quotes and the part up to "::", and drop None and null.
        // Both slot fields are merged without repeats, so Pistol from each of them appears once.
        std::vector<std::string> slots;
    };
    const std::vector<Case> cases = {
        {"Weight = 2.5f", 2.5, std::nullopt, {}},
        {"Weight = .5\nMaxStackCount = 30.0", 0.5, 30, {}},
        {"Weight = -1e1x\nMaxStackCount = -1", std::nullopt, std::nullopt, {}},  // no negative weight
        {"Weight = about 1.5e2 kg\nMaxStackCount = 2.5\nMaxStack = 40", 150, 40, {}},
        {"Weight = heavy\nMaxStackCount = 1e40", std::nullopt, std::nullopt, {}},
        {"ItemSlotType = EInventoryEquipmentSlot::Primary, EInventoryEquipmentSlot::Secondary",
         std::nullopt,
         std::nullopt,
         {"Primary", "Secondary"}},
        {"ItemSlotType = 'E::Pistol' , None\nItemSlotTypes = E::Pistol, E::Knife, null",
         std::nullopt,
         std::nullopt,
         {"Pistol", "Knife"}},
    };
    // The index makes the SID, N0 onwards, and the second loop uses it to find the case again.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        install_.items(fmt::format("N{}.cfg", i),
                       block("Item", fmt::format("SID = N{}\n{}", i, cases[i].body)));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].body);
        const ItemDefinition& definition = item(fmt::format("N{}", i));
        EXPECT_EQ(definition.unit_weight(), cases[i].weight);
        EXPECT_EQ(definition.max_stack(), cases[i].max_stack);
        EXPECT_EQ(definition.slots(), cases[i].slots);
    }
}

TEST_F(S2CatalogTest, KeepsOnlyPrototypesWithASidAndAnItemFieldTheFirstSidWinning) {
    // Three of these must not become items: NoSid has no SID, Plain has no item field, and Nested
    // has its weight only inside an inner structure.
    install_.items("A.cfg",
                   block("First", "SID = Dup\nWeight = 1") + block("NoSid", "Weight = 2") +
                       block("NoField", "SID = Plain\nCost = 5") +
                       block("Nested", "SID = Nested\nStats : struct.begin\nWeight = 3\nstruct.end"));
    // A.cfg is read before B.cfg, so Dup keeps weight 1 and the later 9 is ignored. The last block
    // has no name before the colon.
    install_.items("B.cfg", block("Second", "SID = Dup\nWeight = 9") + block("dup", "SID = dup\nWeight = 4") +
                                block("", "SID = Unnamed\nMaxStack = 1"));
    const auto items = reader_.load(s2(), install_.root());
    ASSERT_TRUE(items);
    EXPECT_THAT(keys_of(*items), ElementsAre("Dup", "dup", "Unnamed")) << "SIDs compare exactly";
    EXPECT_EQ(items->resolve("Dup")->unit_weight(), 1);
    // With no structure name to show, the part after "#" falls back to the SID.
    EXPECT_EQ(items->resolve("Unnamed")->source(),
              "Stalker2/Content/GameLite/GameData/ItemPrototypes/B.cfg#Unnamed");
}

TEST_F(S2CatalogTest, FindsTheGameDataTreeInEachOfItsPlaces) {
    struct Case {
        std::string game_data;  // below the temporary directory
        std::string root;
        std::string source;
    };
    // The root may be the game data folder itself, in either spelling, or a folder above it.
    // Sources are relative to the root that was passed, so they grow longer the higher that root
    // lies.
    const std::vector<Case> cases = {
        {"a/GameData", "a/GameData", "ItemPrototypes/Items.cfg#Kit"},
        {"b/gamedata", "b/gamedata", "ItemPrototypes/Items.cfg#Kit"},
        {"c/Content/GameLite/GameData", "c", "Content/GameLite/GameData/ItemPrototypes/Items.cfg#Kit"},
        {"d/Stalker2/Content/GameLite/GameData", "d",
         "Stalker2/Content/GameLite/GameData/ItemPrototypes/Items.cfg#Kit"},
        {"e/stalker2/Content/GameLite/GameData", "e",
         "stalker2/Content/GameLite/GameData/ItemPrototypes/Items.cfg#Kit"},
    };
    const test::S2Install top(fs::canonical(temp_.path()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.game_data);
        top.file(fs::path(c.game_data) / "ItemPrototypes" / "Items.cfg",
                 block("Kit", "SID = Kit\nWeight = 1"));
        // A new reader for each layout keeps an earlier result from hiding a failed load.
        S2CatalogProvider reader;
        const fs::path root = top.root() / c.root;
        const auto items = reader.load(s2(), root);
        ASSERT_TRUE(items);
        EXPECT_EQ(items->source_root(), root);
        EXPECT_EQ(items->items().at(0).source(), c.source);
        // A trailing separator names the same folder.
        EXPECT_TRUE(reader.load(s2(), root.string() + "/"));
    }
}

TEST_F(S2CatalogTest, NeverReadsAModsFiles) {
    const test::S2Install top(fs::canonical(temp_.path()));
    const std::string kit = block("Kit", "SID = Kit\nWeight = 1");
    // Some names are whole words and others merely end in "mods", in differing case. The file in
    // each install is valid, so the folder name is the only reason to find nothing.
    for (const char* folder :
         {"Mods", "~mods", "OGSM", "misery", "Anomaly", "pak__mods", "SavedMods", "S2ZonaMods"}) {
        SCOPED_TRACE(folder);
        const test::S2Install modded(top.root() / "Games" / folder / "S2");
        modded.items("Items.cfg", kit);
        EXPECT_FALSE(S2CatalogProvider().load(s2(), modded.root())) << "the root's own components count";
    }
    // A link to a mod's install is a mod's install.
    fs::create_directory_symlink(top.root() / "Games" / "Mods" / "S2", top.root() / "Linked");
    // The name Linked gives no hint of a mod, so the reader has to judge the path that the link
    // leads to.
    EXPECT_FALSE(S2CatalogProvider().load(s2(), top.root() / "Linked"));

    install_.items("Items.cfg", kit);
    // Here the mod folders lie inside a good install: just the files below them are left out, and
    // the load still succeeds.
    install_.items("Mods/Items.cfg", block("ModKit", "SID = ModKit\nWeight = 1"));
    install_.game_file("Upgrades/~mods/Up.cfg", block("ModUp", "SID = ModUp"));
    ASSERT_TRUE(reader_.load(s2(), install_.root()));
    EXPECT_THAT(keys_of(*reader_.items()), ElementsAre("Kit"));
    // With no upgrade found the result is an empty optional, not a catalog without rows.
    EXPECT_EQ(reader_.upgrades(), std::nullopt);
}

TEST_F(S2CatalogTest, SkipsLinksAndFilesThatAreNoRegularFiles) {
    install_.items("Items.cfg", block("Kit", "SID = Kit\nWeight = 1"));
    // Both files hold valid items, so following either link would add a key to the result.
    const test::S2Install outside(fs::canonical(temp_.path()) / "outside");
    outside.file("Linked.cfg", block("LinkedFile", "SID = LinkedFile\nWeight = 1"));
    outside.file("dir/Inner.cfg", block("LinkedDir", "SID = LinkedDir\nWeight = 1"));
    const fs::path prototypes = install_.game_data() / "ItemPrototypes";
    fs::create_symlink(outside.root() / "Linked.cfg", prototypes / "Linked.cfg");
    fs::create_directory_symlink(outside.root() / "dir", prototypes / "dir");
    // Opening a FIFO for reading blocks until a writer comes, so the reader must check the file
    // type first or this test would hang.
    ASSERT_EQ(::mkfifo((prototypes / "Fifo.cfg").c_str(), 0600), 0);
    // A directory whose name ends in .cfg must not be taken for a prototype file.
    fs::create_directories(prototypes / "Folder.cfg");

    const auto items = reader_.load(s2(), install_.root());
    ASSERT_TRUE(items);
    EXPECT_THAT(keys_of(*items), ElementsAre("Kit"));
}

TEST_F(S2CatalogTest, SkipsAMalformedFileAndReadsTheOthers) {
    // The extra struct.end comes after a complete structure, yet Stray must not appear: an error
    // discards the whole file, including what was already read.
    install_.items("A_Stray.cfg", block("Stray", "SID = Stray\nWeight = 1") + "struct.end\n");
    install_.items("B_Open.cfg", "Open : struct.begin\nSID = Open\nWeight = 1\n");
    install_.items("C_Good.cfg", block("Good", "SID = Good\nWeight = 1"));
    // One byte over the size limit; the oversized file must not stop the load.
    install_.items("D_Huge.cfg", std::string(MAX_TEXT_FILE_SIZE + 1, ' '));
    // A broken upgrade file must not cost the install its items either.
    install_.game_file("Upgrades/Bad.cfg", "struct.end\n");
    const auto items = reader_.load(s2(), install_.root());
    ASSERT_TRUE(items);
    EXPECT_THAT(keys_of(*items), ElementsAre("Good"));
}

TEST_F(S2CatalogTest, DecodesUtf8WindowsCodePageAndByteOrderMarks) {
    install_.items("A.cfg", "\xEF\xBB\xBF" + block("Bom", "SID = Bom\nWeight = 1"));
    // The literal is split because a hex escape takes in every hex digit that follows, and the "d"
    // of "dkit" is one. A lone E9 byte is not valid UTF-8, so the text is read as Windows-1252,
    // where it is é.
    install_.items("B.cfg", block("M\xE9"
                                  "dkit",
                                  "SID = M\xE9"
                                  "dkit\nWeight = 1"));
    // The same letter as valid UTF-8, which must not be decoded as two Windows-1252 characters.
    install_.items("C.cfg", block("Caf\xC3\xA9", "SID = Caf\xC3\xA9\nWeight = 1"));
    install_.items("D.cfg", block("X\x81", "SID = X\x81\nWeight = 1"));  // undefined in Windows-1252
    const auto items = reader_.load(s2(), install_.root());
    ASSERT_TRUE(items);
    // The undecodable byte becomes the replacement character U+FFFD, and its item is kept.
    EXPECT_THAT(keys_of(*items), ElementsAre("Bom", "M\u00e9dkit", "Caf\u00e9", "X\uFFFD"));
    EXPECT_EQ(items->resolve("Bom")->source(), "Stalker2/Content/GameLite/GameData/ItemPrototypes/A.cfg#Bom")
        << "the mark is no part of the first name";
}

TEST_F(S2CatalogTest, ListsUpgradesFromItemsAndUpgradeFiles) {
    // Upgrades can be listed in an inner structure or in a plain value. None is dropped, the text
    // after ";" is ignored, and Carbine inherits Rifle's whole list by reference.
    install_.items("Weapons.cfg",
                   block("Rifle",
                         "SID = Rifle\nWeight = 3\nUpgradePrototypeSIDs : struct.begin\n"
                         "[0] = B_Scope\n[1] = a_Grip, None\nstruct.end") +
                       block("Pistol", "SID = Pistol\nType = Weapon\nWeaponUpgradeSIDs = B_Scope; later") +
                       block("Carbine", "SID = Carbine", "refkey=Rifle"));
    // Here the link runs the other way, from upgrade to item. It adds Pistol to a_Grip; Unknown
    // and Nothing match no item and are dropped, and NoSid is passed over.
    install_.game_file("Upgrades/WeaponUpgrades.cfg",
                       block("a_Grip", "SID = a_Grip\nItemPrototypeSIDs = Pistol, Unknown") +
                           block("Orphan", "SID = c_Orphan\nType = Armor\nItemPrototypeSID = Nothing") +
                           block("NoSid", "ItemPrototypeSID = Rifle"));
    // Outside any upgrade folder or file: not read for upgrades.
    install_.game_file("Other/Stuff.cfg", block("Stuff", "SID = Stuff\nItemPrototypeSIDs = Rifle"));

    ASSERT_TRUE(reader_.load(s2(), install_.root()));
    ASSERT_TRUE(reader_.upgrades());
    // Refers to the reader's current result, so another load before the last check would replace
    // what it points to.
    const UpgradeCatalog& upgrades = *reader_.upgrades();
    EXPECT_EQ(upgrades.release_id(), "stalker2");
    EXPECT_EQ(upgrades.source_root(), install_.root());
    struct Row {
        std::string key;
        // The first of the sorted item keys: Carbine, although Rifle is read first and supplies
        // the source.
        std::optional<std::string> item_key;
        std::vector<std::string> items;
        std::string category;
        std::string source;
    };
    const std::string items_file = "Stalker2/Content/GameLite/GameData/ItemPrototypes/Weapons.cfg";
    const std::string upgrades_file = "Stalker2/Content/GameLite/GameData/Upgrades/WeaponUpgrades.cfg";
    // Rows are sorted by key without regard to case; a byte-wise sort would put B_Scope before
    // a_Grip. Rifle has no type, so "weapon" comes from the file name Weapons.cfg. An upgrade that
    // no item uses is still listed, with its own category and source.
    const std::vector<Row> expected = {
        // Rows come first from the items that name them, with the first item's category and source.
        {"a_Grip", "Carbine", {"Carbine", "Pistol", "Rifle"}, "weapon", items_file + "#Rifle"},
        {"B_Scope", "Carbine", {"Carbine", "Pistol", "Rifle"}, "weapon", items_file + "#Rifle"},
        {"c_Orphan", std::nullopt, {}, "outfit", upgrades_file + "#Orphan"},
    };
    // Must stop the test on a mismatch, because the loop indexes both lists with the same counter.
    ASSERT_EQ(upgrades.upgrades().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].key);
        const UpgradeDefinition& upgrade = upgrades.upgrades()[i];
        EXPECT_EQ(upgrade.key(), expected[i].key);
        EXPECT_EQ(upgrade.item_key(), expected[i].item_key);
        EXPECT_EQ(upgrade.applicable_item_keys(), expected[i].items);
        EXPECT_EQ(upgrade.category(), expected[i].category);
        EXPECT_EQ(upgrade.source(), expected[i].source);
        EXPECT_EQ(upgrade.release_id(), "stalker2");
        EXPECT_EQ(upgrade.display_name(), std::nullopt);
    }
    EXPECT_EQ(reader_.resolve("a_Grip"), std::nullopt) << "an upgrade file's prototypes are no items";
}

TEST_F(S2CatalogTest, AFolderNamedForUpgradesAboveTheInstallMakesNoFileAnUpgradeFile) {
    const test::S2Install install(fs::canonical(temp_.path()) / "upgrades" / "S2");
    install.items("Items.cfg", block("Kit", "SID = Kit\nWeight = 1"));
    // Stuff names a real item, so it would become an upgrade if folders above the install counted.
    install.game_file("Other/Stuff.cfg", block("Stuff", "SID = Stuff\nItemPrototypeSIDs = Kit"));
    ASSERT_TRUE(reader_.load(s2(), install.root()));
    EXPECT_EQ(reader_.upgrades(), std::nullopt);
}

TEST_F(S2CatalogTest, TheBundleHoldsTheItemsNoCommunitiesAndTheUpgrades) {
    // Up has no structure of its own; being named by an item is enough to create the upgrade.
    install_.items("Items.cfg", block("Kit", "SID = Kit\nWeight = 1\nUpgradePrototypeSIDs = Up"));
    const auto game = reader_.load_bundle(s2(), install_.root());
    ASSERT_TRUE(game);
    EXPECT_EQ(game->release_id(), "stalker2");
    EXPECT_EQ(game->items(), *reader_.items());
    // The faction catalog is present but empty, and still carries the root.
    EXPECT_THAT(game->factions().factions(), IsEmpty());
    EXPECT_EQ(game->factions().source_root(), install_.root());
    ASSERT_TRUE(game->upgrades());
    EXPECT_EQ(game->upgrades()->resolve("Up")->item_key(), "Kit");
    EXPECT_EQ(reader_.game_catalog(), game);

    // The loaded results are forgotten by the next load, whatever it finds.
    EXPECT_FALSE(reader_.load_bundle(release_by_id("stalker-cop"), install_.root()));
    // The install is still readable, so it is the other release that makes the load fail. The
    // failure clears the item catalog along with the bundle.
    EXPECT_EQ(reader_.items(), std::nullopt);
    EXPECT_EQ(reader_.game_catalog(), std::nullopt);
    EXPECT_EQ(reader_.resolve("Kit"), std::nullopt);
}

TEST_F(S2CatalogTest, YieldsNothingWithoutAnInstallThatHasItems) {
    const fs::path top = fs::canonical(temp_.path());
    // Has upgrades but no ItemPrototypes folder; upgrades alone do not make a catalog.
    const test::S2Install no_prototypes(top / "no_prototypes");
    no_prototypes.game_file("Upgrades/Up.cfg", block("Up", "SID = Up"));
    const test::S2Install no_items(top / "no_items");
    no_items.items("Items.cfg", "; nothing but a comment\n");
    // The structure parses and has a SID, but Cost is not an item field.
    const test::S2Install only_unknown(top / "only_unknown");
    only_unknown.items("Items.cfg", block("Thing", "SID = Thing\nCost = 1"));
    // Makes install_ loadable, so the cases that use its root fail because of the release alone.
    install_.items("Items.cfg", block("Kit", "SID = Kit\nWeight = 1"));

    struct Case {
        const char* what;
        const ReleaseDescriptor& release;
        std::optional<fs::path> root;
    };
    const std::vector<Case> cases = {
        {"another release", release_by_id("stalker-cop"), install_.root()},
        {"an Enhanced Edition", release_by_id("stalker-cop-ee"), install_.root()},
        {"no root", s2(), std::nullopt},
        {"a missing root", s2(), top / "missing"},
        {"a file as root", s2(), install_.game_data() / "ItemPrototypes" / "Items.cfg"},
        {"no ItemPrototypes", s2(), no_prototypes.root()},
        {"no structures", s2(), no_items.root()},
        {"no item among them", s2(), only_unknown.root()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new reader each time, so the final check cannot see a bundle from an earlier case.
        S2CatalogProvider reader;
        EXPECT_EQ(reader.load(c.release, c.root), std::nullopt);
        EXPECT_EQ(reader.load_bundle(c.release, c.root), std::nullopt);
        EXPECT_EQ(reader.game_catalog(), std::nullopt);
    }
}

}  // namespace
}  // namespace tarvelle
