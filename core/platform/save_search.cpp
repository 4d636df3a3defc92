/*
 * Turns a selector such as "cop" into the list of directories where its saves may lie, most of
 * them built without asking whether they exist. parse_save_selector yields a family and perhaps
 * one release; SaveSearch::paths then joins the folders of the user's profile, those of each
 * matching installed game and, for the X-Ray families, the usual folders of each Steam library.
 * PathResolver removes repeats at the end. SaveSearch keeps the profile folders and Steam lookups
 * it has made, so one object should serve several selectors. manual_save_search_paths builds a
 * similar list from a single root the caller supplies.
 */
#include "core/platform/save_search.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include "core/base/errors.hpp"
#include "core/base/text.hpp"
#include "core/base/utf8.hpp"
#include "core/model/releases.hpp"
#include "core/platform/platforms.hpp"
#include "core/platform/text_files.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string_view>;

struct Alias {
    std::string_view family;
    Names names;
};
// Names are compared with trimmed, case-folded text, so a name written here in capitals would not
// match.
const std::vector<Alias>& family_aliases() {
    static const std::vector<Alias> table = {
        {"stalker2", {"stalker2", "stalker_2", "s2"}},
        {"soc", {"soc", "shoc", "shadow", "shadow_of_chernobyl", "shadow-of-chernobyl"}},
        {"clear_sky", {"clear_sky", "clear-sky", "cs"}},
        {"cop", {"cop", "call_of_pripyat", "call-of-pripyat", "call_of_prypiat", "call-of-prypiat"}},
    };
    return table;
}

// Folder names below a Documents directory. The two spellings for "soc" differ only in case, which
// matters on a case-sensitive file system.
Names profile_folders(std::string_view family) {
    if (family == "soc") {
        return {"stalker-shoc", "Stalker-SHOC"};
    }
    if (family == "clear_sky") {
        return {"Stalker-STCS"};
    }
    if (family == "cop") {
        return {"S.T.A.L.K.E.R. - Call of Pripyat", "Stalker-COP"};
    }
    return {};
}

// Folder names below a Saved Games directory. "cop" has two because the town's name is spelled
// both ways.
Names enhanced_folders(std::string_view family) {
    if (family == "soc") {
        return {"STALKER Shadow of Chornobyl - EE"};
    }
    if (family == "clear_sky") {
        return {"STALKER Clear Sky - EE"};
    }
    if (family == "cop") {
        return {"STALKER Call of Prypiat - EE", "STALKER Call of Pripyat - EE"};
    }
    return {};
}

// These names are joined to each parent without looking at the disk, so they yield candidates even
// for folders that do not exist.
const Names DOCUMENTS_NAMES = {"Documents",  "My Documents", "Документы", "Документи",
                               "Documentos", "Dokumente",    "Documenti"};
// Matched against the folded names of folders that do exist, so entries must be in folded form.
// "mes documents" is in this set alone and is found just where such a folder is present.
const std::set<std::string, std::less<>> DOCUMENTS_FOLDED = {
    "文档",      "документи", "документы", "my documents", "mes documents", "documenti",
    "documents", "dokumente", "dokumenti", "dokumenty",    "documentos"};
// The same pairing as for Documents: fixed names first, then a folded set for what a listing
// shows.
const Names SAVED_GAMES_NAMES = {"Saved Games", "My Saved Games", "Сохраненные игры", "Сохранённые игры",
                                 "Збережені ігри"};
const std::set<std::string, std::less<>> SAVED_GAMES_FOLDED = {
    "parties enregistrées", "збережені ігри", "сохраненные игры", "сохранённые игры",
    "saved games",          "my saved games", "partite salvate",  "gespeicherte spiele"};

constexpr std::string_view STORE_PACKAGE = "GSCGameWorld.S.T.A.L.K.E.R.2HeartofChornobyl_6fr1t1rwfarwt";
// Used below the local profile, in Proton prefixes and below a game root given by hand. An entry
// with a slash adds two levels.
constexpr std::array<std::string_view, 4> S2_SAVE_SUBDIRS = {"SaveGames", "STEAM/SaveGames", "EOS/SaveGames",
                                                             "GOG/SaveGames"};

