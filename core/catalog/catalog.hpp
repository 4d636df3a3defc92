/*
 * Declares the value types that hold a release's items, communities and upgrades, and the
 * interfaces of the readers that supply them. Data enters as a plain fields struct, goes through a
 * definition class whose constructor checks it, and is gathered in a catalog class that checks the
 * records against each other; GameCatalog then ties the catalogs to one release. Definitions and
 * catalogs offer const access alone, so what their constructors established isn't undone by a
 * reader. References and pointers they hand out point into the object and must not outlive it.
 */
#pragma once
// What the editor knows about one release's items, upgrades and communities, independent of any
// save. Entries never prove that an object can be built in a save; every one says where it came
// from. Lookups match keys exactly: no folding, no guessing between releases.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/base/errors.hpp"

namespace tarvelle {

// The reader interfaces below use it by reference, so a declaration is enough and this header
// needn't include its definition.
class ReleaseDescriptor;

// An exact key that the selected release does not have.
TARVELLE_DEFINE_FAILURE(CatalogLookupError, OutOfRangeFailure);

// Unchecked input for ItemDefinition. An absent optional means that the source didn't state the
// value, which is different from zero or an empty text.
struct ItemFields {
    // Must not be blank and must be unique within an ItemCatalog; it is stored untrimmed.
    std::string key{};
    std::optional<std::string> display_name{};
    std::optional<std::string> category{};
    // Negative values are refused, zero is allowed.
    std::optional<double> unit_weight{};
    std::optional<std::int64_t> width{};
    std::optional<std::int64_t> height{};
    std::optional<std::int64_t> max_stack{};
    std::vector<std::string> slots{};
    // Where the entry came from; a blank one is refused.
    std::string source{};
    std::optional<std::string> class_name{};
    std::optional<std::string> serialization_family{};
    // Independent of icon_y: either coordinate may be given without the other.
    std::optional<std::int64_t> icon_x{};
    std::optional<std::int64_t> icon_y{};
    std::optional<std::string> icon_texture{};

    friend bool operator==(const ItemFields&, const ItemFields&) = default;
};

// One item of one release. Throws std::invalid_argument (ValueError) on invalid fields.
class ItemDefinition {
  public:
    // Takes the fields by value, so a caller can move them in; they are checked and normalised
    // after being stored.
    explicit ItemDefinition(ItemFields fields);

    [[nodiscard]] const std::string& key() const noexcept { return f_.key; }
    [[nodiscard]] const std::optional<std::string>& display_name() const noexcept { return f_.display_name; }
    [[nodiscard]] const std::optional<std::string>& category() const noexcept { return f_.category; }
    [[nodiscard]] std::optional<double> unit_weight() const noexcept { return f_.unit_weight; }
    [[nodiscard]] std::optional<std::int64_t> width() const noexcept { return f_.width; }
    [[nodiscard]] std::optional<std::int64_t> height() const noexcept { return f_.height; }
    [[nodiscard]] std::optional<std::int64_t> max_stack() const noexcept { return f_.max_stack; }
    [[nodiscard]] const std::vector<std::string>& slots() const noexcept { return f_.slots; }
    [[nodiscard]] const std::string& source() const noexcept { return f_.source; }
    [[nodiscard]] const std::optional<std::string>& class_name() const noexcept { return f_.class_name; }
    // Trimmed and lower-case.
    [[nodiscard]] const std::optional<std::string>& serialization_family() const noexcept {
        return f_.serialization_family;
    }
    [[nodiscard]] std::optional<std::int64_t> icon_x() const noexcept { return f_.icon_x; }
    [[nodiscard]] std::optional<std::int64_t> icon_y() const noexcept { return f_.icon_y; }
    // Trimmed, with forward slashes.
    [[nodiscard]] const std::optional<std::string>& icon_texture() const noexcept { return f_.icon_texture; }
    // The fields after normalisation, so they can differ from what was passed to the constructor.
    [[nodiscard]] const ItemFields& fields() const noexcept { return f_; }

    friend bool operator==(const ItemDefinition&, const ItemDefinition&) = default;

  private:
    // No setter exists, so the constructor's checks keep holding for what is stored here.
    ItemFields f_;
};

// Items of one release with a hash index over their keys. Two items with the same key make
// construction fail.
class ItemCatalog {
  public:
    // An item carries no release id of its own, so the caller answers for passing items that
    // belong to this release.
    ItemCatalog(std::string release_id, std::vector<ItemDefinition> items,
                std::optional<std::filesystem::path> source_root = std::nullopt);

