/*
 * Loads one release's catalog, from a given install or the shipped document, and wraps it in the
 * document schema under the release id.
 */
#include "cli/catalog_command.hpp"

#include <filesystem>
#include <optional>

#include "core/catalog/catalog_bundle.hpp"
#include "core/catalog/release_catalog.hpp"
#include "core/model/releases.hpp"

namespace tarvelle::cli {

nlohmann::ordered_json catalog_command_document(const CatalogArguments& arguments) {
    const ReleaseDescriptor& release = release_by_id(arguments.release);
    const std::optional<std::filesystem::path> game_dir =
        arguments.game_dir.empty() ? std::nullopt : std::optional<std::filesystem::path>(arguments.game_dir);
    const ReleaseCatalog found = load_release_catalog(release, game_dir);
    // The pointers refer into `found`, which therefore has to outlive this call; a null one marks
    // a part the catalog lacks.
    nlohmann::ordered_json out = catalog_document(
        {{release.id(), catalog_release_object(found.items, found.factions ? &*found.factions : nullptr,
                                               found.upgrades ? &*found.upgrades : nullptr)}});
    // Added last because ordered_json keeps insertion order.
    out["origin"] = found.origin;
    return out;
}

}  // namespace tarvelle::cli
