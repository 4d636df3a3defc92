/*
 * Turns an edit plan into new save bytes, after checking that the plan belongs to these bytes and
 * that its edits can be combined. The digest comes first because the plan's offsets mean nothing
 * in other bytes. Failures found here are thrown as SaveError before patch_save runs.
 */
#include "editor/prepare.hpp"

#include <fmt/format.h>

#include "editor/digest.hpp"
#include "editor/errors.hpp"
#include "save_format/patch.hpp"

namespace tarvelle {

PreparedEdit prepare_edit(ByteView data, const EditPlan& plan) {
    const std::string actual = sha256_hex(data);
    if (actual != plan.source().sha256()) {
        throw SaveError(fmt::format("Источник изменился после анализа: SHA256 expected={} actual={}",
                                    plan.source().sha256(), actual));
    }
    // Detach and attach change the payload length, which would move every raw offset.
    if (!plan.raw().empty() && (!plan.detach().empty() || !plan.attach().empty())) {
        throw SaveError("Нельзя совмещать raw patch с detach/attach в одном edit plan");
    }
    // The call to patch_save below has no field for additions, so without this refusal they would
    // be dropped silently.
    if (!plan.adds().empty()) {
        throw SaveError("Добавление предметов не подтверждено для S.T.A.L.K.E.R. 2");
    }
    PatchResult result = patch_save(data, {.new_money = plan.money(),
                                           .stack_counts = plan.stacks(),
                                           .moves = plan.moves(),
                                           .detach = plan.detach(),
                                           .attach_orphans = plan.attach(),
                                           .raw_patches = plan.raw()});
    return PreparedEdit(plan, std::move(result.data));
}

}  // namespace tarvelle
