#pragma once
// The catalog document in a prepared form, made when the program is built: each release's catalogs
// in binary, bound to the digest of the document they were read from. Reading one release from it
// skips parsing and checking the whole document again, which a start of the command line paid on
// every run. The document stays the source: a pack made from other bytes, or damaged, is not used,
// and the document is then read as always.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/catalog/catalog_bundle.hpp"

namespace tarvelle {

// The pack of a document: every release as load_catalog_release gives it. Fails as that load fails;
// the document must load whole, so a pack exists only for a document that does.
[[nodiscard]] Bytes catalog_pack(std::string_view document);

// The one release of `document` that `pack` holds, as load_catalog_release(document, release_id,
// source_root) gives it: its bundle, or none when the document has no such release. None at all
// when the pack is not one of `document`, or is damaged.
struct PackedRelease {
    std::optional<CatalogBundle> bundle;
};
[[nodiscard]] std::optional<PackedRelease> read_packed_release(
    ByteView pack, std::string_view document, std::string_view release_id,
    const std::optional<std::filesystem::path>& source_root = {});

// Where the pack of a document file stands: beside it, "catalogs.json" → "catalogs.pack".
[[nodiscard]] std::filesystem::path catalog_pack_path(const std::filesystem::path& document);

namespace detail {
// A pack of these bundles, bound to a document with this digest; the tests make packs that bind
// other catalogs, to see which of the two a load used.
[[nodiscard]] Bytes pack_bundles(const std::string& document_sha256, const CatalogBundles& bundles);
}  // namespace detail

}  // namespace tarvelle
