/*
 * Plays a cloud session in memory: it keeps its own started and connected state, while files live
 * in a transport that sessions can share. Start, connect and close pass through enter, which
 * counts the call, waits at a gate if one is set and reports a planned failure. File operations
 * skip enter and only require an open session, so start and then connect must come first.
 * MemorySessions hands out such sessions through a factory and records them for the test.
 */
#include "tests/support/memory_cloud_session.hpp"

#include "core/base/errors.hpp"

namespace tarvelle::test {

MemoryCloudSession::MemoryCloudSession(std::shared_ptr<MemoryCloudTransport> cloud)
    : cloud_(std::move(cloud)) {}

// The failure stays in force for later calls of this kind; a second message replaces the first.
void MemoryCloudSession::fail(SessionCall call, std::string message) {
    const std::lock_guard lock(mutex_);
    failures_[call] = std::move(message);
}

void MemoryCloudSession::hold(SessionCall call, std::shared_ptr<Gate> gate) {
    const std::lock_guard lock(mutex_);
    gates_[call] = std::move(gate);
}

// Calls are counted on entry, so held and failing ones are included.
int MemoryCloudSession::count(SessionCall call) const {
    const std::lock_guard lock(mutex_);
    const auto found = counts_.find(call);
    return found == counts_.end() ? 0 : found->second;
}

bool MemoryCloudSession::is_open() const {
    const std::lock_guard lock(mutex_);
    return started_ && app_id_.has_value();
}

std::optional<std::int64_t> MemoryCloudSession::app_id() const {
    const std::lock_guard lock(mutex_);
    return app_id_;
}

std::optional<std::string> MemoryCloudSession::enter(SessionCall call) {
    std::shared_ptr<Gate> gate;
    {
        const std::lock_guard lock(mutex_);
        ++counts_[call];
        if (const auto found = gates_.find(call); found != gates_.end()) {
            gate = found->second;
        }
    }
    if (gate) {
        gate->pass();  // outside the lock: the test looks at the session meanwhile
    }
    // Looked up only after the gate, so a test can still plan a failure while the call is held.
    const std::lock_guard lock(mutex_);
    const auto failure = failures_.find(call);
    return failure == failures_.end() ? std::nullopt : std::optional(failure->second);
}

void MemoryCloudSession::start() {
    if (auto failure = enter(SessionCall::start)) {
        throw SteamCloudError(*failure);
    }
    const std::lock_guard lock(mutex_);
    started_ = true;
}

void MemoryCloudSession::connect(std::int64_t app_id) {
    if (auto failure = enter(SessionCall::connect)) {
        throw SteamCloudError(*failure);
    }
    const std::lock_guard lock(mutex_);
    // Checked after enter, so a connect made too early is still counted.
    if (!started_) {
        throw SteamCloudError("Steam Cloud session не запущена");
    }
    app_id_ = app_id;
}

// Can block on a gate, but ignores a planned failure: the session ends up closed either way.
void MemoryCloudSession::close() noexcept {
    (void)enter(SessionCall::close);
    const std::lock_guard lock(mutex_);
    started_ = false;
    app_id_.reset();
}

// The lock is released before the caller goes on, so the transport runs without this session's
// mutex held.
void MemoryCloudSession::require_open() const {
    if (!is_open()) {
        throw SteamCloudError("Steam Cloud session не подключена");
    }
}

std::vector<CloudFile> MemoryCloudSession::list_files() {
    require_open();
    return cloud_->list_files();
}

Bytes MemoryCloudSession::read_file(const std::string& filename) {
    require_open();
    return cloud_->read_file(filename);
}

void MemoryCloudSession::write_file(const std::string& filename, ByteView data) {
    require_open();
    cloud_->write_file(filename, data);
}

void MemoryCloudSession::sync() {
    require_open();
    cloud_->sync();
}

bool MemoryCloudSession::wait_persisted(const std::string& filename, std::uint64_t expected_size,
                                        double timeout) {
    require_open();
    return cloud_->wait_persisted(filename, expected_size, timeout);
}

void MemorySessions::prepare(std::function<void(MemoryCloudSession&)> setup) {
    const std::lock_guard lock(mutex_);
    setup_ = std::move(setup);
}

// The function captures this, so the MemorySessions object must outlive it.
MemorySessions::Factory MemorySessions::factory() {
    return [this](const std::optional<std::filesystem::path>& helper) -> CloudSessionPtr {
        auto session = std::make_shared<MemoryCloudSession>(cloud_);
        const std::lock_guard lock(mutex_);
        if (setup_) {
            // Runs before the session is handed out, so gates and failures are in place for its
            // first call. The mutex is held meanwhile; if setup throws, nothing is recorded.
            setup_(*session);
        }
        made_.push_back(session);
        // Added under the same lock as the session, so equal indexes in both lists belong
        // together.
        helpers_.push_back(helper);
        return session;
    };
}

std::vector<std::shared_ptr<MemoryCloudSession>> MemorySessions::made() const {
    const std::lock_guard lock(mutex_);
    return made_;
}

std::vector<std::optional<std::filesystem::path>> MemorySessions::helpers() const {
    const std::lock_guard lock(mutex_);
    return helpers_;
}

}  // namespace tarvelle::test
