/*
 * Connects S.T.A.L.K.E.R. 2 saves to the common format interface, mostly by forwarding. Detection,
 * its explanation and full inspection all run inspect_save with different options, while edits go
 * to prepare_edit. Catalog lookups pass on the source name, this format's release and the reader
 * factory kept from construction. The methods here are const and keep no result between calls.
 */
#include "core/stalker2/stalker2_format.hpp"

#include <fmt/format.h>

#include "core/formats/catalog_search.hpp"
#include "core/model/releases.hpp"
#include "core/stalker2/prepare_edit.hpp"
#include "core/stalker2/save_container.hpp"
#include "core/stalker2/save_inspection.hpp"

namespace tarvelle {

// The capabilities initializer reads id_, which works because id_ is declared before capabilities_
// and members are built in declaration order. Moving id_ below it would read a string not yet
// constructed.
Stalker2Format::Stalker2Format(GameCatalogProviderFactory readers)
    : capabilities_(
          gate_mutations_for_release(id_, FormatCapabilities({.read_inventory = true,
                                                              .edit_money = true,
                                                              .edit_stacks = true,
                                                              .catalog = true,
                                                              .experimental_fields = {"edit_money"}}))),
      readers_(std::move(readers)) {}

bool Stalker2Format::detect(ByteView data) const noexcept {
    // Every save of another kind fails here: no CRC pass over it, no exception to unwind.
    if (!plausible_save_header(data)) {
        return false;
    }
    // The function is noexcept, so an exception leaving it would end the program; a bad CRC or
    // failed decode must become false here.
    try {
        // One pass still checks the CRC and decodes the stream; only the inventory scan and the
        // hash text are left out.
        return inspect_save(data, {.with_inventory = false, .with_digest = false}).money_anchor_count == 1;
    } catch (...) {
        return false;
    }
}

SaveInfo Stalker2Format::inspect(ByteView data, bool with_inventory) const {
    return inspect_save(data, {.with_inventory = with_inventory});
}

PreparedEdit Stalker2Format::prepare(ByteView data, const EditPlan& plan, const PrepareContext&) const {
    return prepare_edit(data, plan);
}

// Repeats the light inspection of detect to explain its answer: a readable save yields its anchor
// count, for instance 0 or 2, and a failed one yields the error's description.
std::string Stalker2Format::detection_reason(ByteView data) const {
    try {
        const auto info = inspect_save(data, {.with_inventory = false, .with_digest = false});
        return fmt::format("подтверждённая wallet anchor встречается {} раз(а), ожидалась ровно 1",
                           info.money_anchor_count);
    } catch (const std::exception& error) {
        return describe(error);
    }
}

ItemCatalogPtr Stalker2Format::catalog_for_source(const std::optional<std::string>& source_name) const {
    return find_item_catalog(source_name, release_by_id(id_), readers_);
}

GameCatalogPtr Stalker2Format::game_catalog_for_source(const std::optional<std::string>& source_name) const {
    return find_game_catalog(source_name, release_by_id(id_), readers_);
}

SourceCatalogs Stalker2Format::catalogs_for_source(const std::optional<std::string>& source_name) const {
    return find_catalogs(source_name, release_by_id(id_), readers_);
}

void Stalker2Format::name_from_catalog(SaveInfo&, const ItemCatalog&) const {
    // The catalog's keys are prototype SIDs, and nothing shows that a SID is the compact type key a
    // save stores: naming items through it would guess. The catalog stays descriptive metadata.
}

}  // namespace tarvelle
