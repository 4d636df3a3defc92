/*
 * Splits a Kraken stream into its framed blocks and writes an edited payload by mixing kept
 * compressed blocks with stored ones. parse_kraken_stream walks the headers, and
 * rebuild_changed_blocks asks a PayloadChanges object which raw ranges differ, decides per block,
 * then appends the result to the caller's buffer. The two append_compact_rebuild overloads differ
 * in how changes are known: from both payloads, or from the new payload plus the bytes its writes
 * replaced. When blocks cannot be mapped, the whole new payload is written as stored blocks.
 */
#include "core/stalker2/kraken_blocks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

#include "core/base/byte_reader.hpp"
#include "core/base/errors.hpp"
#include "core/base/parallel_bytes.hpp"
#include "core/codecs/kraken_decoder.hpp"

namespace tarvelle {
namespace {

// Masks for the two header bytes. STORED_BLOCK_HEADER shows them combined: 0xCC is magic 0x0C with
// the uncompressed bit 0x40 and the restart bit 0x80, and 0x06 is the decoder type with the
// checksum bit clear.
constexpr std::uint8_t HEADER_MAGIC_MASK = 0x0F;
constexpr std::uint8_t HEADER_MAGIC = 0x0C;
constexpr std::uint8_t HEADER_RESERVED_BITS = 0x30;
constexpr std::uint8_t HEADER_UNCOMPRESSED = 0x40;
constexpr std::uint8_t HEADER_RESTART = 0x80;
constexpr std::uint8_t DECODER_TYPE_MASK = 0x7F;
constexpr std::uint8_t DECODER_CHECKSUMS = 0x80;

// Position of the first differing byte of two equally long ranges.
std::optional<std::size_t> first_difference(ByteView a, ByteView b) {
    const std::size_t shared = common_prefix_length(a, b);
    return shared < a.size() ? std::optional<std::size_t>(shared) : std::nullopt;
}

void append(Bytes& out, ByteView bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The header carries no length, so `piece` must be exactly the decoded size of its block:
// BLOCK_SIZE, or the rest for the last block.
void append_stored_block(Bytes& out, ByteView piece) {
    append(out, STORED_BLOCK_HEADER);
    append(out, piece);
}

std::size_t stored_stream_size(std::size_t raw_size) {
    // Rounds the block count up: 262145 raw bytes need 2 blocks, so 262145 + 2 * 2 = 262149 bytes.
    return raw_size + BLOCK_HEADER_SIZE * ((raw_size + BLOCK_SIZE - 1) / BLOCK_SIZE);
}

detail::RebuildFacts full_fallback(Bytes& out, ByteView raw, std::size_t room_after, std::string reason) {
    detail::append_full_stored_stream(out, raw, room_after);
    return detail::RebuildFacts{
        .mode = std::string(REBUILD_FULL_FALLBACK),
        .preserved_blocks = 0,
        .rebuilt_blocks = static_cast<std::int64_t>((raw.size() + BLOCK_SIZE - 1) / BLOCK_SIZE),
        .reason = std::move(reason)};
}

}  // namespace

// Walks the stream from header to header until the blocks account for unpacked_size. That size
// must come from the caller, because the framing does not store how many bytes a block decodes to.
KrakenStreamLayout parse_kraken_stream(ByteView stream, std::int64_t unpacked_size) {
    if (unpacked_size <= 0) {
        throw KrakenBlocksError("Распакованный размер должен быть положительным");
    }
    if (unpacked_size > MAX_UNPACKED_SIZE) {
        throw KrakenBlocksError("Распакованный размер слишком большой");
    }
    const auto size = static_cast<std::size_t>(unpacked_size);
    KrakenStreamLayout layout;
    layout.blocks.reserve(size / BLOCK_SIZE + 1);
    // The reader is given the same error type as the explicit checks, so callers that fall back on
    // KrakenBlocksError need one catch.
    ByteReader reader(stream, "Kraken stream", &raise<KrakenBlocksError>);
    std::size_t total = 0;
    while (total < size) {
        if (layout.blocks.size() >= MAX_BLOCK_COUNT) {
            throw KrakenBlocksError("Слишком много Kraken blocks");
        }
        if (!reader.can_read(BLOCK_HEADER_SIZE)) {
            throw KrakenBlocksError("Kraken block header обрезан");
        }
        KrakenBlock block;
        block.offset = reader.position();
        const std::uint8_t first = reader.u8();
        const std::uint8_t second = reader.u8();
        if ((first & HEADER_MAGIC_MASK) != HEADER_MAGIC || (first & HEADER_RESERVED_BITS) != 0) {
            throw KrakenBlocksError(
                fmt::format("Неподдерживаемый Kraken block header 0x{:02X}{:02X}", first, second));
        }
        block.decoder_type = second & DECODER_TYPE_MASK;
        if (block.decoder_type != KRAKEN_DECODER_TYPE) {
            throw KrakenBlocksError(
                fmt::format("Неподдерживаемый Kraken decoder type={}", block.decoder_type));
        }
        block.uses_checksums = (second & DECODER_CHECKSUMS) != 0;
        if (block.uses_checksums) {
            throw KrakenBlocksError("Kraken blocks with checksums не поддержаны");
        }
        block.restart_decoder = (first & HEADER_RESTART) != 0;
        block.uncompressed = (first & HEADER_UNCOMPRESSED) != 0;
        // Derived from what is left: a size of 600000 gives blocks of 262144, 262144 and 75712
        // bytes.
        block.raw_size = std::min(BLOCK_SIZE, size - total);
        // An uncompressed block has no quantum header; its data follows the 2 header bytes
        // directly.
        if (block.uncompressed) {
            block.compressed_size = block.raw_size;
        } else {
            if (!reader.can_read(QUANTUM_HEADER_SIZE)) {
                throw KrakenBlocksError("Kraken quantum header обрезан");
            }
            const ByteView quantum = reader.bytes(QUANTUM_HEADER_SIZE);
            // The three bytes are big-endian and the low 18 bits hold the size minus one: 00 12 34
            // gives 0x1234 = 4660, so 4661 bytes follow. The upper six bits are ignored here.
            const std::uint32_t size_field =
                ((std::uint32_t{quantum[0]} << 16) | (std::uint32_t{quantum[1]} << 8) | quantum[2]) &
                QUANTUM_SIZE_MASK;
            // The all-ones value marks a special quantum instead of a length, so it must be caught
            // before 1 is added.
            if (size_field == QUANTUM_SIZE_MASK) {
                throw KrakenBlocksError("Kraken special quantum size не поддержан");
            }
            block.compressed_size = std::size_t{size_field} + 1;
        }
        if (!reader.can_read(block.compressed_size)) {
            throw KrakenBlocksError("Kraken block payload обрезан");
        }
        reader.skip(block.compressed_size);
        block.end = reader.position();
        block.encoded = reader.bytes_at(block.offset, block.end - block.offset);
        total += block.raw_size;
        layout.blocks.push_back(block);
    }
    if (total != size) {
        throw KrakenBlocksError(fmt::format("Kraken blocks декодируют {} bytes вместо {}", total, size));
    }
    // Leftover bytes mean that the stream and unpacked_size do not belong together, so the block
    // boundaries found cannot be relied on.
    if (!reader.at_end()) {
        throw KrakenBlocksError(fmt::format("Kraken stream содержит trailing bytes: {}", reader.remaining()));
    }
    return layout;
}

Bytes full_stored_stream(ByteView raw) {
    Bytes out;
    detail::append_full_stored_stream(out, raw);
    return out;
}

CompactRebuildResult compact_rebuild_stream(ByteView source_stream, const RebuildPayloads& raw) {
    CompactRebuildResult result;
    detail::RebuildFacts facts = detail::append_compact_rebuild(result.stream, source_stream, raw);
    result.mode = std::move(facts.mode);
    result.preserved_blocks = facts.preserved_blocks;
    result.rebuilt_blocks = facts.rebuilt_blocks;
    result.reason = std::move(facts.reason);
    return result;
}

namespace detail {

// An empty payload throws before `out` is touched. Otherwise the buffer grows at most once, with
// `room_after` included.
void append_full_stored_stream(Bytes& out, ByteView raw, std::size_t room_after) {
    if (raw.empty()) {
        throw KrakenBlocksError("Нельзя пересобрать пустой raw payload");
    }
    out.reserve(out.size() + stored_stream_size(raw.size()) + room_after);
    for (std::size_t at = 0; at < raw.size(); at += BLOCK_SIZE) {
        // Each stored block has the restart bit set, so none of them needs decoder state from the
        // one before.
        append_stored_block(out, raw.subspan(at, std::min(BLOCK_SIZE, raw.size() - at)));
    }
}

namespace {

// How the original payload differs from the new one, whichever way the caller knows it.
class PayloadChanges {
  public:
    virtual ~PayloadChanges() = default;
    // Tells whether the payloads differ at all; asked first, so an unchanged payload is copied
    // without deciding block by block.
    [[nodiscard]] virtual bool any() const = 0;
    // Tells whether raw bytes [at, at + size) differ; the range must lie inside the payload.
    [[nodiscard]] virtual bool in(std::size_t at, std::size_t size) const = 0;
};

// Compares two full payloads, which are viewed and not copied, so both must outlive this object.
class ComparedPayloads final : public PayloadChanges {
  public:
    // Payloads of different lengths are not compared: their blocks cannot be mapped.
    ComparedPayloads(ByteView original, ByteView updated)
        : original_(original),
          updated_(updated),
          first_(original.size() == updated.size() ? first_difference(original, updated) : std::nullopt) {}
    // Also false when the lengths differ, so the caller has to compare lengths before trusting
    // this answer.
    [[nodiscard]] bool any() const override { return first_.has_value(); }
    [[nodiscard]] bool in(std::size_t at, std::size_t size) const override {
        // A range that ends at or before the first difference is answered without memcmp: with
        // first_ = 300000, block 0 ends at 262144 and is skipped.
        return first_ && at + size > *first_ &&
               std::memcmp(original_.data() + at, updated_.data() + at, size) != 0;
    }

