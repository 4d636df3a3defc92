// Placeholder until the library search lands.
#include "core/platform/steam_api_location.hpp"

namespace tarvelle {

std::vector<std::string_view> steam_library_names(bool windows) {
    if (windows) {
        return {"steam_api64.dll", "steam_api.dll"};
    }
    return {"libsteam_api.so"};
}
std::optional<std::filesystem::path> locate_libsteam_api(const SearchContext&,
                                                         const std::optional<std::filesystem::path>&) {
    return std::nullopt;
}

}  // namespace tarvelle
