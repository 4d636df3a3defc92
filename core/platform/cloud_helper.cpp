/*
 * Locates the helper program and prepares it for launch. discover_helper tries the variable named
 * by HELPER_ENV, then PATH, then a set of download and application folders whose matches it ranks;
 * helper_absence_reason words those three steps for a report. resolve_helper_command turns a
 * chosen path into an executable plus a library directory, going through extract_appimage when the
 * path is an AppImage. No search result is remembered between calls: what lasts is the unpacked
 * tree on disk, which later calls reuse. Discovery reports failure as an empty result, while
 * unpacking throws SteamCloudError.
 */
#include "core/platform/cloud_helper.hpp"

#include <fmt/format.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <set>
#include <string>
#include <system_error>

#include "core/base/child_process.hpp"
#include "core/base/errors.hpp"
#include "core/base/runtime.hpp"
#include "core/base/text.hpp"
#include "core/platform/platforms.hpp"
#include "core/platform/steam_api_location.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;

constexpr auto EXTRACT_TIMEOUT = std::chrono::seconds(120);

// The parts are views into `text`, so the caller must keep the underlying string alive. Empty
// parts are kept: "a::b" split at ':' gives "a", "" and "b", and an empty text gives one empty
// part.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// Only '*' and '?' occur in the patterns; Windows compares without regard to case.
bool glob_match(std::string_view pattern, std::string_view name, bool fold_case) {
    // Remembering only the latest star is enough. For "a*b" against "aXbb": 'a' matches, the star
    // at 1 is noted with resume 1, 'X' fails and resume becomes 2, the first 'b' matches but
    // leaves a character over, so resume becomes 3 and the last 'b' ends both strings.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    const auto same = [fold_case](char a, char b) {
        return fold_case ? ascii_lower(a) == ascii_lower(b) : a == b;
    };
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], name[n])))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            // Let the last star swallow one more character and retry just after it. `resume` grows
            // on each visit, so the loop ends.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up; only stars, which may stand for nothing, can still be left in the
    // pattern.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// A missing or unreadable path is simply not a helper. Windows has no execute bit to test, so the
// extension decides there; elsewhere one execute bit of owner, group or others is enough. Symlinks
// are followed, so a link to a program counts.
bool is_helper_file(const fs::path& path, bool windows) {
    std::error_code error;
    const auto status = fs::status(path, error);
    if (error || !fs::is_regular_file(status)) {
        return false;
    }
    if (windows) {
        const auto extension = path.extension().string();
        return extension.empty() || ascii_iequals(extension, ".exe");
    }
    constexpr auto any_execute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return (status.permissions() & any_execute) != fs::perms::none;
}

std::vector<std::string_view> program_names(bool windows) {
    if (windows) {
        return {"SteamCloudFileManager.exe", "SteamCloudFileManager"};
    }
    return {"steam-cloud-file-manager", "SteamCloudFileManager"};
}

std::vector<std::string_view> file_patterns(bool windows) {
    if (windows) {
        return {"SteamCloudFileManager*.exe", "*steam*cloud*file*manager*.exe"};
    }
    return {"SteamCloudFileManager*.AppImage", "*steam*cloud*file*manager*.AppImage",
            "steam-cloud-file-manager*"};
}

constexpr std::array<std::string_view, 2> DIRECTORY_PATTERNS = {"SteamCloudFileManager*",
                                                                "*steam*cloud*file*manager*"};
constexpr std::array<std::string_view, 2> PROGRAMS_IN_DIRECTORY = {"steam-cloud-file-manager",
                                                                   "SteamCloudFileManager"};