// Any family but "stalker2" counts as X-Ray, so a new family with another folder layout needs a
// case here.
bool is_xray(std::string_view family) {
    return family != "stalker2";
}

// A release may have several app ids; the first release that lists this one is returned, and
// nullopt if none does.
std::optional<std::string> official_release_of(std::int64_t app_id) {
    for (const auto& release : official_releases()) {
        if (std::find(release.app_ids().begin(), release.app_ids().end(), app_id) !=
            release.app_ids().end()) {
            return release.id();
        }
    }
    return std::nullopt;
}

// The fallback serves both an unset variable and a value that path_value does not accept.
fs::path variable_path(const ResolvedContext& context, std::string_view name, const fs::path& fallback) {
    if (const auto value = context.variable_any_case(name)) {
        if (auto path = context.path_value(*value)) {
            return *path;
        }
    }
    return fallback;
}

// Below each parent: the fixed names, then the children whose folded name is recognised.
std::vector<fs::path> named_children(const std::vector<fs::path>& parents, const Names& fixed,
                                     const std::set<std::string, std::less<>>& recognised) {
    // An existing folder can enter twice, once by its fixed name and once from the listing:
    // "Documents" is in the first table and folds to "documents" in the second. The callers pass
    // the result through unique.
    std::vector<fs::path> out;
    for (const auto& parent : parents) {
        for (const auto name : fixed) {
            out.push_back(parent / name);
        }
        for (const auto& child : list_directory_quietly(parent)) {
            // The name is tested first, so the disk is asked only about children with a recognised
            // name.
            if (recognised.contains(case_folded(child.filename().string())) && is_directory_quietly(child)) {
                out.push_back(child);
            }
        }
    }
    return out;
}

// The directories that hold Documents and Saved Games folders, on the searched system; each list
// is made once per search.
class ProfileRoots {
  public:
    // home_ is declared before profile_ and local_ and has to stay so, because both fall back on
    // it. With neither variable set they become the home itself and its AppData/Local. PUBLIC has
    // no fallback: without it no public folders are searched.
    ProfileRoots(const ResolvedContext& context, PathResolver& resolver)
        : resolver_(resolver),
          home_(context.search_home()),
          profile_(variable_path(context, "USERPROFILE", home_)),
          local_(variable_path(context, "LOCALAPPDATA", home_ / "AppData" / "Local")) {
        if (const auto value = context.variable_any_case("PUBLIC")) {
            public_ = context.path_value(*value);
        }
    }

    // Built on the first call and then kept; the reference holds as long as this object.
    const std::vector<fs::path>& documents() {
        if (!documents_) {
            std::vector<fs::path> parents = {home_, profile_};
            if (public_) {
                parents.push_back(*public_);
            }
            // Parents are made unique before they are listed, since home_ and profile_ are the
            // same path when USERPROFILE is unset and would otherwise be listed twice.
            auto out = named_children(resolver_.unique(parents), DOCUMENTS_NAMES, DOCUMENTS_FOLDED);
            if (public_) {
                out.push_back(*public_ / "Documents");
                out.push_back(*public_ / "Public Documents");
            }
            documents_ = resolver_.unique(out);
        }
        return *documents_;
    }

    // Unlike Documents, this looks below the home and the profile only, not below PUBLIC.
    const std::vector<fs::path>& saved_games() {
        if (!saved_games_) {
            saved_games_ = resolver_.unique(
                named_children(resolver_.unique({home_, profile_}), SAVED_GAMES_NAMES, SAVED_GAMES_FOLDED));
        }
        return *saved_games_;
    }

    // Four candidates, one for each subfolder, without a look at the disk.
    [[nodiscard]] std::vector<fs::path> s2_local() const {
        std::vector<fs::path> out;
        for (const auto sub : S2_SAVE_SUBDIRS) {
            out.push_back(local_ / "Stalker2" / "Saved" / sub);
        }
        return out;
    }