  private:
    ByteView original_;
    ByteView updated_;
    std::optional<std::size_t> first_;
};

// The original is the new payload with the writes undone, latest first; only ranges some write
// touched are reconstructed.
class UndoneWrites final : public PayloadChanges {
  public:
    // Checking every write here is what lets in() copy and compare later without bounds checks.
    // The writes are viewed, so they must outlive this object.
    UndoneWrites(ByteView updated, std::span<const PayloadWrite> writes)
        : updated_(updated), writes_(writes) {
        for (const PayloadWrite& write : writes_) {
            if (!fits(updated_.size(), write.offset, write.before.size())) {
                throw KrakenBlocksError("Payload write выходит за payload");
            }
        }
    }
    [[nodiscard]] bool any() const override {
        // Judged by content, not by the presence of writes: a byte set from 5 to 7 and back to 5
        // counts as unchanged.
        return std::any_of(writes_.begin(), writes_.end(),
                           [&](const PayloadWrite& write) { return in(write.offset, write.before.size()); });
    }
    [[nodiscard]] bool in(std::size_t at, std::size_t size) const override {
        const auto overlaps = [&](const PayloadWrite& write) {
            return write.offset < at + size && at < write.offset + write.before.size();
        };
        // Bytes no write touched are the same in both, so only the span the writes cover is rebuilt:
        // for a money edit four bytes, not a block of fresh pages.
        std::size_t low = at + size;
        // Starts as an empty span, low at the end and high at the start, so low >= high remains
        // true if no write overlaps the range.
        std::size_t high = at;
        for (const PayloadWrite& write : writes_) {
            if (overlaps(write)) {
                low = std::min(low, std::max(at, write.offset));
                high = std::max(high, std::min(at + size, write.offset + write.before.size()));
            }
        }
        if (low >= high) {
            return false;
        }
        Bytes original(updated_.begin() + static_cast<std::ptrdiff_t>(low),
                       updated_.begin() + static_cast<std::ptrdiff_t>(high));
        // Reverse order matters where writes overlap. For a byte going 1, 2, 3 the saved values
        // are 1 then 2; undoing the latest first restores 2 and then 1, while forward order would
        // end at 2.
        for (auto write = writes_.rbegin(); write != writes_.rend(); ++write) {
            if (!overlaps(*write)) {
                continue;
            }
            // Clips the write to the range. A 4-byte write at 262142, seen from the block starting
            // at 262144, has from = 262144 and to = 262146, so the copy takes its saved bytes 2
            // and 3.
            const std::size_t from = std::max(at, write->offset);
            const std::size_t to = std::min(at + size, write->offset + write->before.size());
            std::memcpy(original.data() + (from - low), write->before.data() + (from - write->offset),
                        to - from);
        }
        return std::memcmp(original.data(), updated_.data() + low, high - low) != 0;
    }

