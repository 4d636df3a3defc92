/*
 * Compares byte ranges with memcmp: equality goes through split_pass, which may spread large
 * ranges over threads, while the shared prefix is searched by the calling thread alone.
 */
#include "core/base/parallel_bytes.hpp"

#include <cstring>

namespace tarvelle {

bool equal_bytes(ByteView a, ByteView b) {
    if (a.size() != b.size()) {
        return false;
    }
    if (a.empty()) {
        return true;
    }
    const std::vector<char> same = split_pass(a.size(), [&](std::size_t from, std::size_t to) -> char {
        return std::memcmp(a.data() + from, b.data() + from, to - from) == 0 ? 1 : 0;
    });
    return std::all_of(same.begin(), same.end(), [](char piece) { return piece != 0; });
}

std::size_t common_prefix_length(ByteView a, ByteView b) noexcept {
    constexpr std::size_t CHUNK = 4096;
    const std::size_t size = std::min(a.size(), b.size());
    for (std::size_t at = 0; at < size; at += CHUNK) {
        const std::size_t length = std::min(CHUNK, size - at);
        if (std::memcmp(a.data() + at, b.data() + at, length) != 0) {
            // This chunk is known to differ, so the scan ends inside it without a bounds check: a
            // mismatch at 5000 is found from 4096 on.
            std::size_t i = at;
            while (a[i] == b[i]) {
                ++i;
            }
            return i;
        }
    }
    return size;
}

}  // namespace tarvelle
