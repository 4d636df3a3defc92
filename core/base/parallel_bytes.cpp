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

}  // namespace tarvelle
