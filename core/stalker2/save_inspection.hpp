#pragma once
// Inspection of a S.T.A.L.K.E.R. 2 save: integrity first, decoding second, anchors last, so a
// damaged file is never decoded.

#include "core/base/bytes.hpp"
#include "core/model/save_info.hpp"

namespace tarvelle {

[[nodiscard]] SaveInfo inspect_save(ByteView data, const InspectOptions& options = {});

}  // namespace tarvelle
