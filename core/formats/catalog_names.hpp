#pragma once
// What a release catalog adds to an inspection: the game's own names and categories for the item
// keys it knows, and where the catalog came from.

#include <string>

#include "core/catalog/catalog.hpp"
#include "core/model/save_info.hpp"

namespace tarvelle {

// The catalogs' category words as the inspection names its categories, so a table of named and
// unnamed items reads in one language; a word of a reader's own stays as it is.
[[nodiscard]] std::string shown_category(const std::string& word);
// The other way: the catalog word of an inspection's category name, else the name itself.
[[nodiscard]] std::string category_word(const std::string& shown);

// Items whose type key the catalog has take its display name and category (in the inspection's own
// category names) where the definition gives them; everything else stays as the parser read it.
void apply_catalog_names(SaveInfo& info, const ItemCatalog& catalog);

// "install" (a loose gamedata tree alone, or any S.T.A.L.K.E.R. 2 install), "archives" (the install's
// archives, loose files over them or not) or "bundle" (the catalog document shipped with the program), as the
// readers mark their catalogs' source roots.
[[nodiscard]] std::string catalog_origin(const ItemCatalog& catalog);

}  // namespace tarvelle