    // The profile folder names cannot be known in advance, so they come from a listing, and just
    // those with an existing SaveGames folder are returned.
    [[nodiscard]] std::vector<fs::path> s2_store_profiles() const {
        std::vector<fs::path> out;
        for (const auto& profile :
             list_directory_quietly(local_ / "Packages" / STORE_PACKAGE / "SystemAppData" / "xgs")) {
            if (is_directory_quietly(profile) && is_directory_quietly(profile / "SaveGames")) {
                out.push_back(profile / "SaveGames");
            }
        }
        return out;
    }

  private:
    PathResolver& resolver_;
    fs::path home_;
    fs::path profile_;
    fs::path local_;
    std::optional<fs::path> public_;
    std::optional<std::vector<fs::path>> documents_;
    std::optional<std::vector<fs::path>> saved_games_;
};

void append(std::vector<fs::path>& out, const std::vector<fs::path>& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// One path per root and folder name, roots first: three Documents roots and the two names of "cop"
// give six. A family without folder names gives none.
std::vector<fs::path> xray_candidates(const std::vector<fs::path>& documents, std::string_view family) {
    std::vector<fs::path> out;
    for (const auto& root : documents) {
        for (const auto folder : profile_folders(family)) {
            out.push_back(root / folder / "savedgames");
        }
    }
    return out;
}

// Two paths per folder name, for Steam and GOG, so "cop" with its two names gives four for each
// root.
std::vector<fs::path> enhanced_candidates(const std::vector<fs::path>& saved_games, std::string_view family) {
    std::vector<fs::path> out;
    for (const auto& root : saved_games) {
        for (const auto name : enhanced_folders(family)) {
            out.push_back(root / name / "STEAM" / "savedgames");
            out.push_back(root / name / "gog" / "savedgames");
        }
    }
    return out;
}

std::vector<fs::path> proton_candidates(const InstalledGame& game) {
    // Each game has its own Windows drive below its library: app id 1234 leads to
    // steamapps/compatdata/1234/pfx/drive_c. The host's profile folders say nothing about it, so
    // the user folders are spelled out here.
    const fs::path prefix =
        game.library_root() / "steamapps" / "compatdata" / std::to_string(game.app_id()) / "pfx" / "drive_c";
    std::vector<fs::path> out;
    if (!is_xray(game.game_id())) {
        for (const auto sub : S2_SAVE_SUBDIRS) {
            out.push_back(prefix / "users" / "steamuser" / "AppData" / "Local" / "Stalker2" / "Saved" / sub);
        }
        return out;
    }
    // For the original "cop" this gives two paths for each of the two users and two below
    // ProgramData, six in all. The enhanced edition adds four per user and comes to fourteen.
    for (const auto user : {"steamuser", "Public"}) {
        const fs::path home = prefix / "users" / user;
        append(out, xray_candidates({home / "Documents"}, game.game_id()));
        if (game.edition() == "enhanced") {
            append(out, enhanced_candidates({home / "Saved Games"}, game.game_id()));
        }
    }
    append(out, xray_candidates({prefix / "ProgramData" / "Documents"}, game.game_id()));
    return out;
}

// The aliases of one fsgame.ltx: "$name$ = value | value | parent | relative".
using AliasTable = std::map<std::string, std::vector<std::string>, std::less<>>;

// Keys keep both dollar signs, as in "$game_saves$", and are case-sensitive. Lines that do not fit
// are skipped, and a later definition of the same name replaces the earlier one.
AliasTable parse_fsgame(std::string_view text) {
    AliasTable aliases;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The text moves on before any of the `continue` statements below; otherwise a skipped
        // line would be read for ever.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // A semicolon starts a comment and cuts the line there, even within quotes.
        line = trim_view(line.substr(0, line.find(';')));
        if (line.size() < 3 || line.front() != '$') {
            continue;
        }
        // The closing sign must leave a name between the two, so "$$" is refused.
        const auto close = line.find('$', 1);
        if (close == std::string_view::npos || close == 1) {
            continue;
        }
        const std::string_view name = line.substr(0, close + 1);
        std::string_view rest = trim_view(line.substr(close + 1));
        if (!rest.starts_with('=')) {
            continue;
        }
        rest = trim_view(rest.substr(1));
        std::vector<std::string> values;
        for (;;) {
            const auto bar = rest.find('|');
            std::string_view value = trim_view(rest.substr(0, bar));
            while (!value.empty() && value.front() == '"') {
                value.remove_prefix(1);
            }
            while (!value.empty() && value.back() == '"') {
                value.remove_suffix(1);
            }
            // Empty values are kept, so that positions hold: in "a||b|c" the parent is still the
            // third value, "b".
            values.emplace_back(value);
            if (bar == std::string_view::npos) {
                break;
            }
            rest = rest.substr(bar + 1);
        }
        // resolve_alias reads the third value without a check, so shorter definitions must not
        // enter the table.
        if (values.size() >= 3) {
            aliases[std::string(name)] = std::move(values);
        }
    }
    return aliases;
}

