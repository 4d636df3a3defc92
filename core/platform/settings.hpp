#pragma once
// The editor's only settings: manual overrides of where to look for saves, kept in settings.json in
// the data directory. Reading never fails (a refused file gives empty settings and a message);
// writing replaces the file atomically and never destroys a file that reading refused.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/platform/save_search.hpp"
#include "core/platform/search_context.hpp"
#include "core/storage/file_ops.hpp"

namespace tarvelle {

inline constexpr int SETTINGS_SCHEMA_VERSION = 1;
inline constexpr std::string_view SETTINGS_FILE_NAME = "settings.json";
// The keys of game and save directories: the four families and the seven release ids.
[[nodiscard]] const std::vector<std::string>& supported_game_ids();
[[nodiscard]] const std::vector<std::string>& supported_release_ids();

using RootEntries = std::vector<std::pair<std::string, std::filesystem::path>>;

// An immutable value: a search started with one keeps reading it while the user makes new ones.
class PathSettings {
  public:
    using Entries = std::vector<std::pair<std::string, std::optional<std::filesystem::path>>>;

    PathSettings() = default;
    // "~" expanded; throws ValueError for a blank path ("path must not be empty"), an unknown key
    // ("unsupported game id: '{key}'") or a missing path ("path for '{key}' must not be null"). A
    // key given twice keeps its last path; entries are kept sorted by key.
    PathSettings(std::optional<std::filesystem::path> steam_root, const Entries& game_roots,
                 const Entries& save_roots);

    [[nodiscard]] const std::optional<std::filesystem::path>& steam_root() const noexcept {
        return steam_root_;
    }
    [[nodiscard]] const RootEntries& game_roots() const noexcept { return game_roots_; }
    [[nodiscard]] const RootEntries& save_roots() const noexcept { return save_roots_; }

    // The entry of the selector, else (for a release id) of its family.
    [[nodiscard]] std::optional<std::filesystem::path> game_root(std::string_view selector) const;
    [[nodiscard]] std::optional<std::filesystem::path> save_root(std::string_view selector) const;

    // A new value with that path set, or removed for none.
    [[nodiscard]] PathSettings with_steam_root(std::optional<std::filesystem::path> path) const;
    [[nodiscard]] PathSettings with_game_root(std::string_view key,
                                              std::optional<std::filesystem::path> path) const;
    [[nodiscard]] PathSettings with_save_root(std::string_view key,
                                              std::optional<std::filesystem::path> path) const;

    // The Steam root, the game directories, the save directories; each path once.
    [[nodiscard]] std::vector<std::filesystem::path> manual_paths() const;

    friend bool operator==(const PathSettings&, const PathSettings&) = default;

  private:
    std::optional<std::filesystem::path> steam_root_;
    RootEntries game_roots_;
    RootEntries save_roots_;
};

struct SettingsLoad {
    std::filesystem::path path;
    PathSettings settings;
    // For the user; none when the file was read or is missing.
    std::optional<std::string> error;
};

// Which file: the explicit path ("~" expanded), else settings.json in the data directory, else in
// user_data_dir of the context.
struct SettingsLocation {
    std::optional<std::filesystem::path> path{};
    std::optional<std::filesystem::path> data_dir{};
    SearchContext context{};
};

[[nodiscard]] std::filesystem::path settings_file_path(const SettingsLocation& location = {});
[[nodiscard]] SettingsLoad load_settings(const SettingsLocation& location = {});

struct SettingsSave {
    std::filesystem::path path;
    // Where a file that loading refuses was kept before it was replaced: a new name beside it,
    // "{file name}.refused-{UTC time, 20261215T231500Z}", with "-2", "-3", … when that is taken.
    std::optional<std::filesystem::path> refused_copy;
};
// Throws the file-system error (std::system_error), or ValueError for a path that is not UTF-8 and
// so cannot be written as JSON text; the old file stays as it was until the atomic replace, and a
// refused one is kept first (when it cannot be kept, nothing is written). `ops` is the seam tests
// fail operations through.
SettingsSave save_settings(const PathSettings& settings, const SettingsLocation& location = {},
                           FileOps& ops = system_file_ops());

// The manual paths that are not existing directories.
[[nodiscard]] std::vector<std::filesystem::path> missing_manual_paths(const PathSettings& settings);

struct SettingsSearchFunctions {
    // Empty: save_search_paths and manual_save_search_paths with the running system.
    std::function<std::vector<std::filesystem::path>(std::string_view selector)> automatic{};
    std::function<std::vector<std::filesystem::path>(std::string_view selector, const ManualRoots& roots)>
        manual{};
};
// A configured save directory, game directory or Steam root that exists, in this order, else the
// automatic search.
[[nodiscard]] std::vector<std::filesystem::path> search_paths_for_settings(
    std::string_view selector, const PathSettings& settings, const SettingsSearchFunctions& functions = {});

}  // namespace tarvelle
