#pragma once
// The catalogs of one release as a user asks for them by name: from one installation alone, or
// from the catalog document shipped with the program. What the catalog and icon commands show.

#include <filesystem>
#include <optional>
#include <string>

#include "core/catalog/catalog.hpp"

namespace tarvelle {

class ReleaseDescriptor;

struct ReleaseCatalog {
    // "install", "archives" or "bundle".
    std::string origin;
    ItemCatalog items;
    std::optional<FactionCatalog> factions;
    std::optional<UpgradeCatalog> upgrades;
};

// With `game_dir` the install alone (a tree that yields nothing is reported, never covered by the
// shipped document); without it the document. Throws SaveError saying what is missing.
[[nodiscard]] ReleaseCatalog load_release_catalog(const ReleaseDescriptor& release,
                                                  const std::optional<std::filesystem::path>& game_dir);

}  // namespace tarvelle
