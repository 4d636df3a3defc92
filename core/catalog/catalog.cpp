/*
 * Checks and tidies the records of a release's catalogs while they are constructed, then answers
 * lookups over them. A definition's constructor takes a fields struct, refuses bad values with
 * ValueError and normalises some of its texts; a catalog's constructor then checks what a single
 * record can't show, such as duplicate keys or a record of another release. Nothing here changes a
 * finished object, so the lookups rely on those checks and don't repeat them. A lookup that finds
 * nothing returns null or an empty result, except that an unknown community key throws
 * CatalogLookupError.
 */
#include "core/catalog/catalog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "core/base/text.hpp"

namespace tarvelle {

namespace {

// Trimmed; empty becomes absent. In place: a catalog holds thousands of these texts.
void trim_optional(std::optional<std::string>& text) noexcept {
    if (!text) {
        return;
    }
    trim_in_place(*text);
    // Tested after trimming, so a text made only of blanks also ends up absent and readers have a
    // single form of "not given" to handle.
    if (text->empty()) {
        text.reset();
    }
}

// Tests without trimming: a key or source with blanks around it passes and is stored as given,
// unlike the optional texts that go through trim_optional.
void require_text(const std::string& text, const char* message) {
    if (is_blank(text)) {
        throw ValueError(message);
    }
}

// Absent and zero both pass. The field name becomes part of the message, so "width" with -1 gives
// "item width must not be negative".
void require_not_negative(const std::optional<std::int64_t>& value, const char* field) {
    if (value && *value < 0) {
        throw ValueError(fmt::format("item {} must not be negative", field));
    }
}

std::string in_quotes(std::string_view text) {
    return fmt::format("'{}'", text);
}

}  // namespace

// The checks run on the stored fields in the order written, so with several bad values the first
// one decides the message. display_name, category and slots are kept exactly as given.
ItemDefinition::ItemDefinition(ItemFields fields) : f_(std::move(fields)) {
    require_text(f_.key, "item key must not be empty");
    if (f_.unit_weight && *f_.unit_weight < 0) {
        throw ValueError("item weight must not be negative");
    }
    require_not_negative(f_.width, "width");
    require_not_negative(f_.height, "height");
    require_not_negative(f_.max_stack, "max_stack");
    require_text(f_.source, "item source must not be empty");
    require_not_negative(f_.icon_x, "icon_x");
    require_not_negative(f_.icon_y, "icon_y");
    trim_optional(f_.class_name);
    trim_optional(f_.serialization_family);
    if (f_.serialization_family) {
        // Lower-cased in place after trimming, so families that differ only in ASCII case or outer
        // blanks compare equal.
        for (char& c : *f_.serialization_family) {
            c = ascii_lower(c);
        }
    }
    trim_optional(f_.icon_texture);
    if (f_.icon_texture) {
        // With one separator form, the same texture written either way compares equal: "ui\icons"
        // is stored as "ui/icons".
        std::replace(f_.icon_texture->begin(), f_.icon_texture->end(), '\\', '/');
    }
}

// The vector is moved into place before the index is built, because the index holds positions in
// items_.
ItemCatalog::ItemCatalog(std::string release_id, std::vector<ItemDefinition> items,
                         std::optional<std::filesystem::path> source_root)
    : release_id_(std::move(release_id)), source_root_(std::move(source_root)), items_(std::move(items)) {
    require_text(release_id_, "catalog release_id must not be empty");
    index_.reserve(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // emplace leaves an existing entry alone and reports false, which is how a repeated key
        // shows up. Keys that differ in case or in outer blanks count as different.
        if (!index_.emplace(items_[i].key(), i).second) {
            throw ValueError("duplicate item key in catalog");
        }
    }
}

// The map is searched with its own key type, hence the temporary string. The result points into
// items_ and must not outlive the catalog; an unknown key gives null.
const ItemDefinition* ItemCatalog::resolve(std::string_view key) const {
    const auto found = index_.find(std::string(key));
    return found == index_.end() ? nullptr : &items_[found->second];
}

ItemCatalog catalog_from_items(std::string release_id, std::vector<ItemDefinition> items,
                               std::optional<std::filesystem::path> source_root) {
    return ItemCatalog(std::move(release_id), std::move(items), std::move(source_root));
}

// A missing numeric_id is allowed and zero is valid. Without an id the community can still be
// found by key, but relation_address can't place it.
FactionDefinition::FactionDefinition(FactionFields fields) : f_(std::move(fields)) {
    require_text(f_.key, "faction key must not be empty");
    trim_optional(f_.display_name);
    require_text(f_.source, "faction source must not be empty");
    require_text(f_.release_id, "faction release_id must not be empty");
    if (f_.numeric_id && *f_.numeric_id < 0) {
        throw ValueError("faction numeric_id must not be negative");
    }
}

// The key set is filled first because the relation check below depends on it. The checks stop at
// the first violation, so their order decides which message a catalog with several faults gives.
FactionCatalog::FactionCatalog(FactionCatalogFields fields) : f_(std::move(fields)) {
    require_text(f_.release_id, "faction catalog release_id must not be empty");
    std::unordered_set<std::string> keys;
    for (const auto& faction : f_.factions) {
        if (!keys.insert(faction.key()).second) {
            throw ValueError("duplicate faction key in catalog");
        }
    }
    for (const auto& faction : f_.factions) {
        if (faction.release_id() != f_.release_id) {
            throw ValueError("faction release_id does not match catalog release_id");
        }
    }
    for (const auto& relation : f_.relations) {
        // Both ends must be known communities. That lets relation_addresses resolve every stored
        // relation without meeting an unknown key.
        if (!keys.contains(relation.source) || !keys.contains(relation.target)) {
            throw ValueError("faction relation references an unknown community");
        }
    }
    std::set<std::pair<std::string, std::string>> pairs;
    for (const auto& relation : f_.relations) {
        // The pair is ordered: a to b and b to a are two relations and may carry different values,
        // while a second a to b is refused even when its value is the same.
        if (!pairs.emplace(relation.source, relation.target).second) {
            throw ValueError("duplicate faction relation in catalog");
        }
    }
    std::set<std::int64_t> numeric_ids;
    for (const auto& faction : f_.factions) {
        // Communities without an id are left out, so several of them may coexist. Unique ids mean
        // that resolve_numeric has at most one match.
        if (faction.numeric_id() && !numeric_ids.insert(*faction.numeric_id()).second) {
            throw ValueError("duplicate faction numeric_id in catalog");
        }
    }
    // Compared only when both limits are given; equal limits are allowed.
    if (f_.goodwill_min && f_.goodwill_max && *f_.goodwill_min > *f_.goodwill_max) {
        throw ValueError("goodwill_min must not exceed goodwill_max");
    }
}

// Returns a reference instead of a pointer, so absence has to be reported by throwing. The message
// names both the key and the release searched.
const FactionDefinition& FactionCatalog::resolve(std::string_view key) const {
    for (const auto& faction : f_.factions) {
        if (faction.key() == key) {
            return faction;
        }
    }
    throw CatalogLookupError(fmt::format("faction key {} отсутствует в catalog release {}", in_quotes(key),
                                         in_quotes(f_.release_id)));
}

const FactionDefinition* FactionCatalog::resolve_numeric(std::int64_t numeric_id) const {
    for (const auto& faction : f_.factions) {
        // An absent id compares unequal to every number, so communities without one are passed
        // over.
        if (faction.numeric_id() == numeric_id) {
            return &faction;
        }
    }
    return nullptr;
}

// The source's id is the row and the target's id the column, so swapping the arguments gives the
// mirrored cell. An unknown key already throws in resolve; the throw below covers known
// communities that lack an id.
std::pair<std::int64_t, std::int64_t> FactionCatalog::relation_address(std::string_view source,
                                                                       std::string_view target) const {
    const auto& row = resolve(source);
    const auto& column = resolve(target);
    if (!row.numeric_id() || !column.numeric_id()) {
        throw CatalogLookupError(
            fmt::format("catalog release {} has no numeric relation address for {} -> {}",
                        in_quotes(f_.release_id), in_quotes(source), in_quotes(target)));
    }
    return {*row.numeric_id(), *column.numeric_id()};
}

// The two resolve calls are there for their exception: an unknown community throws, so an empty
// result means that both exist and the release states no relation in this direction.
std::optional<std::int64_t> FactionCatalog::default_relation(std::string_view source,
                                                             std::string_view target) const {
    (void)resolve(source);
    (void)resolve(target);
    for (const auto& relation : f_.relations) {
        if (relation.source == source && relation.target == target) {
            return relation.value;
        }
    }
    return std::nullopt;
}

// Keeps the order of the stored relations. A single relation whose communities lack an id makes
// the whole call throw through relation_address, so there is no partial result.
std::vector<RelationAddress> FactionCatalog::relation_addresses() const {
    std::vector<RelationAddress> out;
    out.reserve(f_.relations.size());
    for (const auto& relation : f_.relations) {
        const auto [row, column] = relation_address(relation.source, relation.target);
        out.push_back({relation.source, relation.target, row, column, relation.value});
    }
    return out;
}

UpgradeDefinition::UpgradeDefinition(UpgradeFields fields) : f_(std::move(fields)) {
    require_text(f_.key, "upgrade key must not be empty");
    trim_optional(f_.display_name);
    trim_optional(f_.item_key);
    trim_optional(f_.section);
    trim_optional(f_.property_name);
    trim_optional(f_.icon);
    require_text(f_.source, "upgrade source must not be empty");
    require_text(f_.release_id, "upgrade release_id must not be empty");

    // Rebuilds the list trimmed, without empty keys and repeats, in order of first appearance.
    // Linear search keeps that order without a second container.
    std::vector<std::string> keys;
    for (auto& key : f_.applicable_item_keys) {
        trim_in_place(key);
        if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end()) {
            keys.push_back(std::move(key));
        }
    }
    // The item_key also counts as a binding. It goes to the front when missing and keeps its place
    // when listed: item_key "a" with [" b ", "b", ""] gives ["a", "b"], while ["b", "a"] stays as
    // it is.
    if (f_.item_key && std::find(keys.begin(), keys.end(), *f_.item_key) == keys.end()) {
        keys.insert(keys.begin(), *f_.item_key);
    }
    f_.applicable_item_keys = std::move(keys);
}

