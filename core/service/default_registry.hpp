#pragma once
// The process-wide format registry, filled with the built-in formats on first use: the
// S.T.A.L.K.E.R. 2 adapter first, then the three X-Ray formats. Safe to read from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/formats/formats.hpp"

namespace tarvelle {

// Appends a format; an id already present throws ValueError.
void register_format(SaveFormatPtr format);
[[nodiscard]] std::vector<SaveFormatPtr> formats();
// Throws LookupError for an unknown id.
[[nodiscard]] SaveFormatPtr by_id(std::string_view format_id);
// The first format that accepts the bytes, or nullptr.
[[nodiscard]] SaveFormatPtr detect(ByteView data);
// As `detect`, through each format's cheaper test where it has one.
[[nodiscard]] SaveFormatPtr detect_fast(ByteView data);
// Every format's reason for refusing; empty as soon as one accepts.
[[nodiscard]] std::vector<DetectionFailure> detection_failures(ByteView data);
[[nodiscard]] FormatDetectionError format_detection_error(ByteView data,
                                                          const std::optional<std::string>& display_name);
[[nodiscard]] SaveFormatPtr detect_or_raise(ByteView data, const std::optional<std::string>& display_name);

namespace detail {
// The formats registered when the registry is first used, in detection order.
[[nodiscard]] std::vector<SaveFormatPtr> builtin_formats();
}  // namespace detail

}  // namespace tarvelle
