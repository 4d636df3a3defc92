/*
 * Checks the decision on whether an object may be removed from a parsed X-Ray save, and the texts
 * that explain a refusal. The tests build one small registry with sample(), parse it, and ask for
 * decisions singly, in a batch and through the inventory entries the parse has already annotated.
 * The three routes must agree on verdict and text. The last test builds decisions by hand to pin
 * the rules their constructor enforces.
 */
#include "core/xray/xray_delete.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/xray_save_builder.hpp"

namespace tarvelle {
namespace {

using test::XRaySaveBuilder;

constexpr std::uint16_t RIFLE = 1;    // equipped, with a scope attached
constexpr std::uint16_t MEDKIT = 2;   // in the backpack
constexpr std::uint16_t BARREL = 3;   // lying in the world, with a self-parented child record
constexpr std::uint16_t SCOPE = 5;    // attached to the rifle
constexpr std::uint16_t BANDAGE = 6;  // no decodable place
constexpr std::uint16_t LOOP = 9;     // names itself as parent
constexpr std::uint16_t CRATE = 12;   // lying in the world, holding the barrel's loot
constexpr std::uint16_t LOOT = 11;

XRaySave sample() {
    auto save = XRaySaveBuilder::for_release("stalker-cop");
    auto rifle = test::item_object("wpn_ak74", RIFLE, 0);
    rifle.client_data = test::item_client_data({.place = test::place_u16(1, 2, 2)});
    save.objects.push_back(rifle);
    save.objects.push_back(test::item_object("medkit", MEDKIT, 0));
    save.objects.push_back(test::item_object("physic_barrel", BARREL, 0xFFFF));
    save.objects.push_back(test::item_object("wpn_addon_scope", SCOPE, RIFLE));
    auto bandage = test::item_object("bandage", BANDAGE, 0);
    bandage.client_data = test::item_client_data({.place = test::place_u16(4)});
    save.objects.push_back(bandage);
    save.objects.push_back(test::item_object("physic_loop", LOOP, LOOP));
    // The loot record comes before its parent, so a search for children that looked only at
    // records after the target would miss it.
    save.objects.push_back(test::item_object("loot", LOOT, CRATE));
    save.objects.push_back(test::item_object("crate", CRATE, 0xFFFF));
    return parse_xray(save.file(), COP_FORMAT);
}

TEST(XRayDelete, BlockersComeInTheirOrderWithTheirTexts) {
    const XRaySave save = sample();
    // These two hold the fixture to what the table relies on: place type 1 must decode as
    // equipped, and type 4 must leave the storage unset. Otherwise the rifle and bandage rows
    // would test something else.
    ASSERT_EQ(save.object_by_id(RIFLE).anchors->storage, "equipped");
    ASSERT_FALSE(save.object_by_id(BANDAGE).anchors->storage);
    struct Case {
        std::uint16_t id;
        std::vector<std::string> blockers;
        std::vector<std::uint16_t> dependents;
    };
    // Blocker texts and child ids are expected in a fixed order, ids ascending and printed as four
    // hex digits, so 11 reads 0x000B. Only direct children count: the scope hangs on the rifle and
    // so is missing from the actor's list.
    const std::vector<Case> cases{
        {0,
         {"target is actor", "object has dependent registry children: 0x0001, 0x0002, 0x0006"},
         {RIFLE, MEDKIT, BANDAGE}},
        {RIFLE,
         {"equipped object cannot be deleted", "object has dependent registry children: 0x0005"},
         {SCOPE}},
        {MEDKIT, {}, {}},
        {BANDAGE, {}, {}},  // an undecoded storage is not taken for equipped
        {BARREL, {"object is not actor-owned"}, {}},
        {SCOPE, {"object is not actor-owned"}, {}},
        {LOOP, {"object is not actor-owned"}, {}},  // not its own dependent
        {CRATE, {"object is not actor-owned", "object has dependent registry children: 0x000B"}, {LOOT}},
        {0x4444, {"target object is unresolved or missing"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const XRayDeleteAnalysis analysis = analyze_xray_delete(save, c.id);
        EXPECT_EQ(analysis.object_id(), c.id);
        EXPECT_EQ(analysis.blockers(), c.blockers);
        EXPECT_EQ(analysis.dependent_ids(), c.dependents);
        EXPECT_EQ(analysis.allowed(), c.blockers.empty());
    }
    EXPECT_EQ(analyze_xray_delete(save, RIFLE).message(),
              "equipped object cannot be deleted; object has dependent registry children: 0x0005");
    EXPECT_EQ(analyze_xray_delete(save, MEDKIT).message(), "object is an actor-owned leaf inventory record");
}

TEST(XRayDelete, UnresolvedHandlesAreRefusedAfterStorage) {
    XRaySave save = sample();
    // The list is filled by hand after parsing, which shows that the check reads it from the save;
    // the rifle's reason lands between the storage and the children.
    save.unresolved_handles = {MEDKIT, RIFLE};
    EXPECT_EQ(analyze_xray_delete(save, MEDKIT).blockers(), std::vector<std::string>{"object is unresolved"});
    EXPECT_EQ(
        analyze_xray_delete(save, RIFLE).message(),
        "equipped object cannot be deleted; object is unresolved; object has dependent registry children: "
        "0x0005");
    EXPECT_TRUE(analyze_xray_delete(save, BANDAGE).allowed());
}

TEST(XRayDelete, BatchGivesOneDecisionPerDistinctId) {
    const XRaySave save = sample();
    // Six requests with four distinct ids; the absent 0x4444 gets an entry of its own too.
    const std::vector<std::uint16_t> ids{MEDKIT, RIFLE, MEDKIT, 0x4444, RIFLE, 0};
    const auto decisions = analyze_xray_deletes(save, ids);
    ASSERT_EQ(decisions.size(), 4u);
    for (const std::uint16_t id : ids) {
        EXPECT_EQ(decisions.at(id), analyze_xray_delete(save, id)) << id;
    }
    EXPECT_TRUE(analyze_xray_deletes(save, {}).empty());
}

// The full parse annotates its entries from a compact list of parent ids; the decisions must be those
// read from the objects themselves.
TEST(XRayDelete, TheParsesAnnotationsAreTheDecisionsOfItsObjects) {
    const XRaySave save = sample();
    ASSERT_EQ(save.inventory.size(), 3u);
    for (const InventoryItem& item : save.inventory) {
        SCOPED_TRACE(item.handle);
        const XRayDeleteAnalysis analysis =
            analyze_xray_delete(save, static_cast<std::uint16_t>(item.handle));
        EXPECT_EQ(item.remove_editable, analysis.allowed());
        EXPECT_EQ(item.remove_reason.value_or(""), analysis.allowed() ? "" : analysis.message());
    }

    const std::uint16_t ids[] = {RIFLE};
    // One parent id per object, in registry order; object_index counts from one, hence the
    // subtraction. The loot really belongs to the crate, so finding it under the rifle proves that
    // the list and not the object was read.
    std::vector<std::uint16_t> parents(save.objects.size(), 0xFFFF);
    parents[save.object_index[SCOPE] - 1] = RIFLE;
    parents[save.object_index[LOOT] - 1] = RIFLE;
    EXPECT_EQ(analyze_xray_deletes(save, ids, parents).at(RIFLE).dependent_ids(),
              (std::vector<std::uint16_t>{SCOPE, LOOT}))
        << "the given parent ids are what the pass reads";
    // Eight parents for nine objects cannot be matched up, so the call refuses.
    parents.pop_back();
    EXPECT_THROW((void)analyze_xray_deletes(save, ids, parents), ValueError);
}

TEST(XRayDelete, DecisionsAgreeWithTheirBlockers) {
    // A decision is allowed exactly when it has no blockers, and its child ids must rise strictly:
    // 3, 2 is out of order and 2, 2 repeats an id.
    EXPECT_THROW(XRayDeleteAnalysis(1, true, {"target is actor"}, {}), ValueError);
    EXPECT_THROW(XRayDeleteAnalysis(1, false, {}, {}), ValueError);
    EXPECT_THROW(XRayDeleteAnalysis(1, false, {"x"}, {3, 2}), ValueError);
    EXPECT_THROW(XRayDeleteAnalysis(1, false, {"x"}, {2, 2}), ValueError);
    EXPECT_NO_THROW(XRayDeleteAnalysis(1, false, {"x"}, {2, 3}));
}

}  // namespace
}  // namespace tarvelle
