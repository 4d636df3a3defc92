#pragma once
// An in-memory cloud for tests of everything that drives a cloud transport.
// Every call can be made to fail, to time out or to lie, and every call is
// logged with what the test asked to observe.
//
//     MemoryCloudTransport cloud;
//     cloud.put("Data/Slot1.sav", bytes);
//     cloud.fault(CloudCall::sync, CloudFault::fail);
//     cloud.lie_read(2, old_bytes);  // the second read returns the old bytes

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/cloud/cloud_upload.hpp"

namespace tarvelle::test {

enum class CloudCall { list_files, read_file, write_file, sync, wait_persisted };

enum class CloudFault {
    fail,      // throws SteamCloudError
    time_out,  // throws SteamCloudError naming a time-out; wait_persisted returns
               // false instead
};

struct CloudCallRecord {
    CloudCall call{};
    std::string filename{};
    std::optional<std::uint64_t> expected_size{};  // wait_persisted
    std::optional<double> timeout{};               // wait_persisted
};

class MemoryCloudTransport final : public CloudTransport {
  public:
    // Stores a file as written and persisted.
    void put(const std::string& name, Bytes data, std::int64_t timestamp = 0);
    [[nodiscard]] std::optional<Bytes> file(const std::string& name) const;

    // Every call of `call` from the `nth` (1-based) on fails in the given way;
    // `once` limits it to that one call.
    void fault(CloudCall call, CloudFault fault, int nth = 1, bool once = false);
    // The `nth` read (1-based, counting every read) returns these bytes instead
    // of the file's.
    void lie_read(int nth, Bytes data);
    // The listing reports each file's size off by `delta` (persisted, but with
    // the wrong size).
    void lie_listed_size(std::int64_t delta);
    // Writes are acknowledged but never reach the stored files.
    void drop_writes();
    // Written files are listed but not persisted.
    void never_persist();
    // Runs at the start of every call, before any fault; a test looks at the
    // world from inside.
    void on_call(std::function<void(CloudCall)> hook);

    [[nodiscard]] std::vector<CloudCallRecord> calls() const;
    [[nodiscard]] int count(CloudCall call) const;

    std::vector<CloudFile> list_files() override;
    Bytes read_file(const std::string& filename) override;
    void write_file(const std::string& filename, ByteView data) override;
    void sync() override;
    bool wait_persisted(const std::string& filename, std::uint64_t expected_size, double timeout) override;

  private:
    struct Stored {
        Bytes data;
        std::int64_t timestamp = 0;
        bool persisted = true;
    };
    struct Fault {
        CloudCall call;
        CloudFault fault;
        int nth;
        bool once;
    };

    // Logs the call and applies a fault; true when wait_persisted must report a
    // time-out.
    bool enter(CloudCallRecord record);
    std::vector<CloudFile> listing() const;

    mutable std::mutex mutex_;
    std::map<std::string, Stored> files_;
    std::vector<Fault> faults_;
    std::map<int, Bytes> read_lies_;
    std::int64_t size_delta_ = 0;
    bool drop_writes_ = false;
    bool never_persist_ = false;
    std::function<void(CloudCall)> hook_;
    std::vector<CloudCallRecord> calls_;
    std::int64_t clock_ = 1000;
};

}  // namespace tarvelle::test
