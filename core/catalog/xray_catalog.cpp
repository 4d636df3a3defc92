/*
 * Builds the item, faction and upgrade catalogs of an X-Ray game from its configuration and text
 * files. load gathers packed files, lays loose gamedata files over them unless the tree looks like
 * a mod overlay, then feeds .ltx files into a section map and .xml files into the localization.
 * Items, upgrades and factions are derived from the resolved sections. The result stays in the
 * provider for resolve and load_bundle; load clears it at the start, so a failed load leaves
 * nothing behind. load_generated_bundle works apart from this state and reads a prepared catalog
 * document.
 */
#include "core/catalog/xray_catalog.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <utility>

#include "core/base/runtime.hpp"
#include "core/base/small_files.hpp"
#include "core/base/text.hpp"
#include "core/base/utf8.hpp"
#include "core/catalog/catalog_bundle.hpp"
#include "core/catalog/xray_factions.hpp"
#include "core/catalog/xray_items.hpp"
#include "core/catalog/xray_localization.hpp"
#include "core/catalog/xray_log.hpp"
#include "core/catalog/xray_ltx.hpp"
#include "core/model/releases.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> SUPPORTED_FAMILIES = {"cop", "soc", "clear_sky"};
// Where string tables sit in a loose gamedata tree.
constexpr std::array<std::string_view, 4> LOOSE_TEXT_FOLDERS = {"config/text/", "configs/text/", "text/",
                                                                "localization/"};

// One configuration or text file of the install, by its path relative to the install root
// ("gamedata/configs/system.ltx"), whether loose or packed: the same file gives the same source.
struct InstallFile {
    std::string path;
    fs::path disk{};                // a loose file
    const Bytes* packed = nullptr;  // a packed one, owned by the load
    bool ltx = false;
};

// Loose files get keys with a gamedata/ prefix so that they meet the keys of packed files, which
// carry their mount point. The key order is also the order in which load reads the files.
struct InstallFiles {
    std::map<std::string, InstallFile> ltx;  // by case-folded path, so in ascending folded order
    std::map<std::string, InstallFile> xml;
};

// Packed content is held to the text size limit here, because the archive reader applies a limit
// of its own; read_small_file deals with loose files. An empty result makes load skip a
// configuration file.
std::optional<std::string> read_install_file(const InstallFile& file) {
    if (file.packed != nullptr) {
        if (file.packed->size() > MAX_TEXT_FILE_SIZE) {
            return std::nullopt;
        }
        return std::string(reinterpret_cast<const char*>(file.packed->data()), file.packed->size());
    }
    return read_small_file(file.disk);
}

// Every entry below `top`, never through a symlinked directory (so never out of the tree). A
// directory that cannot be listed is reported to `failed` and skipped.
template <typename Visit, typename Fail>
void walk_tree(const fs::path& top, Visit&& visit, Fail&& failed) {
    // An explicit stack in place of recursion, so a deep tree does not use up the call stack.
    // Folders come in no fixed order; load gets its order from the map keys.
    std::vector<fs::path> pending{top};
    while (!pending.empty()) {
        const fs::path dir = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        fs::directory_iterator it(dir, error);
        for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
            std::error_code status_error;
            // symlink_status describes the link itself, so a link to a folder is no directory here
            // and is not entered. This also rules out endless loops through links.
            const fs::file_status status = it->symlink_status(status_error);
            if (status_error) {
                failed(it->path());
                continue;
            }
            visit(it->path(), status);
            if (fs::is_directory(status)) {
                pending.push_back(it->path());
            }
        }
        // Set when the folder could not be opened or when its listing broke off midway; entries
        // seen before that have already been visited.
        if (error) {
            failed(dir);
        }
    }
}

std::string folded_path(std::string_view path) {
    std::string folded = case_folded(path);
    for (char& c : folded) {
        if (c == '\\') {
            c = '/';
        }
    }
    return folded;
}

bool is_loose_text(std::string_view folded_relative) {
    for (const std::string_view folder : LOOSE_TEXT_FOLDERS) {
        if (folded_relative.starts_with(folder)) {
            return true;
        }
    }
    return false;
}

bool has_mod_marker(const fs::path& path) {
    const std::string name = case_folded(path.filename().string());
    return std::any_of(known_mod_markers().begin(), known_mod_markers().end(),
                       [&name](std::string_view marker) { return name.find(marker) != std::string::npos; });
}

// One walk of a loose gamedata tree: its regular files, and whether it looks like a mod overlay
// (a name with a marker, or a path that could not be read).
struct LooseTree {
    std::vector<fs::path> files;
    bool overlay = false;
};

LooseTree scan_loose_tree(const fs::path& gamedata) {
    LooseTree tree;
    walk_tree(
        gamedata,
        [&](const fs::path& path, const fs::file_status& status) {
            if (!tree.overlay && has_mod_marker(path)) {
                tree.overlay = true;
            }
            // A symlink has the status of a link and not of a regular file, so linked files are
            // not collected, though their names still count for the marker test.
            if (fs::is_regular_file(status)) {
                tree.files.push_back(path);
            }
        },
        [&](const fs::path& path) {
            tree.overlay = true;
            detail::xray_catalog_log().debug("Skipping unreadable path {}", path.string());
        });
    return tree;
}

