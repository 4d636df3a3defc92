#pragma once
// X-Ray archives ("db" files) laid out as the packer writes them: an optional 666 header chunk, one
// data chunk holding every entry's bytes, then the file table chunk, stored or LZHUF-coded and
// optionally scrambled, with offsets as absolute file positions. Entries are stored or LZO1X-packed.
// Records can be changed once the layout is known, so a test can aim an offset into the table or
// claim sizes the bytes do not have.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"

namespace tarvelle::test {

enum class XRayTableCoding {
    stored,               // chunk type 1
    lzhuf,                // type 1 with bit 31: size prefix and LZHUF bits
    scrambled_worldwide,  // the LZHUF body scrambled, prefix included
    scrambled_russian,
};

enum class XRayEntryCoding { stored, lzo1x };

struct XRayArchiveEntry {
    std::string name;  // as the table holds it, "\" separators; a folder's name ends with "\"
    Bytes content{};
    XRayEntryCoding coding = XRayEntryCoding::stored;
    std::optional<std::uint32_t> crc{};  // default: CRC-32 of the content (0 for a folder)
};

struct XRayTableRecord {
    std::string name;
    std::uint32_t real_size = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t crc = 0;
    std::uint32_t offset = 0;  // 0 for a folder; an empty file keeps a position in the data

    bool operator==(const XRayTableRecord&) const = default;
};

// Absolute positions in the archive file.
struct XRayArchiveLayout {
    std::size_t data_begin = 0;  // the data chunk's body
    std::size_t data_end = 0;
    std::size_t table_chunk = 0;  // the table chunk's header
    std::size_t table_body = 0;
};

struct XRayArchiveOptions {
    XRayTableCoding table = XRayTableCoding::lzhuf;
    std::optional<std::string> header{};  // the INI text of chunk 666, written first
    // Runs after the layout, before the table is written.
    std::function<void(std::vector<XRayTableRecord>&, const XRayArchiveLayout&)> edit_records{};
    std::vector<std::pair<std::uint32_t, Bytes>> trailing_chunks{};  // raw (type, body) after the table
};

struct XRayArchive {
    Bytes file;
    XRayArchiveLayout layout;
    std::vector<XRayTableRecord> records;  // as written
    Bytes table;                           // the table before any coding
};

// Folders take no data; an LZO1X entry whose stream would be as long as its content is refused,
// since the table could not tell it from a stored one.
[[nodiscard]] XRayArchive build_xray_archive(const std::vector<XRayArchiveEntry>& entries,
                                             const XRayArchiveOptions& options = {});

// Records back to back: u16 name length + 16, u32 real size, u32 compressed size, u32 CRC, the name,
// u32 offset.
[[nodiscard]] Bytes xray_file_table(const std::vector<XRayTableRecord>& records);

// The scrambler of Shadow of Chernobyl tables, keyed by edition.
enum class XRayScrambleKey { worldwide, russian };

struct XRayScrambler {
    std::array<std::uint8_t, 256> table{};  // substitution, applied before the XOR
    std::uint32_t stream_seed = 0;
};
[[nodiscard]] XRayScrambler xray_scrambler(XRayScrambleKey key);

// The generator's draws from `seed`: the top byte of each new state.
[[nodiscard]] Bytes xray_scramble_draws(std::uint32_t seed, std::size_t count);

// Length-preserving: out = table[in] XOR draw, with the generator seeded afresh for the body.
[[nodiscard]] Bytes xray_scramble(ByteView body, XRayScrambleKey key);

}  // namespace tarvelle::test
