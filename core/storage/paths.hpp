#pragma once
// Path spelling rules of safe storage: user directory expansion and the canonical form that every
// path comparison uses.

#include <filesystem>

#include "core/base/runtime.hpp"

namespace tarvelle {

enum class PathStyle {
    posix,
    windows,  // case-insensitive, "\" as the only separator
#ifdef _WIN32
    native = windows,
#else
    native = posix,
#endif
};

// User directory expanded, made absolute, links resolved (missing components allowed); in the
// Windows style also folded to lower case with "\" separators. Throws std::filesystem_error.
[[nodiscard]] std::filesystem::path canonical_path(const std::filesystem::path& path,
                                                   PathStyle style = PathStyle::native);

// User directory expanded, made absolute and its directories resolved; the last component is kept
// as it is, so a link stays a link and a missing name stays that name. What journals record.
[[nodiscard]] std::filesystem::path resolved_path(const std::filesystem::path& path);

[[nodiscard]] bool same_canonical_path(const std::filesystem::path& a, const std::filesystem::path& b,
                                       PathStyle style = PathStyle::native);

// The journal beside a backup, and the backup beside a journal.
[[nodiscard]] std::filesystem::path derived_journal_path(const std::filesystem::path& backup);
[[nodiscard]] std::filesystem::path derived_backup_path(const std::filesystem::path& journal);

// The directory holding `path` ("." for a bare file name).
[[nodiscard]] std::filesystem::path directory_of(const std::filesystem::path& path);

}  // namespace tarvelle
