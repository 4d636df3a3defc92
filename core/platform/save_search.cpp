#include "core/platform/save_search.hpp"

namespace tarvelle {

namespace fs = std::filesystem;

SaveSelector parse_save_selector(std::string_view selector) {
    return {std::string(selector), std::nullopt, std::nullopt};
}
std::vector<fs::path> save_search_paths(std::string_view, const SearchContext&) {
    return {};
}
std::vector<fs::path> save_directories(std::string_view, const SearchContext&) {
    return {};
}
std::vector<fs::path> manual_save_search_paths(std::string_view, const ManualRoots&, const SearchContext&) {
    return {};
}

}  // namespace tarvelle
