/*
 * Reads a JSON document of release catalogs into CatalogBundle objects and writes catalogs back in
 * the same form. JSON events drive DocumentReader, whose frame stack decides where each value
 * goes; a finished entry becomes a checked record, and a finished release becomes a bundle or a
 * stored failure that is raised at the end. Text is first offered to a fast scanner and, if that
 * declines, read again by the full parser, while a parsed document is walked as the same events. A
 * packed copy beside a file can replace the parsing of a single release.
 */
#include "core/catalog/catalog_bundle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <set>

#include "core/base/json_events.hpp"
#include "core/base/small_files.hpp"
#include "core/catalog/catalog_pack.hpp"
#include "core/model/releases.hpp"

namespace tarvelle {

namespace {

using Json = nlohmann::ordered_json;

// Items in the document carry no source, and ItemDefinition refuses a blank one, so item_of gives
// every item this text.
constexpr std::string_view GENERATED_SOURCE = "generated-official-metadata";

std::string in_quotes(std::string_view text) {
    return fmt::format("'{}'", text);
}

// The official release the document may describe; the lookup's own failure for an unknown id.
void require_supported_release(const std::string& release_id) {
    const ReleaseDescriptor& release = release_by_id(release_id);
    // An id that the lookup knows is still refused when its edition is neither of these two.
    if (release.edition() != "s2" && release.edition() != "original") {
        throw CatalogBundleError(
            fmt::format("Browser catalog: unsupported release {}", in_quotes(release_id)));
    }
}

// One value of a document's entry as the document gave it: its kind, and what the loader reads of it.
// A repeated key counts with its last value, as in a parsed JSON object.
struct Value {
    // Absent and null are kept apart because some fields accept a missing key but refuse an
    // explicit null. Objects, and arrays where no list is read, are recorded as `other`, so the
    // later type check refuses them.
    enum class Kind : std::uint8_t {
        absent,
        null,
        boolean,
        signed_number,
        unsigned_number,
        fraction,
        text,
        list,
        other
    };
    // Tells which of the members below holds the value; the rest keep their defaults.
    Kind kind = Kind::absent;
    std::int64_t signed_number = 0;
    std::uint64_t unsigned_number = 0;
    double fraction = 0;
    std::string text{};
    std::vector<std::string> list{};  // a list: its strings
    bool only_text = true;            // a list: every element a string

    [[nodiscard]] bool given() const noexcept { return kind != Kind::absent && kind != Kind::null; }
    [[nodiscard]] bool is_text() const noexcept { return kind == Kind::text; }
    [[nodiscard]] bool is_number() const noexcept {
        return kind == Kind::signed_number || kind == Kind::unsigned_number || kind == Kind::fraction;
    }
    // Gives 0 for a kind that isn't a number, so callers test is_number first. Large integers may
    // be rounded.
    [[nodiscard]] double as_double() const noexcept {
        return kind == Kind::signed_number     ? static_cast<double>(signed_number)
               : kind == Kind::unsigned_number ? static_cast<double>(unsigned_number)
                                               : fraction;
    }
    // A JSON integer that fits the catalogs' integers; 3.0 is written as a fraction and is not one.
    [[nodiscard]] std::optional<std::int64_t> whole_number() const noexcept {
        if (kind == Kind::unsigned_number) {
            // The range is tested before the cast, since a larger value would turn negative:
            // 9223372036854775807 is returned, 9223372036854775808 gives nothing.
            if (unsigned_number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(unsigned_number);
        }
        // The parser reports non-negative integers as unsigned, but a document built in memory may
        // hold a positive signed one, so both kinds count.
        if (kind == Kind::signed_number) {
            return signed_number;
        }
        return std::nullopt;
    }
    // Callable only on an rvalue because it moves the strings out; the value must not be read as a
    // list again. An empty array gives an empty vector, not a failure.
    [[nodiscard]] std::optional<std::vector<std::string>> text_list() && {
        if (kind != Kind::list || !only_text) {
            return std::nullopt;
        }
        return std::move(list);
    }
};

// The values of one release, every wrong one refused with a message naming the release.
class ReleaseReader {
  public:
    // Keeps a reference to the id, so the string must outlive the reader.
    explicit ReleaseReader(const std::string& release_id) : release_id_(release_id) {}

    // Marked noreturn so that callers can go straight on to use a value they have just tested.
    [[noreturn]] void fail(std::string_view what) const {
        throw CatalogBundleError(fmt::format("Browser catalog: {} for {}", what, in_quotes(release_id_)));
    }

    // Absent and null are both "not given".
    [[nodiscard]] std::optional<std::string> text(Value& value, std::string_view field) const {
        // The value isn't const because its text is moved out, so each field can be taken once.
        if (!value.given()) {
            return std::nullopt;
        }
        if (!value.is_text()) {
            fail_field(field);
        }
        return std::move(value.text);
    }

    // Nothing for an absent or null value; a fraction, a text or an integer beyond the signed
    // 64-bit range is a failure that names the field.
    [[nodiscard]] std::optional<std::int64_t> integer(const Value& value, std::string_view field) const {
        if (!value.given()) {
            return std::nullopt;
        }
        const auto whole = value.whole_number();
        if (!whole) {
            fail_field(field);
        }
        return whole;
    }

