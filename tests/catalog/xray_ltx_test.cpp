/*
 * Checks the LTX reader from the bottom up. A line loses its comment, a text is parsed into
 * sections, a map collects the sections of several files, and resolve_sections then merges each
 * section with its bases. The value readers and the text decoder are tested on their own, since
 * they work on plain strings.
 */
#include "core/catalog/xray_ltx.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace tarvelle {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Inside a quoted run a semicolon is plain text, so the cut is made at the first one after the run
// ends. In the third case the single quote opens the run, the double quote in it means nothing,
// and the semicolon after the closing quote cuts. Only the comment goes: the blank before it stays
// in the result.
TEST(XRayLtx, CommentStartsAtTheFirstSemicolonOutsideQuotes) {
    const struct {
        std::string_view line;
        std::string_view kept;
    } cases[] = {
        {"a = 1 ; note", "a = 1 "},
        {R"(a = "x;y" ; note)", R"(a = "x;y" )"},
        {R"(a = 'x"y;z' ;c)", R"(a = 'x"y;z' )"},  // only the opening quote closes its run
        {R"(a = "it's;" b;c)", R"(a = "it's;" b)"},
        {R"(a = "open;)", R"(a = "open;)"},  // an unclosed quote runs to the end
        {";whole line", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip_ltx_comment(c.line), c.kept) << c.line;
    }
}

// The key before any header and the #include line leave nothing behind, and the empty base between
// two commas is dropped. Keys are lowercased, so "inv_name" replaces "Inv_Name". All layers of
// quotes come off `hint`. A lone carriage return ends a line as well. A bracketed word with text
// after it is an entry, not a header, so the section goes on.
TEST(XRayLtx, ParsesSectionsBasesValuesAndEntries) {
    const auto sections = parse_ltx(
        "key_before = ignored\r\n"
        "#include \"other.ltx\"\r\n"
        "[ wpn_a ] : base_one, , base_two ; comment\r\n"
        "Inv_Name = \"st_a;b\" ; quoted\r\n"
        "inv_name = 'later'\r\n"
        "  plain entry  \n"
        "hint = ''\"x\"'' \r"
        "[not a header] junk\n"
        "[$spawn]\n",
        "gamedata/configs/a.ltx");
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].name, "wpn_a");
    EXPECT_THAT(sections[0].bases, ElementsAre("base_one", "base_two"));
    // The values come sorted by key, not as written: `hint` stands after inv_name in the text.
    EXPECT_THAT(sections[0].values, ElementsAre(Pair("hint", "x"), Pair("inv_name", "later")));
    EXPECT_THAT(sections[0].entries, ElementsAre("plain entry", "[not a header] junk"));
    EXPECT_EQ(sections[0].source, "gamedata/configs/a.ltx");
    EXPECT_EQ(sections[1].name, "$spawn");
    EXPECT_TRUE(parse_ltx("[a]\nx = \"v;w\"\n", "s")[0].values.at("x") == "v;w");
}

// Replacing is not merging: the second [a] has only y, so x = 1 is gone. The section keeps its old
// index, which keeps the order of items built from the map stable.
TEST(XRayLtx, ASectionSeenAgainReplacesTheEarlierOneInItsPlace) {
    LtxSectionMap map;
    map.add_file("[a]\nx = 1\n[b]\nx = 2\n", "one.ltx");
    map.add_file("[a]\ny = 3\n", "two.ltx");
    ASSERT_EQ(map.sections().size(), 2u);
    EXPECT_EQ(map.sections()[0].name, "a");
    EXPECT_EQ(map.sections()[0].source, "two.ltx");
    EXPECT_FALSE(map.sections()[0].values.contains("x"));
    EXPECT_EQ(map.sections()[1].name, "b");
}

// Finds a section by its exact name and returns its values as a sorted map. A missing name records
// a failure and gives an empty map, so the test runs on.
LtxValues values_of(const std::vector<ResolvedSection>& resolved, std::string_view name) {
    for (const auto& section : resolved) {
        if (section.name() == name) {
            return section.values.to_map();
        }
    }
    ADD_FAILURE() << "no section " << name;
    return {};
}

// Later sources overwrite earlier ones: `shared` is "first", then "second"; `own` passes through
// both and ends as "child". A base that does not exist adds nothing and is no error.
TEST(XRayLtx, TwoBasesInWrittenOrderThenTheSectionsOwnValues) {
    LtxSectionMap map;
    map.add_file(
        "[first]\nshared = first\nonly_first = 1\nown = first\n"
        "[second]\nshared = second\nown = second\n"
        "[child]:first,second,missing\nown = child\n",
        "s.ltx");
    const auto resolved = resolve_sections(map);
    EXPECT_THAT(values_of(resolved, "child"),
                ElementsAre(Pair("only_first", "1"), Pair("own", "child"), Pair("shared", "second")));
}

