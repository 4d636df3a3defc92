/*
 * Checks the value types that carry an edit from the chosen save to its result. A SourceRef names
 * the save and its digest, an EditPlan joins it with the requested edits, a PreparedEdit joins the
 * plan with the output bytes and their digest, and a CloudReceipt holds the status, paths and
 * digest of a cloud save. Their constructors validate the input and throw ValueError, and the
 * tables compare the exact message, so they fix the order of the checks as well as the wording.
 * The other tests cover what is normalised on the way in and what equality takes into account.
 */
#include "core/model/edit_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "tests/support/failures.hpp"

namespace tarvelle {
namespace {

// Valid and in lower case, which is the form SourceRef stores. Cases derive bad digests from it by
// cutting, extending or replacing characters.
const std::string DIGEST = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A valid source, so an error from a plan built on it comes from the edits.
SourceRef local_source() {
    return SourceRef("local", "/saves/quick.sav", DIGEST);
}

// Runs a callable and gives the text of the ValueError it throws. The tables use an empty message
// for input that must be accepted.
constexpr auto value_error = &test::message_of<ValueError>;

TEST(SourceRef, ChecksInOrder) {
    struct Case {
        std::string kind, locator, sha256, message;
    };
    // A row with several faults shows which check runs first. The steam row is wrong in all three
    // values and reports the kind; the row with a blank locator and digest x reports the locator.
    // Kinds are case-sensitive. The derived bad digests have 63 characters, 65 characters, and 64
    // with a g among them.
    const std::vector<Case> cases = {
        {"local", "a.sav", DIGEST, ""},
        {"cloud", "SaveSlot_1.sav", DIGEST, ""},
        {"steam", "", "x", "Unsupported source kind: 'steam'"},
        {"Local", "a.sav", DIGEST, "Unsupported source kind: 'Local'"},
        {"local", "   ", "x", "Source locator must be a non-empty string"},
        {"local", "", DIGEST, "Source locator must be a non-empty string"},
        {"local", "a.sav", DIGEST.substr(1), "Source SHA256 must be a 64-character hexadecimal string"},
        {"local", "a.sav", DIGEST + "0", "Source SHA256 must be a 64-character hexadecimal string"},
        {"local", "a.sav", "g" + DIGEST.substr(1), "Source SHA256 must be a 64-character hexadecimal string"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_error([&] { (void)SourceRef(c.kind, c.locator, c.sha256); }), c.message)
            << c.kind << " " << c.locator << " " << c.sha256;
    }
}

TEST(SourceRef, StoresDigestInLowerCaseAndLocatorUntrimmed) {
    std::string upper = DIGEST;
    for (auto& c : upper) {
        // toupper is undefined for negative char values, hence the cast to unsigned char first.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const SourceRef shouted("local", " a.sav ", upper);
    EXPECT_EQ(shouted.sha256(), DIGEST);
    // Blanks around a locator are kept and count in comparisons, even though a locator made only
    // of blanks is refused.
    EXPECT_EQ(shouted.locator(), " a.sav ");
    EXPECT_EQ(shouted, SourceRef("local", " a.sav ", DIGEST));
    EXPECT_NE(shouted, SourceRef("local", "a.sav", DIGEST));
    EXPECT_NE(shouted, SourceRef("cloud", " a.sav ", DIGEST));
}

// The checks run in stages. Upgrade keys come first, then placement types and slots, then
// duplicates (stack, move, detach, attach, add, durability, faction, upgrade, placement), then
// ranges: upgrade handles, placement handles, factions, player faction, durability and finally
// added items. A row with faults in two stages expects the message of the earlier one, so moving a
// check changes which message wins.
TEST(EditPlan, ValidationOrderAndMessages) {
    // The length is needed: without it the text would end at the NUL and become a, a valid key.
    const std::string nul_key("a\0b", 3);
    struct Case {
        const char* name;
        // Designated initialisers must follow the declaration order of the fields, so the order
        // within a row says nothing about the order of the checks.
        EditPlanEdits edits;
        std::string message;
    };
    // Limits are inclusive: handle 65534 passes and 65535 fails, goodwill 2147483647 passes and
    // 2147483648 fails. Duplicates compare keys as they will be stored: dolg and a padded dolg
    // clash because faction keys are trimmed, while k and a padded k are two different adds
    // because item keys are not. A repeated upgrade key is found before an empty one, so two empty
    // keys count as a duplicate.
    const std::vector<Case> cases = {
        {"empty plan", {}, ""},
        // Upgrades are normalised before placements, placements before duplicate checks.
        {"upgrade key twice",
         {.upgrades = {{1, {"a", "b", "a"}}}},
         "Duplicate upgrade key in one upgrade vector"},
        {"empty upgrade key", {.upgrades = {{1, {"a", ""}}}}, "upgrade key must be non-empty"},
        {"upgrade key with NUL", {.upgrades = {{1, {nul_key}}}}, "upgrade key must not contain NUL"},
        {"duplicate key wins over empty key",
         {.upgrades = {{1, {"", "x", ""}}}},
         "Duplicate upgrade key in one upgrade vector"},
        {"upgrade before placement",
         {.upgrades = {{1, {"", "x"}}}, .placements = {{1, "pocket"}}},
         "upgrade key must be non-empty"},
        {"placement type", {.placements = {{1, "pocket"}}}, "placement type must be slot, belt, or ruck"},
        {"slot without id", {.placements = {{1, "slot"}}}, "slot placement requires a slot id"},
        {"slot 0", {.placements = {{1, "slot", 0}}}, "placement slot must be in the range 1\u202613"},
        {"slot 14", {.placements = {{1, "slot", 14}}}, "placement slot must be in the range 1\u202613"},
        {"belt with id", {.placements = {{1, "belt", 1}}}, "belt/ruck placement must not include a slot id"},
        {"ruck with id", {.placements = {{1, " RUCK", 3}}}, "belt/ruck placement must not include a slot id"},
        {"placement before duplicates",
         {.stacks = {{1, 1}, {1, 2}}, .placements = {{1, "hand"}}},
         "placement type must be slot, belt, or ruck"},
        // Duplicates, in their order.
        {"stack", {.stacks = {{1, 1}, {2, 1}, {1, 5}}}, "Duplicate stack handle in edit plan"},
        {"stack before move",
         {.stacks = {{1, 1}, {1, 1}}, .moves = {{2, 0, 0}, {2, 1, 1}}},
         "Duplicate stack handle in edit plan"},
        {"move",
         {.moves = {{2, 0, 0}, {2, 1, 1}}, .detach = {{3}, {3}}},
         "Duplicate move handle in edit plan"},
        {"detach",
         {.detach = {{3, false}, {3, true}}, .attach = {{4}, {4}}},
         "Duplicate detach handle in edit plan"},
        {"attach",
         {.attach = {{4, 0, 0, 1, 1}, {4, 2, 2, 1, 1}}, .adds = {{"k", 1}, {"k", 1}}},
         "Duplicate attach handle in edit plan"},
        {"add",
         {.adds = {{"k", 1}, {"k", 2}}, .durability = {{5, 0.5}, {5, 0.5}}},
         "Duplicate add item/destination in edit plan"},
        {"untrimmed add keys differ", {.adds = {{"k", 1}, {" k", 2}}}, ""},
        {"durability",
         {.durability = {{5, 0.5}, {5, 0.7}}, .faction_relations = {{"a", 1}, {"a", 2}}},
         "Duplicate durability handle in edit plan"},
        {"faction, after trimming",
         {.faction_relations = {{"dolg", 1}, {" dolg\t", 2}}},
         "Duplicate faction relation in edit plan"},
        {"upgrade handle",
         {.upgrades = {{6, {"a"}}, {6, {"b"}}}, .placements = {{7, "belt"}, {7, "ruck"}}},
         "Duplicate upgrade handle in edit plan"},
        {"placement", {.placements = {{7, "belt"}, {7, "ruck"}}}, "Duplicate placement handle in edit plan"},
        {"duplicates before ranges",
         {.durability = {{0, 0.5}}, .placements = {{7, "belt"}, {7, "ruck"}}},
         "Duplicate placement handle in edit plan"},
        // Ranges.
        {"upgrade handle 0",
         {.upgrades = {{0, {"a"}}}, .placements = {{0, "belt"}}},
         "Upgrade handle must be in the range 1\u202665534"},
        {"upgrade handle 65535",
         {.upgrades = {{65535, {"a"}}}},
         "Upgrade handle must be in the range 1\u202665534"},
        {"upgrade handle 65534", {.upgrades = {{65534, {"a"}}}}, ""},
        {"placement handle",
         {.placements = {{65535, "belt"}}},
         "Placement handle must be in the range 1\u202665534"},
        {"placement before factions",
         {.faction_relations = {{"", 1}}, .placements = {{0, "belt"}}},
         "Placement handle must be in the range 1\u202665534"},
        {"blank faction key", {.faction_relations = {{"  ", 1}}}, "faction key must be non-empty"},
        {"faction key with NUL", {.faction_relations = {{nul_key, 1}}}, "faction key must not contain NUL"},
        {"goodwill too high",
         {.faction_relations = {{"a", 2147483648LL}}},
         "faction goodwill must fit a signed 32-bit value"},
        {"goodwill too low",
         {.faction_relations = {{"a", -2147483649LL}}},
         "faction goodwill must fit a signed 32-bit value"},
        {"goodwill limits", {.faction_relations = {{"a", -2147483648LL}, {"b", 2147483647LL}}}, ""},
        {"factions before player faction",
         {.faction_relations = {{"a", 1LL << 40}}, .player_faction = " "},
         "faction goodwill must fit a signed 32-bit value"},
        {"blank player faction", {.player_faction = " \t"}, "player faction key must be non-empty"},
        {"player faction with NUL", {.player_faction = nul_key}, "player faction key must not contain NUL"},
        {"player faction before durability",
         {.durability = {{0, 0.5}}, .player_faction = ""},
         "player faction key must be non-empty"},
        {"durability handle",
         {.durability = {{0, 0.5}}},
         "Durability handle must be in the range 1\u202665534"},
        {"durability NaN",
         {.durability = {{1, std::nan("")}}},
         "Durability value must be finite and in the range 0\u20261"},
        {"durability infinite",
         {.durability = {{1, std::numeric_limits<double>::infinity()}}},
         "Durability value must be finite and in the range 0\u20261"},
        {"durability above 1",
         {.durability = {{1, 1.0000001}}},
         "Durability value must be finite and in the range 0\u20261"},
        {"durability below 0",
         {.durability = {{1, -0.0001}}},
         "Durability value must be finite and in the range 0\u20261"},
        {"durability limits", {.durability = {{1, 0.0}, {2, 1.0}}}, ""},
        {"durability before adds",
         {.adds = {{"", 0}}, .durability = {{1, 2.0}}},
         "Durability value must be finite and in the range 0\u20261"},
        {"blank item key", {.adds = {{" ", 1}}}, "Added item key must be non-empty"},
        {"quantity 0", {.adds = {{"medkit", 0}}}, "Added item quantity must be positive"},
        {"destination", {.adds = {{"medkit", 1, "stash"}}}, "Added item destination must be 'inventory'"},
        {"destination case",
         {.adds = {{"medkit", 1, "Inventory"}}},
         "Added item destination must be 'inventory'"},
        {"a full plan",
         {.money = -5,
          .stacks = {{100000, 0}},
          .moves = {{1, -1, -1}},
          .raw = {{.offset = 8, .kind = "u32", .value = "1", .note = ""},
                  {.offset = 8, .kind = "u32", .value = "2", .note = ""}},
          .adds = {{"medkit", 2}, {"medkit", 1, "inventory "}},
          .player_faction = "stalker",
          .upgrades = {{1, {}}},
          .placements = {{1, " Slot ", 13}, {2, "belt"}}},
         "Added item destination must be 'inventory'"},
    };
    // In the last row the two medkit adds differ in destination, so they are no duplicate, and the
    // trailing blank in the second destination is what fails. The negative money, stack handle
    // 100000, equal raw offsets and empty upgrade list do not trip an earlier check.
    for (const auto& c : cases) {
        EXPECT_EQ(value_error([&] { (void)EditPlan(local_source(), c.edits); }), c.message) << c.name;
    }
}

TEST(EditPlan, KeepsNormalisedValuesInOrder) {
    // Handles 9 and 2 and upgrade keys b and a are given out of order to show that lists are not
    // sorted. Slot 13 is the highest one allowed.
    const EditPlan plan(local_source(), {.money = 1500,
                                         .stacks = {{9, 3}, {2, 1}},
                                         .adds = {{" wpn_ak74 ", 1}},
                                         .faction_relations = {{"  dolg ", -100}, {"freedom", 50}},
                                         .player_faction = "\tcsky ",
                                         .upgrades = {{3, {"b", "a"}}},
                                         .placements = {{4, " Slot ", 13}, {5, "BELT"}, {6, "ruck"}}});
    EXPECT_EQ(plan.money(), 1500);
    EXPECT_EQ(plan.stacks(), (std::vector<StackEdit>{{9, 3}, {2, 1}}));
    // Item keys are stored with their blanks, unlike the faction keys below.
    EXPECT_EQ(plan.adds().front().item_key, " wpn_ak74 ");
    EXPECT_EQ(plan.faction_relations(), (std::vector<FactionRelationEdit>{{"dolg", -100}, {"freedom", 50}}));
    EXPECT_EQ(plan.player_faction(), "csky");
    EXPECT_EQ(plan.upgrades().front().upgrade_keys, (std::vector<std::string>{"b", "a"}));
    // Placement types are trimmed and put in lower case, so they compare equal to the plain
    // spellings.
    EXPECT_EQ(plan.placements(), (std::vector<PlacementEdit>{{4, "slot", 13}, {5, "belt"}, {6, "ruck"}}));
}

TEST(EditPlan, ComparesByValue) {
    const EditPlanEdits edits{.money = 10, .stacks = {{1, 2}, {3, 4}}, .faction_relations = {{"dolg", 1}}};
    const EditPlan plan(local_source(), edits);
    EXPECT_EQ(plan, EditPlan(local_source(), edits));
    // Normalisation makes differently staged spellings the same plan.
    EXPECT_EQ(plan,
              EditPlan(local_source(),
                       {.money = 10, .stacks = {{1, 2}, {3, 4}}, .faction_relations = {{" dolg ", 1}}}));
    // The same two stacks in another order make a different plan.
    EXPECT_NE(plan, EditPlan(local_source(),
                             {.money = 10, .stacks = {{3, 4}, {1, 2}}, .faction_relations = {{"dolg", 1}}}));
    EXPECT_NE(plan, EditPlan(local_source(),
                             {.money = 11, .stacks = {{1, 2}, {3, 4}}, .faction_relations = {{"dolg", 1}}}));
    // The source is part of the value: equal edits against another locator are not the same plan.
    EXPECT_NE(plan, EditPlan(SourceRef("local", "/saves/other.sav", DIGEST), edits));
    // No money edit and an edit that sets money to 0 must stay distinct.
    EXPECT_NE(EditPlan(local_source()), EditPlan(local_source(), {.money = 0}));
}

TEST(PreparedEdit, DigestsItsBytes) {
    const EditPlan plan(local_source(), {.money = 1});
    const PreparedEdit empty(plan, {});
    // The expected digests are the well-known SHA-256 results for empty input and for abc, so they
    // do not depend on the project's own hash code.
    EXPECT_EQ(empty.output_sha256(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const PreparedEdit abc(plan, {'a', 'b', 'c'});
    EXPECT_EQ(abc.output_sha256(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(abc.data(), (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(abc.plan(), plan);
    EXPECT_EQ(abc, PreparedEdit(plan, {'a', 'b', 'c'}));
    EXPECT_NE(abc, PreparedEdit(plan, {'a', 'b', 'd'}));
    // Same bytes, but a plan without edits: the plan counts towards equality.
    EXPECT_NE(abc, PreparedEdit(EditPlan(local_source()), {'a', 'b', 'c'}));
}

TEST(PreparedEdit, DigestFromThePreparerMustLookLikeOne) {
    const EditPlan plan(local_source(), {.money = 1});
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    // A matching digest passed in gives an object equal to one that computed its own.
    EXPECT_EQ(PreparedEdit(plan, {'a', 'b', 'c'}, abc), PreparedEdit(plan, {'a', 'b', 'c'}));
    EXPECT_THROW(PreparedEdit(plan, {'a', 'b', 'c'}, "abc"), ValueError);
    // The right length is not enough; the characters must be hex digits too.
    EXPECT_THROW(PreparedEdit(plan, {'a', 'b', 'c'}, std::string(64, 'g')), ValueError);
}

TEST(CloudReceipt, ChecksInOrder) {
    struct Case {
        CloudReceiptFields fields;
        std::string message;
    };
    // The order is status, remote path, digest, reason: the failed row also has an empty path and
    // digest, yet reports the status. A reason is required for uncertain but not for verified, and
    // an empty one counts as missing.
    const std::vector<Case> cases = {
        {{.status = "verified", .remote_path = "SaveSlot_1.sav", .output_sha256 = DIGEST}, ""},
        {{.status = "uncertain", .remote_path = "s", .output_sha256 = DIGEST, .reason = "sync timed out"},
         ""},
        {{.status = "failed", .remote_path = "", .output_sha256 = ""},
         "Unsupported cloud receipt status: 'failed'"},
        {{.status = "verified", .remote_path = " \t", .output_sha256 = ""},
         "Cloud receipt remote_path must be non-empty"},
        {{.status = "verified", .remote_path = "s", .output_sha256 = DIGEST.substr(2)},
         "Cloud receipt output SHA256 must be 64 hex characters"},
        {{.status = "uncertain", .remote_path = "s", .output_sha256 = "zz"},
         "Cloud receipt output SHA256 must be 64 hex characters"},
        {{.status = "uncertain", .remote_path = "s", .output_sha256 = DIGEST},
         "Uncertain cloud receipt requires a reason"},
        {{.status = "uncertain", .remote_path = "s", .output_sha256 = DIGEST, .reason = ""},
         "Uncertain cloud receipt requires a reason"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_error([&] { (void)CloudReceipt(c.fields); }), c.message) << c.fields.status;
    }
}

TEST(CloudReceipt, ComparesByValue) {
    const CloudReceiptFields fields{.status = "verified",
                                    .remote_path = "SaveSlot_1.sav",
                                    .backup_path = "/b/prev.sav",
                                    .recovery_path = "/b/new.sav",
                                    .output_sha256 = DIGEST};
    const CloudReceipt receipt(fields);
    EXPECT_EQ(receipt, CloudReceipt(fields));
    EXPECT_EQ(receipt.backup_path(), std::filesystem::path("/b/prev.sav"));
    // A verified receipt may lack a reason, and none is filled in for it.
    EXPECT_FALSE(receipt.reason().has_value());
    auto other = fields;
    // One differing path is enough to make two receipts unequal.
    other.recovery_path = "/b/other.sav";
    EXPECT_NE(receipt, CloudReceipt(other));
}

}  // namespace
}  // namespace tarvelle
