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
#include <string>
#include <string_view>

#include "core/cloud/steam_cloud.hpp"

namespace tarvelle {

struct SteamWorkerOptions {
    // Where an AppImage helper is unpacked (empty: the editor's helper cache).
    std::optional<std::filesystem::path> cache_root{};
    // Scales the protocol's own time-outs (tests shorten them; never below one
    // second); 1.0 is the real protocol. Time-outs a caller passes are taken as
    // given.
    double timeout_scale = 1.0;
    double poll_interval = 2.0;  // seconds between wait_persisted polls
    // Test overrides of the limits.
    std::uint64_t max_response_bytes = MAX_RESPONSE_BYTES;
    std::uint64_t max_file_bytes = MAX_FILE_BYTES;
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
    // One raw request and its decoded response; timeout in seconds. An "Error"
    // response throws its message.
    [[nodiscard]] nlohmann::json request(const nlohmann::json& message, double timeout = 45.0);

    [[nodiscard]] const std::filesystem::path& helper() const noexcept { return helper_; }

  private:
    struct Session;
    struct ErrorTail;
    using Duration = std::chrono::steady_clock::duration;

    [[nodiscard]] Duration scaled(double seconds) const;
    void ensure_started();
    void teardown() noexcept;
    // Writes one request line; a failure tears down and throws `failure` followed by the reason.
    void send(std::string_view line, std::string_view failure);
    // The next response line, or throws (tearing down on a time-out or the end of the output).
    [[nodiscard]] std::string next_line(Duration timeout);
    [[nodiscard]] nlohmann::json exchange(std::string_view line, Duration timeout);

    std::filesystem::path helper_;
    SteamWorkerOptions options_;
    std::recursive_mutex mutex_;
    std::unique_ptr<Session> session_;
    std::unique_ptr<ErrorTail> tail_;  // outlives every session
    std::optional<std::int64_t> app_id_{};
};

}  // namespace tarvelle
