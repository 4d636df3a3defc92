#include "core/platform/platforms.hpp"

namespace tarvelle {

namespace fs = std::filesystem;

InstalledGame::InstalledGame(std::string game_id, std::int64_t app_id, std::string edition, fs::path library_root,
                             fs::path install_dir)
    : game_id_(std::move(game_id)),
      app_id_(app_id),
      edition_(std::move(edition)),
      library_root_(std::move(library_root)),
      install_dir_(std::move(install_dir)) {}

std::string InstalledGame::release_id() const {
    return game_id_;
}

fs::path user_data_dir(const SearchContext&) {
    return {};
}
fs::path legacy_data_dir(const SearchContext&) {
    return {};
}
std::vector<fs::path> backup_dirs(const SearchContext&) {
    return {};
}
std::vector<fs::path> steam_roots(const SearchContext&) {
    return {};
}
std::vector<fs::path> steam_libraries(const SearchContext&) {
    return {};
}
std::vector<InstalledGame> installed_games(const SearchContext&) {
    return {};
}
std::vector<InstalledGame> installed_releases(const SearchContext&) {
    return {};
}

}  // namespace tarvelle
