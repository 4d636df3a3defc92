/*
 * Runs prepare_xray from end to end: a sample save and an edit plan go in, and the prepared bytes
 * are parsed again to see what changed. plan_for ties a plan to the SHA-256 of its file, prepare
 * fills in default catalogs and format, and find and object look up records in the parsed result.
 * One case table holds accepted edits and also checks which chunks and bytes stay as they were;
 * another holds refusals, compared by exact message. Separate tests cover the order of checks, the
 * proof, additions, a second save format and the upgrade vector encoding. The sample file and the
 * catalogs are built once and shared as constants.
 */
#include "core/xray/xray_prepare.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/byte_reader.hpp"
#include "core/base/digest.hpp"
#include "core/xray/xray_items.hpp"
#include "tests/support/failures.hpp"
#include "tests/support/xray_cop_sample.hpp"
#include "tests/support/xray_save_builder.hpp"

namespace tarvelle {
namespace {

using test::XRaySaveBuilder;

using namespace test::cop_sample_ids;
using test::cop_sample;
// Chunk types that an edit case may list as changed. Object records, including the money and
// community of the actor, sit in chunk 2, and the goodwill row sits in chunk 9.
constexpr std::uint32_t OBJECT_CHUNK = 2;
constexpr std::uint32_t RELATION_CHUNK = 9;

// Builds the sample save on first use and hands out the same bytes afterwards, so offsets and
// hashes taken in different tests refer to one identical file.
const Bytes& cop_file() {
    static const Bytes file = cop_sample().file(test::LzoLevel::lzo1x_1);
    return file;
}

// Catalogs that live as long as the tests.
struct Catalogs {
    // The cop_ members match the release of the sample save and make up the default set. The
    // members after them each break one precondition, such as another release, missing limits,
    // missing communities or an empty upgrade list, so that a refusal can be traced to that single
    // cause.
    ItemCatalog cop_items = test::sample_items();
    FactionCatalog cop_factions = test::sample_factions();
    UpgradeCatalog cop_upgrades = test::sample_upgrades();
    FactionCatalog cs_factions = test::sample_factions("stalker-cs");
    FactionCatalog no_limits = test::sample_factions("stalker-cop", false);
    FactionCatalog no_communities = test::sample_factions("stalker-cop", true, false);
    UpgradeCatalog cs_upgrades = test::sample_upgrades("stalker-cs");
    UpgradeCatalog no_upgrades = UpgradeCatalog("stalker-cop", {});