    [[nodiscard]] std::optional<double> number(const Value& value, std::string_view field) const {
        if (!value.given()) {
            return std::nullopt;
        }
        // Integers are accepted here as well as fractions. The finiteness test matters for parsed
        // documents, which can hold an infinity or NaN that JSON text has no way to write.
        if (!value.is_number() || !std::isfinite(value.as_double())) {
            fail_field(field);
        }
        return value.as_double();
    }

    // Present and not the release's own: a missing key is fine, a null one is not.
    [[nodiscard]] bool foreign(const Value& given) const {
        return given.kind != Value::Kind::absent && !(given.is_text() && given.text == release_id_);
    }

    [[nodiscard]] const std::string& release_id() const noexcept { return release_id_; }

  private:
    // Field "item max_stack" produces "Browser catalog: invalid item max_stack for" followed by
    // the quoted release id.
    [[noreturn]] void fail_field(std::string_view field) const { fail(fmt::format("invalid {}", field)); }

    const std::string& release_id_;
};

// The four lists of a release, the keys their entries are read from, and the list fields among them.
enum class ListKind : std::uint8_t { items, factions, relations, upgrades };
// Size of the longest field tables, those of items and upgrades, which use all ten places. The
// shorter tables leave empty names at the end, and the search in DocumentReader::key stops there.
constexpr std::size_t MAX_ENTRY_FIELDS = 10;
using FieldNames = std::array<std::string_view, MAX_ENTRY_FIELDS>;

// Each enumerator is the position of its name in ITEM_FIELDS and of its value in Entry::fields.
// Both lists have to be changed together, or a value would be read as a different field.
enum ItemField : std::uint8_t {
    I_KEY,
    I_NAME,
    I_CATEGORY,
    I_FAMILY,
    I_TEXTURE,
    I_STACK,
    I_X,
    I_Y,
    I_WEIGHT,
    I_SLOTS
};
// The document has no keys here for width, height or class_name, so items read from it leave those
// absent.
constexpr FieldNames ITEM_FIELDS{"key",          "display_name", "category", "serialization_family",
                                 "icon_texture", "max_stack",    "icon_x",   "icon_y",
                                 "unit_weight",  "slots"};
// Same order as FACTION_FIELDS.
enum FactionField : std::uint8_t { F_KEY, F_SOURCE, F_RELEASE, F_NAME, F_ID };
constexpr FieldNames FACTION_FIELDS{"key", "source", "release_id", "display_name", "numeric_id"};
// Same order as RELATION_FIELDS.
enum RelationField : std::uint8_t { R_SOURCE, R_TARGET, R_VALUE, R_ROW, R_COLUMN };
constexpr FieldNames RELATION_FIELDS{"source", "target", "value", "row", "column"};
// Same order as UPGRADE_FIELDS. The document's name for property_name is "property".
enum UpgradeField : std::uint8_t {
    U_KEY,
    U_SOURCE,
    U_RELEASE,
    U_KEYS,
    U_NAME,
    U_CATEGORY,
    U_ITEM,
    U_SECTION,
    U_PROPERTY,
    U_ICON
};
constexpr FieldNames UPGRADE_FIELDS{"key",          "source",   "release_id", "applicable_item_keys",
                                    "display_name", "category", "item_key",   "section",
                                    "property",     "icon"};

// Upgrades leave the switch and share the final return, so that every path returns a table.
constexpr const FieldNames& fields_of(ListKind kind) {
    switch (kind) {
        case ListKind::items:
            return ITEM_FIELDS;
        case ListKind::factions:
            return FACTION_FIELDS;
        case ListKind::relations:
            return RELATION_FIELDS;
        case ListKind::upgrades:
            break;
    }
    return UPGRADE_FIELDS;
}

// These two fields are where an array is read element by element. An array in any other field is
// skipped whole and recorded as `other`, which the field's own check then refuses.
constexpr bool is_list_field(ListKind kind, std::size_t field) {
    return (kind == ListKind::items && field == I_SLOTS) || (kind == ListKind::upgrades && field == U_KEYS);
}

// One entry of a list while it is read: whether it is an object, and its known fields.
struct Entry {
    bool object = false;
    std::array<Value, MAX_ENTRY_FIELDS> fields{};
};

// Consumes the entry: texts and slots are moved out of it. ItemDefinition may still throw its own
// ValueError, for a blank key or a negative size, and finish_entry stores that like any other
// failure.
ItemDefinition item_of(const ReleaseReader& in, Entry& entry) {
    auto& f = entry.fields;
    if (!entry.object || !f[I_KEY].is_text()) {
        in.fail("invalid item");
    }
    ItemFields fields;
    fields.key = std::move(f[I_KEY].text);
    fields.display_name = in.text(f[I_NAME], "item display_name");
    fields.category = in.text(f[I_CATEGORY], "item category");
    fields.serialization_family = in.text(f[I_FAMILY], "item serialization_family");
    fields.icon_texture = in.text(f[I_TEXTURE], "item icon_texture");
    fields.max_stack = in.integer(f[I_STACK], "item max_stack");
    fields.icon_x = in.integer(f[I_X], "item icon_x");
    fields.icon_y = in.integer(f[I_Y], "item icon_y");
    fields.unit_weight = in.number(f[I_WEIGHT], "item unit_weight");
    // A null slots value counts as not given, but a list with any element that isn't a string is
    // refused as a whole.
    if (f[I_SLOTS].given()) {
        auto texts = std::move(f[I_SLOTS]).text_list();
        if (!texts) {
            in.fail("invalid item slots");
        }
        fields.slots = std::move(*texts);
    }
    fields.source = std::string(GENERATED_SOURCE);
    return ItemDefinition(std::move(fields));
}

FactionDefinition faction_of(const ReleaseReader& in, Entry& entry) {
    auto& f = entry.fields;
    if (!entry.object || !f[F_KEY].is_text()) {
        in.fail("invalid faction");
    }
    // Checked before the source, so an entry with both faults is reported as belonging to another
    // release.
    if (in.foreign(f[F_RELEASE])) {
        in.fail("foreign faction release");
    }
    if (!f[F_SOURCE].is_text()) {
        in.fail("invalid faction source");
    }
    FactionFields fields;
    fields.key = std::move(f[F_KEY].text);
    fields.source = std::move(f[F_SOURCE].text);
    // Taken from the surrounding release, which also fills it in for an entry that leaves the key
    // out.
    fields.release_id = in.release_id();
    fields.display_name = in.text(f[F_NAME], "faction display_name");
    fields.numeric_id = in.integer(f[F_ID], "faction numeric_id");
    return FactionDefinition(std::move(fields));
}

FactionRelation relation_of(const ReleaseReader& in, Entry& entry) {
    auto& f = entry.fields;
    if (!entry.object || !f[R_SOURCE].is_text() || !f[R_TARGET].is_text()) {
        in.fail("invalid faction relation");
    }
    // The value is required: absent, null and 1.5 all give no whole number and are refused. It is
    // read without in.integer, which would let absent and null pass.
    const auto whole = f[R_VALUE].whole_number();
    if (!whole) {
        in.fail("invalid faction relation");
    }
    // The document's matrix address is checked for its type only: the catalog derives its own.
    (void)in.integer(f[R_ROW], "relation row");
    (void)in.integer(f[R_COLUMN], "relation column");
    return {.source = std::move(f[R_SOURCE].text), .target = std::move(f[R_TARGET].text), .value = *whole};
}

// Follows the order of faction_of: shape and key, then release, then source, then the remaining
// fields.
UpgradeDefinition upgrade_of(const ReleaseReader& in, Entry& entry) {
    auto& f = entry.fields;
    if (!entry.object || !f[U_KEY].is_text()) {
        in.fail("invalid upgrade");
    }
    if (in.foreign(f[U_RELEASE])) {
        in.fail("foreign upgrade release");
    }
    if (!f[U_SOURCE].is_text()) {
        in.fail("invalid upgrade source");
    }
    UpgradeFields fields;
    // Stricter than item slots: an absent key is fine, but an explicit null isn't a list and is
    // refused.
    if (f[U_KEYS].kind != Value::Kind::absent) {
        auto keys = std::move(f[U_KEYS]).text_list();
        if (!keys) {
            in.fail("invalid upgrade item binding");
        }
        fields.applicable_item_keys = std::move(*keys);
    }
    fields.key = std::move(f[U_KEY].text);
    fields.source = std::move(f[U_SOURCE].text);
    fields.release_id = in.release_id();
    fields.display_name = in.text(f[U_NAME], "upgrade display_name");
    fields.category = in.text(f[U_CATEGORY], "upgrade category");
    fields.item_key = in.text(f[U_ITEM], "upgrade item_key");
    fields.section = in.text(f[U_SECTION], "upgrade section");
    fields.property_name = in.text(f[U_PROPERTY], "upgrade property");
    fields.icon = in.text(f[U_ICON], "upgrade icon");
    return UpgradeDefinition(std::move(fields));
}

// A list of a release: what the document gave, and its records up to the first that failed.
template <typename Record>
struct List {
    // Stays absent until the release names this list; take and bundle_of use it to tell a missing,
    // null or wrongly typed value from an empty array.
    Value::Kind kind = Value::Kind::absent;  // `list` for an array
    std::vector<Record> records{};
    // The first failure among the entries. Later entries add nothing: after good, bad, good there
    // is one record and the failure of the second entry.
    std::exception_ptr failure{};

