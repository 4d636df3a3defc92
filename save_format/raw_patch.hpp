#pragma once

#include <cstdint>
#include <string>

namespace tarvelle {

// One typed write at an absolute payload offset. `kind` is u8, u16, u32, i32, f32 or hex
// (case and surrounding blanks ignored); `value` is its text form; `note` is never written.
struct RawPatch {
    std::int64_t offset = 0;
    std::string kind;
    std::string value;
    std::string note;

    friend bool operator==(const RawPatch&, const RawPatch&) = default;
};

}  // namespace tarvelle
