/*
 * Collects the catalogs of the installed games that have both a source root and at least one item
 * with a known atlas cell, then picks one of them. A game that fails to load is skipped rather
 * than ending the search; only a failure to list the games does that.
 */
#include "core/service/icon_donor.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>

#include "core/catalog/xray_catalog.hpp"
#include "core/catalog/xray_log.hpp"
#include "core/model/releases.hpp"
#include "core/platform/platforms.hpp"

namespace tarvelle {

std::optional<ItemCatalog> discover_icon_donor_catalog(const std::optional<std::string>& prefer_not,
                                                       const SearchContext& context) {
    std::vector<ItemCatalog> candidates;
    std::vector<InstalledGame> games;
    try {
        games = installed_releases(context);
    } catch (const std::exception& error) {
        detail::xray_catalog_log().info("no icon donor: the installed games cannot be listed: {}",
                                        error.what());
        return std::nullopt;
    }
    for (const InstalledGame& game : games) {
        const ReleaseDescriptor* release = nullptr;
        try {
            release = &release_by_id(game.release_id());
        } catch (const std::exception&) {
            // An installed game whose id has no release descriptor cannot be loaded as a catalog,
            // so it is passed over.
            continue;
        }
        std::optional<ItemCatalog> catalog;
        try {
            catalog = XRayCatalogProvider().load(*release, game.install_dir());
        } catch (const std::exception& error) {
            detail::xray_catalog_log().info("icon donor {} skipped: {}", game.install_dir().string(),
                                            error.what());
            continue;
        }
        // Without a source root there is no install to take the icon art from.
        if (!catalog || !catalog->source_root()) {
            continue;
        }
        const auto& items = catalog->items();
        if (std::any_of(items.begin(), items.end(),
                        [](const ItemDefinition& d) { return d.icon_x().has_value(); })) {
            candidates.push_back(std::move(*catalog));
        }
    }
    if (candidates.empty()) {
        return std::nullopt;
    }
    // With candidates A and B and prefer_not A, B is returned; with A alone the loop finds nothing
    // and A is returned below. Without a preference the first in install order wins.
    if (prefer_not) {
        for (ItemCatalog& candidate : candidates) {
            if (candidate.release_id() != *prefer_not) {
                // The candidate is a reference into the vector, so without the move the whole
                // catalog would be copied.
                return std::move(candidate);
            }
        }
    }
    return std::move(candidates.front());
}

}  // namespace tarvelle
