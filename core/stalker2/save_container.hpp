#pragma once
// S.T.A.L.K.E.R. 2 saves (.sav): a u32 size header, one Kraken stream and a CRC-32 trailer over
// everything before it. The payload is never parsed as a whole; the wallet and the inventory are
// found through signatures whose uniqueness is checked every time.

#include <array>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/byte_reader.hpp"
#include "core/base/bytes.hpp"
#include "core/base/digest.hpp"
#include "core/base/errors.hpp"

namespace tarvelle {

// Directly precedes the player's money field (u32) in the payload.
inline constexpr std::array<std::uint8_t, 32> MONEY_ANCHOR = {
    0x00, 0x38, 0x01, 0x00, 0x00, 0x00, 0x01, 0x10, 0xCA, 0xCF, 0xA8, 0x48, 0xC8, 0x95, 0x21, 0x49,
    0xB5, 0x1B, 0x94, 0x44, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00};

inline constexpr std::size_t SAVE_HEADER_SIZE = 4;
inline constexpr std::size_t SAVE_TRAILER_SIZE = 4;

// A reader of a S.T.A.L.K.E.R. 2 file or payload whose failures are SaveError.
template <typename Label>
[[nodiscard]] ByteReader s2_reader(ByteView data, Label&& label) {
    return ByteReader(data, std::forward<Label>(label), &raise<SaveError>);
}

struct CrcCheck {
    std::uint32_t stored = 0;
    std::uint32_t computed = 0;
    bool equal = false;

    friend bool operator==(const CrcCheck&, const CrcCheck&) = default;
};

struct MoneyField {
    std::size_t offset = 0;
    std::uint32_t value = 0;

    friend bool operator==(const MoneyField&, const MoneyField&) = default;
};

[[nodiscard]] CrcCheck validate_crc(ByteView data);
// The payload; does not check the CRC.
[[nodiscard]] Bytes decompress_save(ByteView data);
// Room for the header and the trailer, and an unpacked size decompress_save takes: the first check
// every read of a save makes, and one that bytes of another kind of file almost never pass.
[[nodiscard]] bool plausible_save_header(ByteView data) noexcept;

// One operation reads its save several times: detection inspects it, then the inspection or the
// preparation reads it again. A scope names the file of an operation (which must outlive it): while
// it is open on a thread, the payload decoded there for exactly those bytes is remembered, and the
// next read of them gets it back instead of a second decode; so does its digest. Scopes nest; both go
// when the last scope of their file closes.
class S2DecodeScope {
  public:
    explicit S2DecodeScope(ByteView file);
    S2DecodeScope(const S2DecodeScope&) = delete;
    S2DecodeScope& operator=(const S2DecodeScope&) = delete;
    ~S2DecodeScope();
};
// Whether a scope of exactly these bytes is open on this thread.
[[nodiscard]] bool in_decode_scope(ByteView data) noexcept;
// decompress_save, shared with the other reads of an open scope's file.
[[nodiscard]] std::shared_ptr<const Bytes> decoded_payload(ByteView data);
// The payload an open scope remembers for exactly these bytes, or null; never decodes.
[[nodiscard]] std::shared_ptr<const Bytes> remembered_payload(ByteView data) noexcept;
// decompress_save for a caller that edits the payload: the payload an open scope remembers for
// these bytes is handed over, and forgotten, when nothing else holds it, and copied when something
// does.
[[nodiscard]] Bytes take_payload(ByteView data);
// The SHA-256 of the file, on a thread of its own from the first call: every read of an open scope's
// file shares one digest, which the scope waits for when it closes. Traced, so that an edit of the
// file digests its output from the first change on.
[[nodiscard]] std::shared_future<Sha256Trace> file_digest(ByteView data);
// The digest an open scope's reads share for exactly these bytes, if one was started; never starts one.
[[nodiscard]] std::optional<std::shared_future<Sha256Trace>> remembered_digest(ByteView data) noexcept;
[[nodiscard]] MoneyField locate_money(ByteView payload);

namespace detail {
// locate_money, from the anchor positions already found.
[[nodiscard]] MoneyField money_at(ByteView payload, const std::vector<std::size_t>& anchors);
}  // namespace detail

}  // namespace tarvelle
