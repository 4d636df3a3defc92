#pragma once
// Builds S.T.A.L.K.E.R. 2 saves for tests and benchmarks.
//
// The standard save holds a wallet, three grid items, one equipped item and a name table; a test
// changes only what it is about:
//
//     const Bytes file = S2SaveBuilder().money(5).item({.handle = 0x30000100, .x = 7, .y = 3}).file();
//
// Payload order: leading filler, records placed before the wallet, the wallet anchor with money and
// the inventory arrays, filler, records placed after the wallet, the name table, trailing bytes.
// The file is the size header, the payload in stored Kraken blocks (CC 06 + up to 256 KiB) and the
// CRC-32 trailer. Register StoredBlockDecoder (ScopedStoredDecoder) to decode it in process.
// frame_s2_payload frames a payload with compressed blocks instead, decoded by a FakeKrakenDecoder.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/codecs/kraken_decoder.hpp"

namespace tarvelle::test {

// Handles of the standard save.
inline constexpr std::uint32_t S2_RIFLE = 0x30000011;   // kind 0, 4×2 at 0,0
inline constexpr std::uint32_t S2_AMMO = 0x30000012;    // kind 5, 1×1 at 4,0, count 60
inline constexpr std::uint32_t S2_MEDKIT = 0x30000013;  // kind 4, 1×1 at 5,0, count 3
inline constexpr std::uint32_t S2_ARMOR = 0x30000014;   // kind 1, equipped (owned, no cell)
inline constexpr std::uint32_t S2_STANDARD_MONEY = 12345;

enum class S2Where { before_wallet, after_wallet };

// The 36 recognised bytes of an object record.
struct S2Record {
    std::uint32_t handle = 0;
    std::array<std::uint8_t, 4> head{0xA1, 0xA2, 0xA3, 0xA4};  // R+4..7, first fingerprint bytes
    std::array<std::uint8_t, 3> type_key{0x01, 0x00, 0x00};    // R+8..10
    std::uint16_t x = 0xFFFF;                                  // R+11
    std::uint16_t y = 0xFFFF;                                  // R+13
    std::array<std::uint8_t, 3> tail{0xB1, 0xB2, 0xB3};        // R+15..17, last fingerprint bytes
    std::uint8_t marker = 0x38;                                // R+18
    std::uint32_t count = 1;                                   // R+19
    float total_weight = 1.0F;                                 // R+24
    std::uint8_t kind = 8;                                     // R+31
    S2Where where = S2Where::after_wallet;
    std::size_t gap_after = 12;  // filler bytes after the 36 bytes, before the next record
};

// An item: an owned handle, its footprint's cells row by row, and its record.
struct S2Item {
    std::uint32_t handle = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 1;
    std::uint16_t height = 1;
    std::uint32_t count = 1;
    float total_weight = 1.0F;
    std::uint8_t kind = 8;
    std::uint16_t name_index = 0;  // the name table entry of its type key
};

struct S2GridCell {
    std::uint32_t handle = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
};

// A payload and where things landed in it.
struct S2Payload {
    Bytes bytes;
    std::size_t anchor_offset = 0;
    std::size_t money_offset = 0;
    std::size_t grid_offset = 0;
    std::optional<std::size_t> name_table_offset;
    std::multimap<std::uint32_t, std::size_t> record_offsets;  // handle → R
};

class S2SaveBuilder {
  public:
    S2SaveBuilder();               // the standard save
    static S2SaveBuilder empty();  // wallet with no owned handles, no cells, no records, no names

    S2SaveBuilder& money(std::uint32_t value);
    S2SaveBuilder& owned_flag(std::uint32_t value);
    // Adds the handle to the owned list, its cells to the grid and its record.
    S2SaveBuilder& item(const S2Item& item);
    // Adds an owned handle whose record is not in the grid (equipped).
    S2SaveBuilder& equipped(const S2Item& item);
    S2SaveBuilder& owned(std::uint32_t handle);
    S2SaveBuilder& cell(std::uint32_t handle, std::uint16_t x, std::uint16_t y);
    S2SaveBuilder& record(const S2Record& record);
    // Changes the first record of `handle`.
    S2SaveBuilder& edit_record(std::uint32_t handle, const std::function<void(S2Record&)>& change);
    S2SaveBuilder& clear_inventory();

    // Declared counts that disagree with the arrays.
    S2SaveBuilder& declared_owned_count(std::uint16_t count);
    S2SaveBuilder& declared_grid_count(std::uint16_t count);
    // The payload ends right after the declared grid count field (or the first `keep` bytes of
    // everything behind the money field).
    S2SaveBuilder& cut_after_money(std::size_t keep);
    // More copies of the wallet anchor in the leading filler.
    S2SaveBuilder& extra_anchors(std::size_t count);

