#include "core/formats/catalog_names.hpp"

namespace tarvelle {

void apply_catalog_names(SaveInfo& info, const ItemCatalog& catalog) {
    for (InventoryItem& item : info.inventory) {
        const ItemDefinition* definition = catalog.resolve(item.type_key);
        if (definition == nullptr) {
            continue;
        }
        if (definition->display_name()) {
            item.display_name = *definition->display_name();
        }
        if (definition->category()) {
            item.category = *definition->category();
        }
    }
}

std::string catalog_origin(const ItemCatalog& catalog) {
    if (!catalog.source_root()) {
        return "bundle";
    }
    return catalog.source_root()->filename() == "gamedata" ? "install" : "archives";
}

}  // namespace tarvelle
