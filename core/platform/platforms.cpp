/*
 * Works out where the editor keeps its data and which supported games Steam has installed. A
 * search starts from Steam roots, widens them to the libraries listed in libraryfolders.vdf, then
 * looks in each library for the manifest of each row of steam_release_table. The public functions
 * turn a SearchContext into a ResolvedContext, and the detail functions do the work on that, so a
 * caller holding a resolved context can go there directly. Unreadable or malformed Steam files are
 * logged and skipped, so one bad file does not end the search.
 */
#include "core/platform/platforms.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

#include "core/base/runtime.hpp"
#include "core/base/text.hpp"
#include "core/base/utf8.hpp"
#include "core/model/releases.hpp"
#include "core/platform/text_files.hpp"
#include "core/platform/vdf.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;

// spdlog throws when a name is registered twice, so a "platforms" logger that already exists is
// reused. The static pointer keeps it alive for the returned reference.
spdlog::logger& log() {
    static const std::shared_ptr<spdlog::logger> logger = [] {
        if (auto existing = spdlog::get("platforms")) {
            return existing;
        }
        return spdlog::stderr_logger_mt("platforms");
    }();
    return *logger;
}

// Absolute for the selected system: a drive or UNC path on Windows, a rooted path elsewhere.
bool is_absolute_for(std::string_view text, bool windows) {
    if (!windows) {
        return text.starts_with('/');
    }
    // The separator after the colon is required: "C:\\Games" passes, while "C:Games" depends on
    // the drive's current directory and fails. The test is done by hand because std::filesystem
    // follows the rules of the host, not of the selected system.
    const bool drive = text.size() >= 3 &&
                       ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
                       text[1] == ':' && (text[2] == '\\' || text[2] == '/');
    return drive || text.starts_with("\\\\") || text.starts_with("//");
}

// The value of the first variable that is set, not empty and absolute; a leading "~" is expanded
// first. A relative directory here would give journals a backup path that no later restore finds.
std::optional<fs::path> absolute_variable(const ResolvedContext& context,
                                          std::initializer_list<std::string_view> names) {
    for (const auto name : names) {
        const auto value = context.variable(name);
        if (!value || value->empty()) {
            continue;
        }
        std::string text = *value;
        if (text == "~" || text.starts_with("~/") || text.starts_with("~\\")) {
            // Drops "~" and the separator after it; the min keeps substr in range for a lone "~",
            // which leaves an empty rest and yields the home directory.
            text = (context.home() / text.substr(std::min<std::size_t>(2, text.size()))).string();
        }
        // A relative value is passed over, not repaired, so the next name gets its turn.
        if (is_absolute_for(text, context.windows())) {
            return fs::path(text);
        }
    }
    return std::nullopt;
}

// Empty text is not a number. Signs and spaces fail too, so a later from_chars cannot stop in the
// middle of the text.
bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `kind` only words the log message. Callers treat an empty result like a file without the
// expected section.
std::optional<VdfObject> read_vdf(const fs::path& path, std::string_view kind) {
    const auto text = read_foreign_text_file(path);
    if (!text) {
        log().warn("Skipping unreadable Steam {} {}", kind, path.string());
        return std::nullopt;
    }
    try {
        return parse_vdf(*text);
    } catch (const VdfError& error) {
        log().warn("Skipping malformed Steam {} {}: {}", kind, path.string(), error.what());
        return std::nullopt;
    }
}

// weakly_canonical resolves links in the part that exists and accepts a missing tail, so it also
// suits folders not created yet. On an error the path is compared as given.
fs::path resolved_or_given(const fs::path& path) {
    std::error_code error;
    auto resolved = fs::weakly_canonical(path, error);
    return error ? path : resolved;
}

