#include "cli/catalog_command.hpp"

#include <filesystem>

#include "core/base/errors.hpp"
#include "core/base/runtime.hpp"
#include "core/catalog/catalog_bundle.hpp"
#include "core/catalog/s2_catalog.hpp"
#include "core/catalog/xray_catalog.hpp"
#include "core/model/releases.hpp"

namespace tarvelle::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

ordered_json document(const std::string& origin, const std::string& release_id, ordered_json release) {
    ordered_json out = catalog_document({{release_id, std::move(release)}});
    out["origin"] = origin;
    return out;
}

void require_game_dir(const fs::path& game_dir) {
    std::error_code error;
    if (!fs::is_directory(game_dir, error)) {
        throw SaveError("Папка игры не существует: " + game_dir.string());
    }
}

ordered_json from_s2_install(const ReleaseDescriptor& release, const fs::path& game_dir) {
    require_game_dir(game_dir);
    S2CatalogProvider provider;
    if (!provider.load(release, game_dir) || !provider.game_catalog()) {
        throw SaveError("Каталог " + release.id() + " не найден в " + game_dir.string() +
                        ": нет GameData с предметами");
    }
    // The empty community list is written too, so the document reads back to the same game catalog.
    const GameCatalog& game = *provider.game_catalog();
    return document("install", release.id(),
                    catalog_release_object(game.items(), &game.factions(),
                                           game.upgrades() ? &*game.upgrades() : nullptr));
}

ordered_json from_install(const ReleaseDescriptor& release, const fs::path& game_dir) {
    require_game_dir(game_dir);
    XRayCatalogProvider provider;
    // The install alone: a tree that yields nothing is reported, never covered by the bundle.
    if (!provider.load(release, game_dir) || !provider.items()) {
        throw SaveError("Каталог " + release.id() + " не найден в " + game_dir.string() +
                        ": нет gamedata с предметами и нет читаемых архивов");
    }
    const auto& factions = provider.factions();
    const auto& upgrades = provider.upgrades();
    const std::string origin = provider.origin() == CatalogOrigin::install ? "install" : "archives";
    return document(origin, release.id(),
                    catalog_release_object(*provider.items(), factions ? &*factions : nullptr,
                                           upgrades ? &*upgrades : nullptr));
}

ordered_json from_bundle(const ReleaseDescriptor& release) {
    const fs::path path = program_root() / "web" / "catalogs.json";
    CatalogBundles bundles;
    try {
        bundles = load_catalog_file(path);
    } catch (const std::exception& error) {
        throw SaveError("Каталог " + release.id() + " не найден: browser catalog " + path.string() +
                        " не читается (" + error.what() + ")");
    }
    for (const auto& [id, bundle] : bundles) {
        if (id == release.id()) {
            const auto& factions = bundle.factions();
            const auto& upgrades = bundle.upgrades();
            return document("bundle", id,
                            catalog_release_object(bundle.items(), factions ? &*factions : nullptr,
                                                   upgrades ? &*upgrades : nullptr));
        }
    }
    throw SaveError("Каталог " + release.id() + " не найден в browser catalog " + path.string());
}

}  // namespace

ordered_json catalog_command_document(const CatalogArguments& arguments) {
    const ReleaseDescriptor& release = release_by_id(arguments.release);
    if (release.family() == "stalker2" && release.edition() == "s2") {
        return arguments.game_dir.empty() ? from_bundle(release)
                                          : from_s2_install(release, arguments.game_dir);
    }
    if (release.edition() != "original" ||
        (release.family() != "soc" && release.family() != "clear_sky" && release.family() != "cop")) {
        throw SaveError("Каталог " + release.id() + " не найден: для этого релиза нет чтения каталога");
    }
    return arguments.game_dir.empty() ? from_bundle(release) : from_install(release, arguments.game_dir);
}

}  // namespace tarvelle::cli
