/*
 * Builds the session that talks to Steam Cloud, trying the native worker first and turning to the
 * helper program when that fails. The native worker is started here, so that a failing start is
 * noticed while the helper can still be chosen.
 */
#include "core/cloud/steam_backend.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <string>

#include "core/cloud/steam_native.hpp"
#include "core/cloud/steam_worker.hpp"

namespace tarvelle {

namespace {

spdlog::logger& log() {
    // spdlog refuses a second logger of the same name, so one that is already registered is reused
    // with its own level.
    static const std::shared_ptr<spdlog::logger> logger = [] {
        if (auto existing = spdlog::get("steam_backend")) {
            return existing;
        }
        auto created = spdlog::stderr_logger_mt("steam_backend");
        created->set_level(spdlog::level::warn);  // the fallback note is information, not a warning
        return created;
    }();
    return *logger;
}

void tell(const CloudLog& sink, const std::string& text) {
    if (sink) {
        try {
            sink(text);
        } catch (...) {  // progress text only: never a reason to lose the connection
        }
    }
}

}  // namespace

CloudSessionPtr make_cloud_worker(const std::optional<std::filesystem::path>& helper_path,
                                  const CloudWorkerOptions& options) {
    std::string error;
    try {
        // Creating and starting share one try, so a library that does not load and a client that
        // does not answer both lead to the helper.
        CloudSessionPtr native =
            options.native_factory ? options.native_factory() : std::make_shared<SteamNativeWorker>();
        native->start();
        tell(options.log, "Steam Cloud: нативный worker (libsteam_api) запущен");
        return native;
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    // Stays silent at the warn level set above; a logger registered beforehand may let it through.
    log().info("Native Steam worker unavailable, falling back to helper: {}", error);
    if (!helper_path) {
        throw SteamCloudError(
            "Steam Cloud недоступен: нативный worker не поднялся и SteamCloudFileManager не найден (" +
            error + ")");
    }
    tell(options.log, "Steam Cloud: нативный worker недоступен (" + error + "); использую helper");
    return options.helper_factory ? options.helper_factory(*helper_path)
                                  : std::make_shared<SteamWorker>(*helper_path);
}

void prepare_steam_environment() {
    const std::string app_id = std::to_string(APP_ID);
    for (const char* name : {"SteamAppId", "SteamGameId"}) {
#ifdef _WIN32
        // _putenv_s replaces an existing value, so the test has to be made by hand.
        if (std::getenv(name) == nullptr) {
            _putenv_s(name, app_id.c_str());
        }
#else
        setenv(name, app_id.c_str(), 0);  // 0: a value already set is kept
#endif
    }
}

}  // namespace tarvelle
