#include "core/base/buffers.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
        EXPECT_EQ(buffer_stats().mapped - before, detail::buffer_mapping_length(5 * MIB + 3));
        EXPECT_EQ(large.back(), 0xAB);
    }
    EXPECT_EQ(buffer_stats().mapped, before);
}

TEST_F(Buffers, AShortTailKeepsSmallPagesAndALongOneIsRoundedToAWholeHugePage) {
    const struct {
        std::size_t bytes;
        std::size_t mapped;
    } cases[] = {
        {64 * MIB + 24, 64 * MIB + 4096},  // a 64 MiB save and its copy stay at 2x
        {5 * MIB + 3, 6 * MIB},            // half a huge page would fault 4 KiB at a time
        {14163008, 14680064},              // a decoded registry of 65,000 objects
        {2 * MIB + 256 * 1024, 2 * MIB + 256 * 1024},
        {2 * MIB + 256 * 1024 + 1, 4 * MIB},
        {4 * MIB, 4 * MIB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(detail::buffer_mapping_length(c.bytes), c.mapped);
    }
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
    EXPECT_EQ(buffer_stats().kept, detail::buffer_mapping_length(3 * MIB));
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

#if defined(__linux__) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
// The VmFlags line of the mapping that holds `address`, from /proc/self/smaps.
std::string vm_flags_of(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t from = 0;
        std::uintptr_t to = 0;
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " ", &from, &to) == 2) {
            inside = from <= at && at < to;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return {};
}

TEST(HeapReserve, LaterSmallAllocationsLandInMemoryAdvisedForHugePages) {
    tarvelle::reserve_heap_in_huge_pages(std::size_t{64} << 20);
    // Enough small blocks to move past any free space the heap had before the reserve.
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 4096; ++i) {
        blocks.push_back(std::make_unique<char[]>(1000));
    }
    const std::string flags = vm_flags_of(blocks.back().get());
    ASSERT_FALSE(flags.empty());
    EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
}
#endif
