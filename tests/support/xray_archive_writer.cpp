/*
 * Builds archives in memory: an optional header chunk, the entries' bytes, the file table and then
 * the caller's trailing chunks are appended in that order. Offsets are absolute, so each stage
 * depends on the file size left by the one before it. Records are collected while the data is
 * gathered and may be edited before the table is coded. The scrambling helpers share one
 * generator, which drives both the substitution table and the XOR stream, so the number and order
 * of draws decide the result.
 */
#include "tests/support/xray_archive_writer.hpp"

#include <limits>
#include <numeric>
#include <stdexcept>

#include "core/base/digest.hpp"
#include "tests/support/lzhuf_encoder.hpp"
#include "tests/support/xray_save_builder.hpp"

namespace tarvelle::test {

namespace {

constexpr std::uint32_t DATA_CHUNK = 0;
constexpr std::uint32_t TABLE_CHUNK = 1;
constexpr std::uint32_t HEADER_CHUNK = 666;
constexpr std::uint32_t COMPRESSED = 0x80000000u;
// Must match the framing chunk() puts before a body, because data_begin and table_body are
// computed by adding it.
constexpr std::size_t CHUNK_HEADER = 8;

struct Key {
    std::size_t iterations;
    std::uint32_t table_seed;
    std::uint32_t stream_seed;
};

// Every value but worldwide gets the second set, so a further enumerator needs its own branch.
Key key_of(XRayScrambleKey key) {
    return key == XRayScrambleKey::worldwide ? Key{1024, 6011979, 24031979} : Key{2048, 20091958, 20031955};
}

class Generator {
  public:
    explicit Generator(std::uint32_t seed) : state_(seed) {}
    std::uint8_t draw() {
        // Relies on unsigned wrap-around modulo 2^32. From seed 1 the state becomes 0x08088406, so
        // the draw is 0x08.
        state_ = state_ * 0x08088405u + 1u;
        return static_cast<std::uint8_t>(state_ >> 24);
    }

  private:
    std::uint32_t state_;
};

// Throws instead of truncating: 4294967295 passes, 4294967296 does not.
std::uint32_t narrow(std::size_t value, const char* what) {
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        throw std::invalid_argument(std::string(what) + " above 4 GiB");
    }
    return static_cast<std::uint32_t>(value);
}

bool is_folder(const XRayArchiveEntry& entry) {
    // The empty check comes first because back() on an empty string is undefined; a nameless entry
    // counts as a file.
    return !entry.name.empty() && entry.name.back() == '\\';
}

}  // namespace

XRayScrambler xray_scrambler(XRayScrambleKey key) {
    const Key k = key_of(key);
    XRayScrambler out;
    // Starting from the identity and only swapping keeps the table a permutation, so the
    // substitution stays reversible.
    std::iota(out.table.begin(), out.table.end(), std::uint8_t{0});
    Generator generator(k.table_seed);
    for (std::size_t n = 0; n < k.iterations; ++n) {
        const std::uint8_t j = generator.draw();
        std::uint8_t other = generator.draw();
        // Only the second index is redrawn. Each redraw advances the generator, so dropping the
        // loop would shift every later pair.
        while (other == j) {
            other = generator.draw();
        }
        std::swap(out.table[j], out.table[other]);
    }
    out.stream_seed = k.stream_seed;
    return out;
}

Bytes xray_scramble_draws(std::uint32_t seed, std::size_t count) {
    Generator generator(seed);
    Bytes out(count);
    for (auto& byte : out) {
        byte = generator.draw();
    }
    return out;
}

Bytes xray_scramble(ByteView body, XRayScrambleKey key) {
    const XRayScrambler scrambler = xray_scrambler(key);
    Generator generator(scrambler.stream_seed);
    Bytes out(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        // One draw per byte, tied to its position. Undoing it takes the XOR first, then the
        // inverse table.
        out[i] = scrambler.table[body[i]] ^ generator.draw();
    }
    return out;
}

