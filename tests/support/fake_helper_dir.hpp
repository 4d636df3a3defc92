#pragma once
// A temporary directory holding the fake SteamCloudFileManager (copied in as
// "steam-cloud-file-manager"), its settings file, its remote storage and its
// request log. See tests/support/fake_steam_helper.cpp for the settings.
//
//     test::FakeHelperDir fake;
//     fake.put("Stalker2/Saved/STEAM/SaveGames/Data/A.sav", bytes);
//     fake.configure({{"faults", {{"ReadFile", {{"error", "busy"}}}}}});
//     SteamWorker worker(fake.program(), {.timeout_scale = 0.05});

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvelle::test {

struct LoggedRequest {
    int pid = 0;
    std::string line;
};

class FakeHelperDir {
  public:
    FakeHelperDir();

    [[nodiscard]] const std::filesystem::path& program() const noexcept { return program_; }
    [[nodiscard]] std::filesystem::path storage() const { return dir_.path() / "remote"; }

    // Replaces the settings (the storage entry is always added); they apply from the next request.
    void configure(nlohmann::json settings = nlohmann::json::object()) const;

    // A remote file, persisted, with its modification time in Unix seconds when given.
    void put(const std::string& name, const Bytes& data, std::optional<std::int64_t> timestamp = {}) const;
    [[nodiscard]] std::optional<Bytes> stored(const std::string& name) const;

    // Every request line the helper received, in order, with the process that received it.
    [[nodiscard]] std::vector<LoggedRequest> requests() const;
    // LD_LIBRARY_PATH as the last helper process started was given it (none: unset).
    [[nodiscard]] std::optional<std::string> library_path() const;
    // The distinct helper processes that received requests, in order of their first.
    [[nodiscard]] std::vector<int> processes() const;

  private:
    TempDir dir_;
    std::filesystem::path program_;
};

}  // namespace tarvelle::test
