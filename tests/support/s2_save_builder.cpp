/*
 * Builds synthetic save files and the decoders that read them back. Chained builder calls collect
 * owned handles, grid cells and records; build lays them out as a payload and notes the offsets a
 * test needs. The payload is then cut into blocks, framed, and closed in with a size header and a
 * CRC. Stored framing carries the bytes as they are, while the compressed blocks of
 * frame_s2_payload hold only an id and noise, which the matching FakeKrakenDecoder looks up. The
 * scoped classes register a decoder for as long as they live.
 */
#include "tests/support/s2_save_builder.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/base/byte_reader.hpp"
#include "core/base/errors.hpp"

namespace tarvelle::test {
namespace {

// Written out here rather than taken from the module, so that a wrong constant there shows.
constexpr std::array<std::uint8_t, 32> WALLET_ANCHOR = {
    0x00, 0x38, 0x01, 0x00, 0x00, 0x00, 0x01, 0x10, 0xCA, 0xCF, 0xA8, 0x48, 0xC8, 0x95, 0x21, 0x49,
    0xB5, 0x1B, 0x94, 0x44, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00};

// Payload bytes per block. Only the last block may be shorter, and both decoders work out block
// sizes from this same number.
constexpr std::size_t STORED_BLOCK = 262144;

// Byte by byte: GCC 12 at -O3 warns falsely about append_le's insert into a new vector.
template <typename T>
void put_le(Bytes& out, T value) {
    // Copies the value's bytes as they lie in memory, so the result is little-endian only on a
    // little-endian host.
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    for (const std::uint8_t byte : raw) {
        out.push_back(byte);
    }
}

// Bitwise CRC-32 (zlib polynomial), kept apart from the module's so the two check each other.
std::uint32_t reference_crc32(ByteView data) {
    // Built once, on the first call. Entry i is the remainder of byte i after eight shift steps,
    // which lets the loop below take a whole byte at a time.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFU;
    for (const std::uint8_t byte : data) {
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFU;
}

// Without a state the filler is zeros. With one it is xorshift noise, and the state is written
// back so that the next filler carries on the sequence instead of repeating it. A state of 0 stays
// 0 and gives zeros as well.
void append_filler(Bytes& out, std::size_t length, std::optional<std::uint64_t>& state) {
    if (!state) {
        out.insert(out.end(), length, 0);
        return;
    }
    std::uint64_t x = *state;
    for (std::size_t i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out.push_back(static_cast<std::uint8_t>(x >> 32));
    }
    *state = x;
}

// The order and the literal zeros are the record's layout, so each pushed byte shifts what
// follows. Counted from the marker, count starts at 1, total_weight at 6 and kind is at 13.
void append_record(Bytes& out, const S2Record& r) {
    put_le<std::uint32_t>(out, r.handle);
    out.insert(out.end(), r.head.begin(), r.head.end());
    out.insert(out.end(), r.type_key.begin(), r.type_key.end());
    put_le<std::uint16_t>(out, r.x);
    put_le<std::uint16_t>(out, r.y);
    out.insert(out.end(), r.tail.begin(), r.tail.end());
    out.push_back(r.marker);
    put_le<std::uint32_t>(out, r.count);
    out.push_back(0);
    put_le<float>(out, r.total_weight);
    out.insert(out.end(), {0, 0, 0});
    out.push_back(r.kind);
    out.insert(out.end(), {0, 0, 0, 0});
}

S2Record record_of(const S2Item& item, bool placed) {
    S2Record record;
    record.handle = item.handle;
    // The name index follows the leading 1 with its low byte first: index 0x0102 gives 01 02 01.
    record.type_key = {0x01, static_cast<std::uint8_t>(item.name_index & 0xFF),
                       static_cast<std::uint8_t>(item.name_index >> 8)};
    // An item that is not placed keeps the x and y that S2Record starts with.
    if (placed) {
        record.x = item.x;
        record.y = item.y;
    }
    record.count = item.count;
    record.total_weight = item.total_weight;
    record.kind = item.kind;
    return record;
}

}  // namespace

// Starts from a small consistent inventory, so a test states only what it changes. The names must
// stay in the order of the name_index values: the ammo has 1, so its name is second.
S2SaveBuilder::S2SaveBuilder() {
    item({.handle = S2_RIFLE, .x = 0, .y = 0, .width = 4, .height = 2, .total_weight = 3.5F, .kind = 0});
    item({.handle = S2_AMMO, .x = 4, .y = 0, .count = 60, .total_weight = 0.75F, .kind = 5, .name_index = 1});
    item({.handle = S2_MEDKIT, .x = 5, .y = 0, .count = 3, .total_weight = 1.5F, .kind = 4, .name_index = 2});
    equipped({.handle = S2_ARMOR, .total_weight = 8.0F, .kind = 1, .name_index = 3});
    // Puts one record ahead of the wallet, so the default payload has records on both sides of it.
    edit_record(S2_ARMOR, [](S2Record& r) { r.where = S2Where::before_wallet; });
    names_ = std::vector<std::string>{"GunAK74_ST", "Ammo_545x39_FMJ", "Medkit", "SEVA_Suit"};
}

S2SaveBuilder S2SaveBuilder::empty() {
    // Money and the owned flag keep their starting values; only the inventory lists and the name
    // table go.
    return S2SaveBuilder().clear_inventory().no_name_table();
}

S2SaveBuilder& S2SaveBuilder::money(std::uint32_t value) {
    money_ = value;
    return *this;
}

S2SaveBuilder& S2SaveBuilder::owned_flag(std::uint32_t value) {
    owned_flag_ = value;
    return *this;
}

// Feeds all three lists. The grid gets one cell for each square covered: the 4 by 2 rifle at 0,0
// adds eight cells, from 0,0 to 3,1.
S2SaveBuilder& S2SaveBuilder::item(const S2Item& item) {
    owned_.push_back(item.handle);
    for (std::uint16_t dy = 0; dy < item.height; ++dy) {
        for (std::uint16_t dx = 0; dx < item.width; ++dx) {
            cells_.push_back({.handle = item.handle,
                              .x = static_cast<std::uint16_t>(item.x + dx),
                              .y = static_cast<std::uint16_t>(item.y + dy)});
        }
    }
    records_.push_back(record_of(item, true));
    return *this;
}

// Owned and recorded, but without grid cells.
S2SaveBuilder& S2SaveBuilder::equipped(const S2Item& item) {
    owned_.push_back(item.handle);
    records_.push_back(record_of(item, false));
    return *this;
}

// This call, cell and record each fill one list alone, so a test can build an inventory whose
// parts disagree.
S2SaveBuilder& S2SaveBuilder::owned(std::uint32_t handle) {
    owned_.push_back(handle);
    return *this;
}

S2SaveBuilder& S2SaveBuilder::cell(std::uint32_t handle, std::uint16_t x, std::uint16_t y) {
    cells_.push_back({.handle = handle, .x = x, .y = y});
    return *this;
}

S2SaveBuilder& S2SaveBuilder::record(const S2Record& record) {
    records_.push_back(record);
    return *this;
}

S2SaveBuilder& S2SaveBuilder::edit_record(std::uint32_t handle,
                                          const std::function<void(S2Record&)>& change) {
    // Finds the first record with the handle, so the item must have been added before, and a later
    // duplicate is left alone.
    const auto it =
        std::find_if(records_.begin(), records_.end(), [&](const S2Record& r) { return r.handle == handle; });
    if (it == records_.end()) {
        throw std::logic_error("no record of that handle in the builder");
    }
    change(*it);
    return *this;
}

S2SaveBuilder& S2SaveBuilder::clear_inventory() {
    owned_.clear();
    cells_.clear();
    records_.clear();
    return *this;
}

S2SaveBuilder& S2SaveBuilder::declared_owned_count(std::uint16_t count) {
    // Changes only the number written to the payload. The handles that follow are still those in
    // the list, so the two can be made to differ.
    declared_owned_ = count;
    return *this;
}

S2SaveBuilder& S2SaveBuilder::declared_grid_count(std::uint16_t count) {
    declared_grid_ = count;
    return *this;
}

S2SaveBuilder& S2SaveBuilder::cut_after_money(std::size_t keep) {
    cut_after_money_ = keep;
    return *this;
}

S2SaveBuilder& S2SaveBuilder::extra_anchors(std::size_t count) {
    extra_anchors_ = count;
    return *this;
}

S2SaveBuilder& S2SaveBuilder::name_table(std::vector<std::string> entries) {
    names_ = std::move(entries);
    return *this;
}

S2SaveBuilder& S2SaveBuilder::no_name_table() {
    names_.reset();
    return *this;
}

S2SaveBuilder& S2SaveBuilder::append(const Bytes& bytes) {
    suffix_.insert(suffix_.end(), bytes.begin(), bytes.end());
    return *this;
}

S2SaveBuilder& S2SaveBuilder::prepend(const Bytes& bytes) {
    // Adds behind earlier prefixes: prepending A and then B puts A before B in the payload.
    prefix_.insert(prefix_.end(), bytes.begin(), bytes.end());
    return *this;
}

S2SaveBuilder& S2SaveBuilder::filler(std::size_t leading, std::size_t middle,
                                     std::optional<std::uint64_t> seed) {
    leading_filler_ = leading;
    middle_filler_ = middle;
    filler_seed_ = seed;
    return *this;
}

S2Payload S2SaveBuilder::build() const {
    S2Payload out;
    // Works on a copy of the seed, so building twice gives the same bytes.
    std::optional<std::uint64_t> random = filler_seed_;
    Bytes& bytes = out.bytes;
    bytes = prefix_;
    // Decoy anchors, each between zeros, come before the real one, so a search that takes the
    // first match lands on the wrong place.
    for (std::size_t i = 0; i < extra_anchors_; ++i) {
        bytes.insert(bytes.end(), 8, 0);
        bytes.insert(bytes.end(), WALLET_ANCHOR.begin(), WALLET_ANCHOR.end());
        bytes.insert(bytes.end(), 8, 0);
    }
    append_filler(bytes, leading_filler_, random);
    for (const S2Record& r : records_) {
        if (r.where == S2Where::before_wallet) {
            // emplace keeps the first offset when a handle occurs twice. This pass runs before the
            // one behind the wallet, so a record here wins.
            out.record_offsets.emplace(r.handle, bytes.size());
            append_record(bytes, r);
            append_filler(bytes, r.gap_after, random);
        }
    }
    out.anchor_offset = bytes.size();
    bytes.insert(bytes.end(), WALLET_ANCHOR.begin(), WALLET_ANCHOR.end());
    out.money_offset = bytes.size();
    put_le<std::uint32_t>(bytes, money_);

    const std::size_t tail_start = bytes.size();
    // Everything after the money is gathered apart so that it can be cut as a whole. Offsets into
    // it therefore need tail_start added.
    Bytes tail;
    put_le<std::uint32_t>(tail, owned_flag_);
    put_le<std::uint16_t>(tail, declared_owned_.value_or(static_cast<std::uint16_t>(owned_.size())));
    for (const std::uint32_t handle : owned_) {
        put_le<std::uint32_t>(tail, handle);
    }
    put_le<std::uint16_t>(tail, declared_grid_.value_or(static_cast<std::uint16_t>(cells_.size())));
    // Points at the first cell, just past the count.
    out.grid_offset = tail_start + tail.size();
    for (const S2GridCell& c : cells_) {
        put_le<std::uint32_t>(tail, c.handle);
        put_le<std::uint16_t>(tail, c.x);
        put_le<std::uint16_t>(tail, c.y);
    }
    append_filler(tail, middle_filler_, random);
    for (const S2Record& r : records_) {
        if (r.where == S2Where::after_wallet) {
            out.record_offsets.emplace(r.handle, tail_start + tail.size());
            append_record(tail, r);
            append_filler(tail, r.gap_after, random);
        }
    }
    if (names_) {
        // Points at the table's entry count, not at its first name.
        out.name_table_offset = tail_start + tail.size();
        const Bytes table = s2_name_table_bytes(*names_);
        tail.insert(tail.end(), table.begin(), table.end());
        tail.insert(tail.end(), 16, 0);
    }
    tail.insert(tail.end(), suffix_.begin(), suffix_.end());
    if (cut_after_money_) {
        // The minimum keeps a large limit from growing the tail with zeros. The offsets noted
        // above are not adjusted, so after a cut they may point past the end.
        tail.resize(std::min(tail.size(), *cut_after_money_));
    }
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return out;
}

Bytes S2SaveBuilder::file() const {
    return wrap_s2_payload(payload());
}

// Writes a 16-bit count, then each name as a 16-bit length and its bytes without a terminator: one
// entry "Medkit" gives 01 00 06 00 and six letters.
Bytes s2_name_table_bytes(const std::vector<std::string>& entries) {
    Bytes out;
    put_le<std::uint16_t>(out, static_cast<std::uint16_t>(entries.size()));
    for (const std::string& entry : entries) {
        put_le<std::uint16_t>(out, static_cast<std::uint16_t>(entry.size()));
        out.insert(out.end(), entry.begin(), entry.end());
    }
    return out;
}

Bytes stored_kraken_stream(ByteView payload) {
    Bytes out;
    // Room for the payload and two header bytes per block. An empty payload yields an empty
    // stream.
    out.reserve(payload.size() + 2 * (payload.size() / STORED_BLOCK + 1));
    for (std::size_t at = 0; at < payload.size(); at += STORED_BLOCK) {
        const ByteView piece = payload.subspan(at, std::min(STORED_BLOCK, payload.size() - at));
        // 0x0C with both the restart and the uncompressed flag set, so each block stands on its
        // own.
        out.push_back(0xCC);
        out.push_back(0x06);
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

Bytes s2_container(std::uint32_t size_header, ByteView stream) {
    Bytes out;
    out.reserve(stream.size() + 8);
    put_le<std::uint32_t>(out, size_header);
    out.insert(out.end(), stream.begin(), stream.end());
    // The checksum is computed before its own bytes are added, so it covers the size header and
    // the stream but not itself.
    put_le<std::uint32_t>(out, reference_crc32(out));
    return out;
}

Bytes wrap_s2_payload(ByteView payload) {
    return s2_container(static_cast<std::uint32_t>(payload.size()), stored_kraken_stream(payload));
}

void fix_s2_crc(Bytes& file) {
    // The file must hold at least the four checksum bytes, or this unsigned subtraction wraps.
    // Call it after editing a finished file so that its checksum matches again.
    const std::size_t body = file.size() - 4;
    store_le<std::uint32_t>(file, body, reference_crc32(ByteView(file).first(body)));
}

// ---- Kraken framing as an encoder writes it ----

namespace {

constexpr std::uint8_t FRAME_RESTART = 0x80;
constexpr std::uint8_t FRAME_UNCOMPRESSED = 0x40;
constexpr std::size_t BLOCK_ID_SIZE = 8;
// The low 18 bits of the three-byte quantum header, which hold the compressed size minus one.
constexpr std::uint32_t QUANTUM_MASK = 0x3FFFF;

// Shared by the whole process, so blocks of two framed saves never carry the same id and one
// save's decoder does not recognise the other's.
std::atomic<std::uint64_t> next_block_id{1};

}  // namespace

std::vector<S2BlockFraming> s2_compressed_chain(std::size_t count, const std::vector<std::size_t>& restarts) {
    std::vector<S2BlockFraming> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Block 0 restarts whatever the list says, as there is nothing before it to build on.
        out[i].restart = i == 0 || std::find(restarts.begin(), restarts.end(), i) != restarts.end();
    }
    return out;
}

S2FramedSave frame_s2_payload(ByteView payload, const std::vector<S2BlockFraming>& framings) {
    // Rounds up: 300000 bytes need two blocks. An empty payload needs an empty list of framings.
    const std::size_t block_count = (payload.size() + STORED_BLOCK - 1) / STORED_BLOCK;
    if (framings.size() != block_count) {
        throw std::logic_error("one framing per block is needed");
    }
    S2FramedSave out;
    std::map<std::uint64_t, FakeKrakenDecoder::Block> blocks;
    std::size_t total = 0;
    for (const S2BlockFraming& framing : framings) {
        // Two header bytes and three quantum bytes at most. Stored blocks have no quantum header
        // and the last may be short, so this is an upper bound.
        total += 5 + (framing.compressed ? framing.compressed_size : STORED_BLOCK);
    }
    out.stream.reserve(total);
    for (std::size_t i = 0; i < block_count; ++i) {
        const S2BlockFraming& framing = framings[i];
        const std::size_t at = i * STORED_BLOCK;
        const ByteView piece = payload.subspan(at, std::min(STORED_BLOCK, payload.size() - at));
        // The flags join 0x0C: a stored restart block starts with CC, a compressed block without
        // restart with 0C.
        const auto flags = static_cast<std::uint8_t>((framing.restart ? FRAME_RESTART : 0) |
                                                     (framing.compressed ? 0 : FRAME_UNCOMPRESSED));
        out.stream.push_back(static_cast<std::uint8_t>(0x0C | flags));
        out.stream.push_back(0x06);
        if (!framing.compressed) {
            out.stream.insert(out.stream.end(), piece.begin(), piece.end());
            continue;
        }
        // The block must at least hold its 8-byte id.
        if (framing.compressed_size < BLOCK_ID_SIZE || framing.compressed_size > QUANTUM_MASK) {
            throw std::logic_error("compressed size outside 8..262143");
        }
        // The spare bits fill the six bits above the length, which the decoder masks off. With no
        // spare bits, size 100 is stored as 99 and written high byte first as 00 00 63.
        const std::uint32_t quantum = (std::uint32_t{framing.quantum_spare_bits} & 0x3F) << 18 |
                                      static_cast<std::uint32_t>(framing.compressed_size - 1);
        out.stream.push_back(static_cast<std::uint8_t>(quantum >> 16));
        out.stream.push_back(static_cast<std::uint8_t>(quantum >> 8));
        out.stream.push_back(static_cast<std::uint8_t>(quantum));
        const std::uint64_t id = next_block_id++;
        FakeKrakenDecoder::Block block{.data = {}, .raw_offset = at, .raw_size = piece.size()};
        // The id leads the block, since the decoder reads it from there to find the original
        // bytes.
        put_le<std::uint64_t>(block.data, id);
        // Seeding from the id gives each block its own noise. Ids start at 1 and the factor is
        // odd, so the seed is not 0 in practice and the filler does not fall back to zeros.
        std::optional<std::uint64_t> random = id * 0x9E3779B97F4A7C15ULL;
        append_filler(block.data, framing.compressed_size - BLOCK_ID_SIZE, random);
        out.stream.insert(out.stream.end(), block.data.begin(), block.data.end());
        blocks.emplace(id, std::move(block));
    }
    out.file = s2_container(static_cast<std::uint32_t>(payload.size()), out.stream);
    out.decoder =
        std::make_shared<FakeKrakenDecoder>(Bytes(payload.begin(), payload.end()), std::move(blocks));
    return out;
}

FakeKrakenDecoder::FakeKrakenDecoder(Bytes payload, std::map<std::uint64_t, Block> blocks)
    : payload_(std::move(payload)), blocks_(std::move(blocks)) {}

Bytes FakeKrakenDecoder::decompress(ByteView stream, std::size_t size) const {
    // Counted on entry, so attempts that end in an exception are included.
    ++calls_;
    Bytes out;
    out.reserve(size);
    ByteReader reader(stream, "Kraken stream", &raise<CodecError>);
    // True while the output since the last restart equals the original payload. Compressed blocks
    // without a restart depend on it, as real ones depend on earlier output.
    bool context_intact = true;
    while (out.size() < size) {
        // Checked before each read, so a cut stream ends in the exceptions thrown here and not in
        // the reader's own error.
        if (!reader.can_read(2)) {
            throw std::runtime_error("block header cut");
        }
        const std::uint8_t first = reader.u8();
        const std::uint8_t second = reader.u8();
        if ((first & 0x3F) != 0x0C || second != 0x06) {
            throw std::runtime_error("unsupported block header");
        }
        const std::size_t at = out.size();
        const std::size_t raw_size = std::min(STORED_BLOCK, size - at);
        bool copied_in_place = false;  // the payload's own bytes at their own offset
        const bool restart = (first & FRAME_RESTART) != 0;
        if (restart) {
            context_intact = true;
        }
        if ((first & FRAME_UNCOMPRESSED) != 0) {
            if (!reader.can_read(raw_size)) {
                throw std::runtime_error("stored block cut");
            }
            const ByteView data = reader.bytes(raw_size);
            out.insert(out.end(), data.begin(), data.end());
        } else {
            if (!reader.can_read(3)) {
                throw std::runtime_error("quantum header cut");
            }
            const ByteView quantum = reader.bytes(3);
            // Undoes the framing: drops the spare bits and adds back the one, so 00 00 63 means
            // 100 bytes.
            const std::size_t length =
                ((std::size_t{quantum[0]} << 16 | std::size_t{quantum[1]} << 8 | quantum[2]) & QUANTUM_MASK) +
                1;
            if (!reader.can_read(length) || length < BLOCK_ID_SIZE) {
                throw std::runtime_error("compressed block cut");
            }
            const ByteView data = reader.bytes(length);
            const auto known = blocks_.find(load_le<std::uint64_t>(data, 0));
            // The whole block must match, not just its id, and it must decode to the size due at
            // this place. A single changed byte in a compressed block is therefore an error.
            if (known == blocks_.end() || known->second.raw_size != raw_size ||
                !std::equal(data.begin(), data.end(), known->second.data.begin(), known->second.data.end())) {
                throw std::runtime_error("unknown compressed block");
            }
            const ByteView decoded = ByteView(payload_).subspan(known->second.raw_offset, raw_size);
            out.insert(out.end(), decoded.begin(), decoded.end());
            // Imitates a block that refers back to damaged output: its bytes come out wrong
            // without an error. The garbled result then fails the comparison below, so the damage
            // runs on until the next restart.
            if (!restart && !context_intact) {
                for (std::size_t i = at; i < out.size(); ++i) {
                    out[i] ^= 0xA5;
                }
            } else {
                // A known block moved to another offset does not count as in place, so its bytes
                // are compared below.
                copied_in_place = known->second.raw_offset == at;
            }
        }
        // The size check comes first so that memcmp does not read beyond the payload, and a block
        // copied to its own offset skips the comparison. Once false, the value stays false until a
        // restart. An edited stored block thus spoils the compressed blocks that follow it.
        context_intact =
            context_intact && at + raw_size <= payload_.size() &&
            (copied_in_place || std::memcmp(out.data() + at, payload_.data() + at, raw_size) == 0);
    }
    // The requested size must use up the stream exactly; a size that is too small shows up here as
    // leftover bytes.
    if (!reader.at_end()) {
        throw std::runtime_error("bytes after the last block");
    }
    return out;
}

ScopedDecoder::ScopedDecoder(DecoderPtr decoder) {
    register_decoder(std::move(decoder));
}

ScopedDecoder::~ScopedDecoder() {
    // Clears the registration instead of bringing back an earlier decoder, so after a nested scope
    // ends, none is registered for the outer one.
    clear_registered_decoder();
}

Bytes StoredBlockDecoder::decompress(ByteView stream, std::size_t size) const {
    Bytes out;
    out.reserve(size);
    ByteReader reader(stream, "Kraken stream", &raise<CodecError>);
    while (out.size() < size) {
        if (!reader.can_read(2)) {
            throw std::runtime_error("stored block header cut");
        }
        const ByteView header = reader.bytes(2);
        // Accepts only stored blocks with the restart flag, as stored_kraken_stream writes them. A
        // stored block without restart starts with 4C and is refused.
        if (header[0] != 0xCC || header[1] != 0x06) {
            throw std::runtime_error("not a stored block");
        }
        // The length is not in the stream: it is a full block or whatever is left of the requested
        // size.
        const std::size_t piece = std::min(STORED_BLOCK, size - out.size());
        if (!reader.can_read(piece)) {
            throw std::runtime_error("stored block cut");
        }
        const ByteView data = reader.bytes(piece);
        out.insert(out.end(), data.begin(), data.end());
    }
    if (!reader.at_end()) {
        throw std::runtime_error("bytes after the last block");
    }
    return out;
}

ScopedStoredDecoder::ScopedStoredDecoder() {
    register_decoder(std::make_shared<StoredBlockDecoder>());
}

ScopedStoredDecoder::~ScopedStoredDecoder() {
    // As with ScopedDecoder, an earlier registration is not brought back.
    clear_registered_decoder();
}

}  // namespace tarvelle::test
