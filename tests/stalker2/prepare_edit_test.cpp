/*
 * Runs prepare_edit on built saves and checks the PreparedEdit it returns: the output bytes, their
 * SHA-256, the plan and the proof of what changed. The fixture keeps one save in memory and stamps
 * its digest into the plans it makes, so a test decides whether the source still matches. Accepted
 * edits are read back with inspect_save or compared with a direct patch_save call, while refused
 * ones are matched on the exact error text.
 */
#include "core/stalker2/prepare_edit.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/base/digest.hpp"
#include "core/base/errors.hpp"
#include "core/model/save_info.hpp"
#include "core/stalker2/patcher.hpp"
#include "core/stalker2/save_container.hpp"
#include "core/stalker2/save_inspection.hpp"
#include "tests/support/failures.hpp"
#include "tests/support/s2_save_builder.hpp"

namespace tarvelle {
namespace {

using test::S2_AMMO;
using test::S2_ARMOR;
using test::S2_MEDKIT;

// Instantiated for SaveError, so a test hands over a lambda and compares the message of the
// failure raised inside it.
constexpr auto failure_of = &test::message_of<SaveError>;

class Prepare : public ::testing::Test {
  protected:
    // The digest comes from file_, so a plan made here fits those bytes and is refused for a save
    // that differs in a single bit. The path is a label: no test creates a file there.
    EditPlan plan(EditPlanEdits edits) const {
        return EditPlan(SourceRef("local", "/saves/slot1.sav", sha256_hex(file_)), std::move(edits));
    }
    // Declared ahead of file_, so it is constructed before the save is built and destroyed after
    // it.
    test::ScopedStoredDecoder decoder_;
    const Bytes file_ = test::S2SaveBuilder().file();
};

// Most of a large save's output is its source's bytes up to the first changed block, and that part of
// the output's digest comes from the source's: an edit deep in the save and one in its first block
// both get the digest of their own output.
TEST_F(Prepare, TheOutputDigestOfALargeSaveIsItsOwn) {
    // The filler size is scaled from the trace's own interval, so the save stays large relative to
    // it if that constant changes.
    const Bytes large = test::S2SaveBuilder().filler(3 * Sha256Trace::DEFAULT_INTERVAL + 777, 64).file();
    const SourceRef source("local", "/saves/large.sav", sha256_hex(large));
    // The raw patch at offset 3 is the edit in the first block; the money edit is the deep one.
    for (const EditPlanEdits& edits :
         {EditPlanEdits{.money = 98}, EditPlanEdits{.raw = {{.offset = 3, .kind = "u8", .value = "7"}}}}) {
        const PreparedEdit prepared = prepare_edit(large, EditPlan(source, edits));
        EXPECT_EQ(prepared.output_sha256(), sha256_hex(prepared.data()));
        // Without this, an edit that changed nothing would still pass the digest check above.
        EXPECT_NE(prepared.data(), large);
    }
}

TEST_F(Prepare, VerifiedOutputOfThePlan) {
    // The faction relation does not stop the preparation, and the returned plan still contains it.
    const EditPlan money_and_stack = plan({.money = 4242,
                                           .stacks = {{.handle = S2_AMMO, .count = 90}},
                                           .faction_relations = {{.faction_key = "duty", .goodwill = 5}}});
    const PreparedEdit prepared = prepare_edit(file_, money_and_stack);
    EXPECT_EQ(prepared.plan(), money_and_stack);
    EXPECT_EQ(prepared.output_sha256(), sha256_hex(prepared.data()));
    const SaveInfo info = inspect_save(prepared.data());
    EXPECT_EQ(info.money, 4242);
    EXPECT_EQ(std::find_if(info.inventory.begin(), info.inventory.end(),
                           [](const InventoryItem& item) { return item.handle == S2_AMMO; })
                  ->count,
              90);

    // After the armor gets its 1x1 place at 7,5, the inspection lists no orphan at all.
    const PreparedEdit attached = prepare_edit(
        file_, plan({.attach = {{.handle = S2_ARMOR, .x = 7, .y = 5, .width = 1, .height = 1}}}));
    EXPECT_EQ(inspect_save(attached.data()).orphans.size(), 0U);
}

// The front ends show what the preparation proved; nothing has to run the patcher again for it.
TEST_F(Prepare, TheProofTravelsWithTheEdit) {
    const EditPlan edit = plan({.money = 4242,
                                .stacks = {{.handle = S2_AMMO, .count = 90}},
                                .attach = {{.handle = S2_ARMOR, .x = 7, .y = 5, .width = 1, .height = 1}}});
    const PreparedEdit prepared = prepare_edit(file_, edit);
    ASSERT_TRUE(prepared.proof());
    const EditProof& proof = *prepared.proof();
    EXPECT_EQ(proof.old_money, test::S2_STANDARD_MONEY);
    EXPECT_EQ(proof.new_money, 4242);
    // The plan carries just the handle and the new count 90, so the old count 60 has to come from
    // the source save.
    EXPECT_EQ(proof.changed_stacks,
              (std::vector<StackChange>{{.handle = S2_AMMO, .old_count = 60, .new_count = 90}}));
    EXPECT_EQ(proof.attached_items, edit.attach());
    EXPECT_NE(proof.rebuild_mode, "unchanged");

    // The patcher gets the same three edits directly. The cast narrows its result to the proof
    // part, because a PatchResult also carries the output bytes, which are compared on their own
    // below.
    const PatchResult patched = patch_save(
        file_, {.new_money = edit.money(), .stack_counts = edit.stacks(), .attach_orphans = edit.attach()});
    EXPECT_EQ(proof, static_cast<const EditProof&>(patched)) << "the same proof as the patcher's own";
    EXPECT_EQ(patched.data, prepared.data());

    // Setting the money to the amount already there is not an error: the proof reports the mode
    // "unchanged" instead.
    const PreparedEdit unchanged = prepare_edit(file_, plan({.money = test::S2_STANDARD_MONEY}));
    EXPECT_EQ(unchanged.proof()->rebuild_mode, "unchanged");
    EXPECT_FALSE(PreparedEdit(edit, file_).proof()) << "bytes made without a preparer carry no proof";
}

// The plan joins two refusals that PlansThisFormatCannotApply shows separately, a raw patch beside
// a detach and an added item. Getting the digest message therefore proves that the digest is
// compared first.
TEST_F(Prepare, ChangedSourceFailsBeforeAnythingElse) {
    Bytes changed = file_;
    changed[6] ^= 1;  // still a valid save once the CRC is fixed
    test::fix_s2_crc(changed);
    // Every other check of the plan would fail too.
    const EditPlan everything_wrong = plan({.detach = {{.handle = S2_MEDKIT}},
                                            .raw = {{.offset = 0, .kind = "u8", .value = "1"}},
                                            .adds = {{.item_key = "medkit", .quantity = 1}}});
    EXPECT_EQ(failure_of([&] { (void)prepare_edit(changed, everything_wrong); }),
              "Источник изменился после анализа: SHA256 expected=" + sha256_hex(file_) +
                  " actual=" + sha256_hex(changed));
}

TEST_F(Prepare, PlansThisFormatCannotApply) {
    const RawPatch raw{.offset = 0, .kind = "u8", .value = "1"};
    struct Case {
        EditPlanEdits edits;
        std::string message;
    };
    // A raw patch excludes detach and attach alike. An added item is refused even beside a valid
    // money edit, and a durability edit alone counts as no change. The amount 2000000001 is one
    // above the limit of 2000000000.
    const std::vector<Case> cases = {
        {{.detach = {{.handle = S2_MEDKIT}}, .raw = {raw}},
         "Нельзя совмещать raw patch с detach/attach в одном edit plan"},
        {{.attach = {{.handle = S2_ARMOR, .x = 7, .y = 5, .width = 1, .height = 1}}, .raw = {raw}},
         "Нельзя совмещать raw patch с detach/attach в одном edit plan"},
        {{.money = 1, .adds = {{.item_key = "medkit", .quantity = 1}}},
         "Добавление предметов не подтверждено для S.T.A.L.K.E.R. 2"},
        {{.durability = {{.handle = 7, .condition = 0.5}}}, "Нет изменений для применения"},
        {{.money = 2000000001}, "Новая сумма должна быть от 0 до 2 000 000 000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(failure_of([&] { (void)prepare_edit(file_, plan(c.edits)); }), c.message);
    }
}

}  // namespace
}  // namespace tarvelle
