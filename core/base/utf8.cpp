#include "core/base/utf8.hpp"

#include <algorithm>

namespace tarvelle {

std::string utf8_replaced(ByteView bytes) {
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; })) {
        return std::string(bytes.begin(), bytes.end());
    }
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Step step = utf8_step(bytes, i);
        if (step.valid) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), step.length);
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += step.length;
    }
    return out;
}

}  // namespace tarvelle