    [[nodiscard]] const std::string& release_id() const noexcept { return release_id_; }
    [[nodiscard]] const std::optional<std::filesystem::path>& source_root() const noexcept {
        return source_root_;
    }
    // In the order given to the constructor.
    [[nodiscard]] const std::vector<ItemDefinition>& items() const noexcept { return items_; }

    // The definition whose key equals `key` exactly.
    [[nodiscard]] const ItemDefinition* resolve(std::string_view key) const;

    // index_ is left out because it is derived from items_ alone. The order of the items counts,
    // and so does source_root: equal items read from different roots compare unequal.
    friend bool operator==(const ItemCatalog& a, const ItemCatalog& b) {
        return a.release_id_ == b.release_id_ && a.source_root_ == b.source_root_ && a.items_ == b.items_;
    }

  private:
    std::string release_id_;
    std::optional<std::filesystem::path> source_root_;
    std::vector<ItemDefinition> items_;
    // Maps a key to its position in items_. Positions, unlike pointers, stay right when the
    // catalog is copied, so the default copy is enough. Any change to items_ would have to rebuild
    // this.
    std::unordered_map<std::string, std::size_t> index_;
};

[[nodiscard]] ItemCatalog catalog_from_items(std::string release_id, std::vector<ItemDefinition> items,
                                             std::optional<std::filesystem::path> source_root = std::nullopt);

// Unchecked input for FactionDefinition. Unlike an item, a community names its release itself, and
// FactionCatalog compares that with its own.
struct FactionFields {
    std::string key{};
    std::optional<std::string> display_name{};
    std::string source{};
    std::string release_id{};
    // The community's row and column in the relation matrix; absent when it isn't known.
    std::optional<std::int64_t> numeric_id{};

    friend bool operator==(const FactionFields&, const FactionFields&) = default;
};

class FactionDefinition {
  public:
    // Throws ValueError for a blank key, source or release_id and for a negative numeric_id. A
    // display_name that is blank becomes absent.
    explicit FactionDefinition(FactionFields fields);

    [[nodiscard]] const std::string& key() const noexcept { return f_.key; }
    [[nodiscard]] const std::optional<std::string>& display_name() const noexcept { return f_.display_name; }
    [[nodiscard]] const std::string& source() const noexcept { return f_.source; }
    [[nodiscard]] const std::string& release_id() const noexcept { return f_.release_id; }
    [[nodiscard]] std::optional<std::int64_t> numeric_id() const noexcept { return f_.numeric_id; }

    friend bool operator==(const FactionDefinition&, const FactionDefinition&) = default;

  private:
    FactionFields f_;
};

// A default goodwill between two communities, from the game's resources.
struct FactionRelation {
    // Directed: source and target are community keys, and the opposite direction is a separate
    // record.
    std::string source{};
    std::string target{};
    std::int64_t value{};
    friend bool operator==(const FactionRelation&, const FactionRelation&) = default;
};

// A relation together with its matrix cell, as relation_addresses builds it: row is the numeric id
// of source, column that of target.
struct RelationAddress {
    std::string source{};
    std::string target{};
    std::int64_t row{};
    std::int64_t column{};
    std::int64_t value{};
    friend bool operator==(const RelationAddress&, const RelationAddress&) = default;
};

// Unchecked input for FactionCatalog. The factions in it have already been checked one by one; the
// relations and limits have not.
struct FactionCatalogFields {
    std::string release_id{};
    std::optional<std::filesystem::path> source_root{};
    std::vector<FactionDefinition> factions{};
    std::vector<FactionRelation> relations{};
    // Each bound may be missing. When both are given, the minimum must not exceed the maximum.
    std::optional<std::int64_t> goodwill_min{};
    std::optional<std::int64_t> goodwill_max{};
    // Passed through without a check against the other threshold or the goodwill bounds.
    std::optional<std::int64_t> attitude_neutral_threshold{};
    std::optional<std::int64_t> attitude_friend_threshold{};

    friend bool operator==(const FactionCatalogFields&, const FactionCatalogFields&) = default;
};

class FactionCatalog {
  public:
    // Throws ValueError when keys, numeric ids or relation pairs repeat, when a relation names an
    // unknown community or when a community belongs to another release.
    explicit FactionCatalog(FactionCatalogFields fields);

