// Placeholder until the native worker lands: it is never available.
#include "core/cloud/steam_native.hpp"

#include "core/base/dynamic_library.hpp"

namespace tarvelle {

struct SteamNativeWorker::Api {};

SteamNativeWorker::SteamNativeWorker(const std::optional<std::filesystem::path>&, SteamNativeOptions options)
    : options_(std::move(options)) {
    throw SteamNativeUnavailableError("libsteam_api не найдена");
}
SteamNativeWorker::~SteamNativeWorker() = default;
void SteamNativeWorker::start() {}
void SteamNativeWorker::connect(std::int64_t) {}
void SteamNativeWorker::close() noexcept {}
std::vector<CloudFile> SteamNativeWorker::list_files() {
    return {};
}
Bytes SteamNativeWorker::read_file(const std::string&) {
    return {};
}
void SteamNativeWorker::write_file(const std::string&, ByteView) {}
void SteamNativeWorker::sync() {}
bool SteamNativeWorker::wait_persisted(const std::string&, std::uint64_t, double) {
    return false;
}

}  // namespace tarvelle
