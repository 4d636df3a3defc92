#pragma once
// What every search of the machine is told about the system it looks at: which rules apply
// (Windows or Linux), the environment, the home directory, an optional root under which a foreign
// tree is mounted, the registry and explicit Steam roots. Every value defaults to the running
// system, so tests search a Windows machine on Linux over a fake tree.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelle {

// Name and value, in the order the system lists them (the first of equal names wins).
using Environment = std::vector<std::pair<std::string, std::string>>;
// The Steam path text of the Windows registry, or none.
using RegistryReader = std::function<std::optional<std::string>()>;

struct SearchContext {
    // Only "windows" (after trimming and lower-casing) selects the Windows rules.
    std::optional<std::string> system{};
    std::optional<Environment> environment{};
    std::optional<std::filesystem::path> home{};
    // Every absolute path is re-rooted below it; `root` is the same value's other spelling.
    std::optional<std::filesystem::path> filesystem_root{};
    std::optional<std::filesystem::path> root{};
    // Empty: the running system's registry (none where there is no registry).
    RegistryReader registry_reader{};
    // Instead of the discovered Steam roots.
    std::optional<std::vector<std::filesystem::path>> steam_library_roots{};
};

[[nodiscard]] Environment process_environment();

// A search context with its defaults filled in and its paths made absolute.
class ResolvedContext {
  public:
    // Throws ValueError when `filesystem_root` and `root` name different paths.
    explicit ResolvedContext(const SearchContext& context);

    [[nodiscard]] bool windows() const noexcept { return windows_; }
    // The home directory as given (for the editor's own data directories)…
    [[nodiscard]] const std::filesystem::path& home() const noexcept { return home_; }
    // …and re-rooted, as the Steam and save searches use it.
    [[nodiscard]] const std::filesystem::path& search_home() const noexcept { return search_home_; }
    [[nodiscard]] const std::optional<std::filesystem::path>& filesystem_root() const noexcept {
        return root_;
    }
    [[nodiscard]] const std::optional<std::vector<std::filesystem::path>>& steam_library_roots()
        const noexcept {
        return library_roots_;
    }
    [[nodiscard]] std::optional<std::string> registry_steam_path() const;

    // Exact name, set and not empty.
    [[nodiscard]] std::optional<std::string> variable(std::string_view name) const;
    // Name compared without regard to case; the first match wins, an empty value counts.
    [[nodiscard]] std::optional<std::string> variable_any_case(std::string_view name) const;

    // A path text from the environment, the registry, a Steam file, a game's configuration or the
    // settings turned into a path: quotes stripped, %NAME%, ${NAME} and $NAME expanded, "~"
    // expanded, drive paths placed under the filesystem root, relative paths joined to `base` (the
    // home directory without one), everything re-rooted. None for a text that names nothing on
    // this system: a drive path with no filesystem root while not running on Windows.
    [[nodiscard]] std::optional<std::filesystem::path> path_value(
        std::string_view text, const std::optional<std::filesystem::path>& base = std::nullopt) const;
    // An absolute path not already below the filesystem root moved under it.
    [[nodiscard]] std::filesystem::path reroot(const std::filesystem::path& path) const;

  private:
    bool windows_ = false;
    Environment environment_;
    std::filesystem::path home_;
    std::filesystem::path search_home_;
    std::optional<std::filesystem::path> root_;
    RegistryReader registry_reader_;
    std::optional<std::vector<std::filesystem::path>> library_roots_;
};

// The list in its order without the paths whose resolved form (links followed) equals that of an
// earlier one; the path kept is the one first given, unresolved.
[[nodiscard]] std::vector<std::filesystem::path> unique_paths(
    const std::vector<std::filesystem::path>& paths);

// The same, remembering every component it resolved: one search compares dozens of deep, mostly
// missing paths below the same few directories. For one search at a time; links that change while
// it lives are not seen.
class PathResolver {
  public:
    [[nodiscard]] std::filesystem::path resolve(const std::filesystem::path& path, int depth = 0);
    [[nodiscard]] std::vector<std::filesystem::path> unique(const std::vector<std::filesystem::path>& paths);

  private:
    std::filesystem::path walk(const std::filesystem::path& path, int depth);
    std::map<std::filesystem::path, std::filesystem::path> memo_;
};

// Status checks in which any error counts as "no".
[[nodiscard]] bool is_directory_quietly(const std::filesystem::path& path) noexcept;
[[nodiscard]] bool is_regular_file_quietly(const std::filesystem::path& path) noexcept;
// The directory's entries in listing order; none when it cannot be listed.
[[nodiscard]] std::vector<std::filesystem::path> list_directory_quietly(const std::filesystem::path& path);

}  // namespace tarvelle
