#include "core/stalker2/stalker2_format.hpp"

#include <fmt/format.h>

#include "core/stalker2/prepare_edit.hpp"
#include "core/model/releases.hpp"

namespace tarvelle {

Stalker2Format::Stalker2Format(GameCatalogProviderFactory readers)
    : capabilities_(
          gate_mutations_for_release(id_, FormatCapabilities({.read_inventory = true,
                                                              .edit_money = true,
                                                              .edit_stacks = true,
                                                              .catalog = true,
                                                              .experimental_fields = {"edit_money"}}))),
      readers_(std::move(readers)) {}

bool Stalker2Format::detect(ByteView data) const noexcept {
    try {
        return inspect_save(data, {.with_inventory = false}).money_anchor_count == 1;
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

std::string Stalker2Format::detection_reason(ByteView data) const {
    try {
        const auto info = inspect_save(data, {.with_inventory = false});
        return fmt::format("подтверждённая wallet anchor встречается {} раз(а), ожидалась ровно 1",
                           info.money_anchor_count);
    } catch (const std::exception& error) {
        return describe(error);
    }
}

ItemCatalogPtr Stalker2Format::catalog_for_source(const std::optional<std::string>& source_name) const {
    if (!readers_) {
        return nullptr;
    }
    const auto& release = release_by_id(id_);
    return find_catalog_upwards(source_name, [&](const std::filesystem::path& dir) -> ItemCatalogPtr {
        const auto reader = readers_();
        auto catalog = reader ? reader->load(release, dir) : std::nullopt;
        return catalog ? std::make_shared<const ItemCatalog>(std::move(*catalog)) : nullptr;
    });
}

GameCatalogPtr Stalker2Format::game_catalog_for_source(const std::optional<std::string>& source_name) const {
    if (!readers_) {
        return nullptr;
    }
    const auto& release = release_by_id(id_);
    return find_game_catalog_upwards(source_name, [&](const std::filesystem::path& dir) -> GameCatalogPtr {
        const auto reader = readers_();
        auto catalog = reader ? reader->load_bundle(release, dir) : std::nullopt;
        return catalog ? std::make_shared<const GameCatalog>(std::move(*catalog)) : nullptr;
    });
}

}  // namespace tarvelle
