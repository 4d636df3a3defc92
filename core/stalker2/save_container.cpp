/*
 * Checks and unpacks the save container, and spares repeated work on one file through a per-thread
 * memo. A read first looks in the memo for the same buffer; on a miss it decodes or starts a
 * digest, and stores the result only while a scope for that buffer is open. The memo has one
 * payload slot and one digest slot, so a later file in a nested scope replaces what an earlier one
 * left. CRC checking and decoding are separate calls, and a caller that wants both must make both.
 */
#include "core/stalker2/save_container.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/base/byte_reader.hpp"
#include "core/base/digest.hpp"
#include "core/base/errors.hpp"
#include "core/codecs/kraken_decoder.hpp"
#include "core/stalker2/payload_search.hpp"

namespace tarvelle {

// A mismatch is reported in the result, not thrown; only a file too short for header and trailer
// throws. For 100 bytes the CRC covers the first 96 and the stored value is read at 96.
CrcCheck validate_crc(ByteView data) {
    if (data.size() < SAVE_HEADER_SIZE + SAVE_TRAILER_SIZE) {
        throw SaveError("Файл слишком маленький и не похож на STALKER 2 .sav");
    }
    const std::size_t body = data.size() - SAVE_TRAILER_SIZE;
    CrcCheck check;
    check.stored = s2_reader(data, "CRC-32 trailer").at<std::uint32_t>(body);
    check.computed = compute_crc32(data.first(body));
    check.equal = check.stored == check.computed;
    return check;
}

namespace {

// Shared by the cheap header test and the decoder, so both accept the same sizes: zero is refused
// and MAX_UNPACKED_SIZE itself is allowed.
bool plausible_unpacked_size(std::uint32_t size) noexcept {
    return size != 0 && size <= MAX_UNPACKED_SIZE;
}

}  // namespace

bool plausible_save_header(ByteView data) noexcept {
    // The length test short-circuits, so the header is loaded only when its four bytes exist.
    return data.size() >= SAVE_HEADER_SIZE + SAVE_TRAILER_SIZE &&
           plausible_unpacked_size(load_le<std::uint32_t>(data, 0));
}

Bytes decompress_save(ByteView data) {
    if (data.size() < SAVE_HEADER_SIZE + SAVE_TRAILER_SIZE) {
        throw SaveError("Файл слишком маленький");
    }
    const ByteReader file = s2_reader(data, "save");
    const auto size = file.at<std::uint32_t>(0);
    if (!plausible_unpacked_size(size)) {
        throw SaveError(fmt::format("Подозрительный распакованный размер: {}", size));
    }
    // The length check above keeps this subtraction from wrapping; a file of exactly eight bytes
    // gives an empty stream.
    const ByteView stream =
        file.bytes_at(SAVE_HEADER_SIZE, data.size() - SAVE_HEADER_SIZE - SAVE_TRAILER_SIZE);
    Bytes payload;
    try {
        payload = decompress(stream, size);
    } catch (const CodecError& error) {
        throw SaveError(fmt::format("Kraken/Oodle распаковка не удалась: {}", error.what()));
    }
    if (payload.size() != size) {
        throw SaveError(fmt::format("Неверный размер после распаковки: {} вместо {}", payload.size(), size));
    }
    return payload;
}

namespace {

// The files of this thread's open scopes, innermost last, and the payload last decoded for one.
struct DecodeMemo {
    // These are views, not copies, so each file's buffer must stay in place until its scope
    // closes.
    std::vector<ByteView> files;
    ByteView decoded_file;
    std::shared_ptr<Bytes> payload;  // never changed while shared
    ByteView digested_file;
    std::shared_future<Sha256Trace> digest;
};
// Being per thread, the slots need no lock, but a scope opened on one thread does nothing for
// reads made on another.
thread_local DecodeMemo s2_decode_memo;

// The same buffer, not only equal bytes: a scope's file cannot change or go while the scope is open,
// so this needs no pass over the file.
bool same_file(ByteView a, ByteView b) noexcept {
    return a.data() == b.data() && a.size() == b.size();
}

bool in_open_scope(ByteView data) noexcept {
    return std::any_of(s2_decode_memo.files.begin(), s2_decode_memo.files.end(),
                       [&](ByteView file) { return same_file(file, data); });
}

}  // namespace

S2DecodeScope::S2DecodeScope(ByteView file) {
    s2_decode_memo.files.push_back(file);
}

// Popping the last entry relies on scopes closing in reverse order of opening. With two nested
// scopes on one buffer, closing the inner one still finds the outer entry, so payload and digest
// stay until the outer one closes.
S2DecodeScope::~S2DecodeScope() {
    s2_decode_memo.files.pop_back();
    if (s2_decode_memo.payload && !in_open_scope(s2_decode_memo.decoded_file)) {
        s2_decode_memo.payload.reset();
        s2_decode_memo.decoded_file = {};
    }
    if (s2_decode_memo.digest.valid() && !in_open_scope(s2_decode_memo.digested_file)) {
        // The digest reads the file, which may go once the scope has: it is waited for here.
        s2_decode_memo.digest.wait();
        s2_decode_memo.digest = {};
        s2_decode_memo.digested_file = {};
    }
}

std::shared_future<Sha256Trace> file_digest(ByteView data) {
    if (auto remembered = remembered_digest(data)) {
        return *std::move(remembered);
    }
    // The task captures a view, so the buffer must outlive it. Outside a scope nothing is
    // remembered, and the last future released for a std::async task blocks until that task ends.
    std::shared_future<Sha256Trace> digest =
        std::async(std::launch::async, [data] { return Sha256Trace(data); }).share();
    if (in_open_scope(data)) {
        s2_decode_memo.digest = digest;
        s2_decode_memo.digested_file = data;
    }
    return digest;
}

bool in_decode_scope(ByteView data) noexcept {
    return in_open_scope(data);
}

std::optional<std::shared_future<Sha256Trace>> remembered_digest(ByteView data) noexcept {
    if (s2_decode_memo.digest.valid() && same_file(s2_decode_memo.digested_file, data)) {
        return s2_decode_memo.digest;
    }
    return std::nullopt;
}

std::shared_ptr<const Bytes> remembered_payload(ByteView data) noexcept {
    return same_file(s2_decode_memo.decoded_file, data) ? s2_decode_memo.payload : nullptr;
}

std::shared_ptr<const Bytes> decoded_payload(ByteView data) {
    if (auto remembered = remembered_payload(data)) {
        return remembered;
    }
    // Decoding comes before any change to the memo, so a throw leaves the earlier payload
    // remembered. Outside a scope the caller gets the only reference.
    auto payload = std::make_shared<Bytes>(decompress_save(data));
    if (in_open_scope(data)) {
        s2_decode_memo.payload = payload;
        s2_decode_memo.decoded_file = data;
    }
    return payload;
}

Bytes take_payload(ByteView data) {
    if (!same_file(s2_decode_memo.decoded_file, data)) {
        return decompress_save(data);
    }
    // The memo's own reference counts as one, so two or more means a reader still holds the
    // payload; it gets to keep it unchanged, and the caller edits a copy while the memo stays
    // filled.
    if (s2_decode_memo.payload.use_count() > 1) {
        return *s2_decode_memo.payload;
    }
    // Nothing else holds it, and only this thread's memo could hand it out again.
    Bytes payload = std::move(*s2_decode_memo.payload);
    // The move has emptied the shared buffer, so the memo must forget it here, or the next read of
    // this file would be handed a hollow payload.
    s2_decode_memo.payload.reset();
    s2_decode_memo.decoded_file = {};
    return payload;
}

namespace detail {

MoneyField money_at(ByteView payload, const std::vector<std::size_t>& anchors) {
    if (anchors.size() != 1) {
        throw SaveError(fmt::format(
            "Сигнатура кошелька найдена {} раз(а), ожидалось ровно 1. Автоправка остановлена, чтобы не "
            "повредить сейв.",
            anchors.size()));
    }
    // The value follows the signature directly: an anchor at 1000 puts the four-byte field at
    // 1032. The bounds check covers a signature that ends too close to the payload's end.
    const std::size_t offset = anchors.front() + MONEY_ANCHOR.size();
    if (!fits(payload.size(), offset, 4)) {
        throw SaveError("Поле денег выходит за границы payload");
    }
    return MoneyField{.offset = offset, .value = s2_reader(payload, "payload").at<std::uint32_t>(offset)};
}

}  // namespace detail

MoneyField locate_money(ByteView payload) {
    return detail::money_at(payload, find_occurrences(payload, MONEY_ANCHOR));
}

}  // namespace tarvelle
