/*
 * Damages payloads from the wallet anchor onward and checks that the payload scanners throw
 * nothing but SaveError, then reads one whole save through a decoder library found on the search
 * path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "core/codecs/kraken_decoder.hpp"
#include "core/model/save_info.hpp"
#include "core/stalker2/inventory.hpp"
#include "core/stalker2/record_research.hpp"
#include "core/stalker2/save_container.hpp"
#include "core/stalker2/save_inspection.hpp"
#include "tests/support/s2_save_builder.hpp"

namespace tarvelle {
namespace {

using test::S2SaveBuilder;

TEST(HostileInput, MutatedPayloadsFailOnlyWithSaveError) {
    const test::S2Payload built = S2SaveBuilder().build();
    // A fixed seed makes the 400 rounds repeatable.
    std::mt19937 random(7);
    const std::size_t from = built.anchor_offset;
    for (int round = 0; round < 400; ++round) {
        Bytes payload = built.bytes;
        for (int flips = 1 + static_cast<int>(random() % 6); flips > 0; --flips) {
            const std::size_t at = from + random() % (payload.size() - from);
            payload[at] = static_cast<std::uint8_t>(random() % 3 == 0 ? 0xFF : random());
        }
        // Every fourth round also cuts the tail. The new size is at least the anchor offset and at
        // least one byte below the old size.
        if (round % 4 == 0) {
            payload.resize(from + random() % (payload.size() - from));
        }
        // The name table search stays outside the try, so an exception from it, SaveError
        // included, fails the test.
        try {
            (void)locate_inventory(payload);
            (void)locate_orphans(payload);
            (void)record_hex(payload, test::S2_AMMO);
        } catch (const SaveError&) {
        }
        (void)locate_s2_item_name_table(payload);
    }
}

TEST(HostileInput, DecodesThroughTheStandInLibrary) {
    // A decoder registered earlier in the process could hide the search path, so it is cleared
    // first.
    clear_registered_decoder();
    prepend_decoder_search_dir(std::filesystem::path(TARVELLE_TEST_STANDIN_DECODER).parent_path());
    const SaveInfo info = inspect_save(S2SaveBuilder().filler(300000, 10).file());
    EXPECT_EQ(info.money, test::S2_STANDARD_MONEY);
    EXPECT_EQ(info.inventory.size(), 3U);
}

}  // namespace
}  // namespace tarvelle