    // The result holds bare pointers into this object, so the Catalogs instance has to outlive any
    // use of it. The static in catalogs() provides that.
    [[nodiscard]] XRayPrepareCatalogs all() const {
        return {.items = &cop_items, .factions = &cop_factions, .upgrades = &cop_upgrades};
    }
};

// Constructed on first call, which also happens while the refusal cases are being generated,
// before a test body has run. A function-local static avoids depending on the initialization order
// of globals.
const Catalogs& catalogs() {
    static const Catalogs instance;
    return instance;
}

// Hashes the very bytes that will be edited, so the source check passes and a test reaches the
// behaviour it is about. A test that needs a mismatch must build its EditPlan by hand.
EditPlan plan_for(ByteView file, EditPlanEdits edits) {
    return EditPlan(SourceRef("local", "/saves/quick.scop", sha256_hex(file)), std::move(edits));
}

// The file is used twice, once to compute the hash in the plan and once as input. The defaults
// suit the sample save; a save of another release needs both its own catalogs and its own spec.
PreparedEdit prepare(ByteView file, EditPlanEdits edits, const XRayPrepareCatalogs& with = catalogs().all(),
                     const XRayFormatSpec& spec = COP_FORMAT) {
    return prepare_xray(file, plan_for(file, std::move(edits)), spec, with);
}

// Takes a callable that is expected to throw XRaySaveError and gives back its message, so that
// refusals can be compared as whole strings.
constexpr auto failure = &test::message_of<XRaySaveError>;

// Returns null for an absent id, which lets the removal checks assert absence. The pointer refers
// into save.objects and is valid only as long as that save.
const XRayObject* find(const XRaySave& save, std::uint16_t id) {
    for (const XRayObject& object : save.objects) {
        if (object.object_id == id) {
            return &object;
        }
    }
    return nullptr;
}

// For ids that must be present: it throws when the id is missing, so a test fails with an
// exception instead of dereferencing null. The reference points into the given save, so a
// temporary save may be used only within the same full expression.
const XRayObject& object(const XRaySave& save, std::uint16_t id) {
    const XRayObject* found = find(save, id);
    if (found == nullptr) {
        throw std::runtime_error("object missing");
    }
    return *found;
}

// Pairs of community number and goodwill, in the order the parser delivers them. The sample row is
// {1, -300}, {4, 250}.
std::vector<std::pair<std::int32_t, std::int32_t>> actor_row(const XRaySave& save) {
    return save.faction_relations;
}

// One accepted plan with its expected effect. The test body applies the general checks on chunks
// and bytes, so check only has to look at the values that the plan was meant to change.
struct EditCase {
    std::string name;
    EditPlanEdits edits;
    std::vector<std::uint32_t> changed_chunks;  // every other chunk keeps its bytes
    // Fixed-size writes: the payload keeps its size and differs only inside these objects' records.
    std::vector<std::uint16_t> written_in{};
    // Gets both parses, because some cases compare with the old value or need an offset from the
    // source save.
    std::function<void(const XRaySave& before, const XRaySave& after)> check;
};

// Handles come from the sample ids. An empty written_in switches off the byte-by-byte check; it is
// left empty where the payload changes size or where the change lies outside object records, as
// with goodwill.
std::vector<EditCase> edit_cases() {
    return {
        {"MoneyAtTheUpperLimit",
         {.money = 2000000000},
         {OBJECT_CHUNK},
         {ACTOR},
         [](const XRaySave&, const XRaySave& after) { EXPECT_EQ(after.money, 2000000000u); }},
        {"AmmoCountInBothPlaces",
         {.stacks = {{.handle = AMMO, .count = 77}}},
         {OBJECT_CHUNK},
         {AMMO},
         [](const XRaySave&, const XRaySave& after) {
             // The count is stored twice, in the state data and in the update data. Changing just
             // one of them would leave the object contradicting itself, so both are read back.
             EXPECT_EQ(object(after, AMMO).anchors->count, 77);
             EXPECT_EQ(object(after, AMMO).anchors->update_count, 77);
         }},
        {"DurabilityWithMirrorAndClientCopy",
         {.durability = {{.handle = RIFLE, .condition = 0.3}}},
         {OBJECT_CHUNK},
         {RIFLE},
         [](const XRaySave& before, const XRaySave& after) {
             // The condition has three copies: a float in the state, a single byte in the update
             // data and a float in the client data. The assertion on the optional comes first
             // because the next line dereferences it.
             const XRayObject& rifle = object(after, RIFLE);
             ASSERT_TRUE(rifle.anchors->condition);
             EXPECT_NEAR(*rifle.anchors->condition, 0.3, 1e-6);
             const XRayObject& old = object(before, RIFLE);
             // The offset is taken from the source save but used on the output. That works because
             // a durability write does not change any size, so the byte is still at the same
             // place.
             EXPECT_EQ(after.container.raw()[*old.anchors->update_condition_offset],
                       77);  // floor(0.3 * 255 + 0.5)
             // Compared exactly, since the stored value is the plan's 0.3 rounded to float, which
             // is what 0.3f is.
             EXPECT_EQ(load_le<float>(after.container.raw(), *old.anchors->client_condition_offset), 0.3f);
         }},
        {"DurabilityMirrorAtByteFour",
         {.durability = {{.handle = OUTFIT, .condition = 0.25}}},
         {OBJECT_CHUNK},
         {OUTFIT},
         [](const XRaySave&, const XRaySave& after) {
             const XRayObject& outfit = object(after, OUTFIT);
             EXPECT_NEAR(*outfit.anchors->condition, 0.25, 1e-6);
             // For this object the one-byte mirror sits four bytes into the update data. With 0.25
             // the rounding gives floor(63.75 + 0.5) = 64.
             EXPECT_EQ(after.container.raw()[outfit.update_offset + 4], 64);
         }},
        {"GoodwillOverwritten",
         {.faction_relations = {{.faction_key = "stalker", .goodwill = 1200}}},
         {RELATION_CHUNK},
         {},
         [](const XRaySave&, const XRaySave& after) {
             // Community 1 goes from -300 to 1200 in place, and its neighbour 4 keeps 250.
             EXPECT_EQ(actor_row(after),
                       (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 1200}, {4, 250}}));
         }},
        {"GoodwillForANewCommunityAndAnOldOne",
         {.faction_relations = {{.faction_key = " dolg ", .goodwill = -40},
                                {.faction_key = "bandit", .goodwill = 5000}}},
         {RELATION_CHUNK},
         {},
         [](const XRaySave&, const XRaySave& after) {
             // The key " dolg " resolves to community 7 in spite of the surrounding spaces. It had
             // no entry, so the row grows by one, while bandit, community 4, is overwritten with
             // 5000, the highest goodwill allowed.
             EXPECT_EQ(actor_row(after),
                       (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, -300}, {4, 5000}, {7, -40}}));
         }},
        {"PlayerCommunity",
         {.player_faction = "dolg"},
         {OBJECT_CHUNK},
         {ACTOR},
         [](const XRaySave&, const XRaySave& after) { EXPECT_EQ(after.player_faction_index, 7); }},
        {"UpgradesAddedAndReordered",
         {.upgrades = {{.handle = RIFLE, .upgrade_keys = {"up_barrel", "up_sight"}}}},
         {OBJECT_CHUNK},
         {},
         [](const XRaySave& before, const XRaySave& after) {
             // The requested list replaces the old one and keeps the requested order: the rifle
             // had only up_sight, which now comes second. The record becomes longer, which is why
             // this case has no written_in.
             EXPECT_EQ(object(after, RIFLE).anchors->upgrades,
                       (std::vector<std::string>{"up_barrel", "up_sight"}));
             // Condition and slot are not part of the request. Reading them back shows that the
             // other fields are still found correctly after the upgrade vector has changed its
             // length.
             EXPECT_EQ(object(after, RIFLE).anchors->condition, object(before, RIFLE).anchors->condition);
             EXPECT_EQ(object(after, RIFLE).anchors->placement_slot, 2);
         }},
        {"UpgradesRemoved",
         {.upgrades = {{.handle = RIFLE, .upgrade_keys = {}}}},
         {OBJECT_CHUNK},
         {},
         [](const XRaySave&, const XRaySave& after) {
             // An empty key list is a real request to clear the vector, not a request to leave it
             // alone.
             EXPECT_EQ(object(after, RIFLE).anchors->upgrades, std::vector<std::string>{});
         }},
        {"PlacementToTheBelt",
         {.placements = {{.handle = OUTFIT, .type = "belt"}}},
         {OBJECT_CHUNK},
         {OUTFIT},
         [](const XRaySave&, const XRaySave& after) {
             EXPECT_EQ(object(after, OUTFIT).anchors->placement_type, "belt");
         }},
        {"PlacementToASlot",
         {.placements = {{.handle = OUTFIT, .type = "slot", .slot_id = 6}}},
         {OBJECT_CHUNK},
         {OUTFIT},
         [](const XRaySave&, const XRaySave& after) {
             // Type and slot number are checked separately, because a slot placement is only
             // complete with both: the right type with the wrong number would put the outfit
             // elsewhere.
             EXPECT_EQ(object(after, OUTFIT).anchors->placement_type, "slot");
             EXPECT_EQ(object(after, OUTFIT).anchors->placement_slot, 6);
         }},
        {"Removal",
         {.detach = {{.handle = MEDKIT, .deep = true}}},
         {OBJECT_CHUNK},
         {},
         [](const XRaySave&, const XRaySave& after) { EXPECT_EQ(find(after, MEDKIT), nullptr); }},
        {"Additions",
         {.adds = {{.item_key = "medkit", .quantity = 2}}},
         {OBJECT_CHUNK},
         {},
         [](const XRaySave& before, const XRaySave& after) {
             // A quantity of 2 becomes two separate medkit objects, not one object with a count.
             // They take the ids directly after DETECTOR and belong to the actor.
             EXPECT_EQ(after.objects.size(), before.objects.size() + 2);
             EXPECT_EQ(object(after, DETECTOR + 1).name, "medkit");
             EXPECT_EQ(object(after, DETECTOR + 2).parent_id, ACTOR);
         }},
        {"EveryKindAtOnce",
         {.money = 1,
          .stacks = {{.handle = AMMO, .count = 1}},
          .detach = {{.handle = MEDKIT, .deep = true}},
          .adds = {{.item_key = "ammo_9x19_fmj", .quantity = 60}},
          .durability = {{.handle = OUTFIT, .condition = 1.0}},
          .faction_relations = {{.faction_key = "stalker", .goodwill = 0}},
          .player_faction = "bandit",
          .upgrades = {{.handle = OUTFIT, .upgrade_keys = {"up_vest"}}},
          .placements = {{.handle = RIFLE, .type = "ruck"}}},
         {OBJECT_CHUNK, RELATION_CHUNK},
         {},
         [](const XRaySave&, const XRaySave& after) {
             // Combines fixed-size writes with a removal, an addition and a vector that changes
             // length. The fixed-size values must therefore end up in the right records even
             // though records have moved.
             EXPECT_EQ(after.money, 1u);
             EXPECT_EQ(object(after, AMMO).anchors->count, 1);
             EXPECT_EQ(find(after, MEDKIT), nullptr);
             // The added object comes last in the list. All 60 rounds fit into one stack here,
             // unlike the medkits, which become one object each.
             EXPECT_EQ(after.objects.back().anchors->count, 60);
             // This outfit also receives an upgrade in the same plan, so both edits must survive
             // in one record. Exact comparison is fine because 1.0 has an exact float
             // representation.
             EXPECT_EQ(object(after, OUTFIT).anchors->condition, 1.0);
             EXPECT_EQ(object(after, OUTFIT).anchors->upgrades, std::vector<std::string>{"up_vest"});
             EXPECT_EQ(after.faction_relations.front(), (std::pair<std::int32_t, std::int32_t>{1, 0}));
             EXPECT_EQ(after.player_faction_index, 4);
             EXPECT_EQ(object(after, RIFLE).anchors->placement_type, "ruck");
         }},
    };
}

