#pragma once
// The cloud upload transaction. A cloud write cannot be made atomic, so
// everything that can be checked is checked before the write request, and both
// the previous cloud bytes and the uploaded bytes are kept as local recovery
// files before it is sent. Before the request every failure throws
// CloudTransactionError and the cloud is untouched; after it nothing is thrown
// or retried, and the outcome is a "verified" or "uncertain" receipt naming the
// recovery files.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/model/edit_model.hpp"
#include "core/storage/file_ops.hpp"

namespace tarvelle {

inline constexpr double DEFAULT_PERSISTED_TIMEOUT = 120.0;  // seconds

// One remote file as the cloud lists it.
struct CloudFile {
    std::string name{};
    std::int64_t size{};
    std::int64_t timestamp{};  // as reported; only compared and shown
    bool is_persisted{};
    bool exists{};

    friend bool operator==(const CloudFile&, const CloudFile&) = default;
};

// What a cloud worker offers the transaction. Every operation reports a failure
// by throwing.
class CloudTransport {
  public:
    virtual ~CloudTransport() = default;
    [[nodiscard]] virtual std::vector<CloudFile> list_files() = 0;
    // The complete current content of the file.
    [[nodiscard]] virtual Bytes read_file(const std::string& filename) = 0;
    // Returns once the request is handed to the cloud client; a failure leaves
    // the outcome unknown.
    virtual void write_file(const std::string& filename, ByteView data) = 0;
    virtual void sync() = 0;
    // True once the file is listed as persisted with exactly `expected_size`
    // bytes; false when that was not seen within `timeout` seconds.
    [[nodiscard]] virtual bool wait_persisted(const std::string& filename, std::uint64_t expected_size,
                                              double timeout) = 0;
};

// Receives each stage name; whatever it throws is ignored.
using StageCallback = std::function<void(const std::string& stage)>;

struct CloudUploadOptions {
    double persisted_timeout{DEFAULT_PERSISTED_TIMEOUT};  // seconds
    StageCallback on_stage{};
};

// Stages in the order they are reported: "fresh_read" (when the fresh read
// starts), "backup_created", "recovery_created", "write_sent",
// "sync_requested", "persisted", "readback_verified".
[[nodiscard]] CloudReceipt upload_cloud(CloudTransport& worker, const PreparedEdit& prepared,
                                        const std::filesystem::path& backup_dir,
                                        const CloudUploadOptions& options = {});

// The file-name stem of the recovery files for a cloud file name ("cloud-save"
// when nothing usable is left).
[[nodiscard]] std::string cloud_backup_stem(std::string_view remote_name);

namespace detail {
// Seams for tests: the file operations and the "{stem}_{stamp}_{token}" prefix
// of both artifacts.
struct CloudUploadSeams {
    FileOps* ops = nullptr;
    std::function<std::string(const std::string& stem)> artifact_prefix{};
};
[[nodiscard]] CloudReceipt upload_cloud(CloudTransport& worker, const PreparedEdit& prepared,
                                        const std::filesystem::path& backup_dir,
                                        const CloudUploadOptions& options, const CloudUploadSeams& seams);
}  // namespace detail

}  // namespace tarvelle