// The manifest's install directory: one directory name below `common`. Anything that leaves it
// (an absolute path, "..", a separator) is refused, as later code loads libraries from there.
std::optional<fs::path> install_directory(const ResolvedContext& context, const fs::path& common,
                                          std::string_view installdir) {
    const auto value = context.path_value(installdir, common);
    if (!value) {
        return std::nullopt;
    }
    const auto name = value->filename();
    const bool climbs =
        std::any_of(value->begin(), value->end(), [](const fs::path& part) { return part == ".."; });
    // Rebuilding the path from its last part must give the same path. With "a/b" the last part is
    // "b", and common/b differs from common/a/b, so it is refused; "Foo/" has an empty last part
    // and is refused as well. ".." is tested separately, because normalising would hide it in
    // "x/../Foo".
    if (climbs || name.empty() || name == "." ||
        value->lexically_normal() != (common / name).lexically_normal()) {
        return std::nullopt;
    }
    return value;
}

// Used when the manifest's directory does not exist. Exact names are tried first, in table order;
// only then is the directory listed and compared without regard to case, which matters on
// case-sensitive file systems.
std::optional<fs::path> find_install_dir(const fs::path& common, const SteamRelease& row) {
    for (const auto name : row.install_dir_names) {
        if (is_directory_quietly(common / name)) {
            return common / name;
        }
    }
    std::set<std::string> wanted;
    for (const auto name : row.install_dir_names) {
        wanted.insert(case_folded(name));
    }
    for (const auto& child : list_directory_quietly(common)) {
        if (wanted.contains(case_folded(child.filename().string())) && is_directory_quietly(child)) {
            return child;
        }
    }
    return std::nullopt;
}

// Gives a game only when the manifest and an existing directory agree. The manifest must repeat
// the app id from its own file name, so a misnamed or damaged one is ignored.
std::optional<InstalledGame> game_in_library(const ResolvedContext& context, const SteamRelease& row,
                                             const fs::path& library) {
    const fs::path manifest = library / "steamapps" / ("appmanifest_" + std::to_string(row.app_id) + ".acf");
    if (!is_regular_file_quietly(manifest)) {
        return std::nullopt;
    }
    const auto document = read_vdf(manifest, "manifest");
    const VdfObject* state = document ? document->object("AppState") : nullptr;
    if (state == nullptr) {
        return std::nullopt;
    }
    const auto app_id = state->string("appid");
    const auto installdir = state->string("installdir");
    std::int64_t number = 0;
    // all_digits rules out trailing text, and the from_chars error catches a number too large for
    // 64 bits. The comparison with the row runs only after both.
    if (!app_id || !all_digits(*app_id) ||
        std::from_chars(app_id->data(), app_id->data() + app_id->size(), number).ec != std::errc{} ||
        number != row.app_id || !installdir || is_blank(*installdir)) {
        return std::nullopt;
    }
    const fs::path common = library / "steamapps" / "common";
    auto install = install_directory(context, common, *installdir);
    if (!install) {
        // Logged because the manifest was otherwise valid; the fallback by table names is not
        // tried for a refused path.
        log().warn("Skipping Steam manifest {}: installdir is not one directory name", manifest.string());
        return std::nullopt;
    }
    // The manifest may name a directory that is not on disk, for example one whose case differs,
    // so the known names get a chance before the game is dropped.
    if (!is_directory_quietly(*install)) {
        install = find_install_dir(common, row);
        if (!install) {
            return std::nullopt;
        }
    }
    return InstalledGame(std::string(row.game_id), row.app_id, std::string(row.edition), library, *install);
}

