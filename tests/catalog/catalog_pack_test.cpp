/*
 * Checks that a binary catalog pack reads the same as the JSON document it was made from, and that
 * it is passed over when it does not fit. The pack is bound to the exact bytes of its document by
 * a SHA-256 digest, so the reader takes pack and document together, and the JSON loader's result
 * serves as the expected value in most tests. The tests first work on packs in memory, then on
 * files through the loader, which looks for a pack beside the document, and last on the files of
 * the built program.
 */
#include "core/catalog/catalog_pack.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/base/digest.hpp"
#include "core/base/small_files.hpp"
#include "core/model/releases.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;

// Two releases with every kind of field the schema has, nulls and fractions among them.
constexpr std::string_view SMALL_DOCUMENT = R"({"schema_version": 1, "releases": {
  "stalker-soc": {"items": [{"key": "bread", "display_name": " Хлеб ", "category": "food",
                             "unit_weight": 0.3, "max_stack": 10, "slots": ["belt"], "icon_x": 4,
                             "icon_y": null}],
                  "factions": [{"key": "stalker", "source": "game", "numeric_id": 0},
                               {"key": "bandit", "source": "game", "display_name": "Бандиты"}],
                  "relation_addresses": [{"source": "stalker", "target": "bandit", "value": -5000}],
                  "goodwill_min": -3000, "attitude_friend_threshold": 500},
  "stalker-cop": {"items": [{"key": "wpn_ak74", "serialization_family": "weapon"},
                            {"key": "medkit", "unit_weight": 1e-3}],
                  "upgrades": [{"key": "up_a", "source": "game", "applicable_item_keys": [" wpn_ak74 "],
                                "property": "hit", "item_key": "wpn_ak74"}]}}})";

// The size cap holds for packs as well as documents, since both are read through here.
std::string text_of(const fs::path& path) {
    return *read_small_file(path, MAX_CATALOG_FILE_SIZE);
}

// Binary mode keeps line ends as they are, which matters because the digest covers the file's
// exact bytes. The temporary stream closes at the end of the statement, so the next line of a test
// already sees the whole file, and an earlier file at the path is replaced.
void write(const fs::path& path, ByteView bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::vector<std::string> release_ids() {
    std::vector<std::string> ids;
    for (const ReleaseDescriptor& release : official_releases()) {
        ids.push_back(release.id());
    }
    return ids;
}

// Two levels of absence are kept apart: an empty result means the pack was not used, while an
// empty bundle means the pack was used but has no such release. So the result must be there for
// each id, even one the document lacks, and only then are the bundles compared. A failed ASSERT
// leaves this helper only, and the calling test goes on.
void expect_reads_as_document(ByteView pack, std::string_view document) {
    for (const std::string& id : release_ids()) {
        // The root is given to both readers, so a bundle that depends on it must come out alike
        // with and without one.
        for (const auto& root : {std::optional<fs::path>(), std::optional<fs::path>("/games/one")}) {
            SCOPED_TRACE(id + (root ? " under a root" : ""));
            const auto packed = read_packed_release(pack, document, id, root);
            ASSERT_TRUE(packed.has_value());
            EXPECT_EQ(packed->bundle, load_catalog_release(document, id, root));
        }
    }
}

TEST(CatalogPack, EveryReleaseReadsAsTheDocumentGivesIt) {
    {
        SCOPED_TRACE("the shipped document");
        const std::string shipped = text_of(fs::path(TARVELLE_TEST_SOURCE_DIR) / "web" / "catalogs.json");
        expect_reads_as_document(catalog_pack(shipped), shipped);
    }
    {
        SCOPED_TRACE("a small document");
        expect_reads_as_document(catalog_pack(SMALL_DOCUMENT), SMALL_DOCUMENT);
    }
    {
        SCOPED_TRACE("a release given twice counts with its last value");
        // The expected key is written out here instead of taken from the JSON loader, so the test
        // would also notice if both readers kept "first".
        const std::string twice = R"({"schema_version": 1, "releases": {
            "stalker-cs": {"items": [{"key": "first"}]}, "stalker-cs": {"items": [{"key": "last"}]}}})";
        const auto packed = read_packed_release(catalog_pack(twice), twice, "stalker-cs");
        ASSERT_TRUE(packed && packed->bundle);
        EXPECT_EQ(packed->bundle->items().items().front().key(), "last");
    }
}

TEST(CatalogPack, IsMadeOnlyOfADocumentThatLoads) {
    // The first release is valid and only the second has an empty key, so one bad release is
    // enough to refuse the whole pack.
    const std::string broken = R"({"schema_version": 1, "releases": {
        "stalker-soc": {"items": []}, "stalker-cop": {"items": [{"key": ""}]}}})";
    EXPECT_THROW((void)catalog_pack(broken), ValueError);
    EXPECT_THROW((void)catalog_pack("{"), CatalogBundleError);
}