// Follows parents up to "$fs_root$" or a plain path, then applies the relative parts on the way
// back. With "$game_saves$ = a|b|$data$|saves" and "$data$ = a|b|$fs_root$|user", it resolves
// "user" against the install directory and "saves" against that result.
std::optional<fs::path> resolve_alias(const AliasTable& aliases, std::string_view name,
                                      const fs::path& install_dir, const ResolvedContext& context,
                                      std::set<std::string, std::less<>>& resolving) {
    // Tested before the table, so a definition of this name in the file has no effect.
    if (name == "$fs_root$") {
        return install_dir;
    }
    const auto found = aliases.find(name);
    if (found == aliases.end() || !resolving.emplace(name).second) {
        return std::nullopt;  // undefined, or a cycle
    }
    const auto& values = found->second;
    const std::string_view parent_text = values[2];
    std::optional<fs::path> parent;
    // A third value enclosed in dollar signs names another alias; anything else is taken as a path
    // with the install directory as its base.
    if (parent_text.size() >= 2 && parent_text.front() == '$' && parent_text.back() == '$') {
        parent = resolve_alias(aliases, parent_text, install_dir, context, resolving);
    } else {
        parent = context.path_value(parent_text, install_dir);
    }
    // The set holds just the names on the current chain, so meeting one again means a cycle and
    // not a mere second use.
    resolving.erase(resolving.find(name));
    // Without a relative part the parent itself is the answer; a parent that could not be resolved
    // is passed on as nullopt.
    if (!parent || values.size() < 4 || values[3].empty()) {
        return parent;
    }
    return context.path_value(values[3], *parent);
}

// A selector without a release takes the family's installed games of any edition.
bool selected(const InstalledGame& game, const SaveSelector& selector) {
    return game.game_id() == selector.family &&
           (!selector.release_id || game.release_id() == *selector.release_id);
}

}  // namespace

// Release ids are tried before family names, so a text that is both selects the release. When no
// release id matches, " CS " is trimmed and folded to "cs" and gives the family "clear_sky" with
// no edition, which later means any edition.
SaveSelector parse_save_selector(std::string_view text) {
    const std::string folded = case_folded(trim_view(text));
    for (const auto& release : official_releases()) {
        if (case_folded(release.id()) == folded) {
            return {release.family(), release.edition(), release.id()};
        }
    }
    for (const auto& alias : family_aliases()) {
        if (std::find(alias.names.begin(), alias.names.end(), folded) != alias.names.end()) {
            return {std::string(alias.family), std::nullopt, std::nullopt};
        }
    }
    throw ValueError("Unsupported STALKER game id: " + quoted_text(text));
}