// The libraries a libraryfolders.vdf names, in its order.
std::vector<fs::path> named_libraries(const ResolvedContext& context, const fs::path& root) {
    const fs::path file = root / "steamapps" / "libraryfolders.vdf";
    if (!is_regular_file_quietly(file)) {
        return {};
    }
    const auto document = read_vdf(file, "library file");
    const VdfObject* folders = document ? document->object("libraryfolders") : nullptr;
    if (folders == nullptr) {
        return {};
    }
    std::vector<fs::path> out;
    for (const auto& [key, value] : folders->entries()) {
        // Only numbered entries are libraries; "contentstatsid" and the like are not paths.
        if (!all_digits(key)) {
            continue;
        }
        std::optional<std::string> text;
        // Both layouts are accepted: the older one maps a number straight to a path, the newer one
        // maps it to an object with a "path" entry.
        if (const auto* path = std::get_if<std::string>(&value)) {
            text = *path;
        } else if (const auto& object = std::get<std::shared_ptr<const VdfObject>>(value)) {
            text = object->string("path");
        }
        if (text && !is_blank(*text)) {
            if (auto library = context.path_value(*text)) {
                out.push_back(std::move(*library));
            }
        }
    }
    return out;
}

// Returns guesses without checking that they exist; steam_libraries drops the ones that are not
// directories. The same installation may be reached through several of them.
std::vector<fs::path> discovered_roots(const ResolvedContext& context) {
    std::vector<fs::path> roots;
    if (context.windows()) {
        if (const auto registry = context.registry_steam_path()) {
            if (auto path = context.path_value(*registry)) {
                roots.push_back(std::move(*path));
            }
        }
        if (const auto programs = context.variable_any_case("PROGRAMFILES(X86)")) {
            if (auto path = context.path_value(*programs)) {
                roots.push_back(*path / "Steam");
            }
        }
    } else {
        // The usual link, the native data directory and the Flatpak one.
        const fs::path& home = context.search_home();
        roots = {home / ".steam" / "steam", home / ".local" / "share" / "Steam",
                 home / ".var" / "app" / "com.valvesoftware.Steam" / "data" / "Steam"};
    }
    return roots;
}

}  // namespace

// Row order is the order of the games in installed_games. One game id can have several rows, told
// apart by app id and edition: "soc" is 4500 for the original and 2427410 for the enhanced
// edition. The directory names serve only as the fallback in find_install_dir.
const std::vector<SteamRelease>& steam_release_table() {
    static const std::vector<SteamRelease> table = {
        {"stalker2",
         1643320,
         "stalker2",
         {"S.T.A.L.K.E.R. 2 Heart of Chornobyl", "STALKER 2 Heart of Chornobyl", "S.T.A.L.K.E.R. 2"}},
        {"soc", 4500, "original", {"STALKER Shadow of Chernobyl", "STALKER Shadow of Chornobyl"}},
        {"clear_sky", 20510, "original", {"STALKER Clear Sky"}},
        {"cop", 41700, "original", {"Stalker Call of Pripyat", "STALKER Call of Pripyat"}},
        {"soc", 2427410, "enhanced", {"STALKER Shadow of Chornobyl - Enhanced Edition"}},
        {"clear_sky", 2427420, "enhanced", {"STALKER Clear Sky - Enhanced Edition"}},
        {"cop", 2427430, "enhanced", {"STALKER Call of Prypiat - Enhanced Edition"}},
    };
    return table;
}

InstalledGame::InstalledGame(std::string game_id, std::int64_t app_id, std::string edition,
                             fs::path library_root, fs::path install_dir)
    : game_id_(std::move(game_id)),
      app_id_(app_id),
      edition_(std::move(edition)),
      library_root_(std::move(library_root)),
      install_dir_(std::move(install_dir)) {}

// Looks the app id up among the official releases, so two editions with one game id can get
// different release ids. An app id listed nowhere falls back to the game id.
std::string InstalledGame::release_id() const {
    for (const auto& release : official_releases()) {
        if (std::find(release.app_ids().begin(), release.app_ids().end(), app_id_) !=
            release.app_ids().end()) {
            return release.id();
        }
    }
    return game_id_;
}