    void reset(Value::Kind given) {
        kind = given;
        records.clear();
        failure = nullptr;
    }
    // The wrong type is reported before an entry's failure. The records are moved out, so a list
    // can be taken once between resets.
    [[nodiscard]] std::vector<Record> take(const ReleaseReader& in, std::string_view invalid) {
        if (kind != Value::Kind::list) {
            in.fail(invalid);
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        return std::move(records);
    }
};

// Positions match ReleaseValues::limits and the four reads in bundle_of. The names also serve as
// field names in the failure messages.
constexpr std::array<std::string_view, 4> LIMIT_FIELDS{
    "goodwill_min", "goodwill_max", "attitude_neutral_threshold", "attitude_friend_threshold"};

// All that is kept of a release while its value is read, and afterwards its outcome. ReleaseReader
// refers to the id in here.
struct ReleaseValues {
    std::string id;
    // False when the release's value is a scalar or an array; bundle_of then refuses it.
    bool object = false;
    List<ItemDefinition> items{};
    List<FactionDefinition> factions{};
    List<FactionRelation> relations{};
    List<UpgradeDefinition> upgrades{};
    std::array<Value, LIMIT_FIELDS.size()> limits{};
    // Once its value has been read: its bundle (unless nobody asked for it) or its failure.
    bool settled = false;
    std::optional<CatalogBundle> bundle{};
    std::exception_ptr failure{};

