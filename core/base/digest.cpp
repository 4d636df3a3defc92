/*
 * Computes SHA-256 digests as lower-case hex, and CRC-32 values. Digests share three small steps,
 * begin, feed and final_hex, which turn a library failure into an exception. A trace keeps copies
 * of the running state at fixed intervals, so data that starts the same way is digested from the
 * last shared copy on. CRC-32 is computed piece by piece and the results are joined by polynomial
 * arithmetic.
 */
#include "core/base/digest.hpp"

#include <libdeflate.h>
// The library's own SHA-256 functions, not its algorithm-neutral interface: that one loads the
// library's configuration and providers on first use, 2 to 3 ms of every process that digests
// anything, and SHA-256 needs none of it. The same compression code runs either way.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "core/base/parallel_bytes.hpp"
#include "core/base/text.hpp"

namespace tarvelle {

namespace {

[[noreturn]] void digest_failed() {
    throw std::runtime_error("SHA-256 computation failed");
}

void begin(SHA256_CTX& context) {
    if (SHA256_Init(&context) != 1) {
        digest_failed();
    }
}

void feed(SHA256_CTX& context, ByteView data) {
    if (SHA256_Update(&context, data.data(), data.size()) != 1) {
        digest_failed();
    }
}

std::string final_hex(SHA256_CTX& context) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    if (SHA256_Final(digest.data(), &context) != 1) {
        digest_failed();
    }
    return hex_lower(ByteView(digest.data(), digest.size()));
}

}  // namespace

struct Sha256::Handles {
    SHA256_CTX context{};
};

// The destructor does not run when a constructor throws, so the state is freed by hand here.
Sha256::Sha256() : handles_(new Handles()) {
    try {
        start();
    } catch (...) {
        delete handles_;
        throw;
    }
}

Sha256::~Sha256() {
    delete handles_;
}

void Sha256::start() {
    begin(handles_->context);
}

void Sha256::update(ByteView data) {
    feed(handles_->context, data);
}

// Finishing uses up the context, so it is started again and the object is ready for the next
// message.
std::string Sha256::hex() {
    std::string digest = final_hex(handles_->context);
    start();
    return digest;
}

std::string Sha256::hex(ByteView data) {
    update(data);
    return hex();
}

std::string sha256_hex(ByteView data) {
    return Sha256().hex(data);
}

// A plain structure: a saved state is a copy.
struct Sha256Trace::State {
    SHA256_CTX context{};
};

void Sha256Trace::StateFree::operator()(State* state) const noexcept {
    delete state;
}

namespace {

using TraceState = std::unique_ptr<Sha256Trace::State, Sha256Trace::StateFree>;

TraceState copy_of(const Sha256Trace::State& state) {
    return TraceState(new Sha256Trace::State(state));
}

}  // namespace

// SHA-256 works in blocks of 64 bytes, so each saved state ends on a whole block. For 200 bytes
// and an interval of 64, states are kept after 64, 128 and 192 bytes, and the last 8 only enter
// the digest.
Sha256Trace::Sha256Trace(ByteView data, std::size_t interval) : size_(data.size()), interval_(interval) {
    if (interval == 0 || interval % 64 != 0) {
        throw std::invalid_argument("a SHA-256 trace's interval must be a multiple of 64");
    }
    State running;
    begin(running.context);
    std::size_t at = 0;
    for (; data.size() - at >= interval; at += interval) {
        feed(running.context, data.subspan(at, interval));
        states_.push_back(copy_of(running));
    }
    feed(running.context, data.subspan(at));
    hex_ = final_hex(running.context);
}

// Only the length of `traced` is checked, so the caller must pass the bytes the trace was made
// from. With an interval of 64 and 150 equal bytes, 150 / 64 = 2, so states_[1] is copied and
// `other` is fed from offset 128.
std::string Sha256Trace::hex_of(ByteView traced, ByteView other) const {
    if (traced.size() != size_) {
        throw std::logic_error("a SHA-256 trace resumed with other bytes than its own");
    }
    const std::size_t reusable = std::min(common_prefix_length(traced, other) / interval_, states_.size());
    if (reusable == 0) {
        return sha256_hex(other);
    }
    State resumed = *states_[reusable - 1];
    feed(resumed.context, other.subspan(reusable * interval_));
    return final_hex(resumed.context);
}

// The task holds a view, not a copy: the bytes must stay alive until get() returns or this object
// is destroyed.
BackgroundSha256::BackgroundSha256(ByteView data)
    : digest_(std::async(std::launch::async, [data] { return sha256_hex(data); })) {}

BackgroundSha256::~BackgroundSha256() {
    if (digest_.valid()) {
        digest_.wait();
    }
}

std::string BackgroundSha256::get() {
    return digest_.get();
}

namespace {

constexpr std::uint32_t CRC32_POLYNOMIAL = 0xEDB88320;  // reflected

// a·b modulo the CRC polynomial, both in the reflected bit order (x^0 is the top bit).
constexpr std::uint32_t multiply_mod_p(std::uint32_t a, std::uint32_t b) noexcept {
    // Each step multiplies b by x, a right shift in this bit order. A bit that drops off the low
    // end is x^32 and is reduced by the polynomial.
    std::uint32_t product = 0;
    for (std::uint32_t bit = std::uint32_t{1} << 31; bit != 0; bit >>= 1) {
        if ((a & bit) != 0) {
            product ^= b;
        }
        b = (b & 1) != 0 ? (b >> 1) ^ CRC32_POLYNOMIAL : b >> 1;
    }
    return product;
}

// x^(8·bytes) modulo the polynomial: what appending `bytes` bytes does to a CRC register.
std::uint32_t shift_of(std::size_t bytes) noexcept {
    std::uint32_t square = std::uint32_t{1} << 23;  // x^8, one byte
    std::uint32_t shift = std::uint32_t{1} << 31;   // x^0
    // Square and multiply over the bits of `bytes`: 5 is 101 in binary, so x^8 and x^32 are
    // multiplied to x^40. Zero bytes give x^0, which changes nothing.
    for (; bytes != 0; bytes >>= 1) {
        if ((bytes & 1) != 0) {
            shift = multiply_mod_p(square, shift);
        }
        square = multiply_mod_p(square, square);
    }
    return shift;
}

}  // namespace

std::uint32_t crc32_combine(std::uint32_t first, std::uint32_t second, std::size_t second_size) noexcept {
    return multiply_mod_p(shift_of(second_size), first) ^ second;
}

std::uint32_t compute_crc32(ByteView data) {
    struct Piece {
        std::uint32_t crc;
        std::size_t size;
    };
    const std::vector<Piece> pieces = split_pass(data.size(), [data](std::size_t from, std::size_t to) {
        return Piece{.crc = ::libdeflate_crc32(0, data.data() + from, to - from), .size = to - from};
    });
    // Joined from left to right, so the pieces must be in data order and there must be at least
    // one.
    std::uint32_t crc = pieces.front().crc;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        crc = crc32_combine(crc, pieces[i].crc, pieces[i].size);
    }
    return crc;
}

}  // namespace tarvelle
