/*
 * Supplies fixed sample data for tests: a save builder preloaded with six objects and an extra
 * chunk, small catalogs for a given release, and a reader factory that serves one prepared
 * catalog. Save and catalogs are linked by shared keys such as wpn_ak74 and medkit, so renaming
 * one means renaming it in both. The overlap is partial, which gives tests both keys that resolve
 * and keys that do not.
 */
#include "tests/support/xray_cop_sample.hpp"

#include <utility>
#include <vector>

namespace tarvelle::test {

using namespace cop_sample_ids;

XRaySaveBuilder cop_sample() {
    auto save = XRaySaveBuilder::for_release("stalker-cop");
    auto rifle = item_object("wpn_ak74", RIFLE, ACTOR);
    // Replaces the whole state from item_object. The condition is repeated as condition_copy
    // below, so change both to keep them equal. The installed up_sight is not listed in
    // sample_upgrades.
    rifle.state =
        item_state({.condition = 0.8f, .upgrades = {"up_sight"}, .tail = family_state_tail("weapon_wgl")});
    rifle.client_data = item_client_data({.place = place_u16(1, 2, 2), .condition_copy = 0.8f});
    rifle.update = item_update(204, 0);
    save.objects.push_back(rifle);

    auto outfit = item_object("outfit_novice", OUTFIT, ACTOR, {.condition = 0.5f});
    outfit.client_data = item_client_data({.place = place_u16(3, 0, 6)});
    outfit.update = item_update(0, 128);
    save.objects.push_back(outfit);

    save.objects.push_back(ammo_object("ammo_9x19_fmj", AMMO, ACTOR, 20, 20));
    save.objects.push_back(item_object("medkit", MEDKIT, ACTOR));
    // Same key as the carried ammo but with 0xFFFF in place of ACTOR and 10 instead of 20, so
    // picking by key alone finds two objects.
    save.objects.push_back(ammo_object("ammo_9x19_fmj", WORLD_AMMO, 0xFFFF, 10, 10));
    // The only object here given an explicit version.
    auto detector = item_object("detector_simple", DETECTOR, ACTOR, {.version = 123});
    detector.client_data = item_client_data({.place = place_u16(4)});
    save.objects.push_back(detector);
    save.extra_chunks.emplace_back(13, Bytes{0xDE, 0xAD, 0xBE, 0xEF});
    return save;
}

FactionDefinition sample_faction(std::string key, std::optional<std::int64_t> id, std::string release) {
    return FactionDefinition(
        {.key = std::move(key), .source = "test", .release_id = std::move(release), .numeric_id = id});
}

// Without communities the list stays empty; without limits both goodwill bounds keep their
// defaults.
FactionCatalog sample_factions(std::string release, bool limits, bool communities) {
    std::vector<FactionDefinition> list;
    if (communities) {
        // The ids cover edge cases: monolith has none, csky has 0, which is still an id, and
        // 3000000000 exceeds a signed 32-bit integer but fits the int64 field.
        list = {
            sample_faction("stalker", 1, release),       sample_faction("bandit", 4, release),
            sample_faction("dolg", 7, release),          sample_faction("monolith", std::nullopt, release),
            sample_faction("huge", 3000000000, release), sample_faction("csky", 0, release)};
    }
    FactionCatalogFields fields{.release_id = release, .factions = std::move(list)};
    if (limits) {
        fields.goodwill_min = -5000;
        fields.goodwill_max = 5000;
    }
    return FactionCatalog(std::move(fields));
}

UpgradeDefinition sample_upgrade(std::string key, std::string item, std::string release) {
    return UpgradeDefinition({.key = std::move(key),
                              .item_key = std::move(item),
                              .source = "test",
                              .release_id = std::move(release)});
}

UpgradeCatalog sample_upgrades(std::string release) {
    return UpgradeCatalog(release, {sample_upgrade("up_barrel", "wpn_ak74", release),
                                    sample_upgrade("up_stock", "wpn_ak74", release),
                                    sample_upgrade("up_vest", "outfit_novice", release)});
}

// Lists only two keys, so the rifle, outfit and detector of cop_sample have no definition here.
ItemCatalog sample_items(std::string release) {
    return catalog_from_items(std::move(release),
                              {ItemDefinition({.key = "medkit", .source = "test"}),
                               ItemDefinition({.key = "ammo_9x19_fmj", .source = "test"})});
}

GameCatalog sample_game_catalog(std::string release) {
    // All three parts get the same release, which is copied each time because it is used again;
    // sample_factions runs with its default switches.
    return GameCatalog(release, sample_items(release), sample_factions(release), sample_upgrades(release));
}

namespace {

// Ignores the release and path it is given. A null catalog stands for "nothing found": every
// lookup then returns nullopt.
class FixedCatalogReader final : public XRayCatalogReader {
  public:
    explicit FixedCatalogReader(std::shared_ptr<const GameCatalog> catalog) : catalog_(std::move(catalog)) {}

    std::optional<ItemCatalog> load(const ReleaseDescriptor&,
                                    const std::optional<std::filesystem::path>&) override {
        return catalog_ ? std::optional<ItemCatalog>(catalog_->items()) : std::nullopt;
    }
    std::optional<GameCatalog> load_bundle(const ReleaseDescriptor&,
                                           const std::optional<std::filesystem::path>&) override {
        return catalog_ ? std::optional<GameCatalog>(*catalog_) : std::nullopt;
    }
    std::optional<GameCatalog> load_generated_bundle(
        const ReleaseDescriptor& release, const std::optional<std::filesystem::path>& path) override {
        return load_bundle(release, path);
    }
    std::optional<ItemDefinition> resolve(std::string_view key) const override {
        if (!catalog_) {
            return std::nullopt;
        }
        const ItemDefinition* found = catalog_->items().resolve(key);
        // Copies the definition out, so the result does not point into the catalog.
        return found ? std::optional<ItemDefinition>(*found) : std::nullopt;
    }

  private:
    std::shared_ptr<const GameCatalog> catalog_;
};

}  // namespace

XRayCatalogReaderFactory fixed_catalog_readers(std::shared_ptr<const GameCatalog> catalog) {
    // The factory keeps the catalog alive and can be called repeatedly; each call makes a new
    // reader sharing it, so the pointer is copied, not moved.
    return [catalog = std::move(catalog)] { return std::make_unique<FixedCatalogReader>(catalog); };
}

}  // namespace tarvelle::test