class XRayPrepareEdit : public ::testing::TestWithParam<EditCase> {};

// Three layers of checks: the values the case asks for, then equality of the chunks it does not
// list, and for fixed-size edits the position of each changed byte.
TEST_P(XRayPrepareEdit, IsFoundAfterTheRoundTripAndTouchesNothingElse) {
    const EditCase& c = GetParam();
    const Bytes& file = cop_file();
    const PreparedEdit prepared = prepare(file, c.edits);
    // The hash reported with the edit must describe the bytes actually returned, and the plan must
    // come back as it was given.
    EXPECT_EQ(prepared.output_sha256(), sha256_hex(prepared.data()));
    EXPECT_EQ(prepared.plan(), plan_for(file, c.edits));

    const XRaySave before = parse_xray(file, COP_FORMAT);
    const XRaySave after = parse_xray(prepared.data(), COP_FORMAT);
    c.check(before, after);

    const auto& old_chunks = before.container.chunks();
    const auto& new_chunks = after.container.chunks();
    // Has to be an assertion that stops the test: the loop below pairs old and new chunks by
    // index, which makes sense only if both saves have the same types in the same order.
    ASSERT_EQ(after.container.chunk_types(), before.container.chunk_types());
    for (std::size_t i = 0; i < old_chunks.size(); ++i) {
        const bool may_change = std::find(c.changed_chunks.begin(), c.changed_chunks.end(),
                                          old_chunks[i].type()) != c.changed_chunks.end();
        // Compares the data of the whole chunk, so a stray write fails even if it hits a field
        // that the parser does not interpret.
        if (!may_change) {
            EXPECT_TRUE(std::ranges::equal(new_chunks[i].data(), old_chunks[i].data()))
                << "chunk type " << old_chunks[i].type();
        }
    }
    if (!c.written_in.empty()) {
        const Bytes& old_raw = before.container.raw();
        const Bytes& new_raw = after.container.raw();
        // Equal size is required before the loop, both to keep the index inside new_raw and
        // because the record offsets of the source save are used for the output as well.
        ASSERT_EQ(new_raw.size(), old_raw.size());
        for (std::size_t at = 0; at < old_raw.size(); ++at) {
            if (old_raw[at] == new_raw[at]) {
                continue;
            }
            // The record is a half-open range: a change at record_offset counts as inside, one at
            // record_end already belongs to whatever follows. Several listed objects are
            // alternatives, so one match is enough.
            const bool inside = std::any_of(c.written_in.begin(), c.written_in.end(), [&](std::uint16_t id) {
                const XRayObject& o = object(before, id);
                return at >= o.record_offset && at < o.record_end;
            });
            EXPECT_TRUE(inside) << "byte 0x" << std::hex << at << " changed";
        }
    }
}

