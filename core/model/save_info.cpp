/*
 * Turns an inventory item's handle, position and size into display text, where a preset label wins
 * over the numbers.
 */
#include "core/model/save_info.hpp"

#include <fmt/format.h>

#include "core/model/handles.hpp"

namespace tarvelle {

std::string InventoryItem::handle_hex() const {
    // The qualifier is needed: a bare handle_hex would find this member, which takes no argument.
    return tarvelle::handle_hex(handle);
}

std::string InventoryItem::position() const {
    if (position_label) {
        return *position_label;
    }
    if (!x || !y) {
        return "неизвестно";
    }
    return fmt::format("{},{}", *x, *y);
}

std::string InventoryItem::size_text() const {
    if (size_label) {
        return *size_label;
    }
    if (!width || !height) {
        return "неизвестно";
    }
    return fmt::format("{}×{}", *width, *height);
}

std::string OrphanItem::handle_hex() const {
    return tarvelle::handle_hex(handle);
}

}  // namespace tarvelle
