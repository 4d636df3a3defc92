#pragma once
// The X-Ray install catalog reader: items, upgrades and communities of one original release, read
// from the install's configuration and string tables, loose, packed, or loose files laid over the
// packed ones as the engine mounts them. Read only; no game file is written or kept.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/catalog.hpp"
#include "core/catalog/xray_archive.hpp"

namespace tarvelle {

class ReleaseDescriptor;

// Where the catalog came from: loose files alone, or archives (with loose files over them or not).
enum class CatalogOrigin { install, archives };

struct XRayCatalogOptions {
    // The install's packed config and text files; empty: read_xray_archives.
    std::function<std::vector<XRayPackedFile>(const std::filesystem::path& root)> archives{};
    // The generated catalog document; empty: program_root() / "web" / "catalogs.json".
    std::optional<std::filesystem::path> bundle_path{};
};

// Names that mark a community modification in a loose gamedata tree.
[[nodiscard]] const std::vector<std::string_view>& known_mod_markers();

// Whether any name under `gamedata` contains a mod marker; a walk that fails counts as one too.
[[nodiscard]] bool has_obvious_mod_overlay(const std::filesystem::path& gamedata);

class XRayCatalogProvider final : public XRayCatalogReader {
  public:
    explicit XRayCatalogProvider(XRayCatalogOptions options = {});

    // Editions {original}.
    [[nodiscard]] std::optional<ItemCatalog> load(
        const ReleaseDescriptor& release, const std::optional<std::filesystem::path>& game_root) override;
    [[nodiscard]] std::optional<ItemCatalog> load(const ReleaseDescriptor& release,
                                                  const std::optional<std::filesystem::path>& game_root,
                                                  const std::set<std::string, std::less<>>& allowed_editions);
    // `load`, then the game catalog it built; none when the install has no communities.
    // Right after a successful `load` of the same release and root it answers from that load.
    [[nodiscard]] std::optional<GameCatalog> load_bundle(
        const ReleaseDescriptor& release, const std::optional<std::filesystem::path>& game_root) override;
    // The release's catalogs from the generated document; none on any failure. Leaves what the
    // last install load built untouched.
    [[nodiscard]] std::optional<GameCatalog> load_generated_bundle(
        const ReleaseDescriptor& release, const std::optional<std::filesystem::path>& catalog_path) override;
    [[nodiscard]] std::optional<ItemDefinition> resolve(std::string_view key) const override;

    // What the most recent install load built (all empty before one and after a failed one).
    [[nodiscard]] const std::optional<ItemCatalog>& items() const noexcept { return items_; }
    [[nodiscard]] const std::optional<FactionCatalog>& factions() const noexcept { return factions_; }
    [[nodiscard]] const std::optional<UpgradeCatalog>& upgrades() const noexcept { return upgrades_; }
    [[nodiscard]] const std::optional<GameCatalog>& game_catalog() const noexcept { return game_catalog_; }
    [[nodiscard]] std::optional<CatalogOrigin> origin() const noexcept { return origin_; }

  private:
    XRayCatalogOptions options_;
    std::optional<ItemCatalog> items_;
    std::optional<FactionCatalog> factions_;
    std::optional<UpgradeCatalog> upgrades_;
    std::optional<GameCatalog> game_catalog_;
    std::optional<CatalogOrigin> origin_;
    std::string loaded_release_;
    std::optional<std::filesystem::path> loaded_root_;
};

}  // namespace tarvelle
