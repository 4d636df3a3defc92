#pragma once
// Where the catalogs of a save are found: the file's directory, then each ancestor up to the root;
// the first directory for which the release's reader gives a catalog wins. Never throws: every
// problem means no catalog.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/catalog.hpp"
#include "core/model/releases.hpp"

namespace tarvelle {

template <typename Catalog>
using CatalogLoader = std::function<std::shared_ptr<const Catalog>(const std::filesystem::path& directory)>;
[[nodiscard]] ItemCatalogPtr find_catalog_upwards(const std::optional<std::string>& source_name,
                                                  const CatalogLoader<ItemCatalog>& load);
[[nodiscard]] GameCatalogPtr find_game_catalog_upwards(const std::optional<std::string>& source_name,
                                                       const CatalogLoader<GameCatalog>& load);

// The walk with a fresh reader of `readers` for every directory: its item catalog (`load`) or its
// whole game catalog (`load_bundle`) of `release`. No readers, no catalog.
[[nodiscard]] ItemCatalogPtr find_item_catalog(const std::optional<std::string>& source_name,
                                               const ReleaseDescriptor& release,
                                               const GameCatalogProviderFactory& readers);
[[nodiscard]] GameCatalogPtr find_game_catalog(const std::optional<std::string>& source_name,
                                               const ReleaseDescriptor& release,
                                               const GameCatalogProviderFactory& readers);

// Both catalogs of one source, found in one walk: a directory's reader answers both questions
// (`load`, then `load_bundle` of the same reader). The same results as the two walks above.
[[nodiscard]] SourceCatalogs find_catalogs(const std::optional<std::string>& source_name,
                                           const ReleaseDescriptor& release,
                                           const GameCatalogProviderFactory& readers);

namespace detail {
// The directories the walk tries for a source name, nearest first.
[[nodiscard]] std::vector<std::filesystem::path> catalog_search_dirs(
    const std::optional<std::string>& source_name);
}  // namespace detail

}  // namespace tarvelle
