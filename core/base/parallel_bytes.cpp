#include "core/base/parallel_bytes.hpp"

#include <algorithm>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace tarvelle {

bool equal_bytes(ByteView a, ByteView b) {
    if (a.size() != b.size()) {
        return false;
    }
    const auto same = [&](std::size_t from, std::size_t to) {
        return std::memcmp(a.data() + from, b.data() + from, to - from) == 0;
    };
    const std::size_t size = a.size();
    if (size < SPLIT_PASS_BYTES) {
        return size == 0 || same(0, size);
    }
    const std::size_t pieces = std::min<std::size_t>(
        {std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4), size / (SPLIT_PASS_BYTES / 2)});
    const std::size_t piece = size / pieces;
    std::vector<std::future<bool>> others;
    others.reserve(pieces - 1);
    for (std::size_t i = 1; i < pieces; ++i) {
        const std::size_t from = i * piece;
        const std::size_t to = i + 1 == pieces ? size : from + piece;
        others.push_back(std::async(std::launch::async, same, from, to));
    }
    bool equal = same(0, piece);
    for (auto& other : others) {
        equal = other.get() && equal;
    }
    return equal;
}

}  // namespace tarvelle