namespace detail {

std::optional<fs::path> fsgame_redirection(const fs::path& install_dir, std::string_view family,
                                           const ResolvedContext& context) {
    // For "soc" the file of its own name goes first. A missing or unreadable file passes the turn
    // to the next one.
    const Names files = family == "soc" ? Names{"fsgame_soc.ltx", "fsgame.ltx"} : Names{"fsgame.ltx"};
    for (const auto name : files) {
        const fs::path file = install_dir / name;
        if (!is_regular_file_quietly(file)) {
            continue;
        }
        const auto text = read_foreign_text_file(file);
        if (!text) {
            continue;
        }
        // The first readable file decides, even when it names no save folder.
        std::set<std::string, std::less<>> resolving;
        return resolve_alias(parse_fsgame(*text), "$game_saves$", install_dir, context, resolving);
    }
    return std::nullopt;
}

}  // namespace detail

struct SaveSearch::State {
    explicit State(const SearchContext& search) : context(search), roots(context, resolver) {}

    const std::vector<InstalledGame>& releases() {
        // The optional, not the length of the list, tells whether the lookup was made: no
        // installed games is a result too and is not looked up again.
        if (!installed) {
            installed = detail::installed_releases(context);
        }
        return *installed;
    }
    const std::vector<fs::path>& libraries() {
        if (!steam_libraries) {
            steam_libraries = detail::steam_libraries(context);
        }
        return *steam_libraries;
    }

    // context and resolver must stay declared before roots, which is built from both and keeps a
    // reference to the resolver.
    ResolvedContext context;
    PathResolver resolver;
    ProfileRoots roots;
    std::optional<std::vector<InstalledGame>> installed;
    std::optional<std::vector<fs::path>> steam_libraries;
};

// The state lives on the heap, so moving a SaveSearch leaves the reference from roots to the
// resolver valid.
SaveSearch::SaveSearch(const SearchContext& context) : state_(std::make_unique<State>(context)) {}
// Defined here, where State is complete, as unique_ptr needs that to delete it.
SaveSearch::~SaveSearch() = default;
// A moved-from object has no state left, so paths must not be called on it.
SaveSearch::SaveSearch(SaveSearch&&) noexcept = default;
SaveSearch& SaveSearch::operator=(SaveSearch&&) noexcept = default;

std::vector<fs::path> SaveSearch::paths(std::string_view selector_text) {
    const SaveSelector selector = parse_save_selector(selector_text);
    State& state = *state_;
    const ResolvedContext& context = state.context;
    std::vector<fs::path> out;
    if (!is_xray(selector.family)) {
        append(out, state.roots.s2_local());
        append(out, state.roots.s2_store_profiles());
    } else {
        // An empty edition differs from "enhanced", so a selector for a whole family passes this
        // test and the next and gets both groups of folders. One for an original release gets only
        // the first.
        if (selector.edition != "enhanced") {
            append(out, xray_candidates(state.roots.documents(), selector.family));
        }
        if (!selector.edition || selector.edition == "enhanced") {
            append(out, enhanced_candidates(state.roots.saved_games(), selector.family));
        }
    }
    for (const auto& game : state.releases()) {
        if (!selected(game, selector)) {
            continue;
        }
        if (auto redirected = detail::fsgame_redirection(game.install_dir(), game.game_id(), context)) {
            out.push_back(std::move(*redirected));
        }
        // Elsewhere than on Windows the game runs in a Proton prefix, whose folders the profile
        // roots above do not cover.
        if (!context.windows()) {
            append(out, proton_candidates(game));
        }
        if (game.edition() == "original") {
            out.push_back(game.install_dir() / "_appdata_" / "savedgames");
        }
    }
    if (is_xray(selector.family)) {
        // These are the usual install folders in each library, tried whether or not the game is
        // among the installed ones, so saves left behind by a removed game are still found.
        // Repeats of the paths above go in unique.
        for (const auto& row : steam_release_table()) {
            if (row.game_id != selector.family || row.edition != "original" ||
                (selector.release_id && official_release_of(row.app_id) != selector.release_id)) {
                continue;
            }
            for (const auto& library : state.libraries()) {
                for (const auto name : row.install_dir_names) {
                    out.push_back(library / "steamapps" / "common" / name / "_appdata_" / "savedgames");
                }
            }
        }
    }
    return state.resolver.unique(out);
}