  private:
    ByteView updated_;
    std::span<const PayloadWrite> writes_;
};

// Picks one of three results: unchanged, full fallback or compact. `source_stream` must not view
// `out`, because growing `out` would invalidate the blocks still to be copied.
RebuildFacts rebuild_changed_blocks(Bytes& out, ByteView source_stream, ByteView updated,
                                    std::size_t original_size, const PayloadChanges& changes,
                                    std::size_t room_after) {
    if (original_size == updated.size() && !changes.any()) {
        RebuildFacts facts{.mode = std::string(REBUILD_UNCHANGED)};
        // Parsing serves just the block count here. If it fails, the count stays 0 and the stream
        // is still copied byte for byte, so an unsupported stream survives a save without edits.
        try {
            facts.preserved_blocks = static_cast<std::int64_t>(
                parse_kraken_stream(source_stream, static_cast<std::int64_t>(original_size)).blocks.size());
            facts.reason = "No-op: raw payload не изменился";
        } catch (const KrakenBlocksError&) {
            facts.reason = "No-op: исходный stream сохранён без разбора";
        }
        out.reserve(out.size() + source_stream.size() + room_after);
        append(out, source_stream);
        return facts;
    }
    if (original_size != updated.size()) {
        return full_fallback(out, updated, room_after,
                             "Raw payload length changed; compact block mapping is unsafe");
    }
    KrakenStreamLayout layout;
    try {
        layout = parse_kraken_stream(source_stream, static_cast<std::int64_t>(original_size));
    } catch (const KrakenBlocksError& error) {
        // Nothing has been appended to `out` yet, and the stored form needs the new payload alone,
        // so an unreadable source stream does not stop the save.
        return full_fallback(out, updated, room_after,
                             fmt::format("Unsupported Kraken stream: {}", error.what()));
    }
    std::size_t covered = 0;
    for (const KrakenBlock& block : layout.blocks) {
        covered += block.raw_size;
    }
    if (covered != original_size) {
        return full_fallback(out, updated, room_after,
                             "Kraken block raw sizes do not cover the original payload");
    }

    // Decide first, so the output is allocated once at its final size.
    std::vector<bool> rebuild(layout.blocks.size());
    std::size_t output_size = 0;
    std::size_t raw_at = 0;
    bool depends_on_change = false;
    for (std::size_t i = 0; i < layout.blocks.size(); ++i) {
        const KrakenBlock& block = layout.blocks[i];
        // The reset must come before the test below. With restarts at blocks 0 and 3 and a change
        // in block 1, blocks 1 and 2 are rebuilt while 0 and 3 keep their bytes.
        if (block.restart_decoder) {
            depends_on_change = false;
        }
        // A non-restart block may refer back to earlier decoded data, so once a block is rebuilt,
        // those after it are rebuilt too until the next restart.
        if (changes.in(raw_at, block.raw_size) || depends_on_change) {
            rebuild[i] = true;
            depends_on_change = true;
            output_size += BLOCK_HEADER_SIZE + block.raw_size;
        } else {
            output_size += block.encoded.size();
        }
        raw_at += block.raw_size;
    }

    RebuildFacts facts{.mode = std::string(REBUILD_COMPACT),
                       .reason = "Changed blocks and dependent non-restart blocks rebuilt"};
    out.reserve(out.size() + output_size + room_after);
    raw_at = 0;
    for (std::size_t i = 0; i < layout.blocks.size(); ++i) {
        const KrakenBlock& block = layout.blocks[i];
        if (rebuild[i]) {
            // Takes the bytes from the new payload at the same raw position, which is valid
            // because equal lengths were established above.
            append_stored_block(out, updated.subspan(raw_at, block.raw_size));
            ++facts.rebuilt_blocks;
        } else {
            append(out, block.encoded);
            ++facts.preserved_blocks;
        }
        raw_at += block.raw_size;
    }
    return facts;
}

}  // namespace

RebuildFacts append_compact_rebuild(Bytes& out, ByteView source_stream, const RebuildPayloads& raw,
                                    std::size_t room_after) {
    return rebuild_changed_blocks(out, source_stream, raw.new_raw, raw.original_raw.size(),
                                  ComparedPayloads(raw.original_raw, raw.new_raw), room_after);
}

RebuildFacts append_compact_rebuild(Bytes& out, ByteView source_stream, const PayloadEdits& edits,
                                    std::size_t room_after) {
    // Passes the new size as the original size too: writes replace bytes in place, so this
    // overload cannot reach the changed-length fallback.
    return rebuild_changed_blocks(out, source_stream, edits.new_raw, edits.new_raw.size(),
                                  UndoneWrites(edits.new_raw, edits.writes), room_after);
}

}  // namespace detail

}  // namespace tarvelle
