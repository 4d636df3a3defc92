#pragma once
// Decoding one response line of the SteamCloudFileManager helper. A "FileData"
// line of a 64 MiB file is some 250 MB of decimal numbers, so the "data" list
// becomes bytes directly instead of a JSON value per element; the rest of the
// line is decoded as usual. Validation is the strict JSON grammar either way.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/base/bytes.hpp"

namespace tarvelle {

// Deeper nesting is refused as not JSON: the decoded value is printed in
// failure texts, and printing recurses.
inline constexpr std::size_t MAX_RESPONSE_DEPTH = 256;

struct WorkerResponse {
    enum class Shape { not_json, not_object, object };
    // What the top-level "data" member was, when the list was taken apart.
    enum class Data { absent, not_list, too_large, bad_element, bytes };

    Shape shape = Shape::not_json;
    nlohmann::json object{};  // the response; without "data" when that was a list taken apart
    Data data = Data::absent;
    Bytes bytes{};  // the list's bytes when `data` is Data::bytes
};

// The whole line as one JSON value.
[[nodiscard]] WorkerResponse decode_worker_response(std::string_view line);

// As above, with a top-level "data" list taken apart into bytes: too_large
// when it has more than `max_bytes` elements (checked before the elements),
// bad_element when an element is not an integer from 0 to 255. The last of
// duplicate members counts.
[[nodiscard]] WorkerResponse decode_file_data(std::string_view line, std::uint64_t max_bytes);

}  // namespace tarvelle