    S2SaveBuilder& name_table(std::vector<std::string> entries);
    S2SaveBuilder& no_name_table();
    S2SaveBuilder& append(const Bytes& bytes);
    S2SaveBuilder& prepend(const Bytes& bytes);
    // Filler before the wallet and after the arrays: zeros, or pseudo-random bytes from a seed.
    S2SaveBuilder& filler(std::size_t leading, std::size_t middle, std::optional<std::uint64_t> seed = {});

    [[nodiscard]] S2Payload build() const;
    [[nodiscard]] Bytes payload() const { return build().bytes; }
    [[nodiscard]] Bytes file() const;

  private:
    std::uint32_t money_ = S2_STANDARD_MONEY;
    std::uint32_t owned_flag_ = 1;
    std::vector<std::uint32_t> owned_;
    std::vector<S2GridCell> cells_;
    std::vector<S2Record> records_;
    std::optional<std::uint16_t> declared_owned_;
    std::optional<std::uint16_t> declared_grid_;
    std::optional<std::size_t> cut_after_money_;
    std::size_t extra_anchors_ = 0;
    std::optional<std::vector<std::string>> names_;
    Bytes prefix_;
    Bytes suffix_;
    std::size_t leading_filler_ = 64;
    std::size_t middle_filler_ = 32;
    std::optional<std::uint64_t> filler_seed_;
};

// Encodes a name table: u16 count, then u16 length + bytes per entry.
[[nodiscard]] Bytes s2_name_table_bytes(const std::vector<std::string>& entries);

// The payload as stored Kraken blocks (CC 06 + up to 262144 bytes each).
[[nodiscard]] Bytes stored_kraken_stream(ByteView payload);
// Size header, stream, CRC-32 of both.
[[nodiscard]] Bytes s2_container(std::uint32_t size_header, ByteView stream);
// A complete file around a payload.
[[nodiscard]] Bytes wrap_s2_payload(ByteView payload);
// Replaces the trailer with the CRC-32 of everything before it.
void fix_s2_crc(Bytes& file);

// ---- Kraken framing as an encoder writes it ----

// How one 256 KiB piece of a payload is framed. A compressed block carries arbitrary bytes (an id,
// then pseudo-random filler) that only the FakeKrakenDecoder made with it decodes. Stored blocks
// are CC 06 with restart, 4C 06 without.
struct S2BlockFraming {
    bool compressed = true;
    bool restart = false;
    std::size_t compressed_size = 64;     // data bytes after the quantum header, 8..262143
    std::uint8_t quantum_spare_bits = 0;  // the upper 6 bits of the quantum header, never read
};

// `count` compressed blocks restarting at the given indexes; the first always restarts, so the
// headers read 8C 06, then 0C 06 (or 8C 06 at a restart).
[[nodiscard]] std::vector<S2BlockFraming> s2_compressed_chain(std::size_t count,
                                                              const std::vector<std::size_t>& restarts = {});

// Decodes what frame_s2_payload wrote, stored blocks of any origin, and nothing else. Like a real
// decoder it takes a block without the restart flag to continue from what was decoded before it:
// once a block since the last restart decoded to other bytes than the framed payload held there,
// such a compressed block decodes to garbage.
class FakeKrakenDecoder final : public Decoder {
  public:
    struct Block {
        Bytes data;  // after the quantum header
        std::size_t raw_offset = 0;
        std::size_t raw_size = 0;
    };
    FakeKrakenDecoder(Bytes payload, std::map<std::uint64_t, Block> blocks);
    [[nodiscard]] Bytes decompress(ByteView stream, std::size_t size) const override;
    [[nodiscard]] int calls() const { return calls_; }

  private:
    Bytes payload_;
    std::map<std::uint64_t, Block> blocks_;
    mutable std::atomic<int> calls_{0};
};

struct S2FramedSave {
    Bytes stream;
    Bytes file;  // size header, stream, CRC-32
    std::shared_ptr<const FakeKrakenDecoder> decoder;
};

// One framing per BLOCK_SIZE piece of the payload.
[[nodiscard]] S2FramedSave frame_s2_payload(ByteView payload, const std::vector<S2BlockFraming>& framings);

// Registers a decoder for its lifetime.
class ScopedDecoder {
  public:
    explicit ScopedDecoder(DecoderPtr decoder);
    ScopedDecoder(const ScopedDecoder&) = delete;
    ScopedDecoder& operator=(const ScopedDecoder&) = delete;
    ~ScopedDecoder();
};

// Decodes stored blocks only, like the stand-in library, without loading anything.
class StoredBlockDecoder final : public Decoder {
  public:
    [[nodiscard]] Bytes decompress(ByteView stream, std::size_t size) const override;
};

// Registers a StoredBlockDecoder for its lifetime.
class ScopedStoredDecoder {
  public:
    ScopedStoredDecoder();
    ScopedStoredDecoder(const ScopedStoredDecoder&) = delete;
    ScopedStoredDecoder& operator=(const ScopedStoredDecoder&) = delete;
    ~ScopedStoredDecoder();
};

}  // namespace tarvelle::test
