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

Bytes decompress_save(ByteView data) {
    if (data.size() < SAVE_HEADER_SIZE + SAVE_TRAILER_SIZE) {
        throw SaveError("Файл слишком маленький");
    }
    const ByteReader file = s2_reader(data, "save");
    const auto size = file.at<std::uint32_t>(0);
    if (size == 0 || size > MAX_UNPACKED_SIZE) {
        throw SaveError(fmt::format("Подозрительный распакованный размер: {}", size));
    }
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

namespace detail {

MoneyField money_at(ByteView payload, const std::vector<std::size_t>& anchors) {
    if (anchors.size() != 1) {
        throw SaveError(fmt::format(
            "Сигнатура кошелька найдена {} раз(а), ожидалось ровно 1. Автоправка остановлена, чтобы не "
            "повредить сейв.",
            anchors.size()));
    }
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