// Builds a new SaveSearch per call and so repeats the Steam lookup; keep one SaveSearch when
// several selectors are searched.
std::vector<fs::path> save_search_paths(std::string_view selector, const SearchContext& search) {
    return SaveSearch(search).paths(selector);
}

std::vector<fs::path> save_directories(std::string_view selector, const SearchContext& context) {
    auto paths = save_search_paths(selector, context);
    // The test holds for this moment only; a directory may be gone when the caller opens it.
    std::erase_if(paths, [](const fs::path& path) { return !is_directory_quietly(path); });
    return paths;
}

std::vector<fs::path> manual_save_search_paths(std::string_view selector_text, const ManualRoots& manual,
                                               const SearchContext& search) {
    // Parsed before the roots are looked at, so an unknown selector throws even when a save root
    // is given.
    const SaveSelector selector = parse_save_selector(selector_text);
    SearchContext plain = search;
    // The registry and the caller's library roots are shut out, so that Steam locations from there
    // do not mix with the root given by hand.
    plain.registry_reader = [] { return std::optional<std::string>(); };
    plain.steam_library_roots.reset();
    const ResolvedContext context(plain);
    // Dereferences its argument, so it is called only after the root was found to be set.
    const auto given = [&](const std::optional<fs::path>& root) {
        return context.path_value(root->string());
    };

    // The first root set decides: save, then game, then Steam. If its path is not accepted the
    // result is empty, and the next root is not tried.
    if (manual.save_root) {
        const auto root = given(manual.save_root);
        return root ? std::vector<fs::path>{*root} : std::vector<fs::path>{};
    }
    PathResolver resolver;
    ProfileRoots roots(context, resolver);
    std::vector<fs::path> out;
    if (manual.game_root) {
        const auto game = given(manual.game_root);
        if (!game) {
            return {};
        }
        if (!is_xray(selector.family)) {
            for (const auto sub : S2_SAVE_SUBDIRS) {
                out.push_back(*game / "Saved" / sub);
            }
            append(out, roots.s2_local());
            return unique_paths(out);
        }
        if (auto redirected = detail::fsgame_redirection(*game, selector.family, context)) {
            out.push_back(std::move(*redirected));
        }
        // A bare game directory does not tell its edition, so the enhanced folders are added only
        // when the selector names that edition.
        if (selector.edition == "enhanced") {
            append(out, enhanced_candidates(roots.saved_games(), selector.family));
        }
        out.push_back(*game / "_appdata_" / "savedgames");
        return unique_paths(out);
    }
    if (manual.steam_root) {
        const auto steam = given(manual.steam_root);
        if (!steam) {
            return {};
        }
        SearchContext only_this = plain;
        // The given directory becomes the only library root of this second context, which serves
        // to list the games; paths are still resolved with the first.
        only_this.steam_library_roots = std::vector<fs::path>{*steam};
        const ResolvedContext steam_context(only_this);
        for (const auto& game : detail::installed_releases(steam_context)) {
            if (!selected(game, selector)) {
                continue;
            }
            if (auto redirected = detail::fsgame_redirection(game.install_dir(), game.game_id(), context)) {
                out.push_back(std::move(*redirected));
            }
            // The order of the tests matters: off Windows the prefix covers each family and
            // edition, and the later branches deal with Windows alone, where the folder depends on
            // family and edition.
            if (!context.windows()) {
                append(out, proton_candidates(game));
            } else if (!is_xray(game.game_id())) {
                append(out, roots.s2_local());
            } else if (game.edition() == "original") {
                out.push_back(game.install_dir() / "_appdata_" / "savedgames");
            } else {
                append(out, enhanced_candidates(roots.saved_games(), game.game_id()));
            }
        }
        return unique_paths(out);
    }
    // No root was given, so there is nothing to search.
    return {};
}

}  // namespace tarvelle
