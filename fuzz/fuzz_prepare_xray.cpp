// prepare_xray with one of a few fixed plans over mutated X-Ray saves of the three releases, with
// small catalogs of each release. Failures are XRaySaveError (ValueError for an invalid addition);
// a prepared output must parse again in full.

#include <array>
#include <vector>

#include "core/base/digest.hpp"
#include "core/catalog/catalog.hpp"
#include "core/xray/xray_prepare.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace tarvelle;

namespace {

// Applies one plan to an X-Ray save, using a small set of catalogs for the release in question.
// The first input byte picks the plan and the rest is shaped into a file. The shape settles the
// format spec where it can, and that spec then selects the catalogs, prepares the edit and parses
// the output again.
struct ReleaseCatalogs {
    ItemCatalog items;
    FactionCatalog factions;
    UpgradeCatalog upgrades;

    // In the factions, csky has the numeric id 0 while monolith has none, so both a zero id and a
    // missing id occur.
    explicit ReleaseCatalogs(const std::string& release)
        : items(catalog_from_items(release, {ItemDefinition({.key = "medkit", .source = "fuzz"}),
                                             ItemDefinition({.key = "ammo_9x19_fmj", .source = "fuzz"})})),
          factions(FactionCatalogFields{
              .release_id = release,
              .factions = {faction("stalker", 1, release), faction("bandit", 4, release),
                           faction("monolith", std::nullopt, release), faction("csky", 0, release)},
              .goodwill_min = -5000,
              .goodwill_max = 5000}),
          upgrades(release, {upgrade("up_barrel", "wpn_ak74", release),
                             upgrade("up_vest", "outfit_novice", release)}) {}

    // The pointers lead to this object's own members, so the object has to outlive the result and
    // must not be moved meanwhile.
    [[nodiscard]] XRayPrepareCatalogs all() const {
        return {.items = &items, .factions = &factions, .upgrades = &upgrades};
    }

  private:
    static FactionDefinition faction(std::string key, std::optional<std::int64_t> id,
                                     const std::string& release) {
        return FactionDefinition(
            {.key = std::move(key), .source = "fuzz", .release_id = release, .numeric_id = id});
    }
    static UpgradeDefinition upgrade(std::string key, std::string item, const std::string& release) {
        return UpgradeDefinition(
            {.key = std::move(key), .item_key = std::move(item), .source = "fuzz", .release_id = release});
    }
};

// The seed writer emits the plan bytes 0 to 9, one for each entry, so a plan added here needs that
// bound raised as well.
const std::vector<EditPlanEdits>& plans() {
    static const std::vector<EditPlanEdits> all{
        {.money = 777777},
        {.stacks = {{.handle = fuzz::XRAY_AMMO, .count = 5}}},
        {.durability = {{.handle = fuzz::XRAY_RIFLE, .condition = 0.3}}},
        {.faction_relations = {{.faction_key = "bandit", .goodwill = 1500}}},
        {.player_faction = "csky"},
        {.upgrades = {{.handle = fuzz::XRAY_RIFLE, .upgrade_keys = {"up_barrel"}}}},
        {.placements = {{.handle = fuzz::XRAY_OUTFIT, .type = "belt"}}},
        {.detach = {{.handle = fuzz::XRAY_MEDKIT, .deep = true}}},
        {.adds = {{.item_key = "medkit", .quantity = 2}}},
        {.money = 1,
         .stacks = {{.handle = fuzz::XRAY_AMMO, .count = 60}},
         .durability = {{.handle = fuzz::XRAY_OUTFIT, .condition = 1.0}},
         .faction_relations = {{.faction_key = "stalker", .goodwill = -200}}},
    };
    return all;
}

// Any id other than the first two gets the third set, so a further release needs its own entry and
// its own branch.
const ReleaseCatalogs& catalogs(const XRayFormatSpec& spec) {
    // Static storage builds the sets once and keeps the pointers from all() valid through every
    // run.
    static const std::array<ReleaseCatalogs, 3> all{
        ReleaseCatalogs(SOC_FORMAT.id), ReleaseCatalogs(CS_FORMAT.id), ReleaseCatalogs(COP_FORMAT.id)};
    return spec.id == SOC_FORMAT.id ? all[0] : spec.id == CS_FORMAT.id ? all[1] : all[2];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const EditPlanEdits& edits = plans()[data[0] % plans().size()];
    const auto input = fuzz::shaped(data + 1, size - 1);
    // Only these three shapes name a release. For the others the spec comes from the plan byte: 13
    // picks plan 13 % 10 = 3 and, with three formats, spec 13 % 3 = 1. As 10 and 3 share no
    // factor, the bytes 0 to 29 then reach every pairing of plan and spec.
    const bool packed = input.shape == fuzz::Shape::xray_soc || input.shape == fuzz::Shape::xray_cs ||
                        input.shape == fuzz::Shape::xray_cop;
    const XRayFormatSpec& spec =
        packed ? fuzz::xray_spec(input.shape) : XRAY_FORMATS[data[0] % XRAY_FORMATS.size()];
    const Bytes& file = input.file;
    const EditPlan plan(SourceRef("local", "/saves/fuzz.sav", sha256_hex(file)), edits);
    fuzz::expect_family<XRaySaveError, ValueError>([&] {
        const PreparedEdit prepared = prepare_xray(file, plan, spec, catalogs(spec).all());
        // The lambda lets again be initialised from inside a try. Its catch branch returns no
        // value, so this relies on fuzz::broken not returning.
        XRaySave again = [&] {
            try {
                return parse_xray(prepared.data(), spec);
            } catch (const std::exception& error) {
                // The catch is needed inside the callback, where an XRaySaveError from the second
                // parse would otherwise count as an allowed refusal of the edit.
                fuzz::broken(std::string("a prepared edit does not parse again: ") + error.what());
            }
        }();
        if (edits.money) {
            fuzz::require(again.money == *edits.money, "a prepared edit without the money asked for");
        }
        fuzz::require(prepared.output_sha256() == sha256_hex(prepared.data()),
                      "the output digest is not the output's");
    });
    return 0;
}