// Names form the outer loop, so the first program name wins even when it sits in a later PATH
// directory than the second name.
std::optional<fs::path> on_search_path(const ResolvedContext& context) {
    const auto value = context.variable("PATH");
    if (!value) {
        return std::nullopt;
    }
    const char separator = context.windows() ? ';' : ':';
    std::vector<fs::path> directories;
    for (const auto& entry : split(*value, separator)) {
        // POSIX shells read an empty PATH entry as the current directory; here it is skipped.
        if (!entry.empty()) {
            if (auto directory = context.path_value(entry)) {
                directories.push_back(std::move(*directory));
            }
        }
    }
    for (const auto name : program_names(context.windows())) {
        for (const auto& directory : directories) {
            auto candidate = directory / name;
            if (is_helper_file(candidate, context.windows())) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

// Used by both the search and the absence report, so the report names the folders that were really
// searched. An unset variable adds no root. The order does not decide which helper wins, as
// discover_helper ranks across all roots.
std::vector<fs::path> helper_roots(const ResolvedContext& context) {
    std::vector<fs::path> roots;
    const auto add_variable = [&](std::string_view name) {
        if (const auto value = context.variable(name)) {
            if (auto path = context.path_value(*value)) {
                roots.push_back(std::move(*path));
            }
        }
    };
    const fs::path& home = context.search_home();
    if (context.windows()) {
        add_variable("LOCALAPPDATA");
        add_variable("PROGRAMFILES");
        add_variable("PROGRAMFILES(X86)");
        roots.push_back(home / "Downloads");
        roots.push_back(home / "Desktop");
    } else {
        add_variable("XDG_DATA_HOME");
        roots.push_back(home / "Downloads");
        roots.push_back(home / "Applications");
        roots.push_back(home / ".local" / "bin");
    }
    return roots;
}

// Returns raw candidates: an entry that matches two patterns appears twice, and paths inside
// matching directories are added without checking that they exist. The caller must drop repeats
// and test each path with is_helper_file.
std::vector<fs::path> root_candidates(const fs::path& root, bool windows) {
    std::vector<fs::path> found;
    if (!is_directory_quietly(root)) {
        return found;
    }
    auto entries = list_directory_quietly(root);
    std::sort(entries.begin(), entries.end());  // a stable order before ranking
    for (const auto pattern : file_patterns(windows)) {
        for (const auto& entry : entries) {
            if (glob_match(pattern, entry.filename().string(), windows)) {
                found.push_back(entry);
            }
        }
    }
    // Outside Windows the program may also sit in a directory named after it, so both program
    // names are tried one level down.
    if (!windows) {
        for (const auto pattern : DIRECTORY_PATTERNS) {
            for (const auto& entry : entries) {
                if (glob_match(pattern, entry.filename().string(), false) && is_directory_quietly(entry)) {
                    for (const auto name : PROGRAMS_IN_DIRECTORY) {
                        found.push_back(entry / name);
                    }
                }
            }
        }
    }
    return found;
}

// Nanoseconds since the epoch; 0 when the status cannot be read.
std::int64_t modified_ns(const fs::path& path) {
#ifdef _WIN32
    std::error_code error;
    const auto time = fs::last_write_time(path, error);
    if (error) {
        return 0;
    }
    // The file clock has its own epoch, so the time is converted to the system clock before
    // counting nanoseconds.
    const auto system = std::chrono::clock_cast<std::chrono::system_clock>(time);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(system.time_since_epoch()).count();
#else
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return 0;
    }
    // Whole seconds are widened to 64 bits before scaling: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
#endif
}

bool has_library_beside(const fs::path& helper, bool windows) {
    const auto directory = helper.parent_path();
    const auto names = steam_library_names(windows);
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view name) { return is_regular_file_quietly(directory / name); });
}

// Failure is ignored here; if the bit was really needed, starting the program fails later and is
// reported there.
void add_execute_permission(const fs::path& path) noexcept {
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ignored);
}

bool is_appimage(const fs::path& path) {
    return ascii_iequals(path.extension().string(), ".appimage");
}

// One line, however much the unpacker printed.
std::string one_line(std::string_view text) {
    std::string line;
    for (const auto& part : split(text, '\n')) {
        const auto trimmed = trim_view(part);
        if (!trimmed.empty()) {
            if (!line.empty()) {
                line += " | ";
            }
            line += trimmed;
        }
    }
    return line;
}

}  // namespace

std::optional<fs::path> discover_helper(const SearchContext& search) {
    const ResolvedContext context(search);
    const bool windows = context.windows();
    // A variable that is set but names no usable helper does not stop the search; it falls through
    // to PATH.
    if (const auto value = context.variable(HELPER_ENV)) {
        if (auto path = context.path_value(*value); path && is_helper_file(*path, windows)) {
            return path;
        }
    }
    if (auto found = on_search_path(context)) {
        return found;
    }
    std::vector<fs::path> candidates;
    std::set<fs::path> seen;
    for (const auto& root : helper_roots(context)) {
        for (auto& candidate : root_candidates(root, windows)) {
            // The repeat test comes first, so an accepted path is not checked on disk again.
            if (!seen.contains(candidate) && is_helper_file(candidate, windows)) {
                seen.insert(candidate);
                candidates.push_back(std::move(candidate));
            }
        }
    }
    if (candidates.empty()) {
        return std::nullopt;
    }
    struct Ranked {
        bool library;
        std::int64_t modified;
        std::string text;
        fs::path path;
    };
    std::vector<Ranked> ranked;
    for (auto& candidate : candidates) {
        // Braced initialisers are evaluated left to right, so the path is moved only after the
        // three values before it have been read from it. Keep the path last.
        ranked.push_back({has_library_beside(candidate, windows), modified_ns(candidate), candidate.string(),
                          std::move(candidate)});
    }
    // Compared in order: a Steam library beside the helper, then the newer file, then the greater
    // path text. An old helper with the library therefore beats a newer one without it, and the
    // text makes ties come out the same on each run.
    const auto best = std::max_element(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        return std::tie(a.library, a.modified, a.text) < std::tie(b.library, b.modified, b.text);
    });
    return best->path;
}

