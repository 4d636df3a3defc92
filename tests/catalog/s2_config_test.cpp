/*
 * Runs parse_s2_config on short literal texts and checks the structures it returns: the key paths
 * and values of top-level blocks, the reference key on an opening line, and the error for
 * unbalanced blocks. The second argument is just a label here, which comes back in source and at
 * the head of error messages. The tests look values up through values_of or compare the complete
 * entry list when order matters.
 */
#include "core/catalog/s2_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvelle {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// A path that is absent gives an empty list instead of a null pointer, so a failed lookup shows up
// as a readable matcher mismatch. Callers pass the case-folded path: the key written as Sid is
// found under "sid".
std::vector<std::string> values_of(const S2Structure& structure, std::string_view path) {
    const auto* found = structure.values.find(path);
    return found != nullptr ? *found : std::vector<std::string>{};
}

TEST(S2Config, ReadsTopLevelBlocksWithNestedKeyPaths) {
    // Each line of this text is a case of its own. Both // and ; end an unquoted value, while the
    // quoted "a ; b" keeps its semicolon. A key without a value, a value without a key, a line
    // without = and an assignment outside any block must leave no entry behind.
    const auto structures = parse_s2_config(
        "# a heading line\n"
        "Rifle : struct.begin\n"
        "   SID = \"Rifle\"   // the prototype's id\n"
        "   Weight = 3.5 ; kilograms\n"
        "   UpgradePrototypeSIDs : struct.begin\n"
        "      [0] = ' UpA '\n"
        "      [0] = UpB\n"
        "   struct.end\n"
        "   Note = \"a ; b\"\n"
        "   Empty =\n"
        "   = orphan\n"
        "   no assignment here\n"
        "struct.end\n"
        "Outside = ignored\n"
        "struct.begin\n"
        "   Sid = Anonymous\n"
        "STRUCT.END\n",
        "ItemPrototypes/Rifles.cfg");
    ASSERT_EQ(structures.size(), 2U);
    const S2Structure& rifle = structures[0];
    EXPECT_EQ(rifle.name, "Rifle");
    EXPECT_EQ(rifle.source, "ItemPrototypes/Rifles.cfg");
    EXPECT_EQ(rifle.reference_key, std::nullopt);
    EXPECT_THAT(rifle.values.entries(),
                ElementsAre(Pair("sid", ElementsAre("Rifle")), Pair("weight", ElementsAre("3.5")),
                            Pair("upgradeprototypesids::[0]", ElementsAre("UpA", "UpB")),
                            Pair("note", ElementsAre("a ; b"))))
        << "case-folded paths in first-seen order, a value written twice kept twice, quotes and blanks gone";
    EXPECT_EQ(structures[1].name, "") << "a block opened by struct.begin alone has no name";
    EXPECT_THAT(values_of(structures[1], "sid"), ElementsAre("Anonymous"));
}

TEST(S2Config, TakesTheReferenceKeyFromTheOpeningLine) {
    struct Case {
        const char* line;
        std::optional<std::string> reference;
    };
    const std::vector<Case> cases = {
        // The game's own form: attributes in braces separated by ";".
        {"Medkit : struct.begin {refurl=../BaseMedkit.cfg;refkey=[0]}", "[0]"},
        {"Medkit : struct.begin {refkey=BaseMedkit;refurl=x.cfg}", "BaseMedkit"},
        {"Medkit : struct.begin {refurl=../BaseMedkit.cfg; RefKey = \"BaseMedkit\" }", "BaseMedkit"},
        {"Medkit : struct.begin {refkey='BaseMedkit'}", "BaseMedkit"},
        // After the braces, and before them, ";" starts a comment as anywhere else.
        {"Medkit : struct.begin {refurl=x.cfg} ; refkey=BaseMedkit", std::nullopt},
        {"Medkit : struct.begin ; {refkey=BaseMedkit}", std::nullopt},
        {"Medkit : struct.begin {refurl=x.cfg} // refkey=BaseMedkit", std::nullopt},
        {"Medkit : struct.begin {myrefkey=BaseMedkit}", std::nullopt},
        {"Medkit : struct.begin {refkeys=BaseMedkit;refkey=Other}", "Other"},
        {"Medkit : struct.begin {refkey=}", std::nullopt},
        {"Medkit : struct.begin {refkey=\"\"}", std::nullopt},
    };
    // The opening line gets a small body, so each case also proves that its attributes disturbed
    // neither the block name nor the values that follow.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto structures =
            parse_s2_config(std::string(c.line) + "\nSID = Medkit\nstruct.end\n", "a.cfg");
        ASSERT_EQ(structures.size(), 1U);
        EXPECT_EQ(structures[0].name, "Medkit");
        EXPECT_EQ(structures[0].reference_key, c.reference);
        EXPECT_THAT(values_of(structures[0], "sid"), ElementsAre("Medkit"));
    }
}

TEST(S2Config, BracesOnAValueLineDoNotHideAComment) {
    // Only an opening line lets braces protect a semicolon. On a value line the comment starts at
    // the first one, so {x;y} is cut down to {x.
    const auto structures = parse_s2_config("A : struct.begin\nList = {x;y}\nstruct.end\n", "a.cfg");
    ASSERT_EQ(structures.size(), 1U);
    EXPECT_THAT(values_of(structures[0], "list"), ElementsAre("{x"));
}

TEST(S2Config, ANestedBlockDoesNotStartAStructure) {
    const auto structures = parse_s2_config(
        "A : struct.begin {refkey=Base}\n Inner : struct.begin {refkey=Other}\n  K = v\n "
        "struct.end\nstruct.end\n",
        "a.cfg");
    // The inner block becomes the path prefix inner:: of its parent, and its own refkey=Other must
    // not replace Base.
    ASSERT_EQ(structures.size(), 1U);
    EXPECT_EQ(structures[0].reference_key, "Base");
    EXPECT_THAT(values_of(structures[0], "inner::k"), ElementsAre("v"));
}

TEST(S2Config, RefusesUnbalancedBlocksNamingTheFileAndLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"A : struct.begin\nstruct.end\n\n; comment\nstruct.end\n", "Items/A.cfg:5: лишний struct.end"},
        {"A : struct.begin\r\nstruct.end\r\rstruct.end\r\n", "Items/A.cfg:4: лишний struct.end"},
        {"A : struct.begin\n B : struct.begin\n struct.end\n", "Items/A.cfg: незакрытый struct.begin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            (void)parse_s2_config(c.text, "Items/A.cfg");
            // Reached only when the parser returned normally. An exception of another type is not
            // caught here, and GoogleTest reports it as a failure of the test.
            ADD_FAILURE() << "accepted";
        } catch (const S2CatalogError& error) {
            EXPECT_STREQ(error.what(), c.message);
            EXPECT_EQ(error.type_name(), "S2CatalogError");
        }
    }
}

}  // namespace
}  // namespace tarvelle
