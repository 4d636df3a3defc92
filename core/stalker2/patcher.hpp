#pragma once
// The verified S.T.A.L.K.E.R. 2 patcher. Changes are applied to a private copy of the payload in a
// fixed order, each after a fresh look at the inventory; the container is rebuilt compactly, then
// decoded again and every change is read back. Any failure aborts the whole patch.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/model/edit_model.hpp"
#include "core/stalker2/raw_patch.hpp"

namespace tarvelle {

inline constexpr std::int64_t MAX_PATCH_MONEY = 2000000000;
inline constexpr std::int64_t MAX_PATCH_STACK_COUNT = 1000000;
inline constexpr std::int64_t MAX_ATTACH_WIDTH = 8;
inline constexpr std::int64_t MAX_ATTACH_HEIGHT = 16;

// What one patch produced and proved.
struct PatchResult : EditProof {
    Bytes data{};

    friend bool operator==(const PatchResult&, const PatchResult&) = default;
};

// What to change; every list is applied in its own order, one entry per handle.
struct PatchRequest {
    std::optional<std::int64_t> new_money{};
    std::vector<StackEdit> stack_counts{};
    std::vector<MoveEdit> moves{};
    std::vector<DetachEdit> detach{};
    std::vector<AttachEdit> attach_orphans{};
    std::vector<RawPatch> raw_patches{};
};

// Throws SaveError; the input bytes are never modified.
[[nodiscard]] PatchResult patch_save(ByteView data, const PatchRequest& request);

namespace detail {

struct DigestedPatch {
    PatchResult result{};
    std::string output_sha256{};  // of result.data
};
// patch_save that also digests its output, on a second thread while the output is verified; the
// output's beginning that equals the source's is taken from the source's traced digest.
[[nodiscard]] DigestedPatch patch_save_digested(ByteView data, const PatchRequest& request,
                                                const std::shared_future<Sha256Trace>& source_digest);

}  // namespace detail

struct MoneyPatch {
    Bytes data{};
    std::int64_t old_money = 0;
    std::int64_t new_money = 0;
};
[[nodiscard]] MoneyPatch patch_money(ByteView data, std::int64_t new_money);

struct StackPatch {
    Bytes data{};
    std::int64_t old_count = 0;
    std::int64_t new_count = 0;
};
[[nodiscard]] StackPatch patch_stack_count(ByteView data, std::uint32_t handle, std::int64_t new_count);

}  // namespace tarvelle