// Does not search again: the wording assumes discover_helper has just returned nothing for the
// same context, so a variable that is set is described as not naming an executable file.
std::string helper_absence_reason(const SearchContext& search) {
    const ResolvedContext context(search);
    std::string reason = "SteamCloudFileManager не найден: ";
    if (const auto value = context.variable(HELPER_ENV)) {
        reason += fmt::format("{}={} не исполняемый файл", HELPER_ENV, *value);
    } else {
        reason += fmt::format("{} не задан", HELPER_ENV);
    }
    std::string names;
    for (const auto name : program_names(context.windows())) {
        names += (names.empty() ? "" : ", ") + std::string(name);
    }
    reason += fmt::format("; {} нет в PATH", names);
    std::string roots;
    for (const auto& root : helper_roots(context)) {
        roots += (roots.empty() ? "" : ", ") + root.string();
    }
    return reason + "; в " + roots + " подходящих файлов нет";
}

fs::path extract_appimage(const fs::path& appimage, const std::optional<fs::path>& cache_root) {
    const fs::path path = expand_user(appimage);
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        throw SteamCloudError("AppImage не найден: " + path.string());
    }
    const auto stem = path.stem().string();
    const auto size = fs::file_size(path, error);
    // Size and modification time are part of the key, so a replaced AppImage gets a fresh entry:
    // "X.AppImage" with size 5 and time 7 maps to "X-5-7". An unreadable size counts as 0.
    const fs::path entry = cache_root.value_or(user_data_dir() / "helper-cache") /
                           fmt::format("{}-{}-{}", stem, error ? 0 : size, modified_ns(path));
    const fs::path tree = entry / "squashfs-root";
    // The directory alone does not count as unpacked; the inner binary must be in one of the two
    // places resolve_helper_command looks.
    if (is_directory_quietly(tree) &&
        (is_regular_file_quietly(tree / "usr" / "bin" / stem) || is_regular_file_quietly(tree / stem))) {
        return tree;
    }
    fs::create_directories(entry, error);
    if (error) {
        throw SteamCloudError("Не удалось распаковать AppImage: " + error.message());
    }
    // The AppImage unpacks itself, so it must be executable, and downloaded files often lack that
    // bit.
    add_execute_permission(path);
    fs::remove_all(tree, error);  // a half-unpacked tree of an earlier attempt

    RunResult result;
    try {
        // The AppImage runtime writes squashfs-root into its working directory, which is why it
        // runs inside the cache entry.
        result =
            run_to_end(path, {.arguments = {"--appimage-extract"}, .working_dir = entry}, EXTRACT_TIMEOUT);
    } catch (const std::exception& failure) {
        throw SteamCloudError(std::string("Не удалось распаковать AppImage: ") + failure.what());
    }
    // No exit code means the time limit ran out, so this test must come before the code is
    // dereferenced.
    if (!result.exit_code) {
        throw SteamCloudError(
            fmt::format("Не удалось распаковать AppImage: timeout after {} s", EXTRACT_TIMEOUT.count()));
    }
    if (*result.exit_code != 0) {
        const auto detail = one_line(result.error_output);
        throw SteamCloudError(fmt::format("Не удалось распаковать AppImage: exit code {}{}",
                                          *result.exit_code, detail.empty() ? "" : ": " + detail));
    }
    // A zero exit code is not enough; the tree itself must be there before it is returned.
    if (!is_directory_quietly(tree)) {
        throw SteamCloudError("AppImage распакован, но squashfs-root не появился");
    }
    return tree;
}

// A plain program is returned unchanged with its own folder as the library directory. For an
// AppImage both paths point into the unpacked tree, so the cache entry has to outlive the running
// helper.
HelperCommand resolve_helper_command(const fs::path& helper, const std::optional<fs::path>& cache_root) {
    if (!is_appimage(helper)) {
        return {helper, helper.parent_path()};
    }
    const auto tree = extract_appimage(helper, cache_root);
    const auto stem = expand_user(helper).stem();
    auto executable = tree / "usr" / "bin" / stem;
    // The inner binary must carry the AppImage's own stem. usr/bin is preferred, then the root of
    // the tree; the error names the usr/bin path.
    if (!is_regular_file_quietly(executable)) {
        if (!is_regular_file_quietly(tree / stem)) {
            throw SteamCloudError("Внутренний бинарник не найден в распакованном AppImage: " +
                                  executable.string());
        }
        executable = tree / stem;
    }
    add_execute_permission(executable);
    return {executable, tree};
}

}  // namespace tarvelle
