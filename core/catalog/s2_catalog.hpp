#pragma once
// The S.T.A.L.K.E.R. 2 install catalog reader: items and upgrades described by the loose prototype
// files of the official game data tree. Read only; never the game's archives, never a mod's files.
// A prototype identifier (SID) is not claimed to be the type key a save stores: this catalog is
// descriptive metadata, and no S.T.A.L.K.E.R. 2 edit depends on it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/catalog/catalog.hpp"
#include "core/catalog/s2_config.hpp"

namespace tarvelle {

class ReleaseDescriptor;

// Whether any component of `path`, the first included, names a mod folder ("mods", "~mods", ...).
[[nodiscard]] bool is_s2_mod_path(const std::filesystem::path& path);

class S2CatalogProvider final : public GameCatalogProvider {
  public:
    // Release stalker2 only; never throws: a missing, modded or unreadable tree gives none, and a
    // file that cannot be read or parsed is skipped.
    [[nodiscard]] std::optional<ItemCatalog> load(
        const ReleaseDescriptor& release, const std::optional<std::filesystem::path>& game_root) override;
    // `load`, then the game catalog it built (no communities). Right after a successful `load` of
    // the same release and root it answers from that load.
    [[nodiscard]] std::optional<GameCatalog> load_bundle(
        const ReleaseDescriptor& release, const std::optional<std::filesystem::path>& game_root) override;
    [[nodiscard]] std::optional<ItemDefinition> resolve(std::string_view key) const override;

    // What the most recent load built (all empty before one and after a failed one).
    [[nodiscard]] const std::optional<ItemCatalog>& items() const noexcept { return items_; }
    [[nodiscard]] const std::optional<UpgradeCatalog>& upgrades() const noexcept { return upgrades_; }
    [[nodiscard]] const std::optional<GameCatalog>& game_catalog() const noexcept { return game_catalog_; }

  private:
    std::optional<ItemCatalog> items_;
    std::optional<UpgradeCatalog> upgrades_;
    std::optional<GameCatalog> game_catalog_;
    std::optional<std::filesystem::path> loaded_root_;
};

}  // namespace tarvelle
