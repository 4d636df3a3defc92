#pragma once
// The large S.T.A.L.K.E.R. 2 payload the benchmarks share: owned handles, most of them in the grid,
// and pseudo-random filler up to the size asked for.

#include <cstdint>

#include "core/base/bytes.hpp"
#include "core/stalker2/object_records.hpp"
#include "tests/support/s2_save_builder.hpp"

namespace tarvelle::bench {

inline constexpr std::uint32_t S2_BENCH_FIRST_HANDLE = 0x30000001;
inline constexpr std::uint32_t S2_BENCH_HANDLE_STEP = 977;

// The first `grid_items` owned handles are in the grid, the others equipped.
inline Bytes make_s2_payload(std::size_t size, std::uint32_t owned, std::uint32_t grid_items) {
    tarvelle::test::S2SaveBuilder builder = tarvelle::test::S2SaveBuilder::empty();
    builder.name_table({"GunAK74_ST", "Ammo", "Medkit", "Suit"});
    for (std::uint32_t i = 0; i < owned; ++i) {
        const std::uint32_t handle = S2_BENCH_FIRST_HANDLE + i * S2_BENCH_HANDLE_STEP;
        const std::uint8_t kind = static_cast<std::uint8_t>(tarvelle::KNOWN_KIND_CODES[i % 7]);
        if (i < grid_items) {
            builder.item({.handle = handle,
                          .x = static_cast<std::uint16_t>(i % 8),
                          .y = static_cast<std::uint16_t>(i / 8),
                          .count = i % 50 + 1,
                          .total_weight = 0.5F,
                          .kind = kind,
                          .name_index = static_cast<std::uint16_t>(i % 4)});
        } else {
            builder.equipped({.handle = handle, .total_weight = 2.0F, .kind = kind});
        }
    }
    const std::size_t core = builder.payload().size();
    const std::size_t filler = size - core;
    builder.filler(filler / 2, filler - filler / 2, 0x9E3779B97F4A7C15ULL);
    return builder.payload();
}

}  // namespace tarvelle::bench
