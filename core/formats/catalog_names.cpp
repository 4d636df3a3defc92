/*
 * Lays a catalog's names and categories over parsed inventory items and tells where that catalog
 * came from. One table of word and label pairs serves both directions of the category translation.
 */
#include "core/formats/catalog_names.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace tarvelle {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> LABELS{{
    {"weapon", "Оружие"},
    {"outfit", "Броня/экипировка"},
    {"artifact", "Артефакт"},
    {"consumable", "Расходник"},
    {"ammo", "Патроны"},
    {"grenade", "Гранаты/стак"},
    {"item", "Разное"},
}};

}  // namespace

// A word outside the table passes through, as it does in category_word, so a reader's own category
// survives both directions.
std::string shown_category(const std::string& word) {
    for (const auto& [from, to] : LABELS) {
        if (word == from) {
            return std::string(to);
        }
    }
    return word;
}

// Matches the whole label exactly: "Гранаты/стак" gives "grenade", while "Гранаты" alone comes
// back unchanged.
std::string category_word(const std::string& shown) {
    for (const auto& [word, label] : LABELS) {
        if (shown == label) {
            return std::string(word);
        }
    }
    return shown;
}

void apply_catalog_names(SaveInfo& info, const ItemCatalog& catalog) {
    for (InventoryItem& item : info.inventory) {
        const ItemDefinition* definition = catalog.resolve(item.type_key);
        if (definition == nullptr) {
            continue;
        }
        // Name and category are tested separately, so a definition with only one of them leaves
        // the other as parsed.
        if (definition->display_name()) {
            item.display_name = *definition->display_name();
        }
        if (definition->category()) {
            item.category = shown_category(*definition->category());
        }
    }
}

std::string catalog_origin(const ItemCatalog& catalog) {
    if (!catalog.source_root()) {
        return "bundle";
    }
    // The S.T.A.L.K.E.R. 2 reader reads loose files only, rooted at the install itself.
    if (catalog.release_id() == "stalker2") {
        return "install";
    }
    // Only the last path component counts: a root of "game/gamedata" gives "install", a root of
    // "game" gives "archives".
    return catalog.source_root()->filename() == "gamedata" ? "install" : "archives";
}

}  // namespace tarvelle
