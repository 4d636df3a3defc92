/*
 * Encodes release catalogs as a binary pack tied to the SHA-256 of a document, and reads a single
 * release back out of it. catalog_pack loads the document, hands the bundles to
 * detail::pack_bundles and then reads each packed release back to compare it. Encoding goes
 * through PackWriter and decoding through PackReader; the fields carry no names or tags, so a
 * write_ function and its read_ partner must handle the same fields in the same order. Decoding
 * failures travel as exceptions up to read_packed_release, which turns them into an empty result.
 */
#include "core/catalog/catalog_pack.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/base/byte_reader.hpp"
#include "core/base/digest.hpp"
#include "core/base/utf8.hpp"

namespace tarvelle {
namespace {

// The version is part of the magic: a pack of another layout is simply not one.
constexpr std::string_view MAGIC = "TARVELLE CATALOG PACK 1\n";

// Signals damage found while decoding. It is thrown through fail_pack and ends in the catch of
// read_packed_release, so callers of the pack functions do not see it.
struct PackFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Because it cannot return, the code after a check in PackReader may rely on the checked condition
// without an else branch.
[[noreturn]] void fail_pack(std::string_view detail) {
    throw PackFailure(std::string(detail));
}

// The view borrows the characters, so the text must outlive it.
ByteView bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Integers are little-endian, text lengths and record counts take 32 bits, and an optional value
// is led by a byte of 1 or 0. A change to these forms or to the order of fields is another layout
// and needs a new version in MAGIC, or packs already written would be read with the wrong meaning.
class PackWriter {
  public:
    void u8(std::uint8_t value) { out_.push_back(value); }
    void u32(std::uint32_t value) { append_le<std::uint32_t>(out_, value); }
    void u64(std::uint64_t value) { append_le<std::uint64_t>(out_, value); }
    void count(std::size_t value) {
        // The check has to come before the cast: 4294967296 would be cut to 0, and the reader
        // would then take the records that follow for the next field.
        if (value > UINT32_MAX) {
            throw std::length_error("catalog pack: too many records");
        }
        u32(static_cast<std::uint32_t>(value));
    }
    // The length counts bytes, not characters: "ab" is written as 02 00 00 00 61 62.
    void text(std::string_view value) {
        count(value.size());
        const ByteView bytes = bytes_of(value);
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }
    void texts(const std::vector<std::string>& values) {
        count(values.size());
        for (const std::string& value : values) {
            text(value);
        }
    }
    // Negative values go out as their two's complement bits, so -1 becomes eight bytes of FF, and
    // PackReader::integer casts them back to -1.
    void integer(std::int64_t value) { u64(static_cast<std::uint64_t>(value)); }
    // Absent and empty stay distinct: no value is the single byte 0, while an empty string is the
    // byte 1 followed by a length of 0, five bytes in all.
    void optional_text(const std::optional<std::string>& value) {
        u8(value ? 1 : 0);
        if (value) {
            text(*value);
        }
    }
    void optional_integer(const std::optional<std::int64_t>& value) {
        u8(value ? 1 : 0);
        if (value) {
            integer(*value);
        }
    }
    // The bits of the double are stored, not a decimal text, so the number reads back without
    // rounding and the comparison in catalog_pack can be exact.
    void optional_number(const std::optional<double>& value) {
        u8(value ? 1 : 0);
        if (value) {
            u64(std::bit_cast<std::uint64_t>(*value));
        }
    }
    void raw(ByteView bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
    // Moves the buffer out, so the writer is finished after this call.
    [[nodiscard]] Bytes take() { return std::move(out_); }

  private:
    Bytes out_;
};

// Mirrors PackWriter call for call and checks what it reads: counts against the bytes left, text
// for UTF-8, presence bytes for 0 or 1. It reads from borrowed data, which must outlive the
// reader.
class PackReader {
  public:
    explicit PackReader(ByteView data) : r_(data, "catalog pack", fail_pack) {}