// Configs/System.ltx gets the key gamedata/configs/system.ltx, while its path keeps the written
// case for use as the source. An .xml file counts when it sits in one of the loose text folders,
// measured from gamedata.
void add_loose_files(const fs::path& gamedata, const std::vector<fs::path>& paths, InstallFiles& into) {
    for (const fs::path& path : paths) {
        const std::string relative = path.lexically_relative(gamedata).generic_string();
        const std::string folded = folded_path(relative);
        InstallFile file{.path = "gamedata/" + relative, .disk = path};
        if (folded.ends_with(".ltx")) {
            file.ltx = true;
            into.ltx.insert_or_assign("gamedata/" + folded, std::move(file));
        } else if (folded.ends_with(".xml") && is_loose_text(folded)) {
            into.xml.insert_or_assign("gamedata/" + folded, std::move(file));
        }
    }
}

// Stores pointers into the given vector, which must stay alive and unchanged for as long as the
// InstallFiles are in use.
void add_packed_files(const std::vector<XRayPackedFile>& packed, InstallFiles& into) {
    for (const XRayPackedFile& entry : packed) {
        const std::string folded = folded_path(entry.path);
        InstallFile file{.path = entry.path, .packed = &entry.content};
        // An .xml file must lie below a text or localization folder at any depth. The slash put in
        // front lets a path that begins with text/ match as well, while a folder named context
        // does not.
        if (folded.ends_with(".ltx")) {
            file.ltx = true;
            into.ltx.insert_or_assign(folded, std::move(file));
        } else if (const std::string wrapped = "/" + folded;
                   folded.ends_with(".xml") && (wrapped.find("/text/") != std::string::npos ||
                                                wrapped.find("/localization/") != std::string::npos)) {
            into.xml.insert_or_assign(folded, std::move(file));
        }
    }
}

std::vector<XRayPackedFile> packed_files(const XRayCatalogOptions& options, const fs::path& root) {
    // The archives option, when set, replaces read_xray_archives. A failure of either gives an
    // empty list, so load can still go on with loose files.
    try {
        return options.archives ? options.archives(root) : read_xray_archives(root);
    } catch (const std::exception& error) {
        detail::xray_catalog_log().info("Skipping X-Ray archives of {}: {}", root.string(),
                                        failure_message(error));
        return {};
    }
}

bool is_supported(const ReleaseDescriptor& release, const std::set<std::string, std::less<>>& editions) {
    return std::find(SUPPORTED_FAMILIES.begin(), SUPPORTED_FAMILIES.end(), release.family()) !=
               SUPPORTED_FAMILIES.end() &&
           editions.contains(release.edition());
}

}  // namespace

const std::vector<std::string_view>& known_mod_markers() {
    // has_mod_marker folds the file name before searching, so a marker has to be written in lower
    // case to be found.
    static const std::vector<std::string_view> markers = {"ogsm", "srp", "anomaly", "misery", "complete"};
    return markers;
}

// Counts a path that cannot be read as an overlay. The name of the gamedata folder itself is not
// tested, since walk_tree visits what lies below it.
bool has_obvious_mod_overlay(const fs::path& gamedata) {
    bool found = false;
    walk_tree(
        gamedata,
        [&](const fs::path& path, const fs::file_status&) { found = found || has_mod_marker(path); },
        [&](const fs::path&) { found = true; });
    return found;
}

XRayCatalogProvider::XRayCatalogProvider(XRayCatalogOptions options) : options_(std::move(options)) {}

std::optional<ItemCatalog> XRayCatalogProvider::load(const ReleaseDescriptor& release,
                                                     const std::optional<fs::path>& game_root) {
    static const std::set<std::string, std::less<>> ORIGINAL = {"original"};
    return load(release, game_root, ORIGINAL);
}