TEST(XRayLtx, CyclesEndWhereTheyCloseAndEverySectionIsResolved) {
    LtxSectionMap map;
    map.add_file("[a]:b\nfrom_a = 1\n[b]:a\nfrom_b = 2\n[self]:self\nx = 1\n", "s.ltx");
    const auto resolved = resolve_sections(map);
    ASSERT_EQ(resolved.size(), 3u);
    // `a` is resolved first: its base `b` meets `a` still being resolved, which then adds nothing.
    EXPECT_THAT(values_of(resolved, "a"), ElementsAre(Pair("from_a", "1"), Pair("from_b", "2")));
    // `b` was finished while `a` was still open, and that result is kept. So `b` lacks from_a, and
    // with the two sections in the other order it would be `a` that came out short.
    EXPECT_THAT(values_of(resolved, "b"), ElementsAre(Pair("from_b", "2")));
    EXPECT_THAT(values_of(resolved, "self"), ElementsAre(Pair("x", "1")));
}

// A resolver that called itself once per base would need 100000 nested calls for the first
// section.
TEST(XRayLtx, ADeepInheritanceChainResolvesWithoutExhaustingTheStack) {
    // The first section inherits through every later one, so its chain is resolved in one go.
    constexpr int DEPTH = 100000;
    std::string text;
    for (int i = 0; i < DEPTH; ++i) {
        text += "[s" + std::to_string(i) + "]:s" + std::to_string(i + 1) + "\n";
    }
    // The end of the chain has no base and holds the only value, so finding it in s0 shows that it
    // passed through all the links. It is also the extra section in DEPTH + 1.
    text += "[s" + std::to_string(DEPTH) + "]\nroot = yes\n";
    LtxSectionMap map;
    map.add_file(text, "deep.ltx");
    const auto resolved = resolve_sections(map);
    ASSERT_EQ(resolved.size(), std::size_t{DEPTH} + 1);
    EXPECT_EQ(resolved.front().text("root"), "yes");
}

// A comma serves as the decimal point, and the whole text has to be a number: "1.5kg" is refused,
// not read as 1.5. Words such as "inf" and "nan" are refused too, so only finite values come out.
TEST(XRayLtx, Values) {
    EXPECT_EQ(ltx_float("1,5"), 1.5);
    EXPECT_EQ(ltx_float(" +2.25 "), 2.25);
    EXPECT_EQ(ltx_float("1e3"), 1000.0);
    for (const char* bad : {"", "abc", "1.5kg", "inf", "nan", "--1"}) {
        EXPECT_EQ(ltx_float(bad), std::nullopt) << bad;
    }
    // Prefixes select the base, and a fraction is cut towards zero: -3.9 gives -3. Both ends of
    // the 64-bit range must come out exactly, which a detour through double would not manage for
    // the upper one. One more than the maximum gives no value instead of wrapping.
    const struct {
        std::string_view text;
        std::optional<std::int64_t> value;
    } integers[] = {
        {"42", 42},
        {" -7 ", -7},
        {"0x1F", 31},
        {"0o17", 15},
        {"0b101", 5},
        {"-3.9", -3},
        {"2,7", 2},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"1e30", std::nullopt},
        {"0x", std::nullopt},
        {"ten", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : integers) {
        EXPECT_EQ(ltx_integer(c.text), c.value) << c.text;
    }
    // Blanks, tabs, commas and semicolons all separate, and a run of them counts as one, so no
    // empty slots appear.
    EXPECT_THAT(ltx_slot_list(" 1, 2;3  \t4,,;"), ElementsAre("1", "2", "3", "4"));
    EXPECT_TRUE(ltx_slot_list(" ,; ").empty());
}

// The three steps in order: a byte-order mark is dropped from UTF-8, bytes that are not UTF-8 are
// read as windows-1251, and a byte undefined there too becomes U+FFFD. The literals with "b" are
// split because a hex escape takes in all hex digits that follow, and "b" is one.
TEST(XRayLtx, TextIsUtf8ElseWindows1251ElseReplaced) {
    EXPECT_EQ(decode_xray_text("\xEF\xBB\xBF[a]"), "[a]");
    EXPECT_EQ(decode_xray_text("\xC0\xEA"), "\xD0\x90\xD0\xBA");  // "Ак"
    // 0x98 is undefined in windows-1251 and the bytes are no UTF-8 either.
    EXPECT_EQ(decode_xray_text("a\x98"
                               "b"),
              "a\xEF\xBF\xBD"
              "b");
}

}  // namespace
}  // namespace tarvelle
