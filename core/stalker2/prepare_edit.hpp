#pragma once
// Edit preparation for S.T.A.L.K.E.R. 2 saves: a plan becomes verified output bytes only when it
// was made for these very bytes and asks for nothing this format cannot apply safely.

#include "core/base/bytes.hpp"
#include "core/model/edit_model.hpp"

namespace tarvelle {

// Throws SaveError: a changed source, raw patches combined with detach/attach, added items, or any
// failure of the patch and its verification. Durability, faction, upgrade and placement entries are
// not applied by this format.
[[nodiscard]] PreparedEdit prepare_edit(ByteView data, const EditPlan& plan);

}  // namespace tarvelle