// The comparison is exact, and the constructor has already merged item_key into the list, so there
// is no need to test it separately.
bool UpgradeDefinition::applies_to(std::string_view item_key) const {
    return std::find(f_.applicable_item_keys.begin(), f_.applicable_item_keys.end(), item_key) !=
           f_.applicable_item_keys.end();
}

UpgradeCatalog::UpgradeCatalog(std::string release_id, std::vector<UpgradeDefinition> upgrades,
                               std::optional<std::filesystem::path> source_root)
    : release_id_(std::move(release_id)),
      source_root_(std::move(source_root)),
      upgrades_(std::move(upgrades)) {
    require_text(release_id_, "upgrade catalog release_id must not be empty");
    std::unordered_set<std::string> keys;
    for (const auto& upgrade : upgrades_) {
        if (!keys.insert(upgrade.key()).second) {
            throw ValueError("duplicate upgrade key in catalog");
        }
    }
    // Every upgrade has to name the catalog's own release, which keeps records of different
    // releases from being mixed.
    for (const auto& upgrade : upgrades_) {
        if (upgrade.release_id() != release_id_) {
            throw ValueError("upgrade release_id does not match catalog release_id");
        }
    }
}

const UpgradeDefinition* UpgradeCatalog::resolve(std::string_view key) const {
    for (const auto& upgrade : upgrades_) {
        if (upgrade.key() == key) {
            return &upgrade;
        }
    }
    return nullptr;
}