    explicit ReleaseValues(std::string release_id) : id(std::move(release_id)) {}
    // Called whenever the release's key gets a value. Clearing the earlier outcome too is what
    // lets the last of several equal keys count, even after the first was settled with a failure.
    void reset(bool is_object) {
        object = is_object;
        items.reset(Value::Kind::absent);
        factions.reset(Value::Kind::absent);
        relations.reset(Value::Kind::absent);
        upgrades.reset(Value::Kind::absent);
        limits = {};
        settled = false;
        bundle.reset();
        failure = nullptr;
    }
};

// The release's catalogs, checked in the order the schema reads them.
CatalogBundle bundle_of(ReleaseValues& release, const std::optional<std::filesystem::path>& source_root) {
    // Comes first, so an unsupported release is reported as such even when its value isn't an
    // object.
    require_supported_release(release.id);
    if (!release.object) {
        throw CatalogBundleError(fmt::format("Browser catalog: invalid release {}", in_quotes(release.id)));
    }
    const ReleaseReader in(release.id);
    // Items are the one required list: an absent or null "items" fails here, whereas an empty
    // array gives an empty catalog.
    ItemCatalog items = catalog_from_items(release.id, release.items.take(in, "invalid items"), source_root);
    std::optional<FactionCatalog> factions;
    // Without factions there is no faction catalog, and the relations and limits are then not
    // looked at, so a fault in them goes unreported.
    if (release.factions.kind != Value::Kind::absent && release.factions.kind != Value::Kind::null) {
        FactionCatalogFields catalog{.release_id = release.id, .source_root = source_root};
        catalog.factions = release.factions.take(in, "invalid factions");
        // Only a missing key counts as no relations; an explicit null goes to take and is refused.
        if (release.relations.kind != Value::Kind::absent) {
            catalog.relations = release.relations.take(in, "invalid relation_addresses");
        }
        catalog.goodwill_min = in.integer(release.limits[0], LIMIT_FIELDS[0]);
        catalog.goodwill_max = in.integer(release.limits[1], LIMIT_FIELDS[1]);
        catalog.attitude_neutral_threshold = in.integer(release.limits[2], LIMIT_FIELDS[2]);
        catalog.attitude_friend_threshold = in.integer(release.limits[3], LIMIT_FIELDS[3]);
        factions.emplace(std::move(catalog));
    }
    std::optional<UpgradeCatalog> upgrades;
    // Absent and null both mean that the release has no upgrade catalog, while an empty array
    // makes one without upgrades.
    if (release.upgrades.kind != Value::Kind::absent && release.upgrades.kind != Value::Kind::null) {
        upgrades.emplace(release.id, release.upgrades.take(in, "invalid upgrades"), source_root);
    }
    return CatalogBundle(release.id, std::move(items), std::move(factions), std::move(upgrades));
}

// Reads the document as a stream of JSON events and keeps only what the catalogs are made of: a
// document tree of the whole file would cost several times the catalogs in small allocations. What
// it keeps of a release is checked once the release's value has been read, in the order the schema
// reads it, and the first failure in document order is raised at the end, after the document's own
// checks; so a broken document fails with the same message whatever order its keys stand in. Used
// by the JSON parser's event interface and by a walk over an already parsed document.
class DocumentReader {
  public:
    // `wanted`: the only release whose catalogs are kept; every release is checked all the same.
    DocumentReader(const std::optional<std::filesystem::path>& source_root,
                   const std::optional<std::string_view>& wanted)
        : source_root_(source_root), wanted_(wanted) {}

    // The first failure the document gives, or its catalogs.
    [[nodiscard]] CatalogBundles bundles();

    // The handlers return true to let the parser go on, even for values the catalogs refuse; such
    // faults are stored and raised by bundles(). Only parse_error returns false.
    bool null() { return scalar(Value{.kind = Value::Kind::null}); }
    bool boolean(bool) { return scalar(Value{.kind = Value::Kind::boolean}); }
    bool number_integer(std::int64_t value) {
        return scalar(Value{.kind = Value::Kind::signed_number, .signed_number = value});
    }
    bool number_unsigned(std::uint64_t value) {
        return scalar(Value{.kind = Value::Kind::unsigned_number, .unsigned_number = value});
    }
    // The number's original text, the second parameter, isn't needed.
    bool number_float(double value, const std::string&) {
        return scalar(Value{.kind = Value::Kind::fraction, .fraction = value});
    }
    bool string(std::string& value) {
        if (skipped_ > 0) {
            return true;
        }
        // Handled here and not in scalar because, among scalars, only strings are valid elements
        // of a list field; anything else that reaches scalar in this frame marks the list as bad.
        if (frames_.back() == Frame::list_field) {
            list_field().list.push_back(std::move(value));
            return true;
        }
        return scalar(Value{.kind = Value::Kind::text, .text = std::move(value)});
    }
    bool binary(Json::binary_t&) { return scalar(Value{.kind = Value::Kind::other}); }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& name);
    // Stops the parse; read_document turns the failed parse into its own message, so the parser's
    // exception is dropped.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    // Inside a value no catalog reads: a walk over a parsed document need not go in.
    [[nodiscard]] bool skipping() const noexcept { return skipped_ > 0; }

