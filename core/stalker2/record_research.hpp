#pragma once
// Research helpers for comparing the raw records of two S.T.A.L.K.E.R. 2 saves.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"

namespace tarvelle {

struct RecordSlice {
    std::size_t offset = 0;  // R
    Bytes bytes;

    friend bool operator==(const RecordSlice&, const RecordSlice&) = default;
};
struct ScalarCandidate {
    std::size_t offset = 0;  // absolute
    std::size_t rel = 0;     // within the slice
    std::string kind;        // "f32" or "u8"
    double value = 0;

    friend bool operator==(const ScalarCandidate&, const ScalarCandidate&) = default;
};
struct RecordDiffRun {
    std::size_t start = 0;  // within the slices
    Bytes first;
    Bytes second;

    friend bool operator==(const RecordDiffRun&, const RecordDiffRun&) = default;
};

[[nodiscard]] RecordSlice record_hex(ByteView payload, std::uint32_t handle, std::size_t limit = 512);
[[nodiscard]] std::vector<ScalarCandidate> scalar_candidates(ByteView payload, std::uint32_t handle,
                                                             std::size_t limit = 1024);
[[nodiscard]] std::vector<RecordDiffRun> diff_record(ByteView first, ByteView second, std::uint32_t handle,
                                                     std::size_t limit = 2048);

}  // namespace tarvelle
