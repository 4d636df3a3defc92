/*
 * Compares SHA-256 digests and CRC-32 sums with known values and with slower computations of the
 * same result. A trace hashes one buffer and keeps states at regular intervals, from which the
 * digest of a similar buffer can be resumed. Those tests build variants of one repeatable pattern
 * and check the resumed digest against a full hash.
 */
#include "core/base/digest.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/parallel_bytes.hpp"

namespace tarvelle {
namespace {

// Two 64-byte SHA-256 blocks, so a saved state falls on a block boundary.
constexpr std::size_t INTERVAL = 128;

Bytes pattern(std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    return out;
}

Bytes changed(Bytes bytes, std::size_t at) {
    bytes[at] ^= 0x40;
    return bytes;
}

// Bytes past the old end come from the same pattern. For input made by pattern, the result equals
// pattern(size), so a longer variant shares the whole of the original as its beginning.
Bytes resized(const Bytes& bytes, std::size_t size) {
    Bytes out = pattern(size);
    std::copy_n(bytes.begin(), std::min(size, bytes.size()), out.begin());
    return out;
}

ByteView text_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The published test vectors, whole and fed in pieces that cut across the 64-byte blocks; a hasher
// starts over after each digest.
TEST(Sha256, GivesThePublishedDigests) {
    const std::string million(1000000, 'a');
    const struct {
        std::string_view text;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    Sha256 reused;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digest);
        EXPECT_EQ(sha256_hex(text_bytes(c.text)), c.digest);
        // Pieces of 1, 63 and 65 bytes leave partly filled blocks between updates. The empty text
        // makes no update at all, so its digest comes from a fresh state.
        for (const std::size_t piece :
             {std::size_t{1}, std::size_t{63}, std::size_t{65}, std::size_t{4096}}) {
            for (std::size_t at = 0; at < c.text.size(); at += piece) {
                reused.update(text_bytes(c.text.substr(at, piece)));
            }
            EXPECT_EQ(reused.hex(), c.digest) << piece;
        }
        EXPECT_EQ(Sha256Trace(text_bytes(c.text), INTERVAL).hex(), c.digest);
    }
}

// Whatever the other bytes share with the traced ones, the resumed digest is theirs.
TEST(Sha256Trace, ResumedDigestsAreThoseOfTheOtherBytes) {
    // 1000 ends inside an interval, 1024 is exactly eight of them, 100 is shorter than one, and 0
    // is empty.
    for (const std::size_t size : {std::size_t{1000}, std::size_t{1024}, std::size_t{100}, std::size_t{0}}) {
        const Bytes traced = pattern(size);
        const Sha256Trace trace(traced, INTERVAL);
        EXPECT_EQ(trace.hex(), sha256_hex(traced));
        std::vector<Bytes> others = {
            traced, {}, resized(traced, size + 1), resized(traced, size + 300), resized(traced, size / 2)};
        for (const std::size_t at :
             {std::size_t{0}, INTERVAL - 1, INTERVAL, INTERVAL + 1, 2 * INTERVAL, size / 2, size - 1}) {
            // For an empty buffer size - 1 wraps to the largest value, and this test drops it
            // along with other positions out of range.
            if (at < size) {
                others.push_back(changed(traced, at));
            }
        }
        // Cuts at 127, 128 and 640 bytes end just before or exactly on an interval boundary, where
        // choosing the wrong state would show.
        for (const std::size_t cut : {INTERVAL - 1, INTERVAL, 5 * INTERVAL}) {
            if (cut < size) {
                others.push_back(resized(traced, cut));
            }
        }
        for (const Bytes& other : others) {
            EXPECT_EQ(trace.hex_of(traced, other), sha256_hex(other))
                << "traced " << size << " bytes, other " << other.size();
        }
    }
}

// The shared beginning really comes from the trace: bytes that only claim to be the traced ones
// give a digest that starts from the traced bytes' states.
TEST(Sha256Trace, TheSharedBeginningIsNotHashedAgain) {
    const Bytes traced = pattern(1000);
    const Sha256Trace trace(traced, INTERVAL);
    // Byte 10 lies in the first interval. Passing the changed bytes as both arguments leaves no
    // difference to find, so the digest is that of the original buffer. The caller must therefore
    // pass the very bytes that were traced.
    const Bytes claimed = changed(traced, 10);
    EXPECT_NE(trace.hex_of(claimed, claimed), sha256_hex(claimed));
    EXPECT_EQ(trace.hex_of(claimed, claimed), trace.hex());
}

TEST(Sha256Trace, Refusals) {
    const Bytes traced = pattern(300);
    EXPECT_THROW(Sha256Trace(traced, 0), std::invalid_argument);
    EXPECT_THROW(Sha256Trace(traced, 100), std::invalid_argument);
    const Sha256Trace trace(traced, INTERVAL);
    // A length other than the traced one is noticed, unlike changed content of the same length.
    EXPECT_THROW((void)trace.hex_of(pattern(299), traced), std::logic_error);
}

// zlib's CRC of "123456789" is the check value of its polynomial; a large buffer, summed in pieces,
// agrees with one summed byte by byte.
TEST(Crc32, PiecesCombineToTheWholeSum) {
    const std::string check = "123456789";
    const ByteView nine(reinterpret_cast<const std::uint8_t*>(check.data()), check.size());
    EXPECT_EQ(compute_crc32(nine), 0xCBF43926U);
    // The last argument of the combination is the length of the second part. Splits at 0 and 9
    // leave one part empty, which must not alter the sum.
    for (const std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{9}}) {
        EXPECT_EQ(
            crc32_combine(compute_crc32(nine.first(split)), compute_crc32(nine.subspan(split)), 9 - split),
            0xCBF43926U)
            << split;
    }

    // Two full passes and three bytes over, so the pieces are not all of one size. The loop below
    // is the plain bit-by-bit form, lowest bit first, starting from all ones and inverted at the
    // end.
    const Bytes large = pattern(SPLIT_PASS_BYTES * 2 + 3);
    std::uint32_t bitwise = 0xFFFFFFFFU;
    for (const std::uint8_t byte : large) {
        bitwise ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            bitwise = (bitwise & 1) != 0 ? (bitwise >> 1) ^ 0xEDB88320U : bitwise >> 1;
        }
    }
    EXPECT_EQ(compute_crc32(large), ~bitwise);
}

}  // namespace
}  // namespace tarvelle
