/*
 * Checks reading and patching of the relation registry on small registries built in memory.
 * parse_relation_registry turns the bytes into rows with exact offsets, and
 * patch_relation_registry uses those offsets to overwrite a goodwill or to extend a row. The patch
 * therefore needs the registry that was parsed from the same data, which the refusal test breaks
 * on purpose by altering offsets. Successful patches are parsed again and also compared byte by
 * byte outside the changed area.
 */
#include "core/xray/xray_relations.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/base/byte_reader.hpp"
#include "tests/support/failures.hpp"
#include "tests/support/xray_save_builder.hpp"

namespace tarvelle {
namespace {

using test::relation_registry;
using test::RelationRowSpec;

// Stands for whatever follows the relation rows. The parser must stop in front of it, and a patch
// must carry it over unchanged.
const Bytes LATER_MAPS{0x03, 0x00, 0x00, 0x00, 0xDE, 0xAD, 0xBE, 0xEF};

// The first row stores community 9 before 2, so that kept order and sorted order can be told
// apart. The second row shows whether a patch to the first one disturbs its neighbour.
Bytes two_rows(std::string_view release) {
    return relation_registry(release, {{.id = 3, .infos = {"info_a", "info_bb"}}},
                             {{.character = 0, .personal = {{7, 11}}, .communities = {{9, 900}, {2, -200}}},
                              {.character = 0x1234, .communities = {{4, 40}}}},
                             LATER_MAPS);
}

// Same pattern as for saves, but for XRayRelationError, the exception type of the registry
// functions.
constexpr auto failure = &test::message_of<XRayRelationError>;

TEST(XRayRelations, ReadsRowsAndTheExactPositionOfEveryGoodwill) {
    const Bytes data = two_rows("stalker-cs");
    const auto registry = parse_relation_registry(data, "stalker-cs");
    EXPECT_EQ(registry.release_id, "stalker-cs");
    // u32 count, u16 id, u32 vector count, two strings each with a u64 receive time.
    EXPECT_EQ(registry.info_end_offset, 4u + 2 + 4 + (7 + 8) + (8 + 8));
    EXPECT_EQ(registry.relation_count, 2u);
    EXPECT_EQ(registry.relations_end_offset, data.size() - LATER_MAPS.size());
    ASSERT_EQ(registry.entries.size(), 2u);

    const auto& actor = registry.for_character(0);
    // The u32 relation count stands between the info portions and the first row, hence the 4.
    EXPECT_EQ(actor.record_start, registry.info_end_offset + 4);
    EXPECT_EQ(actor.personal, (std::vector<std::pair<std::uint16_t, std::int32_t>>{{7, 11}}));
    EXPECT_EQ(load_le<std::uint32_t>(data, actor.community_count_offset), 2u);
    ASSERT_EQ(actor.communities.size(), 2u);
    EXPECT_EQ(actor.communities[0].community_index, 9) << "stored order is kept";
    for (const auto& entry : actor.communities) {
        // Reading the raw bytes at value_offset proves the position itself. A patch writes there,
        // so a correct value with a wrong offset would corrupt other data.
        EXPECT_EQ(load_le<std::int32_t>(data, entry.value_offset), entry.value);
    }
    EXPECT_EQ(actor.community(2)->value, -200);
    EXPECT_FALSE(actor.community(3));
    // Rows follow each other without a gap, and the last one ends where the relation part ends.
    EXPECT_EQ(registry.entries[1].record_start, actor.record_end);
    EXPECT_EQ(registry.entries[1].record_end, registry.relations_end_offset);

    EXPECT_EQ(failure([&] { (void)registry.for_character(0x00AB); }),
              "X-Ray relation registry: character id 0x00AB отсутствует в relation registry");
}

TEST(XRayRelations, TheReleaseAloneDecidesWhetherInfoPortionsCarryReceiveTimes) {
    struct Case {
        std::string release;
        std::size_t info_end;
    };
    // Two info ids: with receive times 7 + 8 and 8 + 8 bytes, without them 7 and 8.
    const std::vector<Case> cases{
        {"stalker-soc", 10 + 31}, {"stalker-cs", 10 + 31}, {"stalker-cop", 10 + 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        const auto registry = parse_relation_registry(two_rows(c.release), c.release);
        EXPECT_EQ(registry.info_end_offset, c.info_end);
        EXPECT_EQ(registry.for_character(0x1234).community(4)->value, 40);
    }
}

TEST(XRayRelations, RefusesMalformedRegistries) {
    const auto rows = [](std::vector<RelationRowSpec> list) {
        return relation_registry("stalker-cop", {}, list);
    };
    // Contains nothing but the count. The expected message is about its size, so the limit must be
    // applied before any entry is read.
    Bytes huge_count;
    append_le<std::uint32_t>(huge_count, 1000001);
    Bytes huge_vector;
    append_le<std::uint32_t>(huge_vector, 1);
    append_le<std::uint16_t>(huge_vector, 5);
    append_le<std::uint32_t>(huge_vector, 1000001);
    Bytes unterminated = relation_registry("stalker-cop", {{.id = 1, .infos = {"x"}}}, {});
    // Leaves 11 bytes: 10 of header and the "x", with no terminator to find.
    unterminated.resize(4 + 2 + 4 + 1);  // the string's terminator and everything after it are gone
    Bytes truncated = rows({{.character = 1, .communities = {{2, 3}}}});
    // Takes away half of the last goodwill. It starts after the info count, relation count,
    // character id, personal count, community count and community index, at 4 + 4 + 2 + 4 + 4 + 4
    // = 22, which is the 0x16 in the message.
    truncated.resize(truncated.size() - 2);

    struct Case {
        std::string name;
        Bytes data;
        std::string message;
    };
    const std::vector<Case> cases{
        {"repeated character", rows({{.character = 5}, {.character = 5}}),
         "повторяющийся character id 0x0005"},
        {"repeated personal target", rows({{.character = 0x10, .personal = {{3, 1}, {3, 2}}}}),
         "character 0x0010: повторяющийся personal id 0x0003"},
        {"repeated community", rows({{.character = 0x10, .communities = {{4, 1}, {4, 2}}}}),
         "character 0x0010: повторяющийся community 4"},
        {"too many info portions", huge_count, "InfoPortions count=1000001 слишком велик"},
        {"too many info ids", huge_vector, "InfoPortion vector count=1000001 слишком велик"},
        {"info id without terminator", unterminated, "строка InfoPortion не найдена или слишком длинная"},
        {"goodwill cut off", truncated, "числовое поле обрезано на смещении 0x16"},
        {"empty chunk", {}, "числовое поле обрезано на смещении 0x0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure([&] { (void)parse_relation_registry(c.data, "stalker-cop"); }),
                  "X-Ray relation registry: " + c.message);
    }
}

TEST(XRayRelations, OverwritingAGoodwillKeepsEveryOtherByte) {
    const Bytes data = two_rows("stalker-cop");
    const auto registry = parse_relation_registry(data, "stalker-cop");
    // Community 2 already has an entry, so only its four value bytes are replaced and the size
    // stays the same.
    const Bytes patched = patch_relation_registry(data, registry, 0, 2, 1500);
    ASSERT_EQ(patched.size(), data.size());
    const std::size_t at = registry.for_character(0).community(2)->value_offset;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i < at || i >= at + 4) {
            EXPECT_EQ(patched[i], data[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(parse_relation_registry(patched, "stalker-cop").for_character(0).community(2)->value, 1500);
}

TEST(XRayRelations, ExtendingARowSortsItsCommunitiesAndLeavesTheRestAlone) {
    const Bytes data = two_rows("stalker-cop");
    const auto registry = parse_relation_registry(data, "stalker-cop");
    // Community 7 is missing from the row, so an entry has to be inserted. The stored order 9, 2
    // then becomes 2, 7, 9.
    const Bytes patched = patch_relation_registry(data, registry, 0, 7, -70);
    const auto reread = parse_relation_registry(patched, "stalker-cop");
    const auto& row = reread.for_character(0);
    std::vector<std::pair<std::int32_t, std::int32_t>> communities;
    for (const auto& entry : row.communities) {
        communities.emplace_back(entry.community_index, entry.value);
    }
    EXPECT_EQ(communities,
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{2, -200}, {7, -70}, {9, 900}}));
    EXPECT_EQ(reread.relation_count, 2u);
    EXPECT_EQ(reread.for_character(0x1234).communities.size(), 1u);
    // The new entry consists of a four-byte index and a four-byte value.
    EXPECT_EQ(patched.size(), data.size() + 8);
    const auto before = registry.for_character(0).community_count_offset;
    // Up to the community count nothing may differ, which includes the info portions and the
    // personal goodwill of the same row.
    EXPECT_TRUE(
        std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(before), patched.begin()));
    const auto after = registry.for_character(0).record_end;
    // Bytes behind the old end of the row are the same but lie 8 further on.
    EXPECT_TRUE(std::equal(data.begin() + static_cast<std::ptrdiff_t>(after), data.end(),
                           patched.begin() + static_cast<std::ptrdiff_t>(after + 8)))
        << "the other rows and the later maps are unchanged";
}

TEST(XRayRelations, PatchRefusals) {
    const Bytes data = two_rows("stalker-cop");
    const auto registry = parse_relation_registry(data, "stalker-cop");
    // These copies no longer fit the data. The patch must compare the offsets with the actual size
    // and not write where the registry points.
    auto outside = registry;
    outside.entries[0].record_end = data.size() + 1;
    auto far_value = registry;
    // Only two bytes remain there for a four-byte value. The entry is community 9, the first in
    // stored order, so the case has to ask for 9.
    far_value.entries[0].communities[0].value_offset = data.size() - 2;
    auto far_count = registry;
    // A four-byte count starting here would reach one byte past the row. The case uses community
    // 5, which has no entry, because extending a row is what rewrites the count.
    far_count.entries[0].community_count_offset = far_count.entries[0].record_end - 3;

    struct Case {
        std::string name;
        const XRayRelationRegistry* registry;
        std::uint16_t character;
        std::int64_t community;
        std::int64_t goodwill;
        std::string message;
    };
    // The two numbers are one beyond the signed 32-bit range on either side. They can be passed at
    // all because the arguments are 64 bits wide, so the patch can refuse them instead of
    // receiving a wrapped value.
    const std::vector<Case> cases{
        {"goodwill above s32", &registry, 0, 2, 2147483648LL, "goodwill не помещается в signed s32"},
        {"community below s32", &registry, 0, -2147483649LL, 1, "community index не помещается в signed s32"},
        {"unknown character", &registry, 0x4321, 2, 1, "character id 0x4321 отсутствует в relation registry"},
        {"row outside the chunk", &outside, 0, 2, 1, "граница relation record выходит за chunk"},
        {"value outside the chunk", &far_value, 0, 9, 1, "goodwill value offset выходит за chunk"},
        {"count outside the row", &far_count, 0, 5, 1, "community count offset выходит за relation record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure([&] {
                      (void)patch_relation_registry(data, *c.registry, c.character, c.community, c.goodwill);
                  }),
                  "X-Ray relation registry: " + c.message);
    }
}

}  // namespace
}  // namespace tarvelle
