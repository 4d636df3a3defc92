#include "core/catalog/xray_archive.hpp"

namespace tarvelle {

XRayArchive read_xray_archive(const std::filesystem::path&, const XRayArchiveReadOptions&) {
    throw ArchiveUnavailableError("not yet built");
}
std::vector<std::filesystem::path> candidate_archives(const std::filesystem::path&) {
    return {};
}
std::vector<std::filesystem::path> candidate_asset_archives(const std::filesystem::path&) {
    return {};
}
std::vector<XRayPackedFile> read_xray_archives(const std::filesystem::path&) {
    return {};
}
std::optional<Bytes> read_xray_asset(const std::filesystem::path&, std::string_view) {
    return std::nullopt;
}

}  // namespace tarvelle