// Damage never reads as another catalog: the pack is then not used, or the release it reads is
// one its damage did not touch.
TEST(CatalogPack, ADamagedPackOrAnotherDocumentIsNotUsed) {
    const Bytes pack = catalog_pack(SMALL_DOCUMENT);
    std::string edited(SMALL_DOCUMENT);
    // The space goes in before the last brace, so the JSON means the same and only its bytes
    // differ. That alone must part the pack from the document.
    edited.insert(edited.size() - 1, " ");
    EXPECT_FALSE(read_packed_release(pack, edited, "stalker-soc"));
    EXPECT_FALSE(read_packed_release({}, SMALL_DOCUMENT, "stalker-soc"));

    // The last id is not in the small document, so damage must not make a release appear there
    // either.
    for (const std::string id : {"stalker-soc", "stalker-cop", "stalker-cs"}) {
        SCOPED_TRACE(id);
        const auto intact = load_catalog_release(SMALL_DOCUMENT, id);
        // Tries each proper prefix, from no bytes up to all but the last.
        for (std::size_t length = 0; length < pack.size(); ++length) {
            EXPECT_FALSE(read_packed_release(ByteView(pack).first(length), SMALL_DOCUMENT, id)) << length;
        }
        Bytes longer = pack;
        longer.push_back(0);
        EXPECT_FALSE(read_packed_release(longer, SMALL_DOCUMENT, id));
        for (std::size_t at = 0; at < pack.size(); ++at) {
            Bytes damaged = pack;
            // Flips one bit, so the byte always changes, and a letter only changes case: 0x41
            // becomes 0x61.
            damaged[at] ^= 0x20;
            const auto read = read_packed_release(damaged, SMALL_DOCUMENT, id);
            if (read) {
                EXPECT_EQ(read->bundle, intact) << "byte " << at;
            }
        }
    }
}

// Bound to the document and intact, but holding what the document's loader would refuse.
TEST(CatalogPack, TextThatIsNotUtf8IsNotUsed) {
    const ByteView document(reinterpret_cast<const std::uint8_t*>(SMALL_DOCUMENT.data()),
                            SMALL_DOCUMENT.size());
    // Builds the bundle directly, so the key never passes through the JSON loader, and stamps it
    // with the document's true digest. A refusal can then come only from the content.
    const auto pack_of = [&](std::string key) {
        CatalogBundles bundles;
        bundles.emplace_back(
            "stalker-cop",
            CatalogBundle("stalker-cop",
                          catalog_from_items("stalker-cop", {ItemDefinition({.key = std::move(key),
                                                                             .source = "generated"})}),
                          std::nullopt, std::nullopt));
        return detail::pack_bundles(sha256_hex(document), bundles);
    };
    // The Cyrillic key shows that a pack built this way is accepted, and that text beyond ASCII is
    // not the reason for the refusal below. The byte 0xFF occurs nowhere in valid UTF-8.
    EXPECT_TRUE(read_packed_release(pack_of("Хлеб"), SMALL_DOCUMENT, "stalker-cop"));
    EXPECT_FALSE(read_packed_release(pack_of("bread\xFF"), SMALL_DOCUMENT, "stalker-cop"));
}

TEST(CatalogPack, TheFileLoaderTakesTheReleaseFromAPackOfItsDocument) {
    const test::TempDir dir;
    const fs::path path = dir.path() / "catalogs.json";
    EXPECT_EQ(catalog_pack_path(path), dir.path() / "catalogs.pack");
    write(path, SMALL_DOCUMENT);

    // A pack that binds other catalogs to this document shows which of the two the loader read.
    const std::string other =
        R"({"schema_version": 1, "releases": {"stalker-cop": {"items": [{"key": "x"}]}}})";
    write(
        catalog_pack_path(path),
        detail::pack_bundles(sha256_hex(ByteView(reinterpret_cast<const std::uint8_t*>(SMALL_DOCUMENT.data()),
                                                 SMALL_DOCUMENT.size())),
                             load_catalog_payload(other)));
    const auto from_pack = load_catalog_release_file(path, "stalker-cop", fs::path("/games/one"));
    ASSERT_TRUE(from_pack);
    EXPECT_EQ(from_pack, load_catalog_release(other, "stalker-cop", fs::path("/games/one")));
    // The document does hold this release, so a usable pack has the last word: the loader does not
    // go on to look in the JSON.
    EXPECT_FALSE(load_catalog_release_file(path, "stalker-soc")) << "the pack has no such release";

    // Once the document changes, the pack is passed by and the document is read, strictly.
    std::string edited(SMALL_DOCUMENT);
    // The pack stays on disk unchanged; only the document's digest no longer matches it.
    edited.insert(edited.size() - 1, " ");
    write(path, edited);
    EXPECT_EQ(load_catalog_release_file(path, "stalker-cop"), load_catalog_release(edited, "stalker-cop"));
    // An unsupported schema version must surface as an error, not be hidden by the old pack that
    // still lies beside the document.
    write(path, std::string_view(R"({"schema_version": 2, "releases": {}})"));
    EXPECT_THROW((void)load_catalog_release_file(path, "stalker-cop"), CatalogBundleError);

    // A damaged pack is passed by as well.
    write(path, SMALL_DOCUMENT);
    write(catalog_pack_path(path), std::string_view("TARVELLE CATALOG PACK 1\n"));
    EXPECT_EQ(load_catalog_release_file(path, "stalker-cop"),
              load_catalog_release(SMALL_DOCUMENT, "stalker-cop"));
}

// Here the pack is read from the build's output and not made by the test, so a pack left over from
// an earlier document fails at the ASSERT.
TEST(CatalogPack, TheBuiltProgramCarriesThePackOfItsDocument) {
    const fs::path web = fs::path(TARVELLE_TEST_BUNDLE_DIR) / "web";
    const std::string document = text_of(web / "catalogs.json");
    const std::string pack = text_of(catalog_pack_path(web / "catalogs.json"));
    const ByteView bytes(reinterpret_cast<const std::uint8_t*>(pack.data()), pack.size());
    for (const std::string& id : release_ids()) {
        SCOPED_TRACE(id);
        const auto packed = read_packed_release(bytes, document, id);
        ASSERT_TRUE(packed);
        EXPECT_EQ(packed->bundle, load_catalog_release(document, id));
    }
}

}  // namespace
}  // namespace tarvelle
