/*
 * Tests how item records are found in an unpacked payload and what the research helpers read from
 * them. ObjectRecordIndex looks up many handles at once and is compared with a plain search, first
 * on random bytes and then on a built save with 1500 records. The helpers start from record_hex,
 * which cuts out the slice of one record; the slices it returns serve as the reference for
 * scalar_candidates and diff_record.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/base/byte_reader.hpp"
#include "core/model/handles.hpp"
#include "core/stalker2/object_records.hpp"
#include "core/stalker2/record_research.hpp"
#include "core/stalker2/save_container.hpp"
#include "tests/support/s2_save_builder.hpp"

namespace tarvelle {
namespace {

using test::S2_AMMO;
using test::S2_MEDKIT;
using test::S2_RIFLE;
using test::S2Record;
using test::S2SaveBuilder;

// The plain per-handle search the index replaces.
std::vector<std::size_t> naive_candidates(ByteView payload, std::uint32_t handle) {
    std::vector<std::size_t> out;
    // Adding to r instead of subtracting from the size keeps payloads shorter than four bytes from
    // wrapping the unsigned bound.
    for (std::size_t r = 0; r + 4 <= payload.size(); ++r) {
        // The handle is at the start of a record and the marker 0x38 at +18. The check for 36
        // bytes has to come before the marker is read, and it also covers the count at +19 and the
        // weight at +24.
        if (load_le<std::uint32_t>(payload, r) != handle || r + 36 > payload.size() ||
            payload[r + 18] != 0x38) {
            continue;
        }
        const auto count = load_le<std::uint32_t>(payload, r + 19);
        const auto weight = load_le<float>(payload, r + 24);
        // A count of 0 or a weight that is negative, infinite or NaN rules the position out. Both
        // upper limits are inclusive.
        if (count >= 1 && count <= 10000000 && std::isfinite(weight) && weight >= 0 && weight <= 10000000) {
            out.push_back(r);
        }
    }
    return out;
}

TEST(ObjectRecordIndex, AgreesWithOneSearchPerHandle) {
    // Small alphabets make handles, markers and plausible counts collide and overlap often.
    std::mt19937 random(20240601);
    // These handles are spelled with the four bytes of the alphabet below, so random payloads do
    // contain them. 0x38383838 can overlap itself and also supply the marker.
    const std::vector<std::uint32_t> handles = {0x38383838, 0x00000038, 0x38000000, 0x01380001,
                                                0x00000001, 0x00000000, 0xFFFFFFFF, 0x01010101};
    // The standard fixes what mt19937 yields for a seed, and taking remainders avoids the
    // distributions, whose results differ between libraries. A failing round can thus be repeated
    // elsewhere.
    for (int round = 0; round < 200; ++round) {
        // Lengths run from 0 to 299, which includes payloads too short for any record.
        Bytes payload(static_cast<std::size_t>(random() % 300));
        const std::uint8_t alphabet[] = {0x00, 0x01, 0x38, 0xFF};
        for (auto& byte : payload) {
            byte = alphabet[random() % 4];
        }
        const ObjectRecordIndex index(payload, handles);
        for (const std::uint32_t handle : handles) {
            const auto expected = naive_candidates(payload, handle);
            ASSERT_EQ(index.candidate_count(handle), expected.size()) << round << " " << handle;
            const auto unique = index.unique_record(handle);
            // No candidate and several candidates look the same here: both leave the handle
            // without a unique record.
            ASSERT_EQ(unique.has_value(), expected.size() == 1);
            if (unique) {
                EXPECT_EQ(unique->offset, expected[0]);
                EXPECT_EQ(unique->count, load_le<std::uint32_t>(payload, expected[0] + 19));
                EXPECT_EQ(unique->kind, payload[expected[0] + 31]);
            }
        }
        // This handle was not given to the index, and its bytes cannot occur in the payload.
        EXPECT_EQ(index.candidate_count(0x12345678), 0U);
    }
}

TEST(ObjectRecordIndex, ManyHandlesInOnePass) {
    S2SaveBuilder builder = S2SaveBuilder::empty();
    std::vector<std::uint32_t> handles;
    for (std::uint32_t i = 0; i < 1500; ++i) {
        // Steps of 7919 keep the handles distinct without overflow: the last one lies 1499 * 7919
        // = 11870581 above the base. Counts start at 1, because 0 is not plausible for a record,
        // and differ so that a mix-up shows.
        handles.push_back(0x30100000 + i * 7919);
        builder.equipped({.handle = handles.back(), .count = i + 1});
    }
    const test::S2Payload built = builder.build();
    const ObjectRecordIndex index(built.bytes, handles);
    for (std::uint32_t i = 0; i < handles.size(); ++i) {
        const auto record = index.unique_record(handles[i]);
        ASSERT_TRUE(record.has_value()) << i;
        EXPECT_EQ(record->offset, built.record_offsets.find(handles[i])->second);
        EXPECT_EQ(record->count, i + 1);
    }
}

TEST(ResearchHelpers, RecordHexIsCutByLimitAndEndGuess) {
    const test::S2Payload built = S2SaveBuilder().build();
    const std::size_t ammo = built.record_offsets.find(S2_AMMO)->second;
    const std::size_t medkit = built.record_offsets.find(S2_MEDKIT)->second;
    // Without an explicit limit the slice ends where the next record, the medkit's, begins.
    const RecordSlice whole = record_hex(built.bytes, S2_AMMO);
    EXPECT_EQ(whole.offset, ammo);
    EXPECT_EQ(whole.bytes, Bytes(built.bytes.begin() + ammo, built.bytes.begin() + medkit));
    // A limit of 40 is taken as given, but a limit of 3 is raised to the minimum of 32 bytes.
    EXPECT_EQ(record_hex(built.bytes, S2_AMMO, 40).bytes.size(), 40U);
    EXPECT_EQ(record_hex(built.bytes, S2_AMMO, 3).bytes.size(), 32U);

    // The first handle has no record; for the ammo a second record is added. Both cases fail with
    // the same message.
    for (const std::uint32_t handle : {0x30000999U, S2_AMMO}) {
        const Bytes payload =
            handle == S2_AMMO ? S2SaveBuilder().record({.handle = S2_AMMO}).payload() : built.bytes;
        try {
            (void)record_hex(payload, handle);
            ADD_FAILURE() << handle;
        } catch (const SaveError& error) {
            EXPECT_EQ(std::string(error.what()),
                      fmt::format("Record {} не найден однозначно", handle_hex(handle)));
        }
    }
}

TEST(ResearchHelpers, ScalarCandidatesCheckEveryStartOfA32ByteSlice) {
    // Kind byte 0x3F makes the last four bytes 00 00 00 3F: the single 0.5 at the last start.
    const Bytes payload = S2SaveBuilder().edit_record(S2_AMMO, [](S2Record& r) { r.kind = 0x3F; }).payload();
    // The limit 0 is raised to 32 bytes, so a four-byte single can start at 0 to 28. The kind byte
    // at +31 is the last of the slice.
    const RecordSlice slice = record_hex(payload, S2_AMMO, 0);
    ASSERT_EQ(slice.bytes.size(), 32U);
    const auto candidates = scalar_candidates(payload, S2_AMMO, 0);
    std::vector<ScalarCandidate> singles;
    std::size_t small_bytes = 0;
    for (const auto& c : candidates) {
        // offset counts from the start of the payload, rel from the start of the record.
        EXPECT_EQ(c.offset, slice.offset + c.rel);
        if (c.kind == "f32") {
            singles.push_back(c);
        } else {
            ASSERT_EQ(c.kind, "u8");
            EXPECT_EQ(c.value, slice.bytes[c.rel]);
            ++small_bytes;
        }
    }
    // Bytes are reported up to and including 100, so the marker 0x38, which is 56, is among them.
    EXPECT_EQ(small_bytes, static_cast<std::size_t>(std::count_if(slice.bytes.begin(), slice.bytes.end(),
                                                                  [](std::uint8_t b) { return b <= 100; })));
    ASSERT_FALSE(singles.empty());
    EXPECT_EQ(singles.back().rel, 28U);
    EXPECT_EQ(singles.back().value, 0.5);
    // The count 60 read as a single is a tiny denormal, still inside 0..1.
    EXPECT_TRUE(std::any_of(singles.begin(), singles.end(), [](const auto& c) { return c.rel == 19; }));
    // Singles come first, then bytes.
    EXPECT_EQ(candidates.front().kind, "f32");
    EXPECT_EQ(candidates.back().kind, "u8");
}

TEST(ResearchHelpers, DiffRecordGroupsRunsAndKeepsTheLongerTail) {
    const Bytes first = S2SaveBuilder().payload();
    const Bytes second = S2SaveBuilder()
                             .edit_record(S2_AMMO,
                                          [](S2Record& r) {
                                              // The count goes from 3C 00 00 00 to 02 01 00 00.
                                              // Just its two low bytes differ, so they form one
                                              // run at +19.
                                              r.count = 0x0102;
                                              // The wider gap makes the second slice two bytes
                                              // longer. With nothing opposite them, those bytes
                                              // become a run whose first side is empty.
                                              r.gap_after = 14;
                                          })
                             .payload();
    const auto runs = diff_record(first, second, S2_AMMO);
    const RecordSlice a = record_hex(first, S2_AMMO);
    const RecordSlice b = record_hex(second, S2_AMMO);
    ASSERT_EQ(b.bytes.size(), a.bytes.size() + 2);
    ASSERT_EQ(runs.size(), 2U);
    EXPECT_EQ(runs[0].start, 19U);
    EXPECT_EQ(runs[0].first, (Bytes{60, 0}));
    EXPECT_EQ(runs[0].second, (Bytes{0x02, 0x01}));
    EXPECT_EQ(runs[1].start, a.bytes.size());
    EXPECT_TRUE(runs[1].first.empty());
    EXPECT_EQ(runs[1].second, (Bytes{0, 0}));
    // Equal records give no runs, not one empty run.
    EXPECT_TRUE(diff_record(first, first, S2_RIFLE).empty());
}

}  // namespace
}  // namespace tarvelle
