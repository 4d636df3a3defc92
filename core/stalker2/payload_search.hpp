#pragma once
// Searches over a decoded payload. Every structure of a S.T.A.L.K.E.R. 2 payload is found by a
// signature, so these are the first step of every read; they run at memory speed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/bytes.hpp"

namespace tarvelle {

// Every start position of `needle` in `haystack`, overlapping matches included, ascending.
[[nodiscard]] std::vector<std::size_t> find_occurrences(ByteView haystack, ByteView needle);

struct ByteAt {
    std::size_t offset = 0;
    std::uint8_t value = 0;
};
// Visits, ascending, every start of a `window`-byte range inside `haystack` whose bytes at the two
// offsets (both inside the window) have the given values. Two bytes rule out almost every position
// of a typical payload at vector speed, which makes this the first step of every payload search.
void for_each_byte_pair(ByteView haystack, std::size_t window, ByteAt first, ByteAt second,
                        const std::function<void(std::size_t)>& visit);

}  // namespace tarvelle
