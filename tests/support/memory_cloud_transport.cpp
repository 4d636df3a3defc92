/*
 * Keeps files in a map and answers the transport calls from it, bending the answers as a test has
 * asked. Each transport call first passes through enter, which runs the hook, logs the call and
 * applies the first matching fault; only then does it look at or change the files. Setup,
 * inspection and transport calls share one mutex, which enter gives up before it returns, so a
 * transport call locks again for its own work.
 */
#include "tests/support/memory_cloud_transport.hpp"

#include <algorithm>

#include "core/base/errors.hpp"

namespace tarvelle::test {
namespace {

const char* call_name(CloudCall call) {
    switch (call) {
        case CloudCall::list_files:
            return "GetFiles";
        case CloudCall::read_file:
            return "ReadFile";
        case CloudCall::write_file:
            return "WriteFile";
        case CloudCall::sync:
            return "SyncCloudFiles";
        case CloudCall::wait_persisted:
            return "WaitPersisted";
    }
    return "?";
}

}  // namespace

void MemoryCloudTransport::put(const std::string& name, Bytes data, std::int64_t timestamp) {
    const std::lock_guard lock(mutex_);
    // Replaces any file of that name. This path skips enter and the write switches, so nothing is
    // logged and the file counts as persisted even after never_persist.
    files_[name] = Stored{std::move(data), timestamp, true};
}

std::optional<Bytes> MemoryCloudTransport::file(const std::string& name) const {
    const std::lock_guard lock(mutex_);
    const auto found = files_.find(name);
    return found == files_.end() ? std::nullopt : std::optional<Bytes>(found->second.data);
}

void MemoryCloudTransport::fault(CloudCall call, CloudFault fault, int nth, bool once) {
    const std::lock_guard lock(mutex_);
    // Faults are tried in the order they were added, and the first match decides. The number
    // counts from the start of the log, not from this moment.
    faults_.push_back({call, fault, nth, once});
}

void MemoryCloudTransport::lie_read(int nth, Bytes data) {
    const std::lock_guard lock(mutex_);
    read_lies_[nth] = std::move(data);
}

void MemoryCloudTransport::lie_listed_size(std::int64_t delta) {
    const std::lock_guard lock(mutex_);
    size_delta_ = delta;
}

void MemoryCloudTransport::drop_writes() {
    const std::lock_guard lock(mutex_);
    drop_writes_ = true;
}

void MemoryCloudTransport::never_persist() {
    const std::lock_guard lock(mutex_);
    never_persist_ = true;
}

void MemoryCloudTransport::on_call(std::function<void(CloudCall)> hook) {
    const std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<CloudCallRecord> MemoryCloudTransport::calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
}

int MemoryCloudTransport::count(CloudCall call) const {
    const std::lock_guard lock(mutex_);
    // Calls that ended in an injected fault count too, because they are logged before the fault is
    // thrown.
    return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                          [&](const CloudCallRecord& r) { return r.call == call; }));
}

bool MemoryCloudTransport::enter(CloudCallRecord record) {
    std::function<void(CloudCall)> hook;
    {
        const std::lock_guard lock(mutex_);
        // The hook runs on a copy and before the call is logged, so count() inside it does not yet
        // include the current call.
        hook = hook_;
    }
    if (hook) {
        hook(record.call);  // outside the lock: the hook may look at the cloud
    }
    const std::lock_guard lock(mutex_);
    const auto call = record.call;
    calls_.push_back(std::move(record));
    // The record is already in the log, so the first call of a kind gets 1, not 0.
    const int nth = static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                                   [&](const CloudCallRecord& r) { return r.call == call; }));
    for (const auto& f : faults_) {
        // With nth 2, calls 2, 3, 4 and on fail; with once as well, only call 2 does.
        if (f.call != call || nth < f.nth || (f.once && nth != f.nth)) {
            continue;
        }
        if (f.fault == CloudFault::time_out) {
            if (call == CloudCall::wait_persisted) {
                // A time-out of this call is an answer, not an error: the caller turns true into a
                // return of false.
                return true;
            }
            throw SteamCloudError(std::string(call_name(call)) + " timed out");
        }
        throw SteamCloudError(std::string(call_name(call)) + " failed (injected)");
    }
    return false;
}

std::vector<CloudFile> MemoryCloudTransport::listing() const {
    std::vector<CloudFile> out;
    // The caller must hold mutex_; locking here as well would lock a non-recursive mutex twice.
    for (const auto& [name, stored] : files_) {
        out.push_back({.name = name,
                       .size = static_cast<std::int64_t>(stored.data.size()) + size_delta_,
                       .timestamp = stored.timestamp,
                       .is_persisted = stored.persisted,
                       .exists = true});
    }
    // Newest first. The map yields names in order and the sort is stable, so files with equal
    // timestamps stay sorted by name.
    std::stable_sort(out.begin(), out.end(),
                     [](const CloudFile& a, const CloudFile& b) { return a.timestamp > b.timestamp; });
    return out;
}

std::vector<CloudFile> MemoryCloudTransport::list_files() {
    (void)enter({.call = CloudCall::list_files});
    const std::lock_guard lock(mutex_);
    return listing();
}

Bytes MemoryCloudTransport::read_file(const std::string& filename) {
    (void)enter({.call = CloudCall::read_file, .filename = filename});
    const std::lock_guard lock(mutex_);
    const int nth =
        static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [](const CloudCallRecord& r) {
            return r.call == CloudCall::read_file;
        }));
    // The lie is looked up before the file, so it also answers a read of a name that is not
    // stored.
    if (const auto lie = read_lies_.find(nth); lie != read_lies_.end()) {
        return lie->second;
    }
    const auto found = files_.find(filename);
    if (found == files_.end()) {
        throw SteamCloudError("ReadFile: no such file " + filename);
    }
    return found->second.data;
}

void MemoryCloudTransport::write_file(const std::string& filename, ByteView data) {
    (void)enter({.call = CloudCall::write_file, .filename = filename});
    const std::lock_guard lock(mutex_);
    if (drop_writes_) {
        return;
    }
    // The first write is stamped 1001, so it lists ahead of files put with the default timestamp
    // of 0.
    files_[filename] = Stored{Bytes(data.begin(), data.end()), ++clock_, !never_persist_};
}

void MemoryCloudTransport::sync() {
    (void)enter({.call = CloudCall::sync});
}

bool MemoryCloudTransport::wait_persisted(const std::string& filename, std::uint64_t expected_size,
                                          double timeout) {
    if (enter({.call = CloudCall::wait_persisted,
               .filename = filename,
               .expected_size = expected_size,
               .timeout = timeout})) {
        return false;
    }
    const std::lock_guard lock(mutex_);
    const auto files = listing();
    // Answers at once; the timeout is only logged. The size is the listed one: with a delta of 1,
    // a 10-byte file lists as 11, and waiting for 10 gives false.
    return std::any_of(files.begin(), files.end(), [&](const CloudFile& f) {
        return f.name == filename && f.is_persisted && f.size == static_cast<std::int64_t>(expected_size);
    });
}

}  // namespace tarvelle::test
