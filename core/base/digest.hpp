#pragma once
// The digests every part of the editor shares: SHA-256 identifies analysed bytes, CRC-32 (zlib's
// polynomial) closes a S.T.A.L.K.E.R. 2 save.

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"

namespace tarvelle {

// SHA-256 in pieces: update() as often as needed, then hex(), after which the hasher starts over.
// Failures of the cryptography library throw std::runtime_error.
class Sha256 {
  public:
    Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256();

    void update(ByteView data);
    // 64 lower-case hexadecimal characters.
    [[nodiscard]] std::string hex();
    // One piece: update(data), then hex().
    [[nodiscard]] std::string hex(ByteView data);

  private:
    void start();

    struct Handles;
    Handles* handles_;
};

// SHA-256 as 64 lower-case hexadecimal characters.
[[nodiscard]] std::string sha256_hex(ByteView data);

// The SHA-256 of some bytes together with the hasher's state after every `interval` of them, so that
// the digest of other bytes that begin the same way need not hash their shared beginning again: an
// edited save differs from its source only from the first change on.
class Sha256Trace {
  public:
    static constexpr std::size_t DEFAULT_INTERVAL = std::size_t{1} << 20;

    // `interval` is a positive multiple of SHA-256's 64-byte block.
    explicit Sha256Trace(ByteView data, std::size_t interval = DEFAULT_INTERVAL);

    [[nodiscard]] const std::string& hex() const noexcept { return hex_; }
    // The SHA-256 of `other`, where `traced` holds the bytes this trace was made of. How far the two
    // agree is found by comparing them, and only what follows the last state inside that is hashed.
    [[nodiscard]] std::string hex_of(ByteView traced, ByteView other) const;

    struct State;
    struct StateFree {
        void operator()(State* state) const noexcept;
    };

  private:
    std::string hex_;
    std::size_t size_ = 0;
    std::size_t interval_ = DEFAULT_INTERVAL;
    std::vector<std::unique_ptr<State, StateFree>> states_;  // after 1, 2, … intervals
};

// SHA-256 of bytes that stay alive and unchanged until get(), computed on a second thread so that a
// large save is digested while other work on it goes on. Destruction waits for the thread.
class BackgroundSha256 {
  public:
    explicit BackgroundSha256(ByteView data);
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;
    ~BackgroundSha256();

    // Once only; rethrows what the digest threw.
    [[nodiscard]] std::string get();

  private:
    std::future<std::string> digest_;
};

// CRC-32 as zlib computes it; a large buffer in pieces on a few cores.
[[nodiscard]] std::uint32_t compute_crc32(ByteView data);
// The CRC-32 of two pieces one after the other, from the pieces' own CRCs and the second's length.
[[nodiscard]] std::uint32_t crc32_combine(std::uint32_t first, std::uint32_t second,
                                          std::size_t second_size) noexcept;

}  // namespace tarvelle
