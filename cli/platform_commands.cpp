/*
 * Turns what the platform code finds on a machine into JSON documents. Both commands first build a
 * SearchContext from the flags and pass it to every lookup, so all parts of a document describe
 * the same system. paths_document lists folders, games and the save paths of each official
 * release; saves_document loads the settings, searches with them and describes the slots found.
 * The small helpers above them fix how optionals, paths, games and slots are printed.
 */
#include "cli/platform_commands.hpp"

#include <memory>

#include "core/model/releases.hpp"
#include "core/platform/platforms.hpp"
#include "core/platform/save_discovery.hpp"
#include "core/platform/save_search.hpp"
#include "core/platform/settings.hpp"
#include "core/service/slot_detector.hpp"

namespace tarvelle::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An empty optional becomes null rather than a missing member, so readers can count on the name
// being there.
template <typename T>
json optional_json(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

json paths_json(const std::vector<fs::path>& paths) {
    // Made an array explicitly: a default json is null, and an empty list would print as null
    // instead of [].
    json out = json::array();
    for (const auto& path : paths) {
        out.push_back(path.string());
    }
    return out;
}

json games_json(const std::vector<InstalledGame>& games) {
    json out = json::array();
    for (const auto& game : games) {
        // The library reads a braced list of pairs that each start with a string as an object, so
        // this adds one object per game.
        out.push_back({{"game_id", game.game_id()},
                       {"app_id", game.app_id()},
                       {"edition", game.edition()},
                       {"library_root", game.library_root().string()},
                       {"install_dir", game.install_dir().string()},
                       {"release_id", game.release_id()}});
    }
    return out;
}

json slot_json(const SaveSlot& slot) {
    // Stays null for a slot without a reason; otherwise it is replaced by an object with code and
    // message.
    json reason = nullptr;
    if (slot.unsupported_reason) {
        reason = {{"code", slot.unsupported_reason->code}, {"message", slot.unsupported_reason->message}};
    }
    return {{"path", slot.path.string()},
            {"candidate_game_id", slot.candidate_game_id},
            {"candidate_game_title", slot.candidate_game_title},
            {"size", slot.size},
            {"modified_ns", slot.modified_ns},
            {"format_id", optional_json(slot.format_id)},
            {"format_title", optional_json(slot.format_title)},
            {"detection_error", optional_json(slot.detection_error)},
            {"candidate_release_id", optional_json(slot.candidate_release_id)},
            {"detected_release_id", optional_json(slot.detected_release_id)},
            {"unsupported_reason", std::move(reason)},
            {"game_id", optional_json(slot.game_id())},
            {"game_title", slot.game_title()},
            {"status_text", slot.status_text()}};
}

}  // namespace

// An empty flag leaves the context's own default in place, so passing an empty string is the same
// as leaving the flag out. Given Steam roots are assigned as a whole list.
SearchContext search_context(const SystemArguments& arguments) {
    SearchContext context;
    if (!arguments.system.empty()) {
        context.system = arguments.system;
    }
    if (!arguments.home.empty()) {
        context.home = fs::path(arguments.home);
    }
    if (!arguments.root.empty()) {
        context.filesystem_root = fs::path(arguments.root);
    }
    if (!arguments.steam_roots.empty()) {
        context.steam_library_roots =
            std::vector<fs::path>(arguments.steam_roots.begin(), arguments.steam_roots.end());
    }
    return context;
}

json paths_document(const SystemArguments& arguments) {
    const SearchContext context = search_context(arguments);
    json searches = json::object();
    // One SaveSearch serves all the releases in the loop, instead of one being built for each.
    SaveSearch search(context);
    for (const auto& release : official_releases()) {
        searches[release.id()] = paths_json(search.paths(release.id()));
    }
    return {{"user_data_dir", user_data_dir(context).string()},
            {"legacy_data_dir", legacy_data_dir(context).string()},
            {"backup_dirs", paths_json(backup_dirs(context))},
            {"steam_roots", paths_json(steam_roots(context))},
            {"steam_libraries", paths_json(steam_libraries(context))},
            {"installed_games", games_json(installed_games(context))},
            {"installed_releases", games_json(installed_releases(context))},
            {"settings_path", settings_file_path({.context = context}).string()},
            {"save_search_paths", std::move(searches)}};
}

json saves_document(const SavesArguments& arguments, std::vector<std::string>& warnings) {
    const SearchContext context = search_context(arguments.system);
    for (const auto& release : arguments.releases) {
        (void)release_by_id(release);  // official release ids only
    }
    // The context alone picks the settings file unless an explicit path is given, which is then
    // set beside it.
    SettingsLocation location{.context = context};
    if (!arguments.settings.empty()) {
        location.path = fs::path(arguments.settings);
    }
    const SettingsLoad load = load_settings(location);
    if (load.error) {
        warnings.push_back(*load.error);
    }
    // The automatic search keeps its SaveSearch behind a shared_ptr, so copies of the callable go
    // on using the same object. The manual one holds its own copy of the context.
    // search_paths_for_settings receives both along with the settings.
    const SettingsSearchFunctions functions{
        .automatic = [search = std::make_shared<SaveSearch>(context)](
                         std::string_view selector) { return search->paths(selector); },
        .manual =
            [context](std::string_view selector, const ManualRoots& roots) {
                return manual_save_search_paths(selector, roots, context);
            }};
    const PathSettings settings = load.settings;
    // No releases in the arguments means all of release_ids(). The search_paths callback captures
    // settings and functions by reference; both are locals of this function, so the callback must
    // not be kept beyond it.
    const auto discovery =
        discover_save_slots({.release_ids = arguments.releases.empty() ? release_ids() : arguments.releases,
                             .search_paths =
                                 [&](std::string_view selector) {
                                     return search_paths_for_settings(selector, settings, functions);
                                 },
                             .detector = slot_detector()});
    json slots = json::array();
    for (const auto& slot : discovery.slots) {
        slots.push_back(slot_json(slot));
    }
    // The searched paths are reported even when slots is empty, so a search that found nothing
    // still shows where it looked.
    return {{"slots", std::move(slots)}, {"searched_paths", paths_json(discovery.searched_paths)}};
}

}  // namespace tarvelle::cli