Bytes xray_file_table(const std::vector<XRayTableRecord>& records) {
    Bytes out;
    for (const auto& record : records) {
        // The length field also counts the four u32 fields, so names stop at 65519 bytes. "medkit"
        // gives 6 + 16 = 22.
        if (record.name.size() > std::numeric_limits<std::uint16_t>::max() - 16u) {
            throw std::invalid_argument("X-Ray archive entry name too long: " + record.name);
        }
        append_le<std::uint16_t>(out, static_cast<std::uint16_t>(record.name.size() + 16));
        append_le<std::uint32_t>(out, record.real_size);
        append_le<std::uint32_t>(out, record.compressed_size);
        append_le<std::uint32_t>(out, record.crc);
        out.insert(out.end(), record.name.begin(), record.name.end());
        append_le<std::uint32_t>(out, record.offset);
    }
    return out;
}

XRayArchive build_xray_archive(const std::vector<XRayArchiveEntry>& entries,
                               const XRayArchiveOptions& options) {
    XRayArchive archive;
    Bytes& file = archive.file;
    if (options.header) {
        const Bytes header(options.header->begin(), options.header->end());
        const Bytes framed = chunk(HEADER_CHUNK, header);
        file.insert(file.end(), framed.begin(), framed.end());
    }

    archive.layout.data_begin = file.size() + CHUNK_HEADER;
    Bytes data;
    for (const auto& entry : entries) {
        XRayTableRecord record{.name = entry.name};
        if (!is_folder(entry)) {
            Bytes stored = entry.content;
            if (entry.coding == XRayEntryCoding::lzo1x) {
                stored = lzo_compress(entry.content, LzoLevel::lzo1x_999);
                // Only equality is refused; a stream longer than its content still differs in size
                // and passes.
                if (stored.size() == entry.content.size()) {
                    throw std::invalid_argument("LZO1X stream as long as the content of " + entry.name);
                }
            }
            record.real_size = narrow(entry.content.size(), "entry");
            record.compressed_size = narrow(stored.size(), "stored entry");
            record.crc = entry.crc.value_or(compute_crc32(entry.content));
            // Taken before the bytes are appended. Without a header chunk data_begin is 8, so
            // after a first entry of 5 stored bytes the second gets offset 13.
            record.offset = narrow(archive.layout.data_begin + data.size(), "entry offset");
            data.insert(data.end(), stored.begin(), stored.end());
        } else {
            record.crc = entry.crc.value_or(0);
        }
        archive.records.push_back(std::move(record));
    }
    const Bytes data_chunk = chunk(DATA_CHUNK, data);
    file.insert(file.end(), data_chunk.begin(), data_chunk.end());
    archive.layout.data_end = file.size();
    archive.layout.table_chunk = file.size();
    archive.layout.table_body = file.size() + CHUNK_HEADER;

    // The data chunk is already written, so edits change the table and the returned records but
    // never the entry bytes.
    if (options.edit_records) {
        options.edit_records(archive.records, archive.layout);
    }
    archive.table = xray_file_table(archive.records);
    std::uint32_t type = TABLE_CHUNK;
    Bytes body = archive.table;
    // Scrambled tables are LZHUF-coded first and carry the same compressed bit; archive.table
    // keeps the plain bytes.
    if (options.table != XRayTableCoding::stored) {
        type |= COMPRESSED;
        body = lzhuf_compress(archive.table);
        if (options.table == XRayTableCoding::scrambled_worldwide) {
            body = xray_scramble(body, XRayScrambleKey::worldwide);
        } else if (options.table == XRayTableCoding::scrambled_russian) {
            body = xray_scramble(body, XRayScrambleKey::russian);
        }
    }
    const Bytes table_chunk = chunk(type, body);
    file.insert(file.end(), table_chunk.begin(), table_chunk.end());

    for (const auto& [extra_type, extra_body] : options.trailing_chunks) {
        const Bytes extra = chunk(extra_type, extra_body);
        file.insert(file.end(), extra.begin(), extra.end());
    }
    return archive;
}

}  // namespace tarvelle::test