    [[nodiscard]] const std::string& release_id() const noexcept { return f_.release_id; }
    [[nodiscard]] const std::optional<std::filesystem::path>& source_root() const noexcept {
        return f_.source_root;
    }
    [[nodiscard]] const std::vector<FactionDefinition>& factions() const noexcept { return f_.factions; }
    [[nodiscard]] const std::vector<FactionRelation>& relations() const noexcept { return f_.relations; }
    [[nodiscard]] std::optional<std::int64_t> goodwill_min() const noexcept { return f_.goodwill_min; }
    [[nodiscard]] std::optional<std::int64_t> goodwill_max() const noexcept { return f_.goodwill_max; }
    [[nodiscard]] std::optional<std::int64_t> attitude_neutral_threshold() const noexcept {
        return f_.attitude_neutral_threshold;
    }
    [[nodiscard]] std::optional<std::int64_t> attitude_friend_threshold() const noexcept {
        return f_.attitude_friend_threshold;
    }

    // Throws CatalogLookupError when the release has no such community.
    [[nodiscard]] const FactionDefinition& resolve(std::string_view key) const;
    // The first community with that engine index.
    [[nodiscard]] const FactionDefinition* resolve_numeric(std::int64_t numeric_id) const;
    // (row, column) of the pair in the save's relation matrix.
    [[nodiscard]] std::pair<std::int64_t, std::int64_t> relation_address(std::string_view source,
                                                                         std::string_view target) const;
    // Empty when both communities exist but no relation is stated for this direction; an unknown
    // key throws CatalogLookupError.
    [[nodiscard]] std::optional<std::int64_t> default_relation(std::string_view source,
                                                               std::string_view target) const;
    // One address for each stored relation, in their order. Throws CatalogLookupError if any
    // community involved has no numeric id.
    [[nodiscard]] std::vector<RelationAddress> relation_addresses() const;

    friend bool operator==(const FactionCatalog& a, const FactionCatalog& b) { return a.f_ == b.f_; }

  private:
    FactionCatalogFields f_;
};

// Unchecked input for UpgradeDefinition. Items can be bound in two ways, by item_key and by
// applicable_item_keys; the constructor merges the first into the second.
struct UpgradeFields {
    std::string key{};
    std::optional<std::string> display_name{};
    std::optional<std::string> item_key{};
    std::optional<std::string> section{};
    std::optional<std::string> property_name{};
    std::optional<std::string> icon{};
    std::optional<std::string> category{};
    std::string source{};
    std::string release_id{};
    // May hold blanks and repeats here; they are gone once the definition is built.
    std::vector<std::string> applicable_item_keys{};

    friend bool operator==(const UpgradeFields&, const UpgradeFields&) = default;
};

class UpgradeDefinition {
  public:
    // Throws ValueError for a blank key, source or release_id. The other texts, apart from
    // category, are trimmed and become absent when nothing is left.
    explicit UpgradeDefinition(UpgradeFields fields);

    [[nodiscard]] const std::string& key() const noexcept { return f_.key; }
    [[nodiscard]] const std::optional<std::string>& display_name() const noexcept { return f_.display_name; }
    [[nodiscard]] const std::optional<std::string>& item_key() const noexcept { return f_.item_key; }
    [[nodiscard]] const std::optional<std::string>& section() const noexcept { return f_.section; }
    [[nodiscard]] const std::optional<std::string>& property_name() const noexcept {
        return f_.property_name;
    }
    [[nodiscard]] const std::optional<std::string>& icon() const noexcept { return f_.icon; }
    [[nodiscard]] const std::optional<std::string>& category() const noexcept { return f_.category; }
    [[nodiscard]] const std::string& source() const noexcept { return f_.source; }
    [[nodiscard]] const std::string& release_id() const noexcept { return f_.release_id; }
    // Contains item_key whenever that is given, so a reader needs just this list to know the bound
    // items.
    [[nodiscard]] const std::vector<std::string>& applicable_item_keys() const noexcept {
        return f_.applicable_item_keys;
    }

    [[nodiscard]] bool applies_to(std::string_view item_key) const;

    friend bool operator==(const UpgradeDefinition&, const UpgradeDefinition&) = default;

  private:
    UpgradeFields f_;
};

// Upgrades of one release, searched linearly in both directions: by their own key and by the item
// they fit.
class UpgradeCatalog {
  public:
    // Throws ValueError when a key repeats or an upgrade names a different release.
    UpgradeCatalog(std::string release_id, std::vector<UpgradeDefinition> upgrades,
                   std::optional<std::filesystem::path> source_root = std::nullopt);

