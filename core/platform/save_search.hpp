#pragma once
// The directories in which one game's local saves can lie, in a fixed order, existing or not, so
// that a search that found nothing can show where it looked. Read-only.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/search_context.hpp"

namespace tarvelle {

// What a selector names: an official release (family, edition and id) or a whole family.
struct SaveSelector {
    std::string family;
    // "original" or "enhanced" for an X-Ray release, "s2" for S.T.A.L.K.E.R. 2; none for a family.
    std::optional<std::string> edition;
    std::optional<std::string> release_id;
    friend bool operator==(const SaveSelector&, const SaveSelector&) = default;
};

// A release id (any case) or a family alias; throws ValueError
// "Unsupported STALKER game id: '{selector}'" for anything else.
[[nodiscard]] SaveSelector parse_save_selector(std::string_view selector);

// The automatic search for several selectors in a row, as one search of the machine: Steam's
// libraries and games and the profile folders are looked up once. For one thread; the machine is
// not looked at again while it lives.
class SaveSearch {
  public:
    explicit SaveSearch(const SearchContext& context = {});
    ~SaveSearch();
    SaveSearch(SaveSearch&&) noexcept;
    SaveSearch& operator=(SaveSearch&&) noexcept;

    // As save_search_paths.
    [[nodiscard]] std::vector<std::filesystem::path> paths(std::string_view selector);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Every candidate of the automatic search, without duplicates.
[[nodiscard]] std::vector<std::filesystem::path> save_search_paths(std::string_view selector,
                                                                   const SearchContext& context = {});
// The candidates that exist as directories.
[[nodiscard]] std::vector<std::filesystem::path> save_directories(std::string_view selector,
                                                                  const SearchContext& context = {});

// The user's one chosen directory; the first given of the three applies.
struct ManualRoots {
    std::optional<std::filesystem::path> save_root{};
    std::optional<std::filesystem::path> game_root{};
    std::optional<std::filesystem::path> steam_root{};
};
// Empty without a root. The context's registry reader and explicit Steam roots play no part.
[[nodiscard]] std::vector<std::filesystem::path> manual_save_search_paths(std::string_view selector,
                                                                          const ManualRoots& roots,
                                                                          const SearchContext& context = {});

namespace detail {
// Where `$game_saves$` of the install directory's fsgame.ltx points, if anywhere.
[[nodiscard]] std::optional<std::filesystem::path> fsgame_redirection(
    const std::filesystem::path& install_dir, std::string_view family, const ResolvedContext& context);
}  // namespace detail

}  // namespace tarvelle
