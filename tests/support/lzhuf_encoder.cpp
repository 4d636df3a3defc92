/*
 * Compresses bytes with LZ77 matches whose literals and lengths go through an adaptive Huffman
 * tree, while distances use a fixed prefix code. At each position MatchFinder proposes a match,
 * Tree turns the literal or length into bits and then adjusts itself, and BitWriter packs the
 * bits. The tree's shape depends on each symbol coded so far, so its start, update order and
 * rescaling must stay in step with the decoder's. Positions must likewise enter the finder in
 * ascending order, and only once the coder has reached them.
 */
#include "tests/support/lzhuf_encoder.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace tarvelle::test {

namespace {

constexpr std::size_t RING = 4096;
constexpr std::size_t LONGEST = 60;
constexpr std::size_t THRESHOLD = 2;
// 314 symbols: 0 to 255 are literals, 256 to 313 are match lengths 3 to 60.
constexpr std::size_t SYMBOLS = 256 - THRESHOLD + LONGEST;
// 314 leaves need 313 internal nodes, 627 in all; the root R is the last, 626.
constexpr std::size_t T = 2 * SYMBOLS - 1;
constexpr std::size_t R = T - 1;
constexpr std::uint32_t MAX_FREQ = 16384;
constexpr std::size_t MAX_CHAIN = 256;

// The published encoder tables: code and length of a position's upper six bits.
constexpr std::array<std::uint8_t, 64> P_LEN{
    0x03, 0x04, 0x04, 0x04, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x06, 0x06, 0x06, 0x06,
    0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07,
    0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07,
    0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08};
// Codes are left-aligned in their byte, and P_LEN tells how many top bits to send.
constexpr std::array<std::uint8_t, 64> P_CODE{
    0x00, 0x20, 0x30, 0x40, 0x50, 0x58, 0x60, 0x68, 0x70, 0x78, 0x80, 0x88, 0x90, 0x94, 0x98, 0x9C,
    0xA0, 0xA4, 0xA8, 0xAC, 0xB0, 0xB4, 0xB8, 0xBC, 0xC0, 0xC2, 0xC4, 0xC6, 0xC8, 0xCA, 0xCC, 0xCE,
    0xD0, 0xD2, 0xD4, 0xD6, 0xD8, 0xDA, 0xDC, 0xDE, 0xE0, 0xE2, 0xE4, 0xE6, 0xE8, 0xEA, 0xEC, 0xEE,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};

class BitWriter {
  public:
    explicit BitWriter(Bytes& out) : out_(out) {}

    // Fills bytes from the highest bit down: 1, 0, 1 gives 0xA0. A new byte is added only when a
    // bit needs it, so no empty byte trails the output.
    void put(unsigned bit) {
        if (used_ == 0) {
            out_.push_back(0);
        }
        out_.back() = static_cast<std::uint8_t>(out_.back() | (bit & 1u) << (7 - used_));
        used_ = (used_ + 1) % 8;
    }
    // The top `count` bits of an eight-bit `value`.
    void put_top(unsigned value, unsigned count) {
        for (unsigned n = 0; n < count; ++n) {
            put(value >> (7 - n));
        }
    }

  private:
    Bytes& out_;
    unsigned used_ = 0;
};

// Walks from a leaf up to the root to find its code; the decoder walks down.
class Tree {
  public:
    // Nodes lie in order of rising frequency, with siblings side by side at an even and the
    // following odd index. A son_ value of T or more is a leaf for symbol son_ - T; a smaller one
    // is the left child, its sibling being the next index. prnt_ is indexed by node, or by symbol
    // + T for leaves.
    Tree() {
        for (std::size_t i = 0; i < SYMBOLS; ++i) {
            freq_[i] = 1;
            son_[i] = i + T;
            prnt_[i + T] = i;
        }
        for (std::size_t i = 0, j = SYMBOLS; j <= R; i += 2, ++j) {
            freq_[j] = freq_[i] + freq_[i + 1];
            son_[j] = i;
            prnt_[i] = prnt_[i + 1] = j;
        }
        // The sentinel past the root stops the frequency scans in update; parent 0 on the root
        // ends its climb.
        freq_[T] = std::numeric_limits<std::uint32_t>::max();
        prnt_[R] = 0;
    }

    void encode(BitWriter& out, std::size_t symbol) {
        std::vector<unsigned> path;
        // The low bit of a node's index tells right sibling from left, hence the code bit. Bits
        // are gathered from leaf to root and sent reversed, as the decoder starts at the root.
        for (std::size_t k = prnt_[symbol + T]; k != R; k = prnt_[k]) {
            path.push_back(static_cast<unsigned>(k & 1));
        }
        std::for_each(path.rbegin(), path.rend(), [&](unsigned bit) { out.put(bit); });
        // Only after the bits are out: the decoder learns the symbol by reading them with the old
        // tree.
        update(symbol);
    }

  private:
    // Halves the leaf frequencies and rebuilds the internal nodes above them, keeping the order by
    // frequency.
    void reconstruct() {
        std::size_t j = 0;
        for (std::size_t i = 0; i < T; ++i) {
            if (son_[i] >= T) {
                // Rounding up keeps each count at 1 or more: 5 becomes 3, 1 stays 1.
                freq_[j] = (freq_[i] + 1) / 2;
                son_[j] = son_[i];
                ++j;
            }
        }
        for (std::size_t i = 0, j = SYMBOLS; j < T; i += 2, ++j) {
            const std::uint32_t f = freq_[i] + freq_[i + 1];
            std::size_t k = j - 1;
            // The sum exceeds either child's count, so the scan stops no lower than the children
            // and a parent lands above them.
            while (f < freq_[k]) {
                --k;
            }
            ++k;
            for (std::size_t m = j; m > k; --m) {
                freq_[m] = freq_[m - 1];
                son_[m] = son_[m - 1];
            }
            freq_[k] = f;
            son_[k] = i;
        }
        // The insertions moved nodes, so parent links are derived afresh from son_.
        for (std::size_t i = 0; i < T; ++i) {
            const std::size_t k = son_[i];
            prnt_[k] = i;
            if (k < T) {
                prnt_[k + 1] = i;
            }
        }
    }

