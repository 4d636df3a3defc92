/*
 * Brings paths to two forms and derives neighbouring file names from them. canonical_path resolves
 * links throughout and serves comparison, while resolved_path leaves the last component
 * unresolved, so callers can still see a link there. Both expand the user directory first.
 */
#include "core/storage/paths.hpp"

#include "core/base/runtime.hpp"

namespace tarvelle {
std::filesystem::path canonical_path(const std::filesystem::path& path, PathStyle style) {
    auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(expand_user(path)));
    if (style == PathStyle::posix) {
        return resolved;
    }
    std::string text = resolved.string();
    for (auto& c : text) {
        // Folds byte by byte and only ASCII letters: "C:/Saves/A.sav" becomes "c:\saves\a.sav",
        // while other letters keep their case.
        if (c == '/') {
            c = '\\';
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::filesystem::path resolved_path(const std::filesystem::path& path) {
    const auto absolute = std::filesystem::absolute(expand_user(path)).lexically_normal();
    // A root or a path with a trailing separator has no last component to keep, so the whole path
    // is resolved.
    if (!absolute.has_filename()) {
        return std::filesystem::weakly_canonical(absolute);
    }
    return std::filesystem::weakly_canonical(absolute.parent_path()) / absolute.filename();
}

bool same_canonical_path(const std::filesystem::path& a, const std::filesystem::path& b, PathStyle style) {
    return canonical_path(a, style) == canonical_path(b, style);
}

std::filesystem::path derived_journal_path(const std::filesystem::path& backup) {
    return std::filesystem::path(backup).replace_extension(".json");
}

std::filesystem::path derived_backup_path(const std::filesystem::path& journal) {
    return std::filesystem::path(journal).replace_extension(".sav");
}

std::filesystem::path directory_of(const std::filesystem::path& path) {
    const auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace tarvelle
