/*
 * Holds the default behaviour of a save format and the registry that picks a format for some
 * bytes. Detection asks the formats in the order they were added and stops at the first that
 * accepts. When none does, the registry asks again for reasons, builds one message from them and
 * returns it as an exception object for the caller to throw. The start of that message is also how
 * the display function recognises it later.
 */
#include "core/formats/formats.hpp"

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/formats/catalog_names.hpp"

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

}  // namespace

// The game catalog is looked up only when the format also has an item catalog lookup; a format
// with the game lookup alone gets neither here.
SourceCatalogs SaveFormat::catalogs_for_source(const std::optional<std::string>& source_name) const {
    SourceCatalogs out;
    if (has_catalog_for_source()) {
        out.items = catalog_for_source(source_name);
        if (has_game_catalog_for_source()) {
            out.game = game_catalog_for_source(source_name);
        }
    }
    return out;
}

void SaveFormat::name_from_catalog(SaveInfo& info, const ItemCatalog& catalog) const {
    apply_catalog_names(info, catalog);
}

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

// The lead has to match byte for byte, so the text built in FormatRegistry::error and
// DETECTION_DIAGNOSTIC_LEAD must change together.
std::string failure_text(const std::exception& error) {
    if (std::string_view(error.what()).starts_with(DETECTION_DIAGNOSTIC_LEAD)) {
        return failure_message(error);
    }
    return describe(error);
}

namespace detail {

// Order of registration is order of detection, so a format that accepts broadly belongs after the
// stricter ones. IDs must be unique because by_id returns the first match.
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

// Returns a copy of the list; the formats themselves are shared.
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
            // The conditional covers the whole `fast && has_detect_fast()` test: without a fast
            // test of its own, a format runs its full detect even when fast is set.
            if (fast && format->has_detect_fast() ? format->detect_fast(data) : format->detect(data)) {
                return format;
            }
        } catch (...) {
        }
    }
    return nullptr;
}

// Uses the full detect, not the fast one. If a format accepts the bytes after all, the reasons
// collected so far are dropped and the list is empty.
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
                // An error while explaining a refusal becomes the reason itself, so the remaining
                // formats are still listed.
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
    // The trimmed label is for the message only, and a blank name such as "  " shows as "<без
    // имени>". The exception keeps the name as it was given.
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
    // The failures are moved only now, after their texts have been copied into the reasons above.
    return FormatDetectionError(message, display_name.value_or(""), data.size(), std::move(failures_list),
                                formats_);
}

}  // namespace detail

}  // namespace tarvelle
