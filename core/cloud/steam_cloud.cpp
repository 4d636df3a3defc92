/*
 * Tells saves from other remote names by a case-sensitive folder prefix and a case-insensitive
 * suffix.
 */
#include "core/cloud/steam_cloud.hpp"

#include "core/base/text.hpp"

namespace tarvelle {

bool is_cloud_save_name(std::string_view name) noexcept {
    constexpr std::string_view suffix = ".sav";
    if (!name.starts_with(SAVE_PREFIX) || name.size() < suffix.size()) {
        return false;
    }
    return ascii_iequals(name.substr(name.size() - suffix.size()), suffix);
}

}  // namespace tarvelle