    [[nodiscard]] bool at_end() const noexcept { return r_.at_end(); }
    [[nodiscard]] ByteView bytes(std::size_t length) { return r_.bytes(length); }
    [[nodiscard]] std::uint8_t u8() { return r_.u8(); }
    [[nodiscard]] std::uint32_t u32() { return r_.u32(); }
    [[nodiscard]] std::uint64_t u64() { return r_.u64(); }
    // Every record takes at least a byte, so a count beyond the bytes left is damage, not a
    // reason to reserve gigabytes.
    [[nodiscard]] std::size_t count() {
        const std::uint32_t value = r_.u32();
        if (value > r_.remaining()) {
            fail_pack("count beyond the data");
        }
        return value;
    }
    // Text the document could hold: a pack never gives what its loader would refuse.
    [[nodiscard]] std::string text() {
        const ByteView bytes = r_.bytes(count());
        std::string value(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (!is_valid_utf8(value)) {
            fail_pack("text is not UTF-8");
        }
        return value;
    }
    // The vector is sized before any text is read, which is acceptable only because count() has
    // already held the number to the bytes left.
    [[nodiscard]] std::vector<std::string> texts() {
        std::vector<std::string> values(count());
        for (std::string& value : values) {
            value = text();
        }
        return values;
    }
    [[nodiscard]] std::int64_t integer() { return static_cast<std::int64_t>(r_.u64()); }
    // A byte other than 0 or 1 cannot come from PackWriter, so it shows that the data is damaged
    // or that the reader is out of step with the writer.
    [[nodiscard]] bool present() {
        const std::uint8_t flag = r_.u8();
        if (flag > 1) {
            fail_pack("presence flag");
        }
        return flag == 1;
    }
    // The condition is evaluated before either branch, so the presence byte is consumed first and
    // the text is read only when that byte is 1.
    [[nodiscard]] std::optional<std::string> optional_text() {
        return present() ? std::optional<std::string>(text()) : std::nullopt;
    }
    [[nodiscard]] std::optional<std::int64_t> optional_integer() {
        return present() ? std::optional<std::int64_t>(integer()) : std::nullopt;
    }
    [[nodiscard]] std::optional<double> optional_number() {
        return present() ? std::optional<double>(std::bit_cast<double>(r_.u64())) : std::nullopt;
    }

  private:
    ByteReader r_;
};

// The order of these calls is the record's layout. Swapping width and height here but not in
// read_item would still decode without an error, since both have the same form; only the read-back
// comparison in catalog_pack would notice the exchanged values.
void write_item(PackWriter& out, const ItemFields& f) {
    out.text(f.key);
    out.optional_text(f.display_name);
    out.optional_text(f.category);
    out.optional_number(f.unit_weight);
    out.optional_integer(f.width);
    out.optional_integer(f.height);
    out.optional_integer(f.max_stack);
    out.texts(f.slots);
    out.text(f.source);
    out.optional_text(f.class_name);
    out.optional_text(f.serialization_family);
    out.optional_integer(f.icon_x);
    out.optional_integer(f.icon_y);
    out.optional_text(f.icon_texture);
}

// Each field is read in a statement of its own because every read moves the position; the sequence
// must stay that of write_item.
ItemDefinition read_item(PackReader& in) {
    ItemFields f;
    f.key = in.text();
    f.display_name = in.optional_text();
    f.category = in.optional_text();
    f.unit_weight = in.optional_number();
    f.width = in.optional_integer();
    f.height = in.optional_integer();
    f.max_stack = in.optional_integer();
    f.slots = in.texts();
    f.source = in.text();
    f.class_name = in.optional_text();
    f.serialization_family = in.optional_text();
    f.icon_x = in.optional_integer();
    f.icon_y = in.optional_integer();
    f.icon_texture = in.optional_text();
    return ItemDefinition(std::move(f));
}

// The catalog's own release id and source root are not written: read_factions gets them from its
// caller. The release id of each faction is written, as part of its record.
void write_factions(PackWriter& out, const FactionCatalog& catalog) {
    out.count(catalog.factions().size());
    for (const FactionDefinition& faction : catalog.factions()) {
        out.text(faction.key());
        out.optional_text(faction.display_name());
        out.text(faction.source());
        out.text(faction.release_id());
        out.optional_integer(faction.numeric_id());
    }
    out.count(catalog.relations().size());
    for (const FactionRelation& relation : catalog.relations()) {
        out.text(relation.source);
        out.text(relation.target);
        out.integer(relation.value);
    }
    out.optional_integer(catalog.goodwill_min());
    out.optional_integer(catalog.goodwill_max());
    out.optional_integer(catalog.attitude_neutral_threshold());
    out.optional_integer(catalog.attitude_friend_threshold());
}

FactionCatalog read_factions(PackReader& in, const std::string& release_id,
                             const std::optional<std::filesystem::path>& source_root) {
    FactionCatalogFields f{.release_id = release_id, .source_root = source_root};
    f.factions.reserve(in.count());
    for (std::size_t i = f.factions.capacity(); i > 0; --i) {
        FactionFields faction;
        faction.key = in.text();
        faction.display_name = in.optional_text();
        faction.source = in.text();
        faction.release_id = in.text();
        faction.numeric_id = in.optional_integer();
        f.factions.emplace_back(std::move(faction));
    }
    // The relations are created first and then filled in place, in the order source, target, value
    // used by write_factions.
    f.relations.resize(in.count());
    for (FactionRelation& relation : f.relations) {
        relation.source = in.text();
        relation.target = in.text();
        relation.value = in.integer();
    }
    f.goodwill_min = in.optional_integer();
    f.goodwill_max = in.optional_integer();
    f.attitude_neutral_threshold = in.optional_integer();
    f.attitude_friend_threshold = in.optional_integer();
    return FactionCatalog(std::move(f));
}

// As with factions, the catalog's release id and source root are left to the reader's caller,
// while each upgrade keeps its own release id and its list of item keys.
void write_upgrades(PackWriter& out, const UpgradeCatalog& catalog) {
    out.count(catalog.upgrades().size());
    for (const UpgradeDefinition& upgrade : catalog.upgrades()) {
        out.text(upgrade.key());
        out.optional_text(upgrade.display_name());
        out.optional_text(upgrade.item_key());
        out.optional_text(upgrade.section());
        out.optional_text(upgrade.property_name());
        out.optional_text(upgrade.icon());
        out.optional_text(upgrade.category());
        out.text(upgrade.source());
        out.text(upgrade.release_id());
        out.texts(upgrade.applicable_item_keys());
    }
}

UpgradeCatalog read_upgrades(PackReader& in, const std::string& release_id,
                             const std::optional<std::filesystem::path>& source_root) {
    std::vector<UpgradeDefinition> upgrades;
    upgrades.reserve(in.count());
    for (std::size_t i = upgrades.capacity(); i > 0; --i) {
        UpgradeFields f;
        f.key = in.text();
        f.display_name = in.optional_text();
        f.item_key = in.optional_text();
        f.section = in.optional_text();
        f.property_name = in.optional_text();
        f.icon = in.optional_text();
        f.category = in.optional_text();
        f.source = in.text();
        f.release_id = in.text();
        f.applicable_item_keys = in.texts();
        upgrades.emplace_back(std::move(f));
    }
    return UpgradeCatalog(release_id, std::move(upgrades), source_root);
}

// Lays out one release as the items, then a presence byte and the factions, then a presence byte
// and the upgrades. A release with no items and neither optional catalog takes six zero bytes:
// four for the count and one for each presence byte.
Bytes release_blob(const CatalogBundle& bundle) {
    PackWriter out;
    const auto& items = bundle.items().items();
    out.count(items.size());
    for (const ItemDefinition& item : items) {
        write_item(out, item.fields());
    }
    out.u8(bundle.factions() ? 1 : 0);
    if (bundle.factions()) {
        write_factions(out, *bundle.factions());
    }
    out.u8(bundle.upgrades() ? 1 : 0);
    if (bundle.upgrades()) {
        write_upgrades(out, *bundle.upgrades());
    }
    return out.take();
}

CatalogBundle read_release_blob(ByteView blob, const std::string& release_id,
                                const std::optional<std::filesystem::path>& source_root) {
    PackReader in(blob);
    std::vector<ItemDefinition> items;
    items.reserve(in.count());
    for (std::size_t i = items.capacity(); i > 0; --i) {
        items.push_back(read_item(in));
    }
    std::optional<FactionCatalog> factions;
    if (in.present()) {
        factions.emplace(read_factions(in, release_id, source_root));
    }
    std::optional<UpgradeCatalog> upgrades;
    if (in.present()) {
        upgrades.emplace(read_upgrades(in, release_id, source_root));
    }
    // The part must be used up exactly. Bytes left over mean that its length or its content does
    // not fit this layout, even when all the fields could be read.
    if (!in.at_end()) {
        fail_pack("bytes after the release");
    }
    return CatalogBundle(release_id, catalog_from_items(release_id, std::move(items), source_root),
                         std::move(factions), std::move(upgrades));
}

}  // namespace

namespace detail {

// MAGIC, the document's SHA-256, the table's CRC-32 and length, the table (each release's id, its
// part's CRC-32 and length), then the parts in table order. Damage to the table or a part is found
// by its CRC, so it never reads as a different catalog.
Bytes pack_bundles(const std::string& document_sha256, const CatalogBundles& bundles) {
    // Table and parts grow side by side because each table row needs the CRC and length of a
    // finished part. No offsets are stored: the reader finds a part by adding up the lengths
    // before it, so the parts must follow the order of the rows.
    PackWriter table;
    PackWriter parts;
    table.count(bundles.size());
    for (const auto& [release_id, bundle] : bundles) {
        const Bytes blob = release_blob(bundle);
        table.text(release_id);
        table.u32(compute_crc32(blob));
        table.u64(blob.size());
        parts.raw(blob);
    }
    const Bytes table_bytes = table.take();
    PackWriter out;
    out.raw(bytes_of(MAGIC));
    out.text(document_sha256);
    out.u32(compute_crc32(table_bytes));
    out.u64(table_bytes.size());
    out.raw(table_bytes);
    out.raw(parts.take());
    return out.take();
}

}  // namespace detail

// Loads the whole document once to learn its release ids, then loads it again for each distinct
// id, so three releases mean four loads. That cost falls on making the pack, not on reading it.
Bytes catalog_pack(std::string_view document) {
    // A repeated release counts with its last value: each is taken as the one-release load gives it.
    CatalogBundles releases;
    std::set<std::string, std::less<>> seen;
    for (const auto& entry : load_catalog_payload(document)) {
        // A repeated id gets one entry, at the place of its first appearance: a, b, a gives a, b.
        // The id was taken from this same document, so the one-release load has a bundle to
        // dereference.
        if (seen.insert(entry.first).second) {
            releases.emplace_back(entry.first, *load_catalog_release(document, entry.first));
        }
    }
    Bytes pack = detail::pack_bundles(sha256_hex(bytes_of(document)), releases);
    // Each release is read back through the same function a later load uses and compared with the
    // bundle it was made from. A field forgotten or misplaced in a read_ or write_ function
    // therefore stops the making of the pack.
    for (const auto& [release_id, bundle] : releases) {
        const auto read = read_packed_release(pack, document, release_id);
        if (!read || read->bundle != bundle) {
            throw std::logic_error("catalog pack does not read back as the document: " + release_id);
        }
    }
    return pack;
}

// The outer optional tells whether the pack can be used at all, the inner one whether the document
// has the release. A caller must not take an empty bundle for an unusable pack, since only the
// latter calls for reading the document.
std::optional<PackedRelease> read_packed_release(ByteView pack, std::string_view document,
                                                 std::string_view release_id,
                                                 const std::optional<std::filesystem::path>& source_root) {
    try {
        PackReader in(pack);
        // The magic takes 24 bytes and the digest 68, a four-byte length and 64 hex digits, so the
        // table's CRC stands at offset 92. The digest is read only after the magic has matched.
        if (!std::ranges::equal(in.bytes(MAGIC.size()), bytes_of(MAGIC)) ||
            in.text() != sha256_hex(bytes_of(document))) {
            return std::nullopt;
        }
        const std::uint32_t table_crc = in.u32();
        // Where size_t has 32 bits, a plain cast would turn a length of 2^32 + 5 into 5. Capped at
        // SIZE_MAX, it stays too large and the read fails.
        const ByteView table_bytes =
            in.bytes(static_cast<std::size_t>(std::min<std::uint64_t>(in.u64(), SIZE_MAX)));
        if (compute_crc32(table_bytes) != table_crc) {
            return std::nullopt;
        }
        PackReader table(table_bytes);
        std::optional<std::pair<std::string, ByteView>> wanted;
        // Rows come from the table and parts from the pack, in step: taking each part's bytes
        // moves past it, wanted or not. The loop goes on after a match so that the end check below
        // covers the whole pack.
        for (std::size_t releases = table.count(); releases > 0; --releases) {
            std::string id = table.text();
            const std::uint32_t crc = table.u32();
            const ByteView blob =
                in.bytes(static_cast<std::size_t>(std::min<std::uint64_t>(table.u64(), SIZE_MAX)));
            if (id == release_id && !wanted) {
                // Only the wanted part is checked against its CRC, so damage inside another
                // release's part does not stop this one from being read.
                if (compute_crc32(blob) != crc) {
                    return std::nullopt;
                }
                wanted.emplace(std::move(id), blob);
            }
        }
        if (!table.at_end() || !in.at_end()) {
            return std::nullopt;
        }
        if (!wanted) {
            // The table is intact and does not list the release, so this is a definite answer and
            // not a failure.
            return PackedRelease{};
        }
        return PackedRelease{read_release_blob(wanted->second, wanted->first, source_root)};
    } catch (const std::exception&) {
        // Damaged or not a pack at all: the document is read instead.
        return std::nullopt;
    }
}

std::filesystem::path catalog_pack_path(const std::filesystem::path& document) {
    // Works on a copy, since replace_extension changes its object. Only the last extension is
    // replaced, and a name without one gets ".pack" added.
    return std::filesystem::path(document).replace_extension(".pack");
}

}  // namespace tarvelle
