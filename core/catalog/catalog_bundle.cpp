#include "core/catalog/catalog_bundle.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

#include "core/base/small_files.hpp"
#include "core/model/releases.hpp"

namespace tarvelle {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view GENERATED_SOURCE = "generated-official-metadata";

std::string in_quotes(std::string_view text) {
    return fmt::format("'{}'", text);
}

// The official release the document may describe; the lookup's own failure for an unknown id.
void require_supported_release(const std::string& release_id) {
    const ReleaseDescriptor& release = release_by_id(release_id);
    if (release.edition() != "s2" && release.edition() != "original") {
        throw CatalogBundleError(
            fmt::format("Browser catalog: unsupported release {}", in_quotes(release_id)));
    }
}

const Json* member(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool is_text(const Json* value) {
    return value != nullptr && value->is_string();
}

std::optional<std::vector<std::string>> text_list(const Json& value) {
    if (!value.is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const Json& element : value) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        out.push_back(element.get<std::string>());
    }
    return out;
}

// The values of one release, every wrong one refused with a message naming the release.
class ReleaseReader {
  public:
    explicit ReleaseReader(const std::string& release_id) : release_id_(release_id) {}

    [[noreturn]] void fail(std::string_view what) const {
        throw CatalogBundleError(fmt::format("Browser catalog: {} for {}", what, in_quotes(release_id_)));
    }

    // Absent and null are both "not given".
    [[nodiscard]] std::optional<std::string> text(const Json& object, std::string_view key,
                                                  std::string_view field) const {
        const Json* value = member(object, key);
        if (value == nullptr || value->is_null()) {
            return std::nullopt;
        }
        if (!value->is_string()) {
            fail_field(field);
        }
        return value->get<std::string>();
    }

    [[nodiscard]] std::optional<std::int64_t> integer(const Json& object, std::string_view key,
                                                      std::string_view field) const {
        const Json* value = member(object, key);
        if (value == nullptr || value->is_null()) {
            return std::nullopt;
        }
        const auto whole = whole_number(*value);
        if (!whole) {
            fail_field(field);
        }
        return whole;
    }

    [[nodiscard]] std::optional<double> number(const Json& object, std::string_view key,
                                               std::string_view field) const {
        const Json* value = member(object, key);
        if (value == nullptr || value->is_null()) {
            return std::nullopt;
        }
        // nlohmann's is_number() already excludes booleans.
        if (!value->is_number() || !std::isfinite(value->get<double>())) {
            fail_field(field);
        }
        return value->get<double>();
    }

    // A JSON integer that fits the catalogs' integers; 3.0 is stored as a fraction and is not one.
    [[nodiscard]] static std::optional<std::int64_t> whole_number(const Json& value) {
        if (value.is_number_unsigned()) {
            const auto unsigned_value = value.get<std::uint64_t>();
            if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(unsigned_value);
        }
        if (value.is_number_integer()) {
            return value.get<std::int64_t>();
        }
        return std::nullopt;
    }

    // Present and not the release's own: a missing key is fine, a null one is not.
    [[nodiscard]] bool foreign(const Json& object) const {
        const Json* given = member(object, "release_id");
        return given != nullptr &&
               !(given->is_string() && given->get_ref<const std::string&>() == release_id_);
    }

    [[nodiscard]] const std::string& release_id() const noexcept { return release_id_; }

  private:
    [[noreturn]] void fail_field(std::string_view field) const { fail(fmt::format("invalid {}", field)); }

