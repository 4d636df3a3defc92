#pragma once
// The X-Ray archive volumes ("db" files): the file table read and verified, the chosen entries
// extracted in memory. Read only, with seeks; nothing is written or cached.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/errors.hpp"

namespace tarvelle {

// Why an archive cannot be used; never leaves the catalog subsystem.
TARVELLE_DEFINE_FAILURE(ArchiveUnavailableError, RuntimeFailure);

struct XRayArchiveEntry {
    std::string name;  // as in the file table, "\" turned into "/"
    Bytes content;
};

struct XRayArchive {
    // Where the archive is mounted, relative to the install root with a trailing "/" ("gamedata/").
    std::string mount{"gamedata/"};
    // False when the header says the game does not mount it at start-up (auto_load off).
    bool auto_load = true;
    std::vector<XRayArchiveEntry> entries;  // in table order; an entry that fails verification is left out
};

// The largest file table, and the largest entry, read from an archive.
inline constexpr std::size_t XRAY_ARCHIVE_MAX_PART_SIZE = 67108864;  // 64 MiB

struct XRayArchiveReadOptions {
    std::vector<std::string> suffixes{".ltx", ".xml"};
    // Lower-case relative names; none: every config and text entry.
    std::optional<std::vector<std::string>> names{};
};

// Fails with ArchiveUnavailableError when the file is not a regular file, its chunks are broken or
// no table variant holds together; an entry that fails verification is logged and left out.
[[nodiscard]] XRayArchive read_xray_archive(const std::filesystem::path& path,
                                            const XRayArchiveReadOptions& options = {});

namespace detail {
// The same over bytes in memory, for fuzzing the reader.
[[nodiscard]] XRayArchive read_xray_archive_bytes(ByteView bytes, const XRayArchiveReadOptions& options = {});
}  // namespace detail

// The archives the catalog reader reads, in mount order (a later one wins a clash): the regular
// files whose extension starts with ".db" or ".xdb" in the root, then its mp, levels, resources,
// localization and patches folders, each folder by byte-wise name.
[[nodiscard]] std::vector<std::filesystem::path> candidate_archives(const std::filesystem::path& root);
// The archives textures come from, in mount order (the same rule).
[[nodiscard]] std::vector<std::filesystem::path> candidate_asset_archives(const std::filesystem::path& root);

struct XRayPackedFile {
    // The engine's virtual path relative to the install root: mount point plus entry name
    // ("gamedata/configs/system.ltx"), "/" separators, case as written.
    std::string path;
    Bytes content;
};

// The config and text files of every candidate archive merged in mount order (a later archive's
// file replaces an earlier one of the same case-folded path), sorted by case-folded path; an
// archive that fails is logged and skipped. Empty when the install has none.
[[nodiscard]] std::vector<XRayPackedFile> read_xray_archives(const std::filesystem::path& root);

// One texture ("ui\ui_icon_equipment" finds textures/ui/ui_icon_equipment.dds) from the asset
// archives, or none; the copy of the last mounted archive that holds it wins.
[[nodiscard]] std::optional<Bytes> read_xray_asset(const std::filesystem::path& root,
                                                   std::string_view relative);

}  // namespace tarvelle
