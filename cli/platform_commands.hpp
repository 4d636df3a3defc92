#pragma once
// The commands that look at the machine rather than at one save: where the editor's folders, the
// Steam libraries, the installed games and every save file are.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/search_context.hpp"

namespace tarvelle::cli {

// The flags that describe the searched system; unset ones take the running system's values.
struct SystemArguments {
    std::string system{};
    std::string home{};
    std::string root{};
    std::vector<std::string> steam_roots{};
};
[[nodiscard]] SearchContext search_context(const SystemArguments& arguments);

[[nodiscard]] nlohmann::json paths_document(const SystemArguments& arguments);

struct SavesArguments {
    SystemArguments system{};
    std::vector<std::string> releases{};
    std::string settings{};
};
// Problems with the settings file go to `warnings`; the search then runs without settings.
[[nodiscard]] nlohmann::json saves_document(const SavesArguments& arguments,
                                            std::vector<std::string>& warnings);

}  // namespace tarvelle::cli