    const std::string& release_id_;
};

ItemCatalog read_items(const ReleaseReader& in, const Json& release,
                       const std::optional<std::filesystem::path>& source_root) {
    const Json* listed = member(release, "items");
    if (listed == nullptr || !listed->is_array()) {
        in.fail("invalid items");
    }
    std::vector<ItemDefinition> items;
    items.reserve(listed->size());
    for (const Json& entry : *listed) {
        if (!entry.is_object() || !is_text(member(entry, "key"))) {
            in.fail("invalid item");
        }
        ItemFields fields;
        fields.key = entry["key"].get<std::string>();
        fields.display_name = in.text(entry, "display_name", "item display_name");
        fields.category = in.text(entry, "category", "item category");
        fields.serialization_family = in.text(entry, "serialization_family", "item serialization_family");
        fields.icon_texture = in.text(entry, "icon_texture", "item icon_texture");
        fields.max_stack = in.integer(entry, "max_stack", "item max_stack");
        fields.icon_x = in.integer(entry, "icon_x", "item icon_x");
        fields.icon_y = in.integer(entry, "icon_y", "item icon_y");
        fields.unit_weight = in.number(entry, "unit_weight", "item unit_weight");
        if (const Json* slots = member(entry, "slots"); slots != nullptr && !slots->is_null()) {
            auto texts = text_list(*slots);
            if (!texts) {
                in.fail("invalid item slots");
            }
            fields.slots = std::move(*texts);
        }
        fields.source = std::string(GENERATED_SOURCE);
        items.emplace_back(std::move(fields));
    }
    return catalog_from_items(in.release_id(), std::move(items), source_root);
}

std::optional<FactionCatalog> read_factions(const ReleaseReader& in, const Json& release,
                                            const std::optional<std::filesystem::path>& source_root) {
    const Json* listed = member(release, "factions");
    if (listed == nullptr || listed->is_null()) {
        return std::nullopt;
    }
    if (!listed->is_array()) {
        in.fail("invalid factions");
    }
    FactionCatalogFields catalog{.release_id = in.release_id(), .source_root = source_root};
    catalog.factions.reserve(listed->size());
    for (const Json& entry : *listed) {
        if (!entry.is_object() || !is_text(member(entry, "key"))) {
            in.fail("invalid faction");
        }
        if (in.foreign(entry)) {
            in.fail("foreign faction release");
        }
        if (!is_text(member(entry, "source"))) {
            in.fail("invalid faction source");
        }
        FactionFields fields;
        fields.key = entry["key"].get<std::string>();
        fields.source = entry["source"].get<std::string>();
        fields.release_id = in.release_id();
        fields.display_name = in.text(entry, "display_name", "faction display_name");
        fields.numeric_id = in.integer(entry, "numeric_id", "faction numeric_id");
        catalog.factions.emplace_back(std::move(fields));
    }
    if (const Json* relations = member(release, "relation_addresses"); relations != nullptr) {
        if (!relations->is_array()) {
            in.fail("invalid relation_addresses");
        }
        catalog.relations.reserve(relations->size());
        for (const Json& entry : *relations) {
            if (!entry.is_object() || !is_text(member(entry, "source")) ||
                !is_text(member(entry, "target"))) {
                in.fail("invalid faction relation");
            }
            const Json* value = member(entry, "value");
            const auto whole = value == nullptr ? std::nullopt : ReleaseReader::whole_number(*value);
            if (!whole) {
                in.fail("invalid faction relation");
            }
            // The document's matrix address is checked for its type only: the catalog derives its own.
            (void)in.integer(entry, "row", "relation row");
            (void)in.integer(entry, "column", "relation column");
            catalog.relations.push_back({.source = entry["source"].get<std::string>(),
                                         .target = entry["target"].get<std::string>(),
                                         .value = *whole});
        }
    }
    catalog.goodwill_min = in.integer(release, "goodwill_min", "goodwill_min");
    catalog.goodwill_max = in.integer(release, "goodwill_max", "goodwill_max");
    catalog.attitude_neutral_threshold =
        in.integer(release, "attitude_neutral_threshold", "attitude_neutral_threshold");
    catalog.attitude_friend_threshold =
        in.integer(release, "attitude_friend_threshold", "attitude_friend_threshold");
    return FactionCatalog(std::move(catalog));
}

std::optional<UpgradeCatalog> read_upgrades(const ReleaseReader& in, const Json& release,
                                            const std::optional<std::filesystem::path>& source_root) {
    const Json* listed = member(release, "upgrades");
    if (listed == nullptr || listed->is_null()) {
        return std::nullopt;
    }
    if (!listed->is_array()) {
        in.fail("invalid upgrades");
    }
    std::vector<UpgradeDefinition> upgrades;
    upgrades.reserve(listed->size());
    for (const Json& entry : *listed) {
        if (!entry.is_object() || !is_text(member(entry, "key"))) {
            in.fail("invalid upgrade");
        }
        if (in.foreign(entry)) {
            in.fail("foreign upgrade release");
        }
        if (!is_text(member(entry, "source"))) {
            in.fail("invalid upgrade source");
        }
        UpgradeFields fields;
        if (const Json* bound = member(entry, "applicable_item_keys"); bound != nullptr) {
            auto keys = text_list(*bound);
            if (!keys) {
                in.fail("invalid upgrade item binding");
            }
            fields.applicable_item_keys = std::move(*keys);
        }
        fields.key = entry["key"].get<std::string>();
        fields.source = entry["source"].get<std::string>();
        fields.release_id = in.release_id();
        fields.display_name = in.text(entry, "display_name", "upgrade display_name");
        fields.category = in.text(entry, "category", "upgrade category");
        fields.item_key = in.text(entry, "item_key", "upgrade item_key");
        fields.section = in.text(entry, "section", "upgrade section");
        fields.property_name = in.text(entry, "property", "upgrade property");
        fields.icon = in.text(entry, "icon", "upgrade icon");
        upgrades.emplace_back(std::move(fields));
    }
    return UpgradeCatalog(in.release_id(), std::move(upgrades), source_root);
}

template <typename T>
void put_present(Json& object, const char* key, const std::optional<T>& value) {
    if (value) {
        object[key] = *value;
    }
}

void put_nonempty(Json& object, const char* key, const std::vector<std::string>& values) {
    if (!values.empty()) {
        object[key] = values;
    }
}

Json item_object(const ItemDefinition& item, const std::string& release_id) {
    Json out = Json::object();
    out["key"] = item.key();
    put_present(out, "display_name", item.display_name());
    put_present(out, "category", item.category());
    put_present(out, "serialization_family", item.serialization_family());
    put_present(out, "icon_texture", item.icon_texture());
    put_present(out, "max_stack", item.max_stack());
    put_present(out, "icon_x", item.icon_x());
    put_present(out, "icon_y", item.icon_y());
    if (const auto weight = item.unit_weight()) {
        // A weight the loader would refuse must not be written as the null JSON turns it into.
        if (!std::isfinite(*weight)) {
            throw CatalogBundleError(
                fmt::format("Browser catalog: invalid item unit_weight for {}", in_quotes(release_id)));
        }
        out["unit_weight"] = *weight;
    }
    put_nonempty(out, "slots", item.slots());
    return out;
}

void put_factions(Json& release, const FactionCatalog& factions) {
    Json& listed = release["factions"] = Json::array();
    for (const FactionDefinition& faction : factions.factions()) {
        Json out = Json::object();
        out["key"] = faction.key();
        out["source"] = faction.source();
        out["release_id"] = faction.release_id();
        put_present(out, "display_name", faction.display_name());
        put_present(out, "numeric_id", faction.numeric_id());
        listed.push_back(std::move(out));
    }
    if (!factions.relations().empty()) {
        Json& relations = release["relation_addresses"] = Json::array();
        for (const FactionRelation& relation : factions.relations()) {
            Json out = Json::object();
            out["source"] = relation.source;
            out["target"] = relation.target;
            const auto row = factions.resolve(relation.source).numeric_id();
            const auto column = factions.resolve(relation.target).numeric_id();
            if (row && column) {
                out["row"] = *row;
                out["column"] = *column;
            }
            out["value"] = relation.value;
            relations.push_back(std::move(out));
        }
    }
    put_present(release, "goodwill_min", factions.goodwill_min());
    put_present(release, "goodwill_max", factions.goodwill_max());
    put_present(release, "attitude_neutral_threshold", factions.attitude_neutral_threshold());
    put_present(release, "attitude_friend_threshold", factions.attitude_friend_threshold());
}

void put_upgrades(Json& release, const UpgradeCatalog& upgrades) {
    Json& listed = release["upgrades"] = Json::array();
    for (const UpgradeDefinition& upgrade : upgrades.upgrades()) {
        Json out = Json::object();
        out["key"] = upgrade.key();
        out["source"] = upgrade.source();
        out["release_id"] = upgrade.release_id();
        put_nonempty(out, "applicable_item_keys", upgrade.applicable_item_keys());
        put_present(out, "display_name", upgrade.display_name());
        put_present(out, "category", upgrade.category());
        put_present(out, "item_key", upgrade.item_key());
        put_present(out, "section", upgrade.section());
        put_present(out, "property", upgrade.property_name());
        put_present(out, "icon", upgrade.icon());
        listed.push_back(std::move(out));
    }
}

}  // namespace

