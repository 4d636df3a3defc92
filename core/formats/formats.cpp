#include "core/formats/formats.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "core/stalker2/stalker2_format.hpp"
#include "core/base/text.hpp"
#include "core/xray/xray_format.hpp"

namespace tarvelle {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += parts[i];
    }
    return out;
}

std::optional<std::filesystem::path> home_directory() {
#ifdef _WIN32
    const char* home = std::getenv("USERPROFILE");
#else
    const char* home = std::getenv("HOME");
#endif
    if (home == nullptr || *home == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(home);
}

template <typename Catalog>
std::shared_ptr<const Catalog> walk_up(const std::optional<std::string>& source_name,
                                       const CatalogLoader<Catalog>& load) {
    for (const auto& dir : detail::catalog_search_dirs(source_name)) {
        try {
            if (auto catalog = load(dir)) {
                return catalog;
            }
        } catch (const std::exception&) {
            // A reader that trips over one directory must not hide a catalog further up.
        }
    }
    return nullptr;
}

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

std::string SaveFormat::detection_reason(ByteView) const {
    return "сигнатура не подтверждена";
}

ItemCatalogPtr SaveFormat::catalog_for_source(const std::optional<std::string>&) const {
    return nullptr;
}

GameCatalogPtr SaveFormat::game_catalog_for_source(const std::optional<std::string>&) const {
    return nullptr;
}

FormatDetectionError::FormatDetectionError(std::string message, std::string display_name, std::size_t size,
                                           std::vector<DetectionFailure> failures,
                                           std::vector<SaveFormatPtr> supported)
    : SaveError(std::move(message)),
      display_name_(std::move(display_name)),
      size_(size),
      failures_(std::move(failures)),
      supported_(std::move(supported)) {}

namespace detail {

void FormatRegistry::add(SaveFormatPtr format) {
    if (!format) {
        throw ValueError("Format must not be empty");
    }
    for (const auto& known : formats_) {
        if (known->id() == format->id()) {
            throw ValueError(fmt::format("Format ID already registered: '{}'", format->id()));
        }
    }
    formats_.push_back(std::move(format));
}

std::vector<SaveFormatPtr> FormatRegistry::all() const {
    return formats_;
}

SaveFormatPtr FormatRegistry::by_id(std::string_view format_id) const {
    for (const auto& format : formats_) {
        if (format->id() == format_id) {
            return format;
        }
    }
    throw LookupError(fmt::format("Unknown format ID: '{}'", format_id));
}

SaveFormatPtr FormatRegistry::detect(ByteView data, bool fast) const {
    for (const auto& format : formats_) {
        // `detect` promises not to throw; a broken promise still only means "not this format".
        try {
            if (fast && format->has_detect_fast() ? format->detect_fast(data) : format->detect(data)) {
                return format;
            }
        } catch (...) {
        }
    }
    return nullptr;
}

std::vector<DetectionFailure> FormatRegistry::failures(ByteView data) const {
    std::vector<DetectionFailure> out;
    for (const auto& format : formats_) {
        std::string reason;
        try {
            if (format->detect(data)) {
                return {};
            }
            if (!format->has_detection_reason()) {
                reason = "сигнатура не подтверждена";
            } else {
                try {
                    reason = format->detection_reason(data);
                } catch (const std::exception& error) {
                    reason = describe(error);
                }
            }
        } catch (const std::exception& error) {
            reason = describe(error);
        }
        out.push_back({format->id(), format->title(), std::move(reason)});
    }
    return out;
}

FormatDetectionError FormatRegistry::error(ByteView data,
                                           const std::optional<std::string>& display_name) const {
    std::string label = display_name ? trimmed(*display_name) : std::string();
    if (label.empty()) {
        label = "<без имени>";
    }
    auto failures_list = failures(data);
    std::vector<std::string> reasons;
    for (const auto& failure : failures_list) {
        reasons.push_back(
            fmt::format("{} ({}) — {}", failure.format_id, failure.format_title, failure.reason));
    }
    std::vector<std::string> supported;
    for (const auto& format : formats_) {
        supported.push_back(fmt::format("{} — {}", format->id(), format->title()));
    }
    const std::string message = fmt::format(
        "Error: Формат файла '{}' не распознан (размер: {} байт). Причины: {}. Поддерживаются сейчас: {}.",
        label, data.size(), reasons.empty() ? "зарегистрированные форматы отсутствуют" : join(reasons, "; "),
        supported.empty() ? "нет зарегистрированных форматов" : join(supported, ", "));
    return FormatDetectionError(message, display_name.value_or(""), data.size(), std::move(failures_list),
                                formats_);
}

std::vector<std::filesystem::path> catalog_search_dirs(const std::optional<std::string>& source_name) {
    namespace fs = std::filesystem;
    if (!source_name || source_name->empty()) {
        return {};
    }
    fs::path path(*source_name);
    const std::string& text = *source_name;
    if (text[0] == '~' && (text.size() == 1 || text[1] == '/' || text[1] == '\\')) {
        const auto home = home_directory();
        if (!home) {
            return {};
        }
        path = *home / fs::path(text.size() > 2 ? text.substr(2) : std::string());
    }
    std::error_code error;
    if (path.is_relative() && !fs::exists(path, error)) {
        return {};
    }
    fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
    if (error || resolved.empty()) {
        return {};
    }
    fs::path start = fs::is_directory(resolved, error) ? resolved : resolved.parent_path();
    std::vector<fs::path> dirs;
    for (fs::path dir = start;; dir = dir.parent_path()) {
        dirs.push_back(dir);
        if (dir == dir.parent_path()) {
            break;
        }
    }
    return dirs;
}

}  // namespace detail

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

ItemCatalogPtr find_catalog_upwards(const std::optional<std::string>& source_name,
                                    const CatalogLoader<ItemCatalog>& load) {
    return walk_up<ItemCatalog>(source_name, load);
}

GameCatalogPtr find_game_catalog_upwards(const std::optional<std::string>& source_name,
                                         const CatalogLoader<GameCatalog>& load) {
    return walk_up<GameCatalog>(source_name, load);
}

}  // namespace tarvelle

namespace tarvelle::detail {

// Detection order: the S.T.A.L.K.E.R. 2 container is checked first, its CRC-32 rejects others cheaply;
// then the three X-Ray formats, each of which refuses the others' outer versions at once.
std::vector<SaveFormatPtr> builtin_formats() {
    std::vector<SaveFormatPtr> out{std::make_shared<const Stalker2Format>()};
    for (const XRayFormatSpec& spec : XRAY_FORMATS) {
        out.push_back(std::make_shared<const XRayFormat>(spec));
    }
    return out;
}

}  // namespace tarvelle::detail
