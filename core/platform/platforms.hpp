#pragma once
// Where the editor keeps its own files, where the Steam client and its libraries are, and which of
// the seven releases are installed in them. Read-only: nothing is created, started or read beyond
// Steam's own library and manifest files. Broken Steam files only drop their entries, with a
// warning on the "platforms" logger.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/search_context.hpp"

namespace tarvelle {

inline constexpr std::string_view APP_DIR_NAME = "Tarvelle";

// One row of the install table: a release as Steam installs it.
struct SteamRelease {
    std::string_view game_id;
    std::int64_t app_id;
    // "stalker2", "original" or "enhanced".
    std::string_view edition;
    std::vector<std::string_view> install_dir_names;
};
// The seven releases in the order of every result.
[[nodiscard]] const std::vector<SteamRelease>& steam_release_table();

class InstalledGame {
  public:
    InstalledGame(std::string game_id, std::int64_t app_id, std::string edition,
                  std::filesystem::path library_root, std::filesystem::path install_dir);

    [[nodiscard]] const std::string& game_id() const noexcept { return game_id_; }
    [[nodiscard]] const std::string& id() const noexcept { return game_id_; }
    [[nodiscard]] std::int64_t app_id() const noexcept { return app_id_; }
    [[nodiscard]] const std::string& edition() const noexcept { return edition_; }
    [[nodiscard]] const std::filesystem::path& library_root() const noexcept { return library_root_; }
    [[nodiscard]] const std::filesystem::path& install_dir() const noexcept { return install_dir_; }
    // The official release with this app id, else the family.
    [[nodiscard]] std::string release_id() const;

    friend bool operator==(const InstalledGame&, const InstalledGame&) = default;

  private:
    std::string game_id_;
    std::int64_t app_id_;
    std::string edition_;
    std::filesystem::path library_root_;
    std::filesystem::path install_dir_;
};

// Never created here. Always absolute: an environment value that is not an absolute path for the
// selected system is ignored.
[[nodiscard]] std::filesystem::path user_data_dir(const SearchContext& context = {});
[[nodiscard]] std::filesystem::path legacy_data_dir(const SearchContext& context = {});
// Current first; the legacy one only when it is another path.
[[nodiscard]] std::vector<std::filesystem::path> backup_dirs(const SearchContext& context = {});

// Candidate client roots, existing or not.
[[nodiscard]] std::vector<std::filesystem::path> steam_roots(const SearchContext& context = {});
// Existing library directories: each root, then the libraries its libraryfolders.vdf names.
[[nodiscard]] std::vector<std::filesystem::path> steam_libraries(const SearchContext& context = {});
// One per manifest and library.
[[nodiscard]] std::vector<InstalledGame> installed_games(const SearchContext& context = {});
// Without repeats of one release in one installation tree.
[[nodiscard]] std::vector<InstalledGame> installed_releases(const SearchContext& context = {});

namespace detail {
[[nodiscard]] std::vector<std::filesystem::path> steam_libraries(const ResolvedContext& context);
[[nodiscard]] std::vector<InstalledGame> installed_games(const ResolvedContext& context);
[[nodiscard]] std::vector<InstalledGame> installed_releases(const ResolvedContext& context);
}  // namespace detail

}  // namespace tarvelle