CatalogBundle::CatalogBundle(std::string release_id, ItemCatalog items,
                             std::optional<FactionCatalog> factions, std::optional<UpgradeCatalog> upgrades)
    : release_id_(std::move(release_id)),
      items_(std::move(items)),
      factions_(std::move(factions)),
      upgrades_(std::move(upgrades)) {
    if (items_.release_id() != release_id_) {
        throw CatalogBundleError("item catalog release_id does not match bundle");
    }
    if (factions_ && factions_->release_id() != release_id_) {
        throw CatalogBundleError("faction catalog release_id does not match bundle");
    }
    if (upgrades_ && upgrades_->release_id() != release_id_) {
        throw CatalogBundleError("upgrade catalog release_id does not match bundle");
    }
}

std::optional<GameCatalog> CatalogBundle::game_catalog() const {
    if (!factions_) {
        return std::nullopt;
    }
    return GameCatalog(release_id_, items_, *factions_, upgrades_);
}

CatalogBundles load_catalog_payload(std::string_view payload,
                                    const std::optional<std::filesystem::path>& source_root) {
    // The parser checks UTF-8 strictly, so invalid bytes fail here like any other malformed text.
    const Json document = Json::parse(payload.begin(), payload.end(), nullptr, false);
    if (document.is_discarded()) {
        throw CatalogBundleError("Некорректный JSON browser catalog");
    }
    return load_catalog_payload(document, source_root);
}

