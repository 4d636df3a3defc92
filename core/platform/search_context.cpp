/*
 * Turns a SearchContext into settled, absolute facts about the machine to be searched, and
 * compares the paths such a search finds. The ResolvedContext constructor fills in defaults and
 * re-roots the home directory only once root_ is set, because reroot() reads it. path_value()
 * takes raw path texts through a set order: quotes, variables, "~" or drive, base directory,
 * cleaning, re-rooting. PathResolver follows links component by component, with resolve() and
 * walk() calling each other over one shared memo, so the paths of one search reuse the directories
 * they have in common.
 */
#include "core/platform/search_context.hpp"

#include <set>
#include <system_error>

#include "core/base/errors.hpp"
#include "core/base/runtime.hpp"
#include "core/base/text.hpp"
#include "core/base/utf8.hpp"
#include "core/platform/windows_registry.hpp"

#if !defined(_WIN32)
extern char** environ;  // NOLINT: the POSIX process environment
#endif

namespace tarvelle {
namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
// Tells what the program runs on, not what it searches: windows() comes from the context and may
// differ. path_value() needs this one to decide whether a drive path can be used as it stands.
constexpr bool RUNNING_ON_WINDOWS = true;
#else
constexpr bool RUNNING_ON_WINDOWS = false;
#endif

// Hands back the path as given when fs::absolute reports an error, so the result can still be
// relative.
fs::path absolute_quietly(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    return error ? path : absolute;
}

fs::path given_path(const fs::path& path) {
    return absolute_quietly(expand_user(path));
}

// Strips every leading and trailing quote, paired or not, so a text with only an opening quote
// loses it too.
std::string strip_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == '"') {
        text.remove_suffix(1);
    }
    return std::string(text);
}

constexpr bool is_name_start(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
constexpr bool is_name_char(char c) noexcept {
    return is_name_start(c) || (c >= '0' && c <= '9');
}

// Needs the separator after the colon: "C:\Games" counts, while "C:" and "C:Games" do not.
bool is_drive_path(std::string_view text) noexcept {
    return text.size() >= 3 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
           text[1] == ':' && (text[2] == '/' || text[2] == '\\');
}

std::string with_slashes(std::string text) {
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    return text;
}

// Without empty and "." components, as "a//b/./c/" is the directory a/b/c.
fs::path cleaned(const fs::path& path) {
    // ".." components are kept, because dropping them as text would give the wrong directory
    // behind a link.
    fs::path out = path.root_path();
    for (const auto& part : path.relative_path()) {
        if (!part.empty() && part != ".") {
            out /= part;
        }
    }
    // Nothing is left of "." or an empty path, so those come back unchanged.
    return out.empty() ? path : out;
}

// Compares whole components of the normalised paths: with root /mnt, /mnt/a is below it, /mntx is
// not, and /mnt/../etc counts as /etc. The root counts as below itself.
bool is_below(const fs::path& path, const fs::path& root) {
    const fs::path normal = path.lexically_normal();
    const fs::path base = root.lexically_normal();
    auto it = normal.begin();
    for (auto part = base.begin(); part != base.end(); ++part, ++it) {
        if (part->empty() && std::next(part) == base.end()) {
            return true;  // a trailing separator
        }
        if (it == normal.end() || *it != *part) {
            return false;
        }
    }
    return true;
}

}  // namespace

