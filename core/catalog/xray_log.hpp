#pragma once
// The logger of the X-Ray install catalog reader ("xray_catalog"), shared by its files.

namespace spdlog {
class logger;
}

namespace tarvelle::detail {

[[nodiscard]] spdlog::logger& xray_catalog_log();

}  // namespace tarvelle::detail
