/*
 * Builds a byte permutation and a stream of pseudo-random bytes from the numbers of one key, then
 * uses both to scramble or restore a buffer. The two directions derive the same table and restart
 * the same stream, so they agree only while both consume draws in the same order, one per byte.
 * Nothing is kept between calls.
 */
#include "core/codecs/xray_scrambler.hpp"

#include <numeric>
#include <utility>

namespace tarvelle {

namespace {

struct Key {
    std::size_t iterations;
    std::uint32_t table_seed;
    std::uint32_t stream_seed;
};

constexpr Key key_values(TableScrambleKey key) noexcept {
    return key == TableScrambleKey::worldwide ? Key{1024, 6011979, 24031979} : Key{2048, 20091958, 20031955};
}

// A 32-bit linear congruential generator; each draw is the top byte of the new state.
class Draws {
  public:
    explicit Draws(std::uint32_t seed) noexcept : state_(seed) {}
    // The multiplication wraps modulo 2^32, which the sequence depends on. From state 0 the first
    // draw is 0 (state 1) and the second is 8 (state 0x08088406).
    std::uint8_t next() noexcept {
        state_ = state_ * 0x08088405u + 1u;
        return static_cast<std::uint8_t>(state_ >> 24);
    }

  private:
    std::uint32_t state_;
};

// Starts from the identity and only swaps entries, so the result stays a permutation and can be
// inverted.
std::array<std::uint8_t, 256> substitution(const Key& key) noexcept {
    std::array<std::uint8_t, 256> table{};
    std::iota(table.begin(), table.end(), std::uint8_t{0});
    Draws draws(key.table_seed);
    for (std::size_t n = 0; n < key.iterations; ++n) {
        const std::uint8_t j = draws.next();
        std::uint8_t k = draws.next();
        // A repeated index is redrawn, not skipped: each redraw advances the generator and so
        // changes every later swap.
        while (k == j) {
            k = draws.next();
        }
        std::swap(table[j], table[k]);
    }
    return table;
}

}  // namespace

Bytes scramble_table(ByteView body, TableScrambleKey key) {
    const Key values = key_values(key);
    const auto table = substitution(values);
    Draws draws(values.stream_seed);
    Bytes out(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        out[i] = table[body[i]] ^ draws.next();
    }
    return out;
}

Bytes descramble_table(ByteView body, TableScrambleKey key) {
    const Key values = key_values(key);
    const auto table = substitution(values);
    std::array<std::uint8_t, 256> inverse{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        inverse[table[i]] = static_cast<std::uint8_t>(i);
    }
    Draws draws(values.stream_seed);
    Bytes out(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        // The XOR comes off first because scrambling applied it last.
        out[i] = inverse[body[i] ^ draws.next()];
    }
    return out;
}

namespace detail {

std::array<std::uint8_t, 256> scrambler_substitution(TableScrambleKey key) {
    return substitution(key_values(key));
}

Bytes scrambler_stream_draws(TableScrambleKey key, std::size_t count) {
    Draws draws(key_values(key).stream_seed);
    Bytes out(count);
    for (auto& byte : out) {
        byte = draws.next();
    }
    return out;
}

}  // namespace detail

}  // namespace tarvelle
