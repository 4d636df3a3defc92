#pragma once
// Picks the way to Steam Cloud: the in-process worker when libsteam_api loads
// and starts, else the helper program.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/cloud/steam_cloud.hpp"

namespace tarvelle {

using CloudSessionPtr = std::shared_ptr<CloudSession>;
using NativeWorkerFactory = std::function<CloudSessionPtr()>;
using HelperWorkerFactory = std::function<CloudSessionPtr(const std::filesystem::path& helper)>;
using CloudLog = std::function<void(const std::string& text)>;

struct CloudWorkerOptions {
    NativeWorkerFactory native_factory{};  // empty: SteamNativeWorker with its defaults
    HelperWorkerFactory helper_factory{};  // empty: SteamWorker
    CloudLog log{};
};

// A started native worker, or an unstarted helper worker for `helper_path`.
// Throws SteamCloudError "Steam Cloud недоступен: …" with neither.
[[nodiscard]] CloudSessionPtr make_cloud_worker(const std::optional<std::filesystem::path>& helper_path,
                                                const CloudWorkerOptions& options = {});

// Sets SteamAppId and SteamGameId to APP_ID where they are unset. The Steam
// library reads them when it starts; setenv is not safe while other threads
// may read the environment, so the programs call this first thing in main,
// before any thread exists, and the worker never sets them itself.
void prepare_steam_environment();

}  // namespace tarvelle
