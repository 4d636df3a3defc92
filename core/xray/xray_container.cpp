/*
 * Decodes an X-Ray save into a validated container and encodes a changed payload back into file
 * bytes. The header is checked, the stream decompressed into one shared payload, and the payload
 * split into chunks that view it. walk_chunks is the framing check for both directions: parsing
 * collects its chunks, building runs it only to refuse a broken payload. Per-thread state, kept
 * while an XRayDecodeScope is open, lets a second decode of equal bytes return the remembered
 * container.
 */
#include "core/xray/xray_container.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "core/base/byte_reader.hpp"

namespace tarvelle {

namespace {

// The framing rules in one place: calls `visit(type, offset, data)` for each chunk in order.
template <typename Visit>
void walk_chunks(ByteView raw, Visit visit) {
    const ByteReader reader(raw, "chunk", &fail_xray);
    std::size_t offset = 0;
    while (offset < raw.size()) {
        if (!fits(raw.size(), offset, XRAY_CHUNK_HEADER_SIZE)) {
            fail_xray(fmt::format("chunk header обрезан на смещении 0x{:X}", offset));
        }
        const auto type = reader.at<std::uint32_t>(offset);
        const auto size = reader.at<std::uint32_t>(offset + 4);
        const std::size_t begin = offset + XRAY_CHUNK_HEADER_SIZE;
        if (!fits(raw.size(), begin, size)) {
            fail_xray(fmt::format("chunk type={} обрезан: конец 0x{:X}, payload заканчивается на 0x{:X}",
                                  type, std::uint64_t{begin} + size, raw.size()));
        }
        // A chunk is handed over before the later ones are checked, so a visitor may see part of a
        // payload that is then refused.
        visit(type, offset, reader.bytes_at(begin, size));
        // The next header starts right after this data: a chunk at 0 with 4 data bytes ends at 12.
        // Each round moves on by at least the 8 header bytes, so the loop ends even for empty
        // chunks.
        offset = begin + size;
    }
    if (raw.empty()) {
        fail_xray("payload не содержит chunks");
    }
}

// The remembered container of this thread's open decode scopes.
struct DecodeMemo {
    int depth = 0;
    int full_parse_depth = 0;  // open scopes whose operation parses the file in full
    // Set only while `depth` is above zero. A new decode replaces it but leaves `kept` as it is;
    // both are dropped together when the outermost scope closes.
    std::optional<XRayContainer> last;
    std::shared_ptr<const void> kept;
};
thread_local DecodeMemo decode_memo;

bool remembered(ByteView data) {
    if (!decode_memo.last) {
        return false;
    }
    const Bytes& original = decode_memo.last->original();
    return original.size() == data.size() && std::memcmp(original.data(), data.data(), data.size()) == 0;
}

}  // namespace

XRayDecodeScope::XRayDecodeScope(bool full_parse_follows) noexcept : full_parse_follows_(full_parse_follows) {
    ++decode_memo.depth;
    // Counted, not stored as a flag: an inner scope without the request neither hides nor ends
    // that of an outer one.
    decode_memo.full_parse_depth += full_parse_follows_ ? 1 : 0;
}

XRayDecodeScope::~XRayDecodeScope() {
    decode_memo.full_parse_depth -= full_parse_follows_ ? 1 : 0;
    if (--decode_memo.depth == 0) {
        decode_memo.kept.reset();
        decode_memo.last.reset();
    }
}

std::shared_ptr<const void>* detail::xray_scope_keep() noexcept {
    // The slot belongs to the calling thread. Outside a scope none is offered, because no closing
    // scope would clear it.
    return decode_memo.depth > 0 ? &decode_memo.kept : nullptr;
}

bool detail::xray_full_parse_follows() noexcept {
    return decode_memo.full_parse_depth > 0;
}

XRayChunk::XRayChunk(std::uint32_t type, std::size_t offset, ByteView data) : type_(type), offset_(offset) {
    if (data.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw ValueError("XRayChunk data does not fit a u32 size");
    }
    // The view points into the heap-held bytes, which stay where they are when the pointer moves
    // into storage_.
    auto copy = std::make_shared<const Bytes>(data.begin(), data.end());
    data_ = ByteView(*copy);
    storage_ = std::move(copy);
}

bool XRayChunk::operator==(const XRayChunk& other) const {
    return type_ == other.type_ && offset_ == other.offset_ && std::ranges::equal(data_, other.data_);
}

std::vector<XRayChunk> parse_chunks(ByteView raw) {
    std::vector<XRayChunk> chunks;
    walk_chunks(raw, [&chunks](std::uint32_t type, std::size_t offset, ByteView data) {
        chunks.emplace_back(type, offset, data);
    });
    return chunks;
}

std::vector<XRayChunk> parse_chunks(std::shared_ptr<const Bytes> raw) {
    std::vector<XRayChunk> chunks;
    walk_chunks(*raw, [&](std::uint32_t type, std::size_t offset, ByteView data) {
        // Each chunk keeps the whole payload alive through `raw`. This constructor is private,
        // open to this friend but not to the vector, so emplace_back could not call it.
        chunks.push_back(XRayChunk(type, offset, raw, data));
    });
    return chunks;
}

std::vector<XRayChunk> parse_nested_chunks(const XRayChunk& parent) {
    std::vector<XRayChunk> chunks;
    walk_chunks(parent.data_, [&](std::uint32_t type, std::size_t offset, ByteView data) {
        // To place a nested chunk in the parent's payload, add the parent's offset and its 8-byte
        // header: with the parent at 100, a nested offset of 12 means 120.
        chunks.push_back(XRayChunk(type, offset, parent.storage_, data));
    });
    return chunks;
}

XRayContainer XRayContainer::from_bytes(ByteView data) {
    if (remembered(data)) {
        return *decode_memo.last;
    }
    return from_bytes(Bytes(data.begin(), data.end()));
}

XRayContainer XRayContainer::from_bytes(Bytes data) {
    if (remembered(data)) {
        return *decode_memo.last;
    }
    XRayContainer container = decoded(std::move(data));
    if (decode_memo.depth > 0) {
        decode_memo.last = container;  // shares the payload, copies only the chunk list
    }
    return container;
}

XRayContainer XRayContainer::decoded(Bytes data) {
    // The header checks come before the costly decompression, and the container is returned only
    // after its payload has split into chunks.
    if (data.size() < XRAY_HEADER_SIZE) {
        fail_xray("заголовок короче 12 байт");
    }
    const ByteView view(data);
    const ByteReader header(view, "header", &fail_xray);
    XRayContainer container;
    container.magic_ = header.at<std::uint32_t>(0);
    container.version_ = header.at<std::uint32_t>(4);
    container.unpacked_size_ = header.at<std::uint32_t>(8);
    if (container.magic_ != XRAY_MAGIC) {
        fail_xray(
            fmt::format("неверная сигнатура 0x{:08X}, ожидалось 0x{:08X}", container.magic_, XRAY_MAGIC));
    }
    if (std::ranges::find(XRAY_SUPPORTED_OUTER_VERSIONS, container.version_) ==
        XRAY_SUPPORTED_OUTER_VERSIONS.end()) {
        fail_xray(fmt::format("неподдерживаемая версия контейнера {}; поддерживаются {}", container.version_,
                              fmt::join(XRAY_SUPPORTED_OUTER_VERSIONS, ", ")));
    }
    if (container.unpacked_size_ == 0 || container.unpacked_size_ > XRAY_MAX_UNPACKED_SIZE) {
        fail_xray(fmt::format("недопустимый распакованный размер: {}", container.unpacked_size_));
    }
    // A byte of LZO1X stream yields at most 255 bytes of payload (a zero byte in a match length adds
    // 255), so a size no stream of this length can produce is refused before it is allocated.
    const std::size_t stream_size = view.size() - XRAY_HEADER_SIZE;
    if (container.unpacked_size_ > LZO1X_MAX_EXPANSION * stream_size + LZO1X_EXPANSION_SLACK) {
        fail_xray(fmt::format("распакованный размер {} больше, чем может дать поток из {} байт",
                              container.unpacked_size_, stream_size));
    }
    auto raw = std::make_shared<const Bytes>(
        lzo1x_decompress(header.bytes_at(XRAY_HEADER_SIZE, stream_size), container.unpacked_size_));
    container.chunks_ = parse_chunks(raw);
    container.raw_ = std::move(raw);
    container.original_ = std::make_shared<const Bytes>(std::move(data));
    return container;
}

std::vector<std::uint32_t> XRayContainer::chunk_types() const {
    std::vector<std::uint32_t> types;
    types.reserve(chunks_.size());
    for (const auto& chunk : chunks_) {
        types.push_back(chunk.type());
    }
    return types;
}

Bytes XRayContainer::build(ByteView raw) const {
    // An equal payload gives back the file's own bytes, since encoding it again would yield a
    // literal-only stream that can differ from the stored one.
    if (std::ranges::equal(raw, *raw_)) {
        return original();
    }
    if (raw.empty() || raw.size() > static_cast<std::size_t>(XRAY_MAX_UNPACKED_SIZE)) {
        fail_xray(fmt::format("изменённый payload имеет недопустимый размер {}", raw.size()));
    }
    // A payload this layer could not read back is never encoded.
    walk_chunks(raw, [](std::uint32_t, std::size_t, ByteView) {});
    Bytes out(XRAY_HEADER_SIZE);
    store_le<std::uint32_t>(out, 0, magic_);
    store_le<std::uint32_t>(out, 4, version_);
    store_le<std::uint32_t>(out, 8, static_cast<std::uint32_t>(raw.size()));
    lzo1x_compress_append(raw, out);
    return out;
}

Bytes XRayContainer::build_patched(const std::function<void(std::span<std::uint8_t>)>& patch) const {
    const ByteView raw(*raw_);
    Bytes out(XRAY_HEADER_SIZE);
    store_le<std::uint32_t>(out, 0, magic_);
    store_le<std::uint32_t>(out, 4, version_);
    store_le<std::uint32_t>(out, 8, static_cast<std::uint32_t>(raw.size()));
    lzo1x_compress_append(raw, out);
    // A literal-only stream ends with the payload and the three bytes of its end marker.
    const std::span<std::uint8_t> payload(out.data() + out.size() - 3 - raw.size(), raw.size());
    // The payload is found from the back: 1000 bytes of it in an output of 1020 start at 17.
    // `patch` gets a span of fixed length, so the size already in the header stays right; it must
    // not keep the span after the call.
    patch(payload);
    if (std::ranges::equal(payload, raw)) {
        return original();
    }
    // Checked after the patch, which may have changed chunk headers as well as data.
    walk_chunks(payload, [](std::uint32_t, std::size_t, ByteView) {});
    return out;
}

}  // namespace tarvelle
