#pragma once
// A Steam Cloud session over the in-memory cloud: the transport calls go to a shared
// MemoryCloudTransport once the session is started and connected, and start, connect and close
// can each be made to fail or be held at a gate, so a test can look at a caller mid-way.
//
//     auto cloud = std::make_shared<MemoryCloudTransport>();
//     MemorySessions sessions(cloud);
//     sessions.prepare([&](MemoryCloudSession& s) { s.hold(SessionCall::start, gate); });
//     auto factory = sessions.factory();  // a new session for every connection

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/cloud/steam_backend.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/memory_cloud_transport.hpp"

namespace tarvelle::test {

enum class SessionCall { start, connect, close };

class MemoryCloudSession final : public CloudSession {
  public:
    explicit MemoryCloudSession(std::shared_ptr<MemoryCloudTransport> cloud);

    // Every such call throws SteamCloudError with `message` (close never throws: it only counts).
    void fail(SessionCall call, std::string message);
    // Such calls wait at the gate before doing anything.
    void hold(SessionCall call, std::shared_ptr<Gate> gate);
    [[nodiscard]] int count(SessionCall call) const;
    // Started and connected, and not closed since.
    [[nodiscard]] bool is_open() const;
    [[nodiscard]] std::optional<std::int64_t> app_id() const;

    void start() override;
    void connect(std::int64_t app_id) override;
    void close() noexcept override;
    std::vector<CloudFile> list_files() override;
    Bytes read_file(const std::string& filename) override;
    void write_file(const std::string& filename, ByteView data) override;
    void sync() override;
    bool wait_persisted(const std::string& filename, std::uint64_t expected_size, double timeout) override;

  private:
    // Counts the call and passes its gate; the failure to throw, if any.
    std::optional<std::string> enter(SessionCall call);
    void require_open() const;

    std::shared_ptr<MemoryCloudTransport> cloud_;
    mutable std::mutex mutex_;
    std::map<SessionCall, std::string> failures_;
    std::map<SessionCall, std::shared_ptr<Gate>> gates_;
    std::map<SessionCall, int> counts_;
    bool started_ = false;
    std::optional<std::int64_t> app_id_;
};

// Makes a new session over one cloud for every connection, and remembers each.
class MemorySessions {
  public:
    using Factory = std::function<CloudSessionPtr(const std::optional<std::filesystem::path>& helper)>;

    explicit MemorySessions(std::shared_ptr<MemoryCloudTransport> cloud) : cloud_(std::move(cloud)) {}

    // Runs on every session made from now on, before anyone calls it.
    void prepare(std::function<void(MemoryCloudSession&)> setup);
    // Safe to call from any thread; holds this object, which must outlive its use.
    [[nodiscard]] Factory factory();
    [[nodiscard]] std::vector<std::shared_ptr<MemoryCloudSession>> made() const;
    // The helper path each session was asked for.
    [[nodiscard]] std::vector<std::optional<std::filesystem::path>> helpers() const;

  private:
    std::shared_ptr<MemoryCloudTransport> cloud_;
    mutable std::mutex mutex_;
    std::function<void(MemoryCloudSession&)> setup_;
    std::vector<std::shared_ptr<MemoryCloudSession>> made_;
    std::vector<std::optional<std::filesystem::path>> helpers_;
};

}  // namespace tarvelle::test