    void update(std::size_t symbol) {
        if (freq_[R] == MAX_FREQ) {
            reconstruct();
        }
        // Position 0 holds a leaf, never an internal node, so it ends the climb only as the root's
        // parent; a leaf that sits there itself is still counted.
        std::size_t c = prnt_[symbol + T];
        do {
            const std::uint32_t k = ++freq_[c];
            if (k <= freq_[c + 1]) {
                // In a do-while this jumps to the condition, so the climb goes on to the parent.
                continue;
            }
            // Finds the last node with a smaller count and swaps with it, which restores the order
            // in one step: raising the first of 1, 1, 1, 2 gives 1, 1, 2, 2.
            std::size_t l = c + 1;
            while (k > freq_[l + 1]) {
                ++l;
            }
            freq_[c] = freq_[l];
            freq_[l] = k;
            const std::size_t i = son_[c];
            const std::size_t j = son_[l];
            prnt_[i] = l;
            if (i < T) {
                prnt_[i + 1] = l;
            }
            prnt_[j] = c;
            if (j < T) {
                prnt_[j + 1] = c;
            }
            son_[l] = i;
            son_[c] = j;
            c = l;
        } while ((c = prnt_[c]) != 0);
    }

    std::array<std::uint32_t, T + 1> freq_{};
    std::array<std::size_t, T + SYMBOLS> prnt_{};
    std::array<std::size_t, T> son_{};
};

// Hash chains over the text; only links less than RING back are ever followed.
class MatchFinder {
  public:
    // Keeps a reference to the text, which must outlive the finder and not change meanwhile.
    explicit MatchFinder(const Bytes& text) : text_(text), head_(1u << 16, NONE), prev_(1u << 16, NONE) {}

    void insert(std::size_t at) {
        // The hash reads three bytes, so the last two positions are left out; a match that short
        // would not be coded anyway.
        if (at + 3 > text_.size()) {
            return;
        }
        const std::size_t h = hash(at);
        prev_[at & 0xFFFF] = head_[h];
        head_[h] = at;
    }

    // Longest match for `at` (length, distance), never past the end of the text.
    [[nodiscard]] std::pair<std::size_t, std::size_t> longest(std::size_t at) const {
        std::pair<std::size_t, std::size_t> best{0, 0};
        if (at + 3 > text_.size()) {
            return best;
        }
        const std::size_t limit = std::min(LONGEST, text_.size() - at);
        std::size_t candidate = head_[hash(at)];
        for (std::size_t steps = 0;
             candidate != NONE && candidate < at && at - candidate <= RING && steps < MAX_CHAIN; ++steps) {
            std::size_t length = 0;
            // Equal hashes do not prove equal bytes, so comparison starts at zero. The match may
            // run past `at` into its own output, as in a long run at distance 1.
            while (length < limit && text_[candidate + length] == text_[at + length]) {
                ++length;
            }
            // Strictly longer, so the nearest of equally long matches wins.
            if (length > best.first) {
                best = {length, at - candidate};
                if (length == limit) {
                    break;
                }
            }
            const std::size_t next = prev_[candidate & 0xFFFF];
            if (next == NONE || next >= candidate) {
                break;
            }
            candidate = next;
        }
        return best;
    }

  private:
    static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

    [[nodiscard]] std::size_t hash(std::size_t at) const {
        return ((std::size_t{text_[at]} << 8) ^ (std::size_t{text_[at + 1]} << 4) ^ text_[at + 2]) & 0xFFFF;
    }

    const Bytes& text_;
    std::vector<std::size_t> head_;
    std::vector<std::size_t> prev_;
};

}  // namespace

Bytes lzhuf_compress(ByteView data) {
    if (data.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::invalid_argument("LZHUF input above 4 GiB");
    }
    Bytes out;
    append_le<std::uint32_t>(out, static_cast<std::uint32_t>(data.size()));
    BitWriter bits(out);
    Tree tree;

    // The ring's initial spaces before the data, at the same ring positions as in the decoder.
    const std::size_t start = RING - LONGEST;
    // With these spaces in front, data of four spaces is coded at once as a match of length 4 at
    // distance 1.
    Bytes text(start, ' ');
    text.insert(text.end(), data.begin(), data.end());
    MatchFinder finder(text);
    for (std::size_t at = 0; at < start; ++at) {
        finder.insert(at);
    }
    for (std::size_t at = start; at < text.size();) {
        const auto [length, distance] = finder.longest(at);
        std::size_t step = 1;
        if (length > THRESHOLD) {
            tree.encode(bits, 255 - THRESHOLD + length);
            // Distances 1 to 4096 become 0 to 4095, twelve bits. Distance 100 gives 99: upper part
            // 1 goes through the table, lower part 35 is sent as six plain bits.
            const std::size_t position = distance - 1;
            bits.put_top(P_CODE[position >> 6], P_LEN[position >> 6]);
            bits.put_top(static_cast<unsigned>((position & 0x3F) << 2), 6);
            step = length;
        } else {
            tree.encode(bits, text[at]);
        }
        // Positions inside a match are inserted too, so later matches can begin there.
        for (std::size_t n = 0; n < step; ++n) {
            finder.insert(at + n);
        }
        at += step;
    }
    return out;
}

}  // namespace tarvelle::test
