/*
 * Resolves one item's icon on the calling thread: it checks the size, loads the release's item
 * catalog, builds a resolver over that catalog and the caller's donors, and asks it for the key. A
 * catalog that cannot be loaded stops the request only when an install was named; otherwise the
 * resolver gets a null catalog and no category.
 */
#include "ui/icon_render.hpp"

#include "core/base/errors.hpp"
#include "core/catalog/release_catalog.hpp"
#include "core/model/releases.hpp"

namespace tarvelle {

RenderedIcon render_item_icon(const IconRenderRequest& request, IconDonors& donors) {
    if (request.size < 1 || request.size > MAX_RENDERED_ICON_SIZE) {
        throw SaveError("Размер значка должен быть от 1 до " + std::to_string(MAX_RENDERED_ICON_SIZE) + ": " +
                        std::to_string(request.size));
    }
    const ReleaseDescriptor& release = release_by_id(request.release_id);
    ItemCatalogPtr catalog;
    std::string origin;
    try {
        ReleaseCatalog found = load_release_catalog(release, request.game_dir);
        // Set only once the load has succeeded, so a swallowed failure leaves origin empty and
        // catalog null together.
        origin = found.origin;
        catalog = std::make_shared<const ItemCatalog>(std::move(found.items));
    } catch (const SaveError&) {
        // The install asked for must be readable; without one the window has no catalog either
        // and draws glyphs.
        if (request.game_dir) {
            throw;
        }
    }
    const IconResolverPtr resolver = make_icon_resolver(catalog, donors);
    const ItemDefinition* definition = catalog ? catalog->resolve(request.key) : nullptr;
    const std::optional<std::string> category = definition != nullptr ? definition->category() : std::nullopt;
    return {.icon = resolver->resolve_key(request.key, category, request.size), .catalog_origin = origin};
}

}  // namespace tarvelle
