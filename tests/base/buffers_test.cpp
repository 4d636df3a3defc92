#include "core/base/buffers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "core/base/bytes.hpp"

namespace tarvelle {
namespace {

constexpr std::size_t MIB = std::size_t{1} << 20;

// Every test starts with no scope open and nothing kept, as a fresh operation would.
class Buffers : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(buffer_stats().kept, 0U);
        reset_buffer_stats();
    }
};

TEST_F(Buffers, LargeBuffersAreMappedOnHugePageBoundariesAndSmallOnesAreNot) {
    const std::size_t before = buffer_stats().mapped;
    {
        const Bytes small(LARGE_BUFFER_BYTES - 1);
        EXPECT_EQ(buffer_stats().maps, 0U);
        const Bytes large(5 * MIB + 3, 0xAB);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large.data()) % (2 * MIB), 0U);
        EXPECT_EQ(buffer_stats().maps, 1U);
        // Page-rounded, not rounded to whole huge pages: a 64 MiB save and its copy stay at 2x.
        EXPECT_LT(buffer_stats().mapped - before, 5 * MIB + 64 * 1024);
        EXPECT_EQ(large.back(), 0xAB);
    }
    EXPECT_EQ(buffer_stats().mapped, before);
}

TEST_F(Buffers, AScopeReusesFreedBlocksOfAboutTheSameSizeAndGivesThemBackWhenItCloses) {
    const std::size_t before = buffer_stats().mapped;
    {
        const BufferScope operation;
        const std::uint8_t* first_block = nullptr;
        {
            Bytes first(8 * MIB, 0x5A);
            first_block = first.data();
        }
        EXPECT_EQ(buffer_stats().kept, 8 * MIB);
        {
            // Reused memory still reads as zeros: the vector value-initialises, whatever the block held.
            const Bytes second(8 * MIB - 100);
            EXPECT_EQ(second.data(), first_block);
            EXPECT_EQ(second[0], 0);
            EXPECT_EQ(second[4 * MIB], 0);
            EXPECT_EQ(buffer_stats().reuses, 1U);
            // Far smaller requests do not take a large kept block.
            const Bytes third(2 * MIB);
            EXPECT_NE(third.data(), first_block);
        }
        { const BufferScope nested; }
        EXPECT_GT(buffer_stats().kept, 0U) << "a nested scope closing must not empty the outer one's blocks";
    }
    EXPECT_EQ(buffer_stats().kept, 0U);
    EXPECT_EQ(buffer_stats().mapped, before);
    EXPECT_EQ(buffer_stats().maps, 2U);
}

TEST_F(Buffers, WithoutAScopeFreedBlocksGoBackAtOnce) {
    { const Bytes gone(4 * MIB); }
    EXPECT_EQ(buffer_stats().kept, 0U);
    { const Bytes again(4 * MIB); }
    EXPECT_EQ(buffer_stats().reuses, 0U);
    EXPECT_EQ(buffer_stats().maps, 2U);
}

TEST_F(Buffers, KeepsNoMoreThanItsLimit) {
    const BufferScope operation;
    {
        // Reserved, never touched: the test needs the address space, not the memory.
        std::vector<Bytes> many;
        for (std::size_t taken = 0; taken <= KEPT_BUFFER_BYTES; taken += 64 * MIB) {
            many.emplace_back().reserve(64 * MIB);
        }
    }
    EXPECT_LE(buffer_stats().kept, KEPT_BUFFER_BYTES);
    EXPECT_GE(buffer_stats().peak_mapped, KEPT_BUFFER_BYTES);
}

TEST_F(Buffers, ScopesOnSeveralThreadsShareTheKeptBlocks) {
    const BufferScope operation;
    std::thread worker([] {
        const BufferScope other;
        const Bytes made(3 * MIB, 1);
    });
    worker.join();
    // The worker's scope closed, but this one is still open: its block stays for reuse.
    EXPECT_EQ(buffer_stats().kept, 3 * MIB);
    const Bytes reused(3 * MIB);
    EXPECT_EQ(buffer_stats().reuses, 1U);
}

TEST_F(Buffers, GrowingAndCopyingKeepTheContents) {
    Bytes grown;
    for (std::size_t i = 0; i < 3 * MIB; ++i) {
        grown.push_back(static_cast<std::uint8_t>(i * 7));
    }
    const Bytes copy = grown;
    ASSERT_EQ(copy.size(), 3 * MIB);
    for (const std::size_t at : {std::size_t{0}, MIB - 1, MIB, 3 * MIB - 1}) {
        EXPECT_EQ(copy[at], static_cast<std::uint8_t>(at * 7)) << at;
    }
}

}  // namespace
}  // namespace tarvelle