std::optional<ItemCatalog> XRayCatalogProvider::load(
    const ReleaseDescriptor& release, const std::optional<fs::path>& game_root,
    const std::set<std::string, std::less<>>& allowed_editions) {
    // Cleared before the first check can return, so that resolve and load_bundle do not answer
    // from an earlier install after a failed load.
    items_.reset();
    factions_.reset();
    upgrades_.reset();
    game_catalog_.reset();
    origin_.reset();
    loaded_release_.clear();
    loaded_root_.reset();
    if (!is_supported(release, allowed_editions) || !game_root) {
        return std::nullopt;
    }
    const fs::path root = expand_user(*game_root);
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        return std::nullopt;
    }
    const fs::path gamedata = root / "gamedata";
    const bool has_gamedata = fs::is_directory(gamedata, error);
    const LooseTree tree = has_gamedata ? scan_loose_tree(gamedata) : LooseTree{};
    const bool overlay = tree.overlay;
    if (overlay) {
        detail::xray_catalog_log().info(
            "Ignoring an obvious community mod overlay in {}; trying packed official resources",
            gamedata.string());
    }
    // The engine mounts loose files over the archives: a loose file replaces the packed one of the
    // same path and adds to the rest. A mod overlay is not laid over them at all.
    const std::vector<XRayPackedFile> packed = packed_files(options_, root);
    InstallFiles files;
    // Packed files go in first: the later insertion replaces the earlier one under the same key,
    // which is how a loose file wins.
    add_packed_files(packed, files);
    const bool loose = has_gamedata && !overlay;
    if (loose) {
        add_loose_files(gamedata, tree.files, files);
    }
    if (files.ltx.empty() && files.xml.empty()) {
        return std::nullopt;
    }
    // One packed file is enough to make the archives the origin, even when loose files replaced
    // some of them. The source root is then the install folder and not gamedata.
    const CatalogOrigin origin = packed.empty() ? CatalogOrigin::install : CatalogOrigin::archives;
    const fs::path source_root = origin == CatalogOrigin::install ? gamedata : root;

    LtxSectionMap map;
    // Ascending folded paths make the order of adding independent of how the file system lists its
    // folders. An unreadable file is skipped and the rest still count.
    for (const auto& [folded, file] : files.ltx) {
        const auto bytes = read_install_file(file);
        if (!bytes) {
            detail::xray_catalog_log().debug("Skipping unreadable X-Ray configuration file {}", file.path);
            continue;
        }
        map.add_file(decode_xray_text(*bytes), file.path);
    }
    std::vector<XRayTextFile> tables;
    tables.reserve(files.xml.size());
    for (const auto& entry : files.xml) {
        const InstallFile& file = entry.second;
        // The callback puts off reading until the file's content is asked for. It refers to an
        // element of files, which stays valid because std::map does not move its elements and
        // files outlives tables.
        tables.push_back({.path = file.path, .read = [&file] { return read_install_file(file); }});
    }
    const XRayLocalization localization = localization_from_files(tables);
    const std::vector<ResolvedSection> sections = resolve_sections(map);
    std::vector<ItemDefinition> definitions = items_from_sections(sections, localization);
    if (definitions.empty()) {
        return std::nullopt;
    }
    // Built ahead of the upgrades, which are derived with the items at hand.
    ItemCatalog items(release.id(), std::move(definitions), source_root);
    auto upgrades = upgrades_from_sections(sections, localization, items, release.id(), source_root);
    auto factions = factions_from_sections(sections, localization, release.id(), {}, source_root);
    std::optional<GameCatalog> game;
    // A game catalog needs factions; without them the items and upgrades are still kept. It is
    // built from the locals here, before they are moved into the members below.
    if (factions) {
        game.emplace(release.id(), items, *factions, upgrades);
    }
    // The members are filled once all catalogs are built, so an exception on the way leaves the
    // provider empty and not half loaded.
    items_ = std::move(items);
    factions_ = std::move(factions);
    upgrades_ = std::move(upgrades);
    game_catalog_ = std::move(game);
    origin_ = origin;
    loaded_release_ = release.id();
    loaded_root_ = root;
    return items_;
}

std::optional<GameCatalog> XRayCatalogProvider::load_bundle(const ReleaseDescriptor& release,
                                                            const std::optional<fs::path>& game_root) {
    // Right after a load of the same install (one folder of a catalog search asks both), its result
    // answers without reading the files again.
    const bool loaded = items_ && game_root && is_supported(release, {"original"}) &&
                        loaded_release_ == release.id() && loaded_root_ == expand_user(*game_root);
    // The stored root was expanded, so the comparison above expands the given one too. After a
    // failed load items_ is empty, and the next call reads the install again.
    if (!loaded && !load(release, game_root)) {
        return std::nullopt;
    }
    // This may be none even after a successful load, namely when no factions were found.
    return game_catalog_;
}

std::optional<GameCatalog> XRayCatalogProvider::load_generated_bundle(
    const ReleaseDescriptor& release, const std::optional<fs::path>& catalog_path) {
    if (!is_supported(release, {"original"})) {
        return std::nullopt;
    }
    // An explicit path goes before the configured one, and that before web/catalogs.json below the
    // program root.
    const fs::path path = catalog_path           ? *catalog_path
                          : options_.bundle_path ? *options_.bundle_path
                                                 : program_root() / "web" / "catalogs.json";
    try {
        if (auto bundle = load_catalog_release_file(path, release.id())) {
            return std::move(*bundle).game_catalog();
        }
    } catch (const std::exception&) {
        // A missing, malformed or foreign document means there is no generated catalog.
    }
    return std::nullopt;
}

std::optional<ItemDefinition> XRayCatalogProvider::resolve(std::string_view key) const {
    if (!items_) {
        return std::nullopt;
    }
    // The item found is copied out, so the caller's value survives a later load that replaces
    // items_.
    const ItemDefinition* found = items_->resolve(key);
    return found ? std::optional<ItemDefinition>(*found) : std::nullopt;
}

}  // namespace tarvelle
