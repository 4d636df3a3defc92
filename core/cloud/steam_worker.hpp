#pragma once
// Steam Cloud through the SteamCloudFileManager helper program in its worker
// mode: one JSON object per line on its standard input and output, one request
// outstanding at a time. Any time-out or protocol failure tears the process
// down, so a late answer is never taken for the next request's.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "core/cloud/steam_cloud.hpp"

namespace tarvelle {

struct SteamWorkerOptions {
    // Where an AppImage helper is unpacked (empty: the editor's helper cache).
    std::optional<std::filesystem::path> cache_root{};
    // Scales every time-out (tests shorten them); 1.0 is the real protocol.
    double timeout_scale = 1.0;
    double poll_interval = 2.0;  // seconds between wait_persisted polls
};

class SteamWorker final : public CloudSession {
  public:
    explicit SteamWorker(std::filesystem::path helper, SteamWorkerOptions options = {});
    ~SteamWorker() override;  // closes

    void start() override;
    void connect(std::int64_t app_id = APP_ID) override;
    void close() noexcept override;
    [[nodiscard]] std::vector<CloudFile> list_files() override;
    [[nodiscard]] Bytes read_file(const std::string& filename) override;
    void write_file(const std::string& filename, ByteView data) override;
    void sync() override;
    [[nodiscard]] bool wait_persisted(const std::string& filename, std::uint64_t expected_size,
                                      double timeout) override;
    // One raw request and its decoded response; timeout in seconds.
    [[nodiscard]] nlohmann::json request(const nlohmann::json& message, double timeout = 45.0);

    [[nodiscard]] const std::filesystem::path& helper() const noexcept { return helper_; }

  private:
    struct Session;
    std::filesystem::path helper_;
    SteamWorkerOptions options_;
    std::recursive_mutex mutex_;
    std::unique_ptr<Session> session_;
    std::optional<std::int64_t> app_id_{};
};

}  // namespace tarvelle