    [[nodiscard]] const std::string& release_id() const noexcept { return release_id_; }
    [[nodiscard]] const std::optional<std::filesystem::path>& source_root() const noexcept {
        return source_root_;
    }
    [[nodiscard]] const std::vector<UpgradeDefinition>& upgrades() const noexcept { return upgrades_; }

    // Null when no upgrade has exactly this key.
    [[nodiscard]] const UpgradeDefinition* resolve(std::string_view key) const;
    // The upgrades bound to the item, in catalog order.
    [[nodiscard]] std::vector<const UpgradeDefinition*> for_item(std::string_view item_key) const;

    friend bool operator==(const UpgradeCatalog& a, const UpgradeCatalog& b) {
        return a.release_id_ == b.release_id_ && a.source_root_ == b.source_root_ &&
               a.upgrades_ == b.upgrades_;
    }

  private:
    std::string release_id_;
    std::optional<std::filesystem::path> source_root_;
    std::vector<UpgradeDefinition> upgrades_;
};

// Everything known of one release.
class GameCatalog {
  public:
    // Items and factions are required, upgrades optional. Throws ValueError unless each given
    // catalog has this release_id.
    GameCatalog(std::string release_id, ItemCatalog items, FactionCatalog factions,
                std::optional<UpgradeCatalog> upgrades = std::nullopt);

    [[nodiscard]] const std::string& release_id() const noexcept { return release_id_; }
    [[nodiscard]] const ItemCatalog& items() const noexcept { return items_; }
    [[nodiscard]] const FactionCatalog& factions() const noexcept { return factions_; }
    // Absent means that no upgrade catalog was supplied, which is different from a catalog with no
    // upgrades.
    [[nodiscard]] const std::optional<UpgradeCatalog>& upgrades() const noexcept { return upgrades_; }

    // Compares part by part, so it inherits the catalogs' sensitivity to order and source_root.
    friend bool operator==(const GameCatalog&, const GameCatalog&) = default;

  private:
    std::string release_id_;
    ItemCatalog items_;
    FactionCatalog factions_;
    std::optional<UpgradeCatalog> upgrades_;
};

// The contract of an install reader.
class CatalogProvider {
  public:
    // Virtual because readers are owned and destroyed through pointers to these base interfaces.
    virtual ~CatalogProvider() = default;
    // The install's item catalog, or none when the install yields no catalog.
    [[nodiscard]] virtual std::optional<ItemCatalog> load(
        const ReleaseDescriptor& release, const std::optional<std::filesystem::path>& game_root) = 0;
    // Against the catalog most recently loaded; none when nothing was loaded.
    [[nodiscard]] virtual std::optional<ItemDefinition> resolve(std::string_view key) const = 0;
};

// An install reader that also builds a whole game catalog (items, factions, upgrades).
class GameCatalogProvider : public CatalogProvider {
  public:
    [[nodiscard]] virtual std::optional<GameCatalog> load_bundle(
        const ReleaseDescriptor& release, const std::optional<std::filesystem::path>& game_root) = 0;
};

// The X-Ray install catalog reader: `load` and `load_bundle` read one installation,
// `load_generated_bundle` the catalog document shipped with the program (`catalog_path` overrides
// its location).
class XRayCatalogReader : public GameCatalogProvider {
  public:
    [[nodiscard]] virtual std::optional<GameCatalog> load_generated_bundle(
        const ReleaseDescriptor& release, const std::optional<std::filesystem::path>& catalog_path) = 0;
};

using ItemCatalogPtr = std::shared_ptr<const ItemCatalog>;
using GameCatalogPtr = std::shared_ptr<const GameCatalog>;

// The item catalog and the game catalog found for one save; either may be missing.
struct SourceCatalogs {
    // Shared and const, so several holders can use one catalog without copying it. A missing
    // catalog is a null pointer, to be tested before use.
    ItemCatalogPtr items{};
    GameCatalogPtr game{};
};

// Fresh readers for every lookup; empty when no reader is available, and then no catalog is found.
using GameCatalogProviderFactory = std::function<std::unique_ptr<GameCatalogProvider>()>;
using XRayCatalogReaderFactory = std::function<std::unique_ptr<XRayCatalogReader>()>;

}  // namespace tarvelle
