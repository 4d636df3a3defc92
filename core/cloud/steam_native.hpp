#pragma once
// Steam Cloud in-process: libsteam_api loaded at run time and its flat
// remote-storage functions called directly.

#include <filesystem>
#include <memory>
#include <optional>

#include "core/cloud/steam_cloud.hpp"
#include "core/platform/search_context.hpp"

namespace tarvelle {

class DynamicLibrary;

struct SteamNativeOptions {
    // Where locate_libsteam_api looks when no library path is given.
    SearchContext context{};
    std::optional<std::filesystem::path> bundle_root{};  // empty: the running program's
    double poll_interval = 2.0;                          // seconds between wait_persisted polls
};

class SteamNativeWorker final : public CloudSession {
  public:
    // Loads and binds the library; throws SteamNativeUnavailableError (or
    // another SteamCloudError for a missing required function).
    explicit SteamNativeWorker(const std::optional<std::filesystem::path>& library = std::nullopt,
                               SteamNativeOptions options = {});
    ~SteamNativeWorker() override;

    void start() override;
    void connect(std::int64_t app_id = APP_ID) override;
    void close() noexcept override;
    [[nodiscard]] std::vector<CloudFile> list_files() override;
    [[nodiscard]] Bytes read_file(const std::string& filename) override;
    void write_file(const std::string& filename, ByteView data) override;
    void sync() override;
    [[nodiscard]] bool wait_persisted(const std::string& filename, std::uint64_t expected_size,
                                      double timeout) override;

    [[nodiscard]] const std::filesystem::path& library_path() const noexcept { return library_path_; }

  private:
    struct Api;
    // The remote-storage handle; throws before connect.
    [[nodiscard]] void* storage() const;
    // SteamAPI_RunCallbacks, whose failure is ignored.
    void pump() noexcept;

    std::filesystem::path library_path_;
    std::shared_ptr<DynamicLibrary> library_;
    std::unique_ptr<Api> api_;
    SteamNativeOptions options_;
    bool initialised_ = false;
    void* storage_ = nullptr;
    std::optional<std::int64_t> app_id_{};
};

}  // namespace tarvelle