// The pointers refer to elements of upgrades_ and are valid only while the catalog is. An item
// without upgrades gives an empty vector.
std::vector<const UpgradeDefinition*> UpgradeCatalog::for_item(std::string_view item_key) const {
    std::vector<const UpgradeDefinition*> out;
    for (const auto& upgrade : upgrades_) {
        if (upgrade.applies_to(item_key)) {
            out.push_back(&upgrade);
        }
    }
    return out;
}

// The parts have passed their own constructors; what remains to be checked is that they all
// describe the same release.
GameCatalog::GameCatalog(std::string release_id, ItemCatalog items, FactionCatalog factions,
                         std::optional<UpgradeCatalog> upgrades)
    : release_id_(std::move(release_id)),
      items_(std::move(items)),
      factions_(std::move(factions)),
      upgrades_(std::move(upgrades)) {
    require_text(release_id_, "game catalog release_id must not be empty");
    if (items_.release_id() != release_id_) {
        throw ValueError("item catalog release_id does not match game catalog");
    }
    if (factions_.release_id() != release_id_) {
        throw ValueError("faction catalog release_id does not match game catalog");
    }
    if (upgrades_ && upgrades_->release_id() != release_id_) {
        throw ValueError("upgrade catalog release_id does not match game catalog");
    }
}

}  // namespace tarvelle
