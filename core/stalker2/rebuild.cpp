/*
 * Builds a save container around a payload: a 32-bit size of the raw payload, the compressed or
 * stored stream, then a CRC32 of everything before it. The public rebuild_compact verifies the
 * source CRC and gets the original payload, then joins the detail entry points in
 * rebuild_container, which works from the source stream and the new payload. Failures of the
 * Kraken layer are turned into SaveError.
 */
#include "core/stalker2/rebuild.hpp"

#include <fmt/format.h>

#include "core/base/byte_reader.hpp"
#include "core/base/digest.hpp"
#include "core/base/errors.hpp"
#include "core/stalker2/save_container.hpp"

namespace tarvelle {
namespace {

void append_size_header(Bytes& out, std::size_t raw_size) {
    append_le<std::uint32_t>(out, static_cast<std::uint32_t>(raw_size));
}

void append_crc_trailer(Bytes& out) {
    // The checksum is computed over the buffer before its own four bytes are added, so this must
    // be the last append.
    append_le<std::uint32_t>(out, compute_crc32(out));
}

}  // namespace

ByteView RebuiltSave::stream() const {
    return s2_reader(data, "rebuilt save")
        .bytes_at(SAVE_HEADER_SIZE, data.size() - SAVE_HEADER_SIZE - SAVE_TRAILER_SIZE);
}

// The CRC is checked before anything is decoded. An original_raw given in the options saves a
// decompression; it must be the decoded payload of this same source, as only its length is
// compared later.
RebuiltSave rebuild_compact(ByteView source_data, ByteView raw, const RebuildCompactOptions& options) {
    const CrcCheck crc = validate_crc(source_data);
    if (!crc.equal) {
        throw SaveError(fmt::format("Отказ от пересборки: CRC32 исходника плохой ({:08x} != {:08x})",
                                    crc.stored, crc.computed));
    }
    if (options.original_raw) {
        return detail::rebuild_compact_checked_source(source_data, raw, *options.original_raw);
    }
    const Bytes original = decompress_save(source_data);
    return detail::rebuild_compact_checked_source(source_data, raw, original);
}

namespace detail {

namespace {

template <typename Payloads>
RebuiltSave rebuild_container(ByteView source_data, ByteView raw, std::size_t original_size,
                              const Payloads& payloads) {
    const ByteReader source = s2_reader(source_data, "source save");
    const auto declared = source.at<std::uint32_t>(0);
    // The old payload's length must equal the source header's; the new payload may differ, and its
    // own length goes into the new header.
    if (original_size != declared) {
        throw SaveError(
            fmt::format("Исходный raw имеет размер {} вместо заголовка {}", original_size, declared));
    }
    const ByteView source_stream =
        source.bytes_at(SAVE_HEADER_SIZE, source_data.size() - SAVE_HEADER_SIZE - SAVE_TRAILER_SIZE);
    RebuiltSave out;
    append_size_header(out.data, raw.size());
    RebuildFacts facts;
    try {
        facts = append_compact_rebuild(out.data, source_stream, payloads, SAVE_TRAILER_SIZE);
    } catch (const KrakenBlocksError& error) {
        throw SaveError(fmt::format("Kraken compact rebuild не удался: {}", error.what()));
    }
    append_crc_trailer(out.data);
    out.mode = std::move(facts.mode);
    out.preserved_blocks = facts.preserved_blocks;
    out.rebuilt_blocks = facts.rebuilt_blocks;
    out.reason = std::move(facts.reason);
    return out;
}

}  // namespace

// Does not check the source CRC; the caller must have done so.
RebuiltSave rebuild_compact_checked_source(ByteView source_data, ByteView raw, ByteView original_raw) {
    return rebuild_container(source_data, raw, original_raw.size(),
                             RebuildPayloads{.original_raw = original_raw, .new_raw = raw});
}

// Takes the list of writes instead of the original payload. The new payload's size stands in for
// the original's, so an edit that changes the length is refused.
RebuiltSave rebuild_compact_from_writes(ByteView source_data, ByteView raw,
                                        std::span<const PayloadWrite> writes) {
    return rebuild_container(source_data, raw, raw.size(), PayloadEdits{.new_raw = raw, .writes = writes});
}

}  // namespace detail

// Needs no source save: the payload is stored without compression, in the same framing of size,
// stream and checksum.
Bytes rebuild_uncompressed(ByteView raw) {
    Bytes out;
    append_size_header(out, raw.size());
    try {
        detail::append_full_stored_stream(out, raw, SAVE_TRAILER_SIZE);
    } catch (const KrakenBlocksError& error) {
        throw SaveError(error.what());
    }
    append_crc_trailer(out);
    return out;
}

}  // namespace tarvelle
