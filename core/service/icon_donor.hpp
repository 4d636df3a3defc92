#pragma once
// The icon donor: another installed game of the trilogy whose catalog knows its items' atlas cells,
// for the icons a catalog without an install of its own cannot crop. The games share most item art
// under the same keys.

#include <optional>
#include <string>

#include "core/catalog/catalog.hpp"
#include "core/platform/search_context.hpp"

namespace tarvelle {

// The item catalog of another installed original release whose atlas cells are known, for the
// icons a catalog without an install of its own cannot crop. `prefer_not` is the open save's
// release: another release's catalog comes first, that release's own only when no other exists.
[[nodiscard]] std::optional<ItemCatalog> discover_icon_donor_catalog(
    const std::optional<std::string>& prefer_not, const SearchContext& context = {});

}  // namespace tarvelle
