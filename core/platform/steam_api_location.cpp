/*
 * Finds the library file by building an ordered list of directories and probing each one for the
 * platform's file names. Game directories come first, in the order installed_games gives them, and
 * the bundle's folder last, so a copy beside a game wins over the bundled one. The result is a
 * path; loading it is left to the caller.
 */
#include "core/platform/steam_api_location.hpp"

#include "core/base/runtime.hpp"
#include "core/platform/platforms.hpp"

namespace tarvelle {

namespace fs = std::filesystem;

std::vector<std::string_view> steam_library_names(bool windows) {
    if (windows) {
        return {"steam_api64.dll", "steam_api.dll"};
    }
    return {"libsteam_api.so"};
}

std::optional<fs::path> locate_libsteam_api(const SearchContext& context,
                                            const std::optional<fs::path>& bundle_root) {
    const ResolvedContext resolved(context);
    std::vector<fs::path> directories;
    for (const auto& game : detail::installed_games(resolved)) {
        directories.push_back(game.install_dir());
        for (const char* sub : {"bin", "Binaries", "_CommonRedist"}) {
            directories.push_back(game.install_dir() / sub);
        }
    }
    // An unknown program root would make "vendor" relative, i.e. the current directory's.
    const fs::path bundle = bundle_root ? *bundle_root : program_root();
    if (bundle.is_absolute()) {
        directories.push_back(bundle / "vendor");
    }

    const auto names = steam_library_names(resolved.windows());
    // Directory order outranks name order: on Windows a steam_api.dll in the first directory beats
    // a steam_api64.dll in the second.
    for (const auto& directory : directories) {
        for (const auto name : names) {
            fs::path candidate = directory / name;
            if (is_regular_file_quietly(candidate)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

}  // namespace tarvelle
