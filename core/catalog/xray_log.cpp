/*
 * Creates the shared stderr logger on the first call and returns the same one afterwards.
 */
#include "core/catalog/xray_log.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace tarvelle::detail {

spdlog::logger& xray_catalog_log() {
    static const std::shared_ptr<spdlog::logger> logger = [] {
        // spdlog throws when a name is registered twice, so an existing logger is reused.
        if (auto existing = spdlog::get("xray_catalog")) {
            return existing;
        }
        return spdlog::stderr_logger_mt("xray_catalog");
    }();
    return *logger;
}

}  // namespace tarvelle::detail