Environment process_environment() {
    Environment out;
#if defined(_WIN32)
    char** entries = _environ;
#else
    char** entries = environ;
#endif
    for (char** entry = entries; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=', 1);  // Windows keeps names like "=C:"
        if (equals != std::string_view::npos) {
            out.emplace_back(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
        }
    }
    return out;
}

// root_ is filled in only in the body, so nothing in this initialiser list may depend on
// re-rooting.
ResolvedContext::ResolvedContext(const SearchContext& context)
    : windows_(ascii_lower(trim_view(context.system.value_or(system_name()))) == "windows"),
      environment_(context.environment.value_or(process_environment())),
      home_(given_path(context.home.value_or(home_directory().value_or(fs::path("/"))))),
      registry_reader_(context.registry_reader),
      library_roots_(context.steam_library_roots) {
    if (context.filesystem_root && context.root) {
        std::error_code error_a;
        std::error_code error_b;
        // Canonical forms are compared, so two spellings that meet through links or ".." agree,
        // and weakly_canonical accepts a path whose tail does not exist. Failing to resolve either
        // one counts as a mismatch.
        const fs::path a = fs::weakly_canonical(given_path(*context.filesystem_root), error_a);
        const fs::path b = fs::weakly_canonical(given_path(*context.root), error_b);
        if (error_a || error_b || a != b) {
            throw ValueError("filesystem_root and root must refer to the same path");
        }
    }
    if (const auto& root = context.filesystem_root ? context.filesystem_root : context.root) {
        root_ = given_path(*root);
    }
    search_home_ = reroot(home_);
    // Explicit library roots are made absolute here but not moved under root_.
    if (library_roots_) {
        for (auto& library : *library_roots_) {
            library = absolute_quietly(expand_user(library));
        }
    }
}

std::optional<std::string> ResolvedContext::registry_steam_path() const {
    try {
        // A reader in the context replaces the system registry entirely; it is not asked in
        // addition.
        auto value = registry_reader_ ? registry_reader_() : read_registry_steam_path();
        if (value && is_blank(*value)) {
            return std::nullopt;
        }
        return value;
    } catch (const std::exception&) {
        return std::nullopt;  // a registry that cannot be read holds no Steam path
    }
}

std::optional<std::string> ResolvedContext::variable(std::string_view name) const {
    for (const auto& [key, value] : environment_) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> ResolvedContext::variable_any_case(std::string_view name) const {
    const std::string wanted = case_folded(name);
    for (const auto& [key, value] : environment_) {
        if (case_folded(key) == wanted) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> ResolvedContext::path_value(std::string_view raw,
                                                    const std::optional<fs::path>& base) const {
    const std::string unquoted = strip_quotes(trim_view(raw));
    // %NAME%, ${NAME} and $NAME; an unset variable stays as written.
    std::string text;
    // One pass from left to right: `end` marks how much of the text a step consumes. An inserted
    // value is not scanned again, so variables that mention each other cannot cause a loop.
    for (std::size_t i = 0; i < unquoted.size();) {
        const char c = unquoted[i];
        std::optional<std::string> value;
        std::size_t end = i + 1;
        if (c == '%') {
            const auto close = unquoted.find('%', i + 1);
            if (close != std::string::npos && close > i + 1) {
                const std::string_view name = std::string_view(unquoted).substr(i + 1, close - i - 1);
                // With a separator in between, the two percent signs do not enclose a name: in
                // "50%/a%" only the first "%" is copied and scanning goes on right behind it.
                if (name.find_first_of("/\\") == std::string_view::npos) {
                    value = variable_any_case(name);
                    end = close + 1;
                }
            }
        } else if (c == '$' && i + 1 < unquoted.size() && unquoted[i + 1] == '{') {
            const auto close = unquoted.find('}', i + 2);
            if (close != std::string::npos && close > i + 2) {
                value = variable_any_case(std::string_view(unquoted).substr(i + 2, close - i - 2));
                end = close + 1;
            }
        } else if (c == '$' && i + 1 < unquoted.size() && is_name_start(unquoted[i + 1])) {
            std::size_t stop = i + 2;
            while (stop < unquoted.size() && is_name_char(unquoted[stop])) {
                ++stop;
            }
            value = variable_any_case(std::string_view(unquoted).substr(i + 1, stop - i - 1));
            end = stop;
        }
        if (value) {
            text += *value;
        } else {
            // Without a value the whole consumed piece is copied, closing sign included, so the
            // closing "%" of an unset name cannot open another one.
            text.append(unquoted, i, end - i);
        }
        i = end;
    }
    text = trimmed(text);

    fs::path path;
    // Checked after expansion, so a "~" that came from a variable works too. A form such as
    // "~name" is taken as an ordinary relative path.
    if (text == "~") {
        path = search_home_;
    } else if (text.starts_with("~/") || text.starts_with("~\\")) {
        path = search_home_ / with_slashes(text.substr(2));
    } else if (is_drive_path(text)) {
        if (root_) {
            // With root /mnt, "c:\Games\A" becomes /mnt/C/Games/A: the drive letter is upper-cased
            // and serves as a directory name.
            const char drive = text[0] >= 'a' ? static_cast<char>(text[0] - 'a' + 'A') : text[0];
            path = *root_ / std::string(1, drive) / with_slashes(text.substr(3));
        } else if (RUNNING_ON_WINDOWS) {
            path = fs::path(text);
        } else {
            return std::nullopt;  // a Windows drive is not reachable from here
        }
    } else {
        path = fs::path(with_slashes(text));
        // An empty text is relative as well and so yields the base directory itself.
        if (path.is_relative()) {
            path = base.value_or(search_home_) / path;
        }
    }
    return reroot(cleaned(path));
}

// With root /mnt, /home/u becomes /mnt/home/u, which a second call leaves alone.
fs::path ResolvedContext::reroot(const fs::path& path) const {
    if (!root_ || !path.is_absolute() || is_below(path, *root_)) {
        return path;
    }
    return *root_ / path.relative_path();
}

// The memo is keyed by the cleaned absolute path, and walk() asks for the parent through here, so
// every prefix is remembered too. `depth` counts links followed, not components.
fs::path PathResolver::resolve(const fs::path& path, int depth) {
    // ".." is left in place: after a link it leads to the link target's parent.
    const fs::path normal = cleaned(absolute_quietly(path));
    if (const auto found = memo_.find(normal); found != memo_.end()) {
        return found->second;
    }
    fs::path out = walk(normal, depth);
    memo_.emplace(normal, out);
    return out;
}

fs::path PathResolver::walk(const fs::path& path, int depth) {
    const fs::path parent = path.parent_path();
    if (path.relative_path().empty() || parent == path) {
        return path;  // a root
    }
    const fs::path name = path.filename();
    // The parent comes first, so `base` already has its links followed and ".." steps up from the
    // real directory.
    const fs::path base = resolve(parent, depth);
    if (name == "..") {
        return base.parent_path();
    }
    const fs::path joined = base / name;
    std::error_code error;
    const auto status = fs::symlink_status(joined, error);
    // Missing entries end here as well and keep their name, which lets paths that do not exist be
    // compared.
    if (error || status.type() != fs::file_type::symlink) {
        return joined;
    }
    // Links to links are followed as far as the system itself would.
    constexpr int MAX_LINKS = 40;
    const fs::path target = fs::read_symlink(joined, error);
    if (error || depth >= MAX_LINKS) {
        return joined;
    }
    // A relative target counts from the directory that holds the link. Depth grows only here, so a
    // ring of links ends at MAX_LINKS.
    return resolve(target.is_absolute() ? target : base / target, depth + 1);
}

std::vector<fs::path> PathResolver::unique(const std::vector<fs::path>& paths) {
    std::vector<fs::path> out;
    std::set<fs::path> seen;
    for (const auto& path : paths) {
        if (seen.insert(resolve(path)).second) {
            out.push_back(path);
        }
    }
    return out;
}

// Uses a fresh resolver for each call, so changed links are seen, at the price of resolving shared
// directories again.
std::vector<fs::path> unique_paths(const std::vector<fs::path>& paths) {
    return PathResolver().unique(paths);
}

bool is_directory_quietly(const fs::path& path) noexcept {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool is_regular_file_quietly(const fs::path& path) noexcept {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

std::vector<fs::path> list_directory_quietly(const fs::path& path) {
    std::vector<fs::path> out;
    std::error_code error;
    fs::directory_iterator it(path, error);
    // An error during the listing ends the loop but keeps the entries read so far.
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        out.push_back(it->path());
    }
    return out;
}

}  // namespace tarvelle
