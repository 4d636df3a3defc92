// Placeholder until the helper worker lands: every request fails.
#include "core/cloud/steam_worker.hpp"

#include <nlohmann/json.hpp>

namespace tarvelle {

struct SteamWorker::Session {};

SteamWorker::SteamWorker(std::filesystem::path helper, SteamWorkerOptions options)
    : helper_(std::move(helper)), options_(std::move(options)) {}
SteamWorker::~SteamWorker() = default;
void SteamWorker::start() {
    throw SteamCloudError("SteamCloudFileManager не найден: " + helper_.string());
}
void SteamWorker::connect(std::int64_t) {
    start();
}
void SteamWorker::close() noexcept {}
std::vector<CloudFile> SteamWorker::list_files() {
    start();
    return {};
}
Bytes SteamWorker::read_file(const std::string&) {
    start();
    return {};
}
void SteamWorker::write_file(const std::string&, ByteView) {
    start();
}
void SteamWorker::sync() {
    start();
}
bool SteamWorker::wait_persisted(const std::string&, std::uint64_t, double) {
    start();
    return false;
}
nlohmann::json SteamWorker::request(const nlohmann::json&, double) {
    start();
    return {};
}

}  // namespace tarvelle
