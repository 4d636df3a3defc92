#include "core/codecs/lzhuf.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "core/base/errors.hpp"

namespace tarvelle {

namespace {

constexpr std::size_t RING_SIZE = 4096;
constexpr std::size_t RING_MASK = RING_SIZE - 1;
constexpr std::size_t LONGEST_MATCH = 60;
constexpr std::size_t THRESHOLD = 2;
constexpr std::size_t SYMBOLS = 256 - THRESHOLD + LONGEST_MATCH;  // literals, then match lengths 3..60
constexpr std::size_t TREE_SIZE = 2 * SYMBOLS - 1;
constexpr std::size_t ROOT = TREE_SIZE - 1;
constexpr std::uint32_t MAX_FREQ = 16384;

[[noreturn]] void fail_truncated() {
    throw CodecError("LZ-Huffman stream is truncated");
}

// The fixed prefix code of a position's upper six bits, indexed by the next eight bits of the stream:
// the code number and the code's length. Codes 0..63 are canonical with lengths 3 (×1), 4 (×3),
// 5 (×8), 6 (×12), 7 (×24) and 8 (×16), which fills the eight-bit space exactly.
struct PositionTables {
    std::array<std::uint8_t, 256> code{};
    std::array<std::uint8_t, 256> length{};
};

constexpr PositionTables make_position_tables() {
    constexpr std::array<std::pair<std::size_t, std::size_t>, 6> runs{
        {{3, 1}, {4, 3}, {5, 8}, {6, 12}, {7, 24}, {8, 16}}};
    PositionTables tables;
    std::size_t next_byte = 0;
    std::size_t next_code = 0;
    for (const auto& [length, count] : runs) {
        for (std::size_t n = 0; n < count; ++n, ++next_code) {
            for (std::size_t b = 0; b < (std::size_t{1} << (8 - length)); ++b, ++next_byte) {
                tables.code[next_byte] = static_cast<std::uint8_t>(next_code);
                tables.length[next_byte] = static_cast<std::uint8_t>(length);
            }
        }
    }
    return tables;
}

constexpr PositionTables POSITION = make_position_tables();
static_assert(POSITION.code[255] == 63 && POSITION.length[255] == 8);
static_assert(POSITION.code[0x20] == 1 && POSITION.length[0x20] == 4);
static_assert(POSITION.code[0x90] == 12 && POSITION.length[0x90] == 6);
static_assert(POSITION.code[0xC0] == 24 && POSITION.length[0xC0] == 7);

// Bits most significant first; a bit past the end of the stream is never invented.
class BitReader {
  public:
    explicit BitReader(ByteView bits) : bits_(bits) {}

    [[nodiscard]] unsigned bit() {
        if (position_ / 8 >= bits_.size()) {
            fail_truncated();
        }
        const unsigned value = (bits_[position_ / 8] >> (7 - position_ % 8)) & 1u;
        ++position_;
        return value;
    }

    [[nodiscard]] unsigned byte() {
        unsigned value = 0;
        for (int n = 0; n < 8; ++n) {
            value = (value << 1) | bit();
        }
        return value;
    }

  private:
    ByteView bits_;
    std::size_t position_ = 0;
};

// The adaptive Huffman tree over SYMBOLS leaves. Nodes live in `freq` order with siblings side by
// side, so a node's children are son[node] and son[node] + 1; a value of son at or above TREE_SIZE
// marks a leaf holding symbol son − TREE_SIZE. Indices come only from the tree itself, never from
// the stream.
class HuffmanTree {
  public:
    HuffmanTree() {
        for (std::size_t i = 0; i < SYMBOLS; ++i) {
            freq_[i] = 1;
            son_[i] = i + TREE_SIZE;
            parent_[i + TREE_SIZE] = i;
        }
        for (std::size_t i = 0, j = SYMBOLS; j <= ROOT; i += 2, ++j) {
            freq_[j] = freq_[i] + freq_[i + 1];
            son_[j] = i;
            parent_[i] = parent_[i + 1] = j;
        }
        freq_[TREE_SIZE] = std::numeric_limits<std::uint32_t>::max();  // stops the climb in update
        parent_[ROOT] = 0;
    }

    [[nodiscard]] std::size_t decode(BitReader& in) {
        std::size_t node = son_[ROOT];
        while (node < TREE_SIZE) {
            node = son_[node + in.bit()];
        }
        const std::size_t symbol = node - TREE_SIZE;
        update(symbol);
        return symbol;
    }

