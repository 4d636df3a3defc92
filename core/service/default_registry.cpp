#include "core/service/default_registry.hpp"

#include <mutex>

#include "core/catalog/s2_catalog.hpp"
#include "core/catalog/xray_catalog.hpp"
#include "core/stalker2/stalker2_format.hpp"
#include "core/xray/xray_format.hpp"

namespace tarvelle {

namespace {

// The process-wide registry: built-in formats first, in detection order.
struct GlobalRegistry {
    std::mutex mutex;
    detail::FormatRegistry registry;
};

GlobalRegistry& global() {
    static GlobalRegistry* instance = [] {
        auto* g = new GlobalRegistry();
        for (auto& format : detail::builtin_formats()) {
            g->registry.add(std::move(format));
        }
        return g;
    }();
    return *instance;
}

detail::FormatRegistry snapshot() {
    auto& g = global();
    const std::lock_guard lock(g.mutex);
    return g.registry;
}

}  // namespace

void register_format(SaveFormatPtr format) {
    auto& g = global();
    const std::lock_guard lock(g.mutex);
    g.registry.add(std::move(format));
}

std::vector<SaveFormatPtr> formats() {
    return snapshot().all();
}

SaveFormatPtr by_id(std::string_view format_id) {
    return snapshot().by_id(format_id);
}

SaveFormatPtr detect(ByteView data) {
    return snapshot().detect(data);
}

SaveFormatPtr detect_fast(ByteView data) {
    return snapshot().detect(data, true);
}

std::vector<DetectionFailure> detection_failures(ByteView data) {
    return snapshot().failures(data);
}

FormatDetectionError format_detection_error(ByteView data, const std::optional<std::string>& display_name) {
    return snapshot().error(data, display_name);
}

SaveFormatPtr detect_or_raise(ByteView data, const std::optional<std::string>& display_name) {
    const auto registry = snapshot();
    if (auto format = registry.detect(data)) {
        return format;
    }
    throw registry.error(data, display_name);
}

}  // namespace tarvelle

namespace tarvelle::detail {

// Detection order: the S.T.A.L.K.E.R. 2 container is checked first, its CRC-32 rejects others cheaply;
// then the three X-Ray formats, each of which refuses the others' outer versions at once.
std::vector<SaveFormatPtr> builtin_formats() {
    // The S.T.A.L.K.E.R. 2 catalog comes only from an install on the way up from the save.
    std::vector<SaveFormatPtr> out{
        std::make_shared<const Stalker2Format>([] { return std::make_unique<S2CatalogProvider>(); })};
    for (const XRayFormatSpec& spec : XRAY_FORMATS) {
        // A fresh reader for every lookup: the installs on the way up from the save, then the
        // catalog document shipped with the program.
        out.push_back(
            std::make_shared<const XRayFormat>(spec, [] { return std::make_unique<XRayCatalogProvider>(); }));
    }
    return out;
}

}  // namespace tarvelle::detail
