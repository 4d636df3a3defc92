/*
 * Cuts one owned object's record out of a decoded payload and offers two views of its raw bytes:
 * values that look like small scalars, and the runs where two payloads differ. Both views go
 * through record_hex, so they share its lookup, its length cap and its failure when the handle has
 * no unique record. The payload is only read, and results are copies that outlive it.
 */
#include "core/stalker2/record_research.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/base/byte_reader.hpp"
#include "core/base/errors.hpp"
#include "core/model/handles.hpp"
#include "core/stalker2/inventory_layout.hpp"
#include "core/stalker2/object_records.hpp"
#include "core/stalker2/save_container.hpp"

namespace tarvelle {

RecordSlice record_hex(ByteView payload, std::uint32_t handle, std::size_t limit) {
    const InventoryLayout layout = locate_inventory_layout(payload);
    const ObjectRecordIndex records(payload, layout.owned_handles);
    // The handle has to be in the layout's owned list before the index is asked, so both an
    // unowned handle and one without a unique record end in the throw below.
    const bool owned = std::find(layout.owned_handles.begin(), layout.owned_handles.end(), handle) !=
                       layout.owned_handles.end();
    const auto record = owned ? records.unique_record(handle) : std::nullopt;
    if (!record) {
        throw SaveError(fmt::format("Record {} не найден однозначно", handle_hex(handle)));
    }
    const detail::RecordEndGuesses end_guesses(payload, layout.owned_handles, records);
    // The guessed end wins when it comes first; otherwise the cap applies, and a limit under 32 is
    // raised: limit 10 at offset 1000 stops at 1032 at the latest.
    const std::size_t end = std::min(end_guesses.end_of(handle, record->offset),
                                     record->offset + std::max<std::size_t>(32, limit));
    const ByteView slice = s2_reader(payload, "object record").bytes_at(record->offset, end - record->offset);
    return RecordSlice{.offset = record->offset, .bytes = Bytes(slice.begin(), slice.end())};
}

std::vector<ScalarCandidate> scalar_candidates(ByteView payload, std::uint32_t handle, std::size_t limit) {
    const RecordSlice slice = record_hex(payload, handle, limit);
    std::vector<ScalarCandidate> out;
    // Floats are tried at every byte offset, not only aligned ones. Writing the bound as rel + 4
    // keeps a slice under four bytes from wrapping an unsigned subtraction.
    for (std::size_t rel = 0; rel + 4 <= slice.bytes.size(); ++rel) {
        const auto value = s2_reader(slice.bytes, "record slice").at<float>(rel);
        if (std::isfinite(value) && value >= 0.0F && value <= 1.0F) {
            out.push_back({.offset = slice.offset + rel, .rel = rel, .kind = "f32", .value = value});
        }
    }
    for (std::size_t rel = 0; rel < slice.bytes.size(); ++rel) {
        if (slice.bytes[rel] <= 100) {
            out.push_back({.offset = slice.offset + rel,
                           .rel = rel,
                           .kind = "u8",
                           .value = static_cast<double>(slice.bytes[rel])});
        }
    }
    return out;
}

std::vector<RecordDiffRun> diff_record(ByteView first, ByteView second, std::uint32_t handle,
                                       std::size_t limit) {
    const Bytes a = record_hex(first, handle, limit).bytes;
    const Bytes b = record_hex(second, handle, limit).bytes;
    const std::size_t shorter = std::min(a.size(), b.size());
    const std::size_t longer = std::max(a.size(), b.size());
    // The length test must come first, as it keeps both indexings in bounds and makes the longer
    // record's tail count as different.
    const auto differs = [&](std::size_t i) { return i >= shorter || a[i] != b[i]; };
    // Clamping gives an empty side past the shorter record: {1,2,3} against {1,9,3,4,5} yields a
    // run at 1 with {2} and {9}, then one at 3 with {} and {4,5}.
    const auto cut = [](const Bytes& bytes, std::size_t from, std::size_t to) {
        from = std::min(from, bytes.size());
        to = std::min(to, bytes.size());
        return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(to));
    };
    std::vector<RecordDiffRun> runs;
    for (std::size_t i = 0; i < longer;) {
        if (!differs(i)) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < longer && differs(i)) {
            ++i;
        }
        runs.push_back({.start = start, .first = cut(a, start, i), .second = cut(b, start, i)});
    }
    return runs;
}

}  // namespace tarvelle