// The case name becomes part of the test name. GoogleTest therefore needs names that are unique
// within the suite and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, XRayPrepareEdit, ::testing::ValuesIn(edit_cases()),
                         [](const auto& info) { return info.param.name; });

// A plan that must be rejected as a whole, with the exact text of the reason.
struct RefusalCase {
    std::string name;
    EditPlanEdits edits;
    std::string message;  // after "X-Ray save: "
    // A function and not a value, so the catalogs are put together when the test runs. Cases that
    // say nothing get the complete, matching set and must fail because of the plan itself.
    std::function<XRayPrepareCatalogs()> with = [] { return catalogs().all(); };
};

std::vector<RefusalCase> refusal_cases() {
    // Refers to the static instance, not to a local copy. The lambdas below are stored in the
    // cases and called after this function has returned, so what they refer to must still exist
    // then.
    const auto& c = catalogs();
    // Leaves the upgrade catalog null and swaps in the given faction catalog, which may be null
    // too. The pointer is captured by value because the parameter is gone by the time the inner
    // lambda runs.
    const auto factions_only = [&c](const FactionCatalog* factions) {
        return [&c, factions] { return XRayPrepareCatalogs{.items = &c.cop_items, .factions = factions}; };
    };
    // The counterpart for upgrades, with the faction catalog left null.
    const auto upgrades_only = [&c](const UpgradeCatalog* upgrades) {
        return [&c, upgrades] { return XRayPrepareCatalogs{.items = &c.cop_items, .upgrades = upgrades}; };
    };
    // Limits are tested one step outside: 2000000001 for money, where 2000000000 is accepted
    // above, 0 and 65536 for ammo, and 5001 for goodwill, where 5000 is accepted. The catalog
    // cases go through the preconditions one by one: present, same release, not empty, limits
    // known. Messages print object ids as four hexadecimal digits, so handle 0x999 appears as
    // 0x0999.
    return {
        {"Move",
         {.moves = {{.handle = AMMO, .x = 1, .y = 1}}},
         "move для оригинальной трилогии пока read-only"},
        {"Attach",
         {.attach = {{.handle = AMMO, .x = 0, .y = 0, .width = 1, .height = 1}}},
         "attach требует prototype/registry writer и запрещён"},
        {"Raw",
         {.raw = {{.offset = 0, .kind = "u8", .value = "1"}}},
         "raw patch запрещён для сохранения неизвестных полей"},
        {"MoneyAboveTheLimit", {.money = 2000000001}, "деньги должны быть в диапазоне 0…2 000 000 000"},
        {"NegativeMoney", {.money = -1}, "деньги должны быть в диапазоне 0…2 000 000 000"},
        {"AmmoCountZero",
         {.stacks = {{.handle = AMMO, .count = 0}}},
         "ammo count для 0x0003 должен быть 1…65535"},
        {"AmmoCountTooLarge",
         {.stacks = {{.handle = AMMO, .count = 65536}}},
         "ammo count для 0x0003 должен быть 1…65535"},
        {"CountOfANonAmmoItem",
         {.stacks = {{.handle = MEDKIT, .count = 5}}},
         "object 0x0004 не является подтверждённым ammo stack"},
        {"CountOfAmmoInTheWorld",
         {.stacks = {{.handle = WORLD_AMMO, .count = 5}}},
         "object 0x0005 не является подтверждённым ammo stack"},
        {"CountOfAMissingObject", {.stacks = {{.handle = 0x999, .count = 5}}}, "object 0x0999 не найден"},
        {"DurabilityWithoutCondition",
         {.durability = {{.handle = MEDKIT, .condition = 0.5}}},
         "object 0x0004 не является подтверждённым item condition"},
        {"GoodwillWithoutCatalog",
         {.faction_relations = {{.faction_key = "stalker", .goodwill = 1}}},
         "для изменений группировок нужен официальный faction catalog 'stalker-cop'",
         factions_only(nullptr)},
        {"GoodwillWithAnotherRelease",
         {.faction_relations = {{.faction_key = "stalker", .goodwill = 1}}},
         "faction catalog release 'stalker-cs' не совпадает с save release 'stalker-cop'",
         factions_only(&c.cs_factions)},
        {"GoodwillWithoutCommunities",
         {.faction_relations = {{.faction_key = "stalker", .goodwill = 1}}},
         "faction catalog 'stalker-cop' не содержит communities",
         factions_only(&c.no_communities)},
        {"GoodwillWithoutLimits",
         {.faction_relations = {{.faction_key = "stalker", .goodwill = 1}}},
         "для 'stalker-cop' не подтверждены community goodwill limits; запись запрещена",
         factions_only(&c.no_limits)},
        // The first request would be valid; nothing is written before all are checked.
        {"GoodwillOutsideTheLimits",
         {.faction_relations = {{.faction_key = "stalker", .goodwill = 10},
                                {.faction_key = "dolg", .goodwill = 5001}}},
         "goodwill для community 7 должен быть в диапазоне -5000…5000"},
        {"GoodwillOfAnUnknownFaction",
         {.faction_relations = {{.faction_key = "ecolog", .goodwill = 1}}},
         "faction 'ecolog' отсутствует в официальном catalog 'stalker-cop'"},
        {"GoodwillOfAFactionWithoutNumber",
         {.faction_relations = {{.faction_key = "monolith", .goodwill = 1}}},
         "faction 'monolith' не имеет подтверждённого numeric community id"},
        {"PlayerCommunityWithoutCatalog",
         {.player_faction = "dolg"},
         "для изменений группировок нужен официальный faction catalog 'stalker-cop'",
         factions_only(nullptr)},
        {"PlayerCommunityBeyondS32",
         {.player_faction = "huge"},
         "faction 'huge' numeric community id не помещается в s32"},
        {"UpgradesWithoutCatalog",
         {.upgrades = {{.handle = RIFLE, .upgrade_keys = {"up_sight"}}}},
         "для изменений upgrades нужен официальный upgrade catalog 'stalker-cop'",
         upgrades_only(nullptr)},
        {"UpgradesWithAnotherRelease",
         {.upgrades = {{.handle = RIFLE, .upgrade_keys = {"up_sight"}}}},
         "upgrade catalog release 'stalker-cs' не совпадает с save release 'stalker-cop'",
         upgrades_only(&c.cs_upgrades)},
        {"UpgradesWithAnEmptyCatalog",
         {.upgrades = {{.handle = RIFLE, .upgrade_keys = {"up_sight"}}}},
         "upgrade catalog 'stalker-cop' не содержит upgrades",
         upgrades_only(&c.no_upgrades)},
        {"UpgradesOfAWorldObject",
         {.upgrades = {{.handle = WORLD_AMMO, .upgrade_keys = {}}}},
         "object 0x0005 не принадлежит actor inventory; upgrades read-only"},
        {"UpgradesWithoutAVector",
         {.upgrades = {{.handle = DETECTOR, .upgrade_keys = {}}}},
         "object 0x0006 не имеет подтверждённого m_upgrades vector"},
        {"UpgradeNotInTheCatalog",
         {.upgrades = {{.handle = RIFLE, .upgrade_keys = {"up_sight", "up_laser"}}}},
         "upgrade 'up_laser' отсутствует в официальном catalog 'stalker-cop'"},
        {"UpgradeOfAnotherItem",
         {.upgrades = {{.handle = RIFLE, .upgrade_keys = {"up_vest"}}}},
         "upgrade 'up_vest' не применим к item 'wpn_ak74'"},
        {"UpgradesOfAMissingObject",
         {.upgrades = {{.handle = 0x777, .upgrade_keys = {}}}},
         "object 0x0777 не найден"},
        {"PlacementOfAWorldObject",
         {.placements = {{.handle = WORLD_AMMO, .type = "ruck"}}},
         "object 0x0005 не принадлежит actor inventory; placement read-only"},
        {"PlacementWithoutAPlace",
         {.placements = {{.handle = DETECTOR, .type = "slot", .slot_id = 3}}},
         "object 0x0006 не имеет подтверждённого client-data place; позиция остаётся read-only"},
        {"PlacementToASlotWithoutBaseSlot",
         {.placements = {{.handle = MEDKIT, .type = "slot", .slot_id = 3}}},
         "placement для 0x0004 не разобран: base slot id=0 вне диапазона 1…13"},
        {"ShallowDetach",
         {.detach = {{.handle = MEDKIT, .deep = false}}},
         "только deep detach подтверждён для registry object"},
        {"DetachOfAnEquippedItem",
         {.detach = {{.handle = RIFLE, .deep = true}}},
         "delete 0x0001 отказан: equipped object cannot be deleted"},
        {"AdditionWithoutCatalog",
         {.adds = {{.item_key = "medkit", .quantity = 1}}},
         "для добавления 'medkit' нужен официальный catalog",
         [] { return XRayPrepareCatalogs{}; }},
    };
}

class XRayPrepareRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Compares the complete message, so a plan that is refused for a different reason than intended
// also fails the test.
TEST_P(XRayPrepareRefusal, NamesTheReason) {
    const RefusalCase& c = GetParam();
    EXPECT_EQ(failure([&] { (void)prepare(cop_file(), c.edits, c.with()); }), "X-Ray save: " + c.message);
}

INSTANTIATE_TEST_SUITE_P(Plans, XRayPrepareRefusal, ::testing::ValuesIn(refusal_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(XRayPrepare, AChangedSourceIsReportedBeforeAnythingElse) {
    const Bytes& file = cop_file();
    // Has the length of a SHA-256 in hexadecimal, so it is well formed but does not match the
    // file.
    const std::string other(64, 'b');
    // The plan also contains a move, which is refused on its own. Getting the hash message instead
    // shows that the source is compared before the edits are looked at.
    const EditPlan plan(SourceRef("local", "/saves/quick.scop", other), {.moves = {{.handle = AMMO}}});
    EXPECT_EQ(failure([&] { (void)prepare_xray(file, plan, COP_FORMAT); }),
              "X-Ray save: источник изменился после анализа: SHA256 expected=" + other +
                  " actual=" + sha256_hex(file));
    // Also when the bytes are no save at all.
    const Bytes junk{1, 2, 3};
    // Three bytes cannot be parsed as a save, so a parser message here would mean that parsing had
    // started before the hash was compared.
    EXPECT_EQ(failure([&] { (void)prepare_xray(junk, plan, COP_FORMAT); }),
              "X-Ray save: источник изменился после анализа: SHA256 expected=" + other +
                  " actual=" + sha256_hex(junk));
}

TEST(XRayPrepare, APlanThatChangesNothingReturnsTheInputBytes) {
    const Bytes& file = cop_file();
    // Apart from the empty plan, each entry asks for a value that the sample already has, for
    // example money 5000, 20 rounds or goodwill -300 for community 1.
    const std::vector<EditPlanEdits> plans{
        {},
        {.money = 5000},
        {.stacks = {{.handle = AMMO, .count = 20}}},
        {.faction_relations = {{.faction_key = "stalker", .goodwill = -300}}},
        {.player_faction = "csky"},  // the actor's own community
        {.upgrades = {{.handle = RIFLE, .upgrade_keys = {"up_sight"}}}},
        {.placements = {{.handle = OUTFIT, .type = "ruck"}}},
    };
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const PreparedEdit prepared = prepare(file, plans[i]);
        // The whole file must be equal, not just the parsed values. Packing the same payload again
        // could give different compressed bytes, so a plan without effect must hand back its
        // input.
        EXPECT_EQ(prepared.data(), file) << "plan " << i;
        EXPECT_EQ(prepared.output_sha256(), sha256_hex(file));
    }
}

// What the preparation proved travels with the edit: money, ammo counts and every object whose
// registry record differs between source and output, removed and added ones included.
TEST(XRayPrepare, TheProofNamesTheMoneyTheStacksAndEveryChangedObject) {
    const Bytes& file = cop_file();
    const PreparedEdit prepared = prepare(file, {.money = 42,
                                                 .stacks = {{.handle = AMMO, .count = 7}},
                                                 .detach = {{.handle = OUTFIT, .deep = true}},
                                                 .adds = {{.item_key = "medkit", .quantity = 1}}});
    // The proof is optional, and the next line dereferences it.
    ASSERT_TRUE(prepared.proof());
    const EditProof& proof = *prepared.proof();
    EXPECT_EQ(proof.old_money, 5000);
    EXPECT_EQ(proof.new_money, 42);
    EXPECT_EQ(proof.changed_stacks,
              (std::vector<StackChange>{{.handle = AMMO, .old_count = 20, .new_count = 7}}));
    // Compare with the plan at the end of this test, which has no effect and reports "unchanged".
    EXPECT_EQ(proof.rebuild_mode, "full-fallback");

    const XRaySave before = parse_xray(file, COP_FORMAT);
    const XRaySave after = parse_xray(prepared.data(), COP_FORMAT);
    // The money edit changes the actor's record, the count changes the ammo and the removal takes
    // away the outfit. The id of the added medkit is not assumed but found by comparing both
    // saves.
    std::vector<ItemHandle> expected{ACTOR, OUTFIT, AMMO};
    for (const XRayObject& added : after.objects) {
        if (find(before, added.object_id) == nullptr) {
            expected.push_back(added.object_id);
        }
    }
    // The proof lists ids in ascending order, so the expected list has to be sorted before the
    // comparison.
    std::sort(expected.begin(), expected.end());
    // Three known ids plus exactly one new one. Without this check, an addition that produced no
    // object or several would show up only as a less clear mismatch of the lists.
    ASSERT_EQ(expected.size(), 4u) << "one object added";
    EXPECT_EQ(proof.changed_objects, expected);

    const PreparedEdit unchanged = prepare(file, {.money = 5000});
    // Even without a change there is a proof: it has no changed objects, and new_money still gives
    // the amount in the save.
    EXPECT_EQ(unchanged.proof()->rebuild_mode, "unchanged");
    EXPECT_TRUE(unchanged.proof()->changed_objects.empty());
    EXPECT_EQ(unchanged.proof()->new_money, 5000);
}

TEST(XRayPrepare, AnUpgradeAlreadyCarriedMayStayWithoutTheCatalog) {
    // "up_sight" is on the rifle but not in the catalog.
    const Bytes& file = cop_file();
    // up_stock is new and has to pass the catalog, while up_sight passes because the rifle already
    // has it. The refusal case with up_laser shows that a key which is neither carried nor in the
    // catalog is rejected.
    const PreparedEdit prepared =
        prepare(file, {.upgrades = {{.handle = RIFLE, .upgrade_keys = {"up_stock", "up_sight"}}}});
    EXPECT_EQ(object(parse_xray(prepared.data(), COP_FORMAT), RIFLE).anchors->upgrades,
              (std::vector<std::string>{"up_stock", "up_sight"}));
}

TEST(XRayPrepare, AdditionsAloneReturnTheStructuralBytesAndMoneyRebuildsOnceMore) {
    const Bytes& file = cop_file();
    const EditPlanEdits adds{.adds = {{.item_key = "medkit", .quantity = 3}}};
    // The reference result comes from calling the structural step directly with the same plan.
    // Equal bytes mean that preparation adds no second rebuild when there are only additions.
    const Bytes structural =
        apply_xray_structural_edits(file, plan_for(file, adds), COP_FORMAT, &catalogs().cop_items);
    EXPECT_EQ(prepare(file, adds).data(), structural);

    EditPlanEdits with_money = adds;
    with_money.money = 42;
    const PreparedEdit prepared = prepare(file, with_money);
    // Money is written on top of the structural result, so the bytes must differ, and the
    // additions must still be there afterwards.
    EXPECT_NE(prepared.data(), structural);
    const XRaySave after = parse_xray(prepared.data(), COP_FORMAT);
    EXPECT_EQ(after.money, 42u);
    // One medkit from the sample plus the three added.
    EXPECT_EQ(std::count_if(after.objects.begin(), after.objects.end(),
                            [](const XRayObject& o) { return o.name == "medkit"; }),
              4);
}

TEST(XRayPrepare, AnUnknownTypeOfBytesFailsWithTheParserMessage) {
    // The plan is made from this same file, so the hash matches and the failure comes from the
    // parser, which is given the default format for another release.
    const Bytes file = XRaySaveBuilder::for_release("stalker-cs").file();
    EXPECT_EQ(failure([&] { (void)prepare(file, {.money = 1}); }),
              "X-Ray save: outer version 5 не относится к stalker-cop; ожидалось 6");
}

// Shadow of Chernobyl stores the bare place type in one byte and items without upgrade vectors.
TEST(XRayPrepare, ShadowOfChernobylEditsUseItsOwnLayout) {
    auto save = XRaySaveBuilder::for_release("stalker-soc");
    // Starts at condition 0.5 to match the 128 in the update data below, since floor(0.5 * 255 +
    // 0.5) = 128.
    auto outfit = test::item_object("outfit_bandit", 1, ACTOR, {.condition = 0.5f, .version = 118});
    outfit.client_data = test::item_client_data({.place = test::place_u8(3)});
    outfit.update = test::item_update(0, 128);
    save.objects.push_back(outfit);
    save.objects.push_back(test::ammo_object("ammo_9x18_fmj", 2, ACTOR, 8, 8, {.version = 118}));
    const Bytes file = save.file();
    // Deliberately empty: money, counts, durability and placements do not depend on a catalog, in
    // contrast to additions, goodwill, player community and upgrades.
    const XRayPrepareCatalogs soc{};

    // All four edits go through one call with SOC_FORMAT, and the result must be parsed with the
    // same format again.
    const PreparedEdit prepared = prepare(file,
                                          {.money = 777,
                                           .stacks = {{.handle = 2, .count = 9}},
                                           .durability = {{.handle = 1, .condition = 0.75}},
                                           .placements = {{.handle = 1, .type = "belt"}}},
                                          soc, SOC_FORMAT);
    const XRaySave after = parse_xray(prepared.data(), SOC_FORMAT);
    EXPECT_EQ(after.money, 777u);
    EXPECT_EQ(object(after, 2).anchors->count, 9);
    EXPECT_NEAR(*object(after, 1).anchors->condition, 0.75, 1e-6);
    EXPECT_EQ(object(after, 1).anchors->placement_type, "belt");
    // The release of the catalog is compared before the object is examined, so the message is
    // about the release although the key list is empty.
    EXPECT_EQ(failure([&] {
                  (void)prepare(file, {.upgrades = {{.handle = 1, .upgrade_keys = {}}}},
                                {.upgrades = &catalogs().cop_upgrades}, SOC_FORMAT);
              }),
              "X-Ray save: upgrade catalog release 'stalker-cop' не совпадает с save release 'stalker-soc'");
}

TEST(XRayPrepare, UpgradeVectorEncodingRefusesWhatStateCannotHold) {
    // A little-endian u32 count followed by NUL-terminated strings. Two keys give 4 + 3 + 2 = 9
    // bytes, and an empty list is just the zero count.
    EXPECT_EQ(detail::encode_upgrade_vector({"ab", "c"}), (Bytes{2, 0, 0, 0, 'a', 'b', 0, 'c', 0}));
    EXPECT_EQ(detail::encode_upgrade_vector({}), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(failure([] { (void)detail::encode_upgrade_vector({""}); }),
              "X-Ray save: upgrade key must be non-empty");
    // The explicit length is needed, because a string built from the bare literal would end at the
    // NUL and become a valid "a". Inside the vector such a key would read back as two strings.
    EXPECT_EQ(failure([] { (void)detail::encode_upgrade_vector({std::string("a\0b", 3)}); }),
              "X-Ray save: upgrade key must not contain NUL");
    // The length is 1024 * 1024 + 1 characters. The count of 1000001 below is likewise refused by
    // number, with keys that are valid in themselves.
    EXPECT_EQ(failure([] { (void)detail::encode_upgrade_vector({std::string(1048577, 'k')}); }),
              "X-Ray save: upgrade key слишком длинный");
    EXPECT_EQ(failure([] { (void)detail::encode_upgrade_vector(std::vector<std::string>(1000001, "k")); }),
              "X-Ray save: upgrades count=1000001 слишком велик");
}

}  // namespace
}  // namespace tarvelle
