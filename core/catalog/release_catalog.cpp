/*
 * Picks the source of a release's catalogs and brings the result into one ReleaseCatalog form.
 * load_release_catalog chooses by family and edition which reader applies, and by the presence of
 * a game folder whether the install or the shipped document is read. The chosen source is the only
 * one tried: when it yields nothing, a SaveError names the release and the place searched.
 */
#include "core/catalog/release_catalog.hpp"

#include "core/base/errors.hpp"
#include "core/base/runtime.hpp"
#include "core/catalog/catalog_bundle.hpp"
#include "core/catalog/s2_catalog.hpp"
#include "core/catalog/xray_catalog.hpp"
#include "core/model/releases.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;

// Both conditions must hold: one of the three families, and the original edition of it. Other
// releases are refused before a folder or document is opened.
bool has_xray_reader(const ReleaseDescriptor& release) {
    return release.edition() == "original" &&
           (release.family() == "soc" || release.family() == "clear_sky" || release.family() == "cop");
}

// With the error_code form, a path that cannot be examined counts as missing and gives the same
// SaveError instead of a filesystem exception.
void require_game_dir(const fs::path& game_dir) {
    std::error_code error;
    if (!fs::is_directory(game_dir, error)) {
        throw SaveError("Папка игры не существует: " + game_dir.string());
    }
}

ReleaseCatalog from_s2_install(const ReleaseDescriptor& release, const fs::path& game_dir) {
    require_game_dir(game_dir);
    S2CatalogProvider provider;
    // The provider keeps what it loaded, so the result is taken from its accessors after load has
    // succeeded.
    if (!provider.load(release, game_dir) || !provider.game_catalog()) {
        throw SaveError("Каталог " + release.id() + " не найден в " + game_dir.string() +
                        ": нет GameData с предметами");
    }
    // The empty community list is kept, so the document reads back to the same game catalog.
    const GameCatalog& game = *provider.game_catalog();
    return {
        .origin = "install", .items = game.items(), .factions = game.factions(), .upgrades = game.upgrades()};
}

ReleaseCatalog from_install(const ReleaseDescriptor& release, const fs::path& game_dir) {
    require_game_dir(game_dir);
    XRayCatalogProvider provider;
    if (!provider.load(release, game_dir) || !provider.items()) {
        throw SaveError("Каталог " + release.id() + " не найден в " + game_dir.string() +
                        ": нет gamedata с предметами и нет читаемых архивов");
    }
    // The origin comes from the provider, since one call may be answered from loose files or from
    // archives.
    return {.origin = provider.origin() == CatalogOrigin::install ? "install" : "archives",
            .items = *provider.items(),
            .factions = provider.factions(),
            .upgrades = provider.upgrades()};
}

ReleaseCatalog from_bundle(const ReleaseDescriptor& release) {
    const fs::path path = program_root() / "web" / "catalogs.json";
    CatalogBundles bundles;
    // A loader failure of any standard exception type becomes a SaveError that carries the path
    // and the cause, so callers have one type to handle.
    try {
        bundles = load_catalog_file(path);
    } catch (const std::exception& error) {
        throw SaveError("Каталог " + release.id() + " не найден: browser catalog " + path.string() +
                        " не читается (" + error.what() + ")");
    }
    for (auto& [id, bundle] : bundles) {
        if (id == release.id()) {
            return {.origin = "bundle",
                    .items = bundle.items(),
                    .factions = bundle.factions(),
                    .upgrades = bundle.upgrades()};
        }
    }
    throw SaveError("Каталог " + release.id() + " не найден в browser catalog " + path.string());
}

}  // namespace

ReleaseCatalog load_release_catalog(const ReleaseDescriptor& release,
                                    const std::optional<fs::path>& game_dir) {
    // This test comes first because has_xray_reader refuses the stalker2 family.
    if (release.family() == "stalker2" && release.edition() == "s2") {
        return game_dir ? from_s2_install(release, *game_dir) : from_bundle(release);
    }
    if (!has_xray_reader(release)) {
        throw SaveError("Каталог " + release.id() + " не найден: для этого релиза нет чтения каталога");
    }
    return game_dir ? from_install(release, *game_dir) : from_bundle(release);
}

}  // namespace tarvelle