  private:
    // One frame for each open container that is read, outermost first. Inside an item's slots the
    // stack holds all seven: document, top, releases, release, list, entry, list_field.
    enum class Frame : std::uint8_t { document, top, releases, release, list, entry, list_field };
    // Where a value at the current position goes: a top key, a release's key, an entry's field.
    static constexpr std::size_t NOWHERE = static_cast<std::size_t>(-1);
    // `none` stands for any other key at the top, whose value is ignored.
    enum class TopSlot : std::uint8_t { none, version, releases };

    bool scalar(Value value);
    bool open(bool object);
    bool close();
    // Builds a release as soon as its value is read, so that the records of a release nobody
    // asked for are gone before the next one is read.
    void settle(ReleaseValues& release);
    void start_release(std::string id);
    void finish_entry();
    // Valid only while the top frame is list_field, when field_ is known to name a field of the
    // open entry.
    [[nodiscard]] Value& list_field() { return entry_.fields[field_]; }

    // A reference, so the caller's path must outlive the reader.
    const std::optional<std::filesystem::path>& source_root_;
    std::optional<std::string_view> wanted_;
    // The document frame stays at the bottom, so back() has a frame to return even before and
    // after the outermost value.
    std::vector<Frame> frames_{Frame::document};
    // While this is above zero the events change nothing but the depth, and the frame stack stays
    // as it was.
    std::size_t skipped_ = 0;  // depth inside a value that is not read
    bool document_object_ = false;
    TopSlot top_slot_ = TopSlot::none;
    Value version_{};
    bool releases_object_ = false;  // the last "releases" the document gave was an object
    // In order of first appearance, which is the order in which bundles() raises failures and
    // returns results.
    std::vector<ReleaseValues> releases_{};
    // The key just read; the release is looked up or created once its value begins.
    std::string pending_release_{};
    // Points into releases_, where an insertion can move the elements, so start_release sets it
    // after inserting. It is null again once an object release has been closed.
    ReleaseValues* release_ = nullptr;
    // In a release: the list or limit its current key names.
    std::optional<ListKind> release_list_{};
    std::size_t release_limit_ = NOWHERE;
    // The kind of the open list, which decides the field table for its entries and the record type
    // they become.
    ListKind list_ = ListKind::items;
    // One buffer for whichever entry is open, replaced when the next element of the list begins.
    Entry entry_{};
    std::size_t field_ = NOWHERE;
};

bool DocumentReader::key(std::string& name) {
    if (skipped_ > 0) {
        return true;
    }
    switch (frames_.back()) {
        case Frame::top:
            // An unknown key resets the slot to none, so its value can't be taken for that of the
            // key before it.
            top_slot_ = name == "schema_version" ? TopSlot::version
                        : name == "releases"     ? TopSlot::releases
                                                 : TopSlot::none;
            break;
        case Frame::releases:
            // The name may be moved from, since the parser's string isn't needed after this event.
            pending_release_ = std::move(name);
            break;
        case Frame::release:
            release_list_ = name == "items"                ? std::optional(ListKind::items)
                            : name == "factions"           ? std::optional(ListKind::factions)
                            : name == "relation_addresses" ? std::optional(ListKind::relations)
                            : name == "upgrades"           ? std::optional(ListKind::upgrades)
                                                           : std::nullopt;
            // A key names a list, a limit or neither. Resetting the limit here keeps an earlier
            // one from catching the value of an unknown key.
            release_limit_ = NOWHERE;
            for (std::size_t i = 0; i < LIMIT_FIELDS.size(); ++i) {
                if (name == LIMIT_FIELDS[i]) {
                    release_limit_ = i;
                }
            }
            break;
        case Frame::entry: {
            const FieldNames& names = fields_of(list_);
            field_ = NOWHERE;
            // Stops at the first unused place. A faction table has five names, so without the stop
            // an empty key in the document would match place 5.
            for (std::size_t i = 0; i < names.size() && !names[i].empty(); ++i) {
                if (name == names[i]) {
                    field_ = i;
                    break;
                }
            }
            break;
        }
        default:
            break;
    }
    return true;
}

// Finds the release by id or appends it. A repeated id keeps its first position in the order, and
// the caller resets its contents.
void DocumentReader::start_release(std::string id) {
    auto found = std::find_if(releases_.begin(), releases_.end(),
                              [&](const ReleaseValues& release) { return release.id == id; });
    if (found == releases_.end()) {
        found = releases_.insert(releases_.end(), ReleaseValues(std::move(id)));
    }
    release_ = &*found;
}

// Calls `fn` with the release's list of that kind; a list, like a release, starts over when its key
// comes again.
template <typename Fn>
void with_list(ReleaseValues& release, ListKind kind, Fn&& fn) {
    switch (kind) {
        case ListKind::items:
            return fn(release.items);
        case ListKind::factions:
            return fn(release.factions);
        case ListKind::relations:
            return fn(release.relations);
        case ListKind::upgrades:
            return fn(release.upgrades);
    }
}

// Files a value that has no contents of its own under the current key, according to the innermost
// open frame.
bool DocumentReader::scalar(Value value) {
    if (skipped_ > 0) {
        return true;
    }
    switch (frames_.back()) {
        case Frame::document:
            document_object_ = false;
            break;
        case Frame::top:
            if (top_slot_ == TopSlot::version) {
                version_ = std::move(value);
            } else if (top_slot_ == TopSlot::releases) {
                // A later "releases" replaces an earlier one completely, even when it is just a
                // scalar.
                releases_object_ = false;
                releases_.clear();
            }
            break;
        case Frame::releases:
            start_release(std::move(pending_release_));
            // Left unsettled: no closing event follows a scalar, so bundles() settles it and
            // obtains its failure there.
            release_->reset(false);
            break;
        case Frame::release:
            if (release_list_) {
                // Null stays null because factions and upgrades accept it as not given. Every
                // other scalar becomes `other`, which take refuses.
                const Value::Kind kind = value.kind == Value::Kind::null ? value.kind : Value::Kind::other;
                with_list(*release_, *release_list_, [&](auto& list) { list.reset(kind); });
            } else if (release_limit_ != NOWHERE) {
                release_->limits[release_limit_] = std::move(value);
            }
            break;
        case Frame::list:
            // A scalar in a list is an entry that isn't an object; finishing it at once records
            // the failure at its place in the list.
            entry_ = Entry{};
            finish_entry();
            break;
        case Frame::entry:
            if (field_ != NOWHERE) {
                // Overwrites what an earlier equal key left here.
                entry_.fields[field_] = std::move(value);
            }
            break;
        case Frame::list_field:
            list_field().only_text = false;
            break;
    }
    return true;
}

// Begins an object or array. It is either entered, by pushing a frame and setting `read`, or
// skipped to its end; the two must go together, or close() would pop the wrong frame.
bool DocumentReader::open(bool object) {
    if (skipped_ > 0) {
        // Nested containers in a skipped value are just counted, so that the right closing event
        // ends the skip.
        ++skipped_;
        return true;
    }
    bool read = false;
    switch (frames_.back()) {
        case Frame::document:
            document_object_ = object;
            read = object;
            if (object) {
                frames_.push_back(Frame::top);
            }
            break;
        case Frame::top:
            if (top_slot_ == TopSlot::version) {
                // A container can't be a version; recorded as `other`, it fails the number test in
                // bundles().
                version_ = Value{.kind = Value::Kind::other};
            } else if (top_slot_ == TopSlot::releases) {
                releases_object_ = object;
                releases_.clear();
                read = object;
                if (object) {
                    frames_.push_back(Frame::releases);
                }
            }
            break;
        case Frame::releases:
            start_release(std::move(pending_release_));
            // An array in place of a release is noted as no object, skipped and later settled in
            // bundles().
            release_->reset(object);
            read = object;
            if (object) {
                frames_.push_back(Frame::release);
            }
            break;
        case Frame::release:
            if (release_list_) {
                // Lists have to be arrays. An object under a list's key is recorded as `other` and
                // skipped.
                read = !object;
                with_list(*release_, *release_list_,
                          [&](auto& list) { list.reset(read ? Value::Kind::list : Value::Kind::other); });
                if (read) {
                    list_ = *release_list_;
                    frames_.push_back(Frame::list);
                }
            } else if (release_limit_ != NOWHERE) {
                release_->limits[release_limit_] = Value{.kind = Value::Kind::other};
            }
            break;
        case Frame::list:
            // Starting from a blank entry keeps fields of the previous one from showing through
            // where this one leaves them out.
            entry_ = Entry{};
            if (object) {
                entry_.object = true;
                field_ = NOWHERE;
                frames_.push_back(Frame::entry);
                read = true;
            } else {
                // An array inside a list is a failed entry, recorded now because its contents are
                // skipped.
                finish_entry();
            }
            break;
        case Frame::entry:
            if (field_ != NOWHERE) {
                read = !object && is_list_field(list_, field_);
                // Replaces the whole value, so a repeated list key starts with an empty list and
                // only_text true.
                entry_.fields[field_] = Value{.kind = read ? Value::Kind::list : Value::Kind::other};
                if (read) {
                    frames_.push_back(Frame::list_field);
                }
            }
            break;
        case Frame::list_field:
            // A nested container spoils the list of strings, and its own contents are skipped.
            list_field().only_text = false;
            break;
    }
    if (!read) {
        // The closing event of this same container brings the count back to 0. For an unknown key
        // holding {"a":[1]} it runs 1, 2, 1, 0.
        skipped_ = 1;
    }
    return true;
}

bool DocumentReader::close() {
    // A skipped container pushed no frame, so nothing may be popped for it.
    if (skipped_ > 0) {
        --skipped_;
        return true;
    }
    const Frame closed = frames_.back();
    frames_.pop_back();
    if (closed == Frame::entry) {
        finish_entry();
    } else if (closed == Frame::release) {
        // The release is complete here: its lists and limits are all read, whatever order their
        // keys came in.
        settle(*release_);
        release_ = nullptr;
    }
    return true;
}

// Runs the full check on any release but keeps the bundle only if it is wanted. Failures are
// stored, not thrown, because one raised here would pass through the parser and come before the
// document's own checks.
void DocumentReader::settle(ReleaseValues& release) {
    try {
        CatalogBundle bundle = bundle_of(release, source_root_);
        if (!wanted_ || *wanted_ == release.id) {
            release.bundle.emplace(std::move(bundle));
        }
    } catch (...) {
        release.failure = std::current_exception();
    }
    release.settled = true;
}

// Overloads picked by the list's record type, so finish_entry can treat the four kinds alike.
void add_record(List<ItemDefinition>& list, const ReleaseReader& in, Entry& entry) {
    list.records.push_back(item_of(in, entry));
}
void add_record(List<FactionDefinition>& list, const ReleaseReader& in, Entry& entry) {
    list.records.push_back(faction_of(in, entry));
}
void add_record(List<FactionRelation>& list, const ReleaseReader& in, Entry& entry) {
    list.records.push_back(relation_of(in, entry));
}
void add_record(List<UpgradeDefinition>& list, const ReleaseReader& in, Entry& entry) {
    list.records.push_back(upgrade_of(in, entry));
}

// An entry becomes its record at once, in document order, until one of its list fails.
void DocumentReader::finish_entry() {
    const ReleaseReader in(release_->id);
    with_list(*release_, list_, [&](auto& list) {
        // After a first failure the rest of the list can't change the outcome, so its entries
        // aren't converted.
        if (list.failure) {
            return;
        }
        try {
            add_record(list, in, entry_);
        } catch (...) {
            list.failure = std::current_exception();
        }
    });
}

// To be called after the last event, and once, since it moves the bundles out. The document's
// shape is checked before the releases, so a wrong version hides any release failure.
CatalogBundles DocumentReader::bundles() {
    // Compared as a double, so 1 and 1.0 both pass while a text "1" doesn't.
    if (!document_object_ || !version_.is_number() || version_.as_double() != 1) {
        throw CatalogBundleError("Некорректная версия browser catalog");
    }
    if (!releases_object_) {
        throw CatalogBundleError("Browser catalog не содержит releases");
    }
    CatalogBundles bundles;
    bundles.reserve(releases_.size());
    for (ReleaseValues& release : releases_) {
        if (!release.settled) {
            settle(release);  // a value that is no object
        }
        // The first failing release in document order ends the load, even if the caller wanted a
        // different one.
        if (release.failure) {
            std::rethrow_exception(release.failure);
        }
        // Empty for a checked release nobody asked for, which is simply left out of the result.
        if (release.bundle) {
            bundles.emplace_back(release.id, std::move(*release.bundle));
        }
    }
    return bundles;
}

// The events of a parsed document, as the parser would give them for its text; nothing inside a
// value the reader skips.
void walk(const Json& value, DocumentReader& reader) {
    switch (value.type()) {
        case Json::value_t::object:
            reader.start_object(value.size());
            if (!reader.skipping()) {
                for (const auto& [name, member] : value.items()) {
                    // Copied because key() takes a modifiable string and may move from it; the
                    // document itself is const.
                    std::string key = name;
                    reader.key(key);
                    walk(member, reader);
                }
            }
            // Sent for a skipped object too, since start_object raised the skip count and this has
            // to lower it.
            reader.end_object();
            return;
        case Json::value_t::array:
            reader.start_array(value.size());
            if (!reader.skipping()) {
                for (const Json& element : value) {
                    walk(element, reader);
                }
            }
            reader.end_array();
            return;
        case Json::value_t::string: {
            std::string text = value.get<std::string>();
            reader.string(text);
            return;
        }
        case Json::value_t::boolean:
            reader.boolean(value.get<bool>());
            return;
        case Json::value_t::number_integer:
            reader.number_integer(value.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            reader.number_unsigned(value.get<std::uint64_t>());
            return;
        case Json::value_t::number_float:
            reader.number_float(value.get<double>(), {});
            return;
        case Json::value_t::null:
            reader.null();
            return;
        case Json::value_t::binary:
        case Json::value_t::discarded:
            break;
    }
    // Reached by values with no JSON text form. The reader ignores the content and records
    // `other`, so an empty one will do.
    Json::binary_t none;
    reader.binary(none);
}

template <typename T>
void put_present(Json& object, const char* key, const std::optional<T>& value) {
    if (value) {
        object[key] = *value;
    }
}

// Leaves an empty list out, which reads back as an empty list.
void put_nonempty(Json& object, const char* key, const std::vector<std::string>& values) {
    if (!values.empty()) {
        object[key] = values;
    }
}

// The inverse of item_of. Source, width, height and class_name aren't written, as the loader reads
// none of them; the release id serves just the failure message.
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
    // The reference is used up before another key is added to the release: ordered_json keeps its
    // members in a vector, so adding one may move them.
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
    // No key is written for an empty list, since the loader takes a missing key as no relations.
    if (!factions.relations().empty()) {
        Json& relations = release["relation_addresses"] = Json::array();
        for (const FactionRelation& relation : factions.relations()) {
            Json out = Json::object();
            out["source"] = relation.source;
            out["target"] = relation.target;
            // The ids are read one by one instead of through relation_address, which throws when
            // an id is missing; here such a relation is written without its address. The resolve
            // calls find both keys because FactionCatalog has checked them.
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
        // Already holds item_key, so reading it back leaves the list and its order unchanged.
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

// Checks just the releases of its parts, which were moved in before; their contents were checked
// by their own constructors.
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

// Copies the catalogs and leaves the bundle usable. Without factions there is no game catalog,
// even if upgrades exist, because GameCatalog requires a faction catalog.
std::optional<GameCatalog> CatalogBundle::game_catalog() const& {
    if (!factions_) {
        return std::nullopt;
    }
    return GameCatalog(release_id_, items_, *factions_, upgrades_);
}

// Chosen for a bundle that is being given up: moves the catalogs out instead of copying them, so
// the bundle must not be used afterwards.
std::optional<GameCatalog> CatalogBundle::game_catalog() && {
    if (!factions_) {
        return std::nullopt;
    }
    return GameCatalog(std::move(release_id_), std::move(items_), std::move(*factions_),
                       std::move(upgrades_));
}

namespace {

CatalogBundles read_document(std::string_view payload,
                             const std::optional<std::filesystem::path>& source_root,
                             const std::optional<std::string_view>& wanted) {
    // Both readers check UTF-8 strictly, so invalid bytes fail here like any other malformed text.
    DocumentReader reader(source_root, wanted);
    // A declined text isn't an error yet. It goes to a second, fresh reader because the first may
    // have kept part of the events it was sent.
    switch (scan_json_events(payload, reader)) {
        case JsonScan::read:
            return reader.bundles();
        case JsonScan::stopped:
            throw CatalogBundleError("Некорректный JSON browser catalog");
        case JsonScan::declined:
            break;
    }
    // A text the fast reader does not take starts over with the full parser.
    DocumentReader full(source_root, wanted);
    if (!Json::sax_parse(payload.begin(), payload.end(), &full)) {
        throw CatalogBundleError("Некорректный JSON browser catalog");
    }
    return full.bundles();
}

std::string read_document_file(const std::filesystem::path& path) {
    // The size limit is handed to the file reader; getting no text back becomes a failure that
    // names the path.
    auto text = read_small_file(path, MAX_CATALOG_FILE_SIZE);
    if (!text) {
        throw CatalogBundleError(fmt::format("Не удалось прочитать browser catalog: {}", path.string()));
    }
    return std::move(*text);
}

// The caller has asked for one release and ids are unique within a document, so there is at most
// one bundle to take.
std::optional<CatalogBundle> only_bundle(CatalogBundles bundles) {
    if (bundles.empty()) {
        return std::nullopt;
    }
    return std::move(bundles.front().second);
}

}  // namespace

CatalogBundles load_catalog_payload(std::string_view payload,
                                    const std::optional<std::filesystem::path>& source_root) {
    return read_document(payload, source_root, std::nullopt);
}

// For a document that is already parsed. It goes through the same reader, so it meets the same
// checks and messages as text.
CatalogBundles load_catalog_payload(const nlohmann::ordered_json& document,
                                    const std::optional<std::filesystem::path>& source_root) {
    DocumentReader reader(source_root, std::nullopt);
    walk(document, reader);
    return reader.bundles();
}

CatalogBundles load_catalog_file(const std::filesystem::path& path,
                                 const std::optional<std::filesystem::path>& source_root) {
    return load_catalog_payload(read_document_file(path), source_root);
}

// Nothing when the document lacks the release. The whole document is still checked, so a fault in
// another release throws here.
std::optional<CatalogBundle> load_catalog_release(std::string_view payload, std::string_view release_id,
                                                  const std::optional<std::filesystem::path>& source_root) {
    return only_bundle(read_document(payload, source_root, release_id));
}

std::optional<CatalogBundle> load_catalog_release_file(
    const std::filesystem::path& path, std::string_view release_id,
    const std::optional<std::filesystem::path>& source_root) {
    // Read even when a pack exists, because the pack reader is given the document's text too. An
    // unreadable document therefore throws before the pack is tried.
    const std::string document = read_document_file(path);
    if (const auto pack = read_small_file(catalog_pack_path(path), MAX_CATALOG_FILE_SIZE)) {
        // A view into the text held by `pack`, which stays alive until the end of this block.
        const ByteView bytes(reinterpret_cast<const std::uint8_t*>(pack->data()), pack->size());
        // A pack that yields nothing isn't a failure: control falls through to the JSON text, as
        // it does when there is no pack.
        if (auto packed = read_packed_release(bytes, document, release_id, source_root)) {
            return std::move(packed->bundle);
        }
    }
    return load_catalog_release(document, release_id, source_root);
}

// Writes one release's value for catalog_document. A null pointer leaves that section out; the
// release ids are compared before anything is built, since the object itself doesn't name its
// release.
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
    // Filled before the other sections are added, because a new member can move the existing ones
    // and leave this reference dangling.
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

// Puts the release objects under their ids in the order given. It checks the ids but not the
// objects, which are expected to come from catalog_release_object.
nlohmann::ordered_json catalog_document(
    const std::vector<std::pair<std::string, nlohmann::ordered_json>>& releases) {
    Json document = Json::object();
    // The version that DocumentReader::bundles requires.
    document["schema_version"] = 1;
    Json& by_id = document["releases"] = Json::object();
    std::set<std::string, std::less<>> seen;
    for (const auto& [release_id, release] : releases) {
        // A document this writes must load: the same releases, each once.
        require_supported_release(release_id);
        // Assigning to an existing key would silently replace the earlier release, so a repeated
        // id is refused first.
        if (!seen.insert(release_id).second) {
            throw CatalogBundleError(
                fmt::format("Browser catalog: duplicate release {}", in_quotes(release_id)));
        }
        by_id[release_id] = release;
    }
    return document;
}

}  // namespace tarvelle
