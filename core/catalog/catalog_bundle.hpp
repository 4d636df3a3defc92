#pragma once
// The catalog document shipped with the program (the "browser catalog", web/catalogs.json): keys
// and display metadata of the official releases. The loader is strict: anything malformed or
// foreign to a release refuses the whole document. The writer produces the same schema.

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/errors.hpp"
#include "core/catalog/catalog.hpp"

namespace tarvelle {

TARVELLE_DEFINE_FAILURE(CatalogBundleError, ValueError);

// Far above the shipped document: a file this large is not one.
inline constexpr std::size_t MAX_CATALOG_FILE_SIZE = std::size_t{64} << 20;

// The catalogs of one release in the document.
class CatalogBundle {
  public:
    CatalogBundle(std::string release_id, ItemCatalog items, std::optional<FactionCatalog> factions,
                  std::optional<UpgradeCatalog> upgrades);

    [[nodiscard]] const std::string& release_id() const noexcept { return release_id_; }
    [[nodiscard]] const ItemCatalog& items() const noexcept { return items_; }
    [[nodiscard]] const std::optional<FactionCatalog>& factions() const noexcept { return factions_; }
    [[nodiscard]] const std::optional<UpgradeCatalog>& upgrades() const noexcept { return upgrades_; }
    // The three as one game catalog; none without factions.
    [[nodiscard]] std::optional<GameCatalog> game_catalog() const&;
    [[nodiscard]] std::optional<GameCatalog> game_catalog() &&;

    friend bool operator==(const CatalogBundle&, const CatalogBundle&) = default;

  private:
    std::string release_id_;
    ItemCatalog items_;
    std::optional<FactionCatalog> factions_;
    std::optional<UpgradeCatalog> upgrades_;
};

// Release id → bundle, in document order.
using CatalogBundles = std::vector<std::pair<std::string, CatalogBundle>>;

// `payload` is JSON text (UTF-8); `source_root` becomes every built catalog's source root. An id that
// is no official release fails with the release lookup's own LookupError; every other refusal is a
// CatalogBundleError, or the catalog records' own ValueError.
[[nodiscard]] CatalogBundles load_catalog_payload(
    std::string_view payload, const std::optional<std::filesystem::path>& source_root = {});
[[nodiscard]] CatalogBundles load_catalog_payload(
    const nlohmann::ordered_json& document, const std::optional<std::filesystem::path>& source_root = {});
// Text arguments would convert to both of the above alike.
[[nodiscard]] inline CatalogBundles load_catalog_payload(
    const std::string& payload, const std::optional<std::filesystem::path>& source_root = {}) {
    return load_catalog_payload(std::string_view(payload), source_root);
}
[[nodiscard]] inline CatalogBundles load_catalog_payload(
    const char* payload, const std::optional<std::filesystem::path>& source_root = {}) {
    return load_catalog_payload(std::string_view(payload), source_root);
}
// Only a regular file of at most MAX_CATALOG_FILE_SIZE bytes is read, never a FIFO or a device.
[[nodiscard]] CatalogBundles load_catalog_file(const std::filesystem::path& path,
                                               const std::optional<std::filesystem::path>& source_root = {});
// The bundle of one release, or none when the document has no such release. The whole document is
// checked as load_catalog_payload checks it and fails alike, but the other releases' catalogs are
// dropped as soon as they are checked, so the load holds about one release at a time.
[[nodiscard]] std::optional<CatalogBundle> load_catalog_release(
    std::string_view payload, std::string_view release_id,
    const std::optional<std::filesystem::path>& source_root = {});
[[nodiscard]] std::optional<CatalogBundle> load_catalog_release_file(
    const std::filesystem::path& path, std::string_view release_id,
    const std::optional<std::filesystem::path>& source_root = {});

// The release object of the document for these catalogs (items without their sizes, sources or
// classes, as the schema holds them); reads back with load_catalog_payload to the same catalogs
// except for what the schema does not carry. Absent values and empty lists are left out, and so are
// a relation's row and column unless both communities have a numeric id. Keys keep a fixed order, so
// the same catalogs always give the same bytes.
[[nodiscard]] nlohmann::ordered_json catalog_release_object(const ItemCatalog& items,
                                                            const FactionCatalog* factions,
                                                            const UpgradeCatalog* upgrades);
// {"schema_version": 1, "releases": {id: release object, ...}} in the given order.
[[nodiscard]] nlohmann::ordered_json catalog_document(
    const std::vector<std::pair<std::string, nlohmann::ordered_json>>& releases);

}  // namespace tarvelle
