#pragma once
// The byte-substitution scrambler of Shadow of Chernobyl archive file tables. It runs over the whole
// table body, size prefix included, before LZHUF decoding; the length never changes. The worldwide
// and the Russian editions each compile in one key.

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/base/bytes.hpp"

namespace tarvelle {

enum class TableScrambleKey { worldwide, russian };

// out = substitution[in] XOR draw, the generator seeded afresh for each body.
[[nodiscard]] Bytes scramble_table(ByteView body, TableScrambleKey key);
// out = inverse[in XOR draw]: undoes scramble_table with the same key.
[[nodiscard]] Bytes descramble_table(ByteView body, TableScrambleKey key);

namespace detail {
// The key's substitution table and the first draws of its stream, for checking against the engine.
[[nodiscard]] std::array<std::uint8_t, 256> scrambler_substitution(TableScrambleKey key);
[[nodiscard]] Bytes scrambler_stream_draws(TableScrambleKey key, std::size_t count);
}  // namespace detail

}  // namespace tarvelle
