/*
 * Turns a source name into a list of directories, nearest first, and asks a loader or reader about
 * each until it has a catalog. The single-catalog searches share one walk and differ only in the
 * loader they pass to it. The combined search runs its own loop, because it has to remember which
 * of the two catalogs it already holds. Standard exceptions from a reader count as a miss for that
 * directory, and the walk goes on.
 */
#include "core/formats/catalog_search.hpp"

#include <system_error>

#include "core/base/runtime.hpp"

namespace tarvelle {

namespace {

// Returns the first non-null catalog. The try block sits inside the loop so that a throw costs one
// directory and not the whole search.
template <typename Catalog>
std::shared_ptr<const Catalog> walk_up(const std::optional<std::string>& source_name,
                                       const CatalogLoader<Catalog>& load) {
    for (const auto& dir : detail::catalog_search_dirs(source_name)) {
        try {
            if (auto catalog = load(dir)) {
                return catalog;
            }
        } catch (const std::exception&) {
            // A reader that trips over one directory must not hide a catalog further up.
        }
    }
    return nullptr;
}

}  // namespace

namespace detail {

std::vector<std::filesystem::path> catalog_search_dirs(const std::optional<std::string>& source_name) {
    namespace fs = std::filesystem;
    if (!source_name || source_name->empty()) {
        return {};
    }
    const fs::path path = expand_user(*source_name);
    std::error_code error;
    // A relative name that does not exist is probably only a label; resolving it would search the
    // current directory and its parents, which have nothing to do with the source. An absolute
    // name goes on even when the file is missing.
    if (path.is_relative() && !fs::exists(path, error)) {
        return {};
    }
    // weakly_canonical accepts a path whose tail does not exist, so a missing file can still lead
    // to its existing parents.
    fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
    if (error || resolved.empty()) {
        return {};
    }
    // A directory is searched itself; anything else starts at its parent. For "/games/x/a.sav" the
    // list is "/games/x", "/games", "/".
    fs::path start = fs::is_directory(resolved, error) ? resolved : resolved.parent_path();
    std::vector<fs::path> dirs;
    for (fs::path dir = start;; dir = dir.parent_path()) {
        dirs.push_back(dir);
        // The root is its own parent, which ends the loop; the check follows the push so that the
        // root is tried too.
        if (dir == dir.parent_path()) {
            break;
        }
    }
    return dirs;
}

}  // namespace detail

ItemCatalogPtr find_catalog_upwards(const std::optional<std::string>& source_name,
                                    const CatalogLoader<ItemCatalog>& load) {
    return walk_up<ItemCatalog>(source_name, load);
}

GameCatalogPtr find_game_catalog_upwards(const std::optional<std::string>& source_name,
                                         const CatalogLoader<GameCatalog>& load) {
    return walk_up<GameCatalog>(source_name, load);
}

ItemCatalogPtr find_item_catalog(const std::optional<std::string>& source_name,
                                 const ReleaseDescriptor& release,
                                 const GameCatalogProviderFactory& readers) {
    if (!readers) {
        return nullptr;
    }
    return find_catalog_upwards(source_name, [&](const std::filesystem::path& dir) -> ItemCatalogPtr {
        const auto reader = readers();
        auto catalog = reader ? reader->load(release, dir) : std::nullopt;
        // The catalog is moved into shared ownership, so it outlives the reader, which is gone
        // when the lambda returns.
        return catalog ? std::make_shared<const ItemCatalog>(std::move(*catalog)) : nullptr;
    });
}

GameCatalogPtr find_game_catalog(const std::optional<std::string>& source_name,
                                 const ReleaseDescriptor& release,
                                 const GameCatalogProviderFactory& readers) {
    if (!readers) {
        return nullptr;
    }
    return find_game_catalog_upwards(source_name, [&](const std::filesystem::path& dir) -> GameCatalogPtr {
        const auto reader = readers();
        auto catalog = reader ? reader->load_bundle(release, dir) : std::nullopt;
        return catalog ? std::make_shared<const GameCatalog>(std::move(*catalog)) : nullptr;
    });
}

SourceCatalogs find_catalogs(const std::optional<std::string>& source_name, const ReleaseDescriptor& release,
                             const GameCatalogProviderFactory& readers) {
    SourceCatalogs out;
    if (!readers) {
        return out;
    }
    for (const auto& dir : detail::catalog_search_dirs(source_name)) {
        const auto reader = readers();
        // A factory that gives no reader ends the walk; whatever was found before is still
        // returned.
        if (!reader) {
            break;
        }
        // Each question fails on its own, as in the separate walks.
        bool try_game = out.items != nullptr;
        // Once an item catalog is held, load is not called again, and higher directories are asked
        // only for the game catalog. While none is held, a directory where load returns nothing is
        // not asked for a game catalog either.
        if (!out.items) {
            try {
                if (auto items = reader->load(release, dir)) {
                    out.items = std::make_shared<const ItemCatalog>(std::move(*items));
                    try_game = true;
                }
            } catch (const std::exception&) {
                try_game = true;  // let load_bundle trip over it on its own
            }
        }
        if (try_game && !out.game) {
            try {
                if (auto game = reader->load_bundle(release, dir)) {
                    out.game = std::make_shared<const GameCatalog>(std::move(*game));
                }
            } catch (const std::exception&) {
                // A reader that trips over one directory must not hide a catalog further up.
            }
        }
        // The two catalogs may come from different directories: items from the nearest one that
        // has them, the game catalog from there or further up.
        if (out.items && out.game) {
            break;
        }
    }
    return out;
}

}  // namespace tarvelle
