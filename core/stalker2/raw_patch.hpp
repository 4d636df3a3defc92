#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/model/edit_model.hpp"

namespace tarvelle {

// The little-endian bytes a patch writes. Throws SaveError "Bad raw patch …" for a value that cannot
// be read or does not fit its kind, and "Неизвестный raw patch type: …" for another kind.
[[nodiscard]] Bytes encode_raw_patch(const RawPatch& patch);

// An integer as raw patches write it: optional sign, then 0x/0o/0b (either case) or decimal, in
// which a leading zero is allowed only when every digit is 0; single underscores between digits.
struct PatchInteger {
    bool valid = false;       // the text is such an integer
    bool fits_int64 = false;  // and its value is `value`
    std::int64_t value = 0;

    friend bool operator==(const PatchInteger&, const PatchInteger&) = default;
};
[[nodiscard]] PatchInteger parse_patch_integer(std::string_view text);

}  // namespace tarvelle
