/*
 * Connects one X-Ray format description to the save format interface. Both detection methods go
 * through accepts(), which checks the container version before it pays for a parse, and
 * detection_reason() follows similar steps to put the outcome into words. inspect() and prepare()
 * pass the stored description on with the bytes. The catalog lookups share one path: give nothing
 * without readers or search directories, try the walk from the source name, then fall back to
 * generated_bundle().
 */
#include "core/xray/xray_format.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/byte_reader.hpp"
#include "core/formats/catalog_names.hpp"
#include "core/formats/catalog_search.hpp"
#include "core/model/handles.hpp"
#include "core/model/releases.hpp"
#include "core/xray/xray_inspect.hpp"
#include "core/xray/xray_prepare.hpp"
#include "core/xray/xray_state.hpp"

namespace tarvelle {

namespace {

constexpr std::size_t OUTER_HEADER = 8;  // magic and container version

bool outer_version_accepted(const XRayFormatSpec& spec, std::uint32_t version) {
    return std::find(spec.outer_versions.begin(), spec.outer_versions.end(), version) !=
           spec.outer_versions.end();
}

}  // namespace

FormatCapabilities xray_declared_capabilities(const XRayFormatSpec& spec) {
    // Upgrade vectors exist from spawn version 124, which Shadow of Chernobyl never reaches.
    const bool upgrades = spec.id != SOC_FORMAT.id;
    CapabilityFlags flags{.read_inventory = true,
                          .edit_money = true,
                          .edit_stacks = true,
                          .add_items = true,
                          .remove_items = true,
                          .edit_durability = true,
                          .edit_upgrades = upgrades,
                          .catalog = true,
                          .edit_relations = true,
                          .edit_player_faction = true,
                          .edit_placement = true,
                          .experimental_fields = {"edit_durability", "edit_relations", "edit_player_faction",
                                                  "edit_placement"}};
    if (upgrades) {
        flags.experimental_fields.insert("edit_upgrades");
    }
    return FormatCapabilities(std::move(flags));
}

// capabilities_ is built from spec_, not from the parameter, which has been moved from by then.
// This relies on spec_ being declared before capabilities_, since members are initialised in
// declaration order.
XRayFormat::XRayFormat(XRayFormatSpec spec, XRayCatalogReaderFactory readers)
    : spec_(std::move(spec)),
      capabilities_(gate_mutations_for_release(spec_.id, xray_declared_capabilities(spec_))),
      readers_(std::move(readers)) {}

bool XRayFormat::accepts(ByteView data, bool strict) const noexcept {
    try {
        // The size test must precede the read: the version fills bytes 4 to 7, so 8 bytes are the
        // least that can hold it.
        if (data.size() < OUTER_HEADER ||
            !outer_version_accepted(spec_, xray_reader(data, "header").at<std::uint32_t>(4))) {
            return false;
        }
        if (strict && detail::xray_full_parse_follows()) {
            // The full parse checks all the probe checks and more, and the operation that follows
            // needs it anyway: done here, it spares the probe's walk over every record.
            try {
                (void)parse_xray_shared(data, spec_);
                return true;
            } catch (...) {
                // Refused in full, the file may still be of this format: the probe decides.
            }
        }
        (void)parse_xray(data, spec_, {.with_inventory = false, .strict_registry = strict});
        return true;
    } catch (...) {
        return false;
    }
}

bool XRayFormat::detect(ByteView data) const noexcept {
    return accepts(data, true);
}

bool XRayFormat::detect_fast(ByteView data) const noexcept {
    return accepts(data, false);
}

// Checks size, then version, then the parse, so the first step that fails supplies the text. A
// parse that succeeds gives a confirmation with the actor version instead.
std::string XRayFormat::detection_reason(ByteView data) const {
    if (data.size() < OUTER_HEADER) {
        return "заголовок короче 8 байт";
    }
    const auto version = xray_reader(data, "header").at<std::uint32_t>(4);
    if (!outer_version_accepted(spec_, version)) {
        std::vector<std::uint32_t> accepted = spec_.outer_versions;
        std::sort(accepted.begin(), accepted.end());
        return fmt::format("outer version={}, для {} ожидалось {}", version, spec_.id,
                           fmt::join(accepted, ", "));
    }
    try {
        const XRaySave save = parse_xray(data, spec_, {.with_inventory = false});
        return fmt::format("X-Ray actor spawn version {} подтверждён", save.actor_version);
    } catch (const std::exception& error) {
        return describe(error);
    }
}

SaveInfo XRayFormat::inspect(ByteView data, bool with_inventory) const {
    return inspect_xray(data, spec_, {.with_inventory = with_inventory});
}

PreparedEdit XRayFormat::prepare(ByteView data, const EditPlan& plan, const PrepareContext& context) const {
    // The catalogs struct below holds plain pointers. This local keeps the item catalog alive
    // through prepare_xray, while the faction and upgrade pointers depend on context.game_catalog
    // staying alive. The item pointer is null when neither the context nor the lookup gave a
    // catalog.
    const ItemCatalogPtr items = context.catalog ? context.catalog : catalog_for_source(context.source_name);
    XRayPrepareCatalogs catalogs{.items = items.get()};
    if (context.game_catalog) {
        catalogs.factions = &context.game_catalog->factions();
        if (context.game_catalog->upgrades()) {
            catalogs.upgrades = &*context.game_catalog->upgrades();
        }
    }
    return prepare_xray(data, plan, spec_, catalogs);
}

SourceCatalogs XRayFormat::catalogs_for_source(const std::optional<std::string>& source_name) const {
    if (!readers_ || detail::catalog_search_dirs(source_name).empty()) {
        return {};
    }
    SourceCatalogs found = find_catalogs(source_name, release_by_id(spec_.id), readers_);
    // The bundle is loaded when either part is missing and fills just the gap: if the walk found
    // items but no game catalog, its items stay and the bundle supplies the game catalog.
    if (!found.items || !found.game) {
        if (auto bundle = generated_bundle()) {
            auto game = std::make_shared<const GameCatalog>(std::move(*bundle));
            if (!found.items) {
                // An aliasing pointer: it points at the items inside game but shares ownership of
                // the whole GameCatalog, so they outlive this function without a copy. It must be
                // made before game is moved below.
                found.items = ItemCatalogPtr(game, &game->items());
            }
            if (!found.game) {
                found.game = std::move(game);
            }
        }
    }
    return found;
}

void XRayFormat::name_from_catalog(SaveInfo& info, const ItemCatalog& catalog) const {
    apply_catalog_names(info, catalog);
    // Inspection first sets display_name to the section key, so a name that differs from type_key
    // is taken as coming from the catalog. One such item is enough to replace the warning.
    const bool named = std::any_of(
        info.inventory.begin(), info.inventory.end(),
        [](const InventoryItem& item) { return item.display_name && *item.display_name != item.type_key; });
    if (!named) {
        return;
    }
    for (std::string& warning : info.warnings) {
        if (warning == XRAY_INVENTORY_WARNING) {
            warning = XRAY_CATALOG_NAMES_WARNING;
        }
    }
}

std::optional<GameCatalog> XRayFormat::generated_bundle() const {
    try {
        // A null reader and a std::exception both end as no bundle. The callers check readers_
        // before coming here.
        const auto reader = readers_();
        return reader ? reader->load_generated_bundle(release_by_id(spec_.id), std::nullopt) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;  // a lookup never fails
    }
}

ItemCatalogPtr XRayFormat::catalog_for_source(const std::optional<std::string>& source_name) const {
    if (!readers_ || detail::catalog_search_dirs(source_name).empty()) {
        return nullptr;
    }
    if (auto found = find_item_catalog(source_name, release_by_id(spec_.id), readers_)) {
        return found;
    }
    const auto bundle = generated_bundle();
    // Copies the items out, since bundle is local and ends with this call.
    return bundle ? std::make_shared<const ItemCatalog>(bundle->items()) : nullptr;
}

GameCatalogPtr XRayFormat::game_catalog_for_source(const std::optional<std::string>& source_name) const {
    if (!readers_ || detail::catalog_search_dirs(source_name).empty()) {
        return nullptr;
    }
    if (auto found = find_game_catalog(source_name, release_by_id(spec_.id), readers_)) {
        return found;
    }
    auto bundle = generated_bundle();
    return bundle ? std::make_shared<const GameCatalog>(std::move(*bundle)) : nullptr;
}

}  // namespace tarvelle
