/*
 * Turns an edit plan into output bytes while checking that the plan was made for this exact input.
 * The digest future is obtained first and shared with the patcher, and its value is compared with
 * the plan's digest whether patching succeeds or throws. Output therefore leaves only after both
 * the patch and the digest comparison have passed.
 */
#include "core/stalker2/prepare_edit.hpp"

#include <fmt/format.h>

#include "core/base/digest.hpp"
#include "core/base/errors.hpp"
#include "core/stalker2/patcher.hpp"
#include "core/stalker2/save_container.hpp"

namespace tarvelle {
namespace {

void check_combinations(const EditPlan& plan) {
    // Detach and attach change the payload length, which would move every raw offset.
    if (!plan.raw().empty() && (!plan.detach().empty() || !plan.attach().empty())) {
        throw SaveError("Нельзя совмещать raw patch с detach/attach в одном edit plan");
    }
    if (!plan.adds().empty()) {
        throw SaveError("Добавление предметов не подтверждено для S.T.A.L.K.E.R. 2");
    }
}

}  // namespace

PreparedEdit prepare_edit(ByteView data, const EditPlan& plan) {
    const BufferScope buffers;
    // The source digest runs beside the patch (or ran beside the operation's detection already); a
    // mismatch still wins over every other failure.
    const std::shared_future<Sha256Trace> source_digest = file_digest(data);
    // Waits for the digest if it is still being computed. A shared_future can be read repeatedly,
    // so the patcher's use of it does not interfere.
    const auto check_source = [&] {
        const std::string& actual = source_digest.get().hex();
        if (actual != plan.source().sha256()) {
            throw SaveError(fmt::format("Источник изменился после анализа: SHA256 expected={} actual={}",
                                        plan.source().sha256(), actual));
        }
    };
    detail::DigestedPatch patched;
    try {
        check_combinations(plan);
        patched = detail::patch_save_digested(data,
                                              {.new_money = plan.money(),
                                               .stack_counts = plan.stacks(),
                                               .moves = plan.moves(),
                                               .detach = plan.detach(),
                                               .attach_orphans = plan.attach(),
                                               .raw_patches = plan.raw()},
                                              source_digest);
    } catch (...) {
        // If the source changed, this throws and replaces the caught error, which would only be a
        // symptom of the stale plan. Otherwise the original exception goes on unchanged. The plan
        // checks sit inside the try for the same reason.
        check_source();
        throw;
    }
    check_source();
    // The bytes are taken out first; the cast below then moves just the EditProof base of the same
    // result.
    Bytes output = std::move(patched.result.data);
    return PreparedEdit(plan, std::move(output), std::move(patched.output_sha256),
                        std::move(static_cast<EditProof&>(patched.result)));
}

}  // namespace tarvelle
