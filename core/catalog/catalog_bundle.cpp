#include "core/catalog/catalog_bundle.hpp"

namespace tarvelle {

CatalogBundle::CatalogBundle(std::string release_id, ItemCatalog items,
                             std::optional<FactionCatalog> factions, std::optional<UpgradeCatalog> upgrades)
    : release_id_(std::move(release_id)),
      items_(std::move(items)),
      factions_(std::move(factions)),
      upgrades_(std::move(upgrades)) {}

std::optional<GameCatalog> CatalogBundle::game_catalog() const {
    return std::nullopt;
}

CatalogBundles load_catalog_payload(std::string_view, const std::optional<std::filesystem::path>&) {
    throw CatalogBundleError("not yet built");
}
CatalogBundles load_catalog_payload(const nlohmann::ordered_json&,
                                    const std::optional<std::filesystem::path>&) {
    throw CatalogBundleError("not yet built");
}
CatalogBundles load_catalog_file(const std::filesystem::path&, const std::optional<std::filesystem::path>&) {
    throw CatalogBundleError("not yet built");
}
nlohmann::ordered_json catalog_release_object(const ItemCatalog&, const FactionCatalog*,
                                              const UpgradeCatalog*) {
    return nlohmann::ordered_json::object();
}
nlohmann::ordered_json catalog_document(const std::vector<std::pair<std::string, nlohmann::ordered_json>>&) {
    return nlohmann::ordered_json::object();
}

}  // namespace tarvelle
