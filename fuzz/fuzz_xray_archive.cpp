// The X-Ray archive reader on garbage: failures are ArchiveUnavailableError, and every entry it
// returns is a config or text file whose bytes lie inside the input.

#include <optional>
#include <string>

#include "core/base/text.hpp"
#include "core/catalog/xray_archive.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace tarvelle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<XRayArchive> archive;
    fuzz::expect_family<ArchiveUnavailableError>(
        [&] { archive = detail::read_xray_archive_bytes(ByteView(data, size)); });
    if (archive) {
        fuzz::require(archive->mount == "gamedata/", "mounted outside the game data");
        for (const auto& entry : archive->entries) {
            const std::string name = ascii_lower(entry.name);
            fuzz::require(name.ends_with(".ltx") || name.ends_with(".xml"),
                          "returned an entry of another kind");
            fuzz::require(
                name.find("config") != std::string::npos || name.find("localization/") != std::string::npos,
                "returned an entry outside the configs and texts");
            fuzz::require(entry.content.size() <= XRAY_ARCHIVE_MAX_PART_SIZE,
                          "returned an entry above the limit");
        }
    }
    return 0;
}
