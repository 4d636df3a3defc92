#pragma once
// Passes over whole saves split across a few cores. One core reads fresh memory at well under the
// machine's bandwidth, so a compare of two 64 MiB payloads on four threads ends in about a third of
// the time; small ranges stay on the calling thread.

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

#include "core/base/bytes.hpp"

namespace tarvelle {

// From this size on a pass is split.
inline constexpr std::size_t SPLIT_PASS_BYTES = std::size_t{8} << 20;

// Runs `pass(from, to)` over consecutive pieces of [0, size), the first on the calling thread and
// the others beside it, and gives their results in the pieces' order. Below SPLIT_PASS_BYTES there is
// one piece.
template <typename Pass>
auto split_pass(std::size_t size, const Pass& pass) {
    using Result = decltype(pass(std::size_t{0}, std::size_t{0}));
    const std::size_t pieces =
        size < SPLIT_PASS_BYTES
            ? 1
            : std::min<std::size_t>({std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4),
                                     size / (SPLIT_PASS_BYTES / 2)});
    const std::size_t piece = size / pieces;
    std::vector<std::future<Result>> others;
    others.reserve(pieces - 1);
    for (std::size_t i = 1; i < pieces; ++i) {
        const std::size_t from = i * piece;
        const std::size_t to = i + 1 == pieces ? size : from + piece;
        others.push_back(std::async(std::launch::async, [&pass, from, to] { return pass(from, to); }));
    }
    std::vector<Result> results;
    results.reserve(pieces);
    results.push_back(pass(0, pieces == 1 ? size : piece));
    for (auto& other : others) {
        results.push_back(other.get());
    }
    return results;
}

// The same as std::ranges::equal on the two ranges.
[[nodiscard]] bool equal_bytes(ByteView a, ByteView b);

// How many leading bytes the two ranges share; compared in chunks so that memcmp does the work.
[[nodiscard]] std::size_t common_prefix_length(ByteView a, ByteView b) noexcept;

}  // namespace tarvelle
