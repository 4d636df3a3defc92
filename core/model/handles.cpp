/*
 * Formats item handles for messages and reduces a list of them to sorted, distinct values.
 */
#include "core/model/handles.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tarvelle {

std::string handle_hex(std::uint32_t handle) {
    return fmt::format("0x{:08X}", handle);
}

std::string join_handles(const std::vector<std::uint32_t>& handles) {
    std::string out;
    for (const std::uint32_t handle : handles) {
        if (!out.empty()) {
            out += ", ";
        }
        out += handle_hex(handle);
    }
    return out;
}

std::string xray_id_hex(std::uint32_t id) {
    // Four digits is a minimum: 255 gives 0x00FF, while 65536 gives 0x10000.
    return fmt::format("0x{:04X}", id);
}

std::vector<std::uint32_t> distinct_handles(std::span<const std::uint32_t> handles) {
    std::vector<std::uint32_t> out(handles.begin(), handles.end());
    std::sort(out.begin(), out.end());
    // unique drops only neighbouring equals, so the sort must come first.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace tarvelle