CatalogBundles load_catalog_payload(const nlohmann::ordered_json& document,
                                    const std::optional<std::filesystem::path>& source_root) {
    const Json* version = document.is_object() ? member(document, "schema_version") : nullptr;
    if (version == nullptr || !version->is_number() || *version != 1) {
        throw CatalogBundleError("Некорректная версия browser catalog");
    }
    const Json* releases = member(document, "releases");
    if (releases == nullptr || !releases->is_object()) {
        throw CatalogBundleError("Browser catalog не содержит releases");
    }
    CatalogBundles bundles;
    bundles.reserve(releases->size());
    for (const auto& [release_id, release] : releases->items()) {
        require_supported_release(release_id);
        if (!release.is_object()) {
            throw CatalogBundleError(
                fmt::format("Browser catalog: invalid release {}", in_quotes(release_id)));
        }
        const ReleaseReader in(release_id);
        ItemCatalog items = read_items(in, release, source_root);
        std::optional<FactionCatalog> factions = read_factions(in, release, source_root);
        std::optional<UpgradeCatalog> upgrades = read_upgrades(in, release, source_root);
        bundles.emplace_back(release_id, CatalogBundle(release_id, std::move(items), std::move(factions),
                                                       std::move(upgrades)));
    }
    return bundles;
}

CatalogBundles load_catalog_file(const std::filesystem::path& path,
                                 const std::optional<std::filesystem::path>& source_root) {
    const auto text = read_small_file(path, MAX_CATALOG_FILE_SIZE);
    if (!text) {
        throw CatalogBundleError(fmt::format("Не удалось прочитать browser catalog: {}", path.string()));
    }
    return load_catalog_payload(*text, source_root);
}

nlohmann::ordered_json catalog_release_object(const ItemCatalog& items, const FactionCatalog* factions,
                                              const UpgradeCatalog* upgrades) {
    const std::string& release_id = items.release_id();
    if (factions != nullptr && factions->release_id() != release_id) {
        throw CatalogBundleError("faction catalog release_id does not match bundle");
    }
    if (upgrades != nullptr && upgrades->release_id() != release_id) {
        throw CatalogBundleError("upgrade catalog release_id does not match bundle");
    }
    Json release = Json::object();
    Json& listed = release["items"] = Json::array();
    for (const ItemDefinition& item : items.items()) {
        listed.push_back(item_object(item, release_id));
    }
    if (factions != nullptr) {
        put_factions(release, *factions);
    }
    if (upgrades != nullptr) {
        put_upgrades(release, *upgrades);
    }
    return release;
}

nlohmann::ordered_json catalog_document(
    const std::vector<std::pair<std::string, nlohmann::ordered_json>>& releases) {
    Json document = Json::object();
    document["schema_version"] = 1;
    Json& by_id = document["releases"] = Json::object();
    std::set<std::string, std::less<>> seen;
    for (const auto& [release_id, release] : releases) {
        // A document this writes must load: the same releases, each once.
        require_supported_release(release_id);
        if (!seen.insert(release_id).second) {
            throw CatalogBundleError(
                fmt::format("Browser catalog: duplicate release {}", in_quotes(release_id)));
        }
        by_id[release_id] = release;
    }
    return document;
}

}  // namespace tarvelle