// Only computes the path and creates nothing. On Windows APPDATA is tried before LOCALAPPDATA, and
// with neither usable the usual folder below home is taken; elsewhere XDG_DATA_HOME plays that
// part.
fs::path user_data_dir(const SearchContext& context) {
    const ResolvedContext resolved(context);
    const fs::path& home = resolved.home();
    const auto base = resolved.windows() ? absolute_variable(resolved, {"APPDATA", "LOCALAPPDATA"})
                                         : absolute_variable(resolved, {"XDG_DATA_HOME"});
    return base.value_or(resolved.windows() ? home / "AppData" / "Roaming" : home / ".local" / "share") /
           APP_DIR_NAME;
}

fs::path legacy_data_dir(const SearchContext& context) {
    return ResolvedContext(context).home() / APP_DIR_NAME;
}

// The current folder comes first. The legacy one is added only when it is a different place;
// neither has to exist.
std::vector<fs::path> backup_dirs(const SearchContext& context) {
    const fs::path current = user_data_dir(context) / "backups";
    const fs::path legacy = legacy_data_dir(context) / "backups";
    // The comparison by text needs no disk access and goes first. The second one resolves links,
    // so a legacy folder linked to the current one is not listed twice.
    if (current.lexically_normal() == legacy.lexically_normal() ||
        resolved_or_given(current) == resolved_or_given(legacy)) {
        return {current};
    }
    return {current, legacy};
}

std::vector<fs::path> steam_roots(const SearchContext& context) {
    return unique_paths(discovered_roots(ResolvedContext(context)));
}

std::vector<fs::path> steam_libraries(const SearchContext& context) {
    return detail::steam_libraries(ResolvedContext(context));
}
std::vector<InstalledGame> installed_games(const SearchContext& context) {
    return detail::installed_games(ResolvedContext(context));
}
std::vector<InstalledGame> installed_releases(const SearchContext& context) {
    return detail::installed_releases(ResolvedContext(context));
}

namespace detail {

std::vector<fs::path> steam_libraries(const ResolvedContext& context) {
    std::vector<fs::path> roots;
    // Roots given in the context replace discovery entirely, even when the list is empty.
    if (context.steam_library_roots()) {
        roots = *context.steam_library_roots();
    } else {
        roots = discovered_roots(context);
    }
    std::vector<fs::path> libraries;
    std::set<fs::path> recorded;
    // Keeps the first spelling of a path and its position. The key is normalised text only, so a
    // link and its target still count as two libraries here; installed_releases sorts that out.
    const auto record = [&](const fs::path& library) {
        if (recorded.insert(library.lexically_normal()).second) {
            libraries.push_back(library);
        }
    };
    for (const auto& root : unique_paths(roots)) {
        if (!is_directory_quietly(root)) {
            continue;
        }
        // A root is itself a library, so it is recorded before the ones its file names.
        record(root);
        for (const auto& library : named_libraries(context, root)) {
            if (is_directory_quietly(library)) {
                record(library);
            }
        }
    }
    return libraries;
}

// One entry per row and library, so a game reached through two linked libraries appears twice. Use
// installed_releases for a list without such repeats.
std::vector<InstalledGame> installed_games(const ResolvedContext& context) {
    const auto libraries = steam_libraries(context);
    std::vector<InstalledGame> games;
    for (const auto& row : steam_release_table()) {
        for (const auto& library : libraries) {
            if (auto game = game_in_library(context, row, library)) {
                games.push_back(std::move(*game));
            }
        }
    }
    return games;
}

std::vector<InstalledGame> installed_releases(const ResolvedContext& context) {
    std::vector<InstalledGame> out;
    std::set<std::pair<std::string, fs::path>> seen;
    for (auto& game : installed_games(context)) {
        // Links are resolved in the key, so one installation seen through ~/.steam/steam and
        // ~/.local/share/Steam is kept once, in its first form. Copies in really different
        // directories both stay. The key is built before the game is moved from.
        if (seen.emplace(game.release_id(), resolved_or_given(game.install_dir())).second) {
            out.push_back(std::move(game));
        }
    }
    return out;
}

}  // namespace detail

}  // namespace tarvelle