  private:
    // Halves every leaf frequency and rebuilds the internal nodes in frequency order.
    void rebuild() {
        std::size_t j = 0;
        for (std::size_t i = 0; i < TREE_SIZE; ++i) {
            if (son_[i] >= TREE_SIZE) {
                freq_[j] = (freq_[i] + 1) / 2;
                son_[j] = son_[i];
                ++j;
            }
        }
        for (std::size_t i = 0, j = SYMBOLS; j < TREE_SIZE; i += 2, ++j) {
            const std::uint32_t f = freq_[i] + freq_[i + 1];
            std::size_t k = j;
            while (f < freq_[k - 1]) {
                --k;
            }
            std::copy_backward(freq_.begin() + k, freq_.begin() + j, freq_.begin() + j + 1);
            std::copy_backward(son_.begin() + k, son_.begin() + j, son_.begin() + j + 1);
            freq_[k] = f;
            son_[k] = i;
        }
        for (std::size_t i = 0; i < TREE_SIZE; ++i) {
            const std::size_t k = son_[i];
            parent_[k] = i;
            if (k < TREE_SIZE) {
                parent_[k + 1] = i;
            }
        }
    }

    // Counts one more `symbol` and swaps nodes upward so frequencies stay in order.
    void update(std::size_t symbol) {
        if (freq_[ROOT] == MAX_FREQ) {
            rebuild();
        }
        std::size_t c = parent_[symbol + TREE_SIZE];
        do {
            const std::uint32_t k = ++freq_[c];
            std::size_t l = c + 1;
            if (k > freq_[l]) {
                while (k > freq_[++l]) {
                }
                --l;
                freq_[c] = freq_[l];
                freq_[l] = k;

                const std::size_t i = son_[c];
                parent_[i] = l;
                if (i < TREE_SIZE) {
                    parent_[i + 1] = l;
                }
                const std::size_t j = son_[l];
                son_[l] = i;
                parent_[j] = c;
                if (j < TREE_SIZE) {
                    parent_[j + 1] = c;
                }
                son_[c] = j;
                c = l;
            }
            c = parent_[c];
        } while (c != 0);
    }

    std::array<std::uint32_t, TREE_SIZE + 1> freq_{};
    std::array<std::size_t, TREE_SIZE + SYMBOLS> parent_{};
    std::array<std::size_t, TREE_SIZE> son_{};
};

// Distance back from the write position, less one: 0..4095.
std::size_t decode_position(BitReader& in) {
    std::size_t bits = in.byte();
    const std::size_t upper = POSITION.code[bits];
    for (std::size_t n = POSITION.length[bits] - 2u; n > 0; --n) {
        bits = (bits << 1) | in.bit();
    }
    return (upper << 6) | (bits & 0x3F);
}

}  // namespace

Bytes lzhuf_decompress(ByteView stream) {
    if (stream.size() < LZHUF_SIZE_PREFIX) {
        fail_truncated();
    }
    const std::size_t size = load_le<std::uint32_t>(stream, 0);
    if (size > LZHUF_MAX_OUTPUT_SIZE) {
        throw CodecError("LZ-Huffman output is too large");
    }
    const std::size_t in_size = stream.size() - LZHUF_SIZE_PREFIX;
    BitReader in(stream.subspan(LZHUF_SIZE_PREFIX));
    HuffmanTree tree;
    std::array<std::uint8_t, RING_SIZE> ring;
    ring.fill(' ');
    std::size_t write = RING_SIZE - LONGEST_MATCH;

    // Every symbol takes a bit at least and a match ten, for at most 60 bytes: a lying size reserves
    // no more than the bits can fill.
    Bytes out;
    out.reserve(std::min(size, 48 * in_size + LONGEST_MATCH));
    while (out.size() < size) {
        const std::size_t symbol = tree.decode(in);
        if (symbol < 256) {
            const auto byte = static_cast<std::uint8_t>(symbol);
            out.push_back(byte);
            ring[write] = byte;
            write = (write + 1) & RING_MASK;
            continue;
        }
        std::size_t from = write + RING_SIZE - decode_position(in) - 1;
        const std::size_t length = std::min(symbol - 255 + THRESHOLD, size - out.size());
        for (std::size_t n = 0; n < length; ++n, ++from) {
            const std::uint8_t byte = ring[from & RING_MASK];
            out.push_back(byte);
            ring[write] = byte;
            write = (write + 1) & RING_MASK;
        }
    }
    return out;
}

}  // namespace tarvelle
