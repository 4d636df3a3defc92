#pragma once
// The X-Ray save container: a 12-byte header (magic, container version, unpacked size, all u32 LE)
// followed by one raw LZO1X stream whose payload is a gapless sequence of chunks
// (u32 type, u32 size, data). A container is either validated completely or refused with an
// XRayError; it never holds a partial result.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/errors.hpp"
#include "core/codecs/lzo1x.hpp"

namespace tarvelle {

inline constexpr std::uint32_t XRAY_MAGIC = 0xFFFFFFFF;
inline constexpr std::array<std::uint32_t, 3> XRAY_SUPPORTED_OUTER_VERSIONS{3, 5, 6};
inline constexpr std::size_t XRAY_HEADER_SIZE = 12;
inline constexpr std::size_t XRAY_CHUNK_HEADER_SIZE = 8;

// One chunk. Chunks split from a container share its payload instead of copying their data.
class XRayChunk {
  public:
    // A chunk holding its own copy of `data`; throws ValueError when it does not fit a u32 size.
    XRayChunk(std::uint32_t type, std::size_t offset, ByteView data);

    [[nodiscard]] std::uint32_t type() const noexcept { return type_; }
    // Position of the 8-byte header within the payload the chunk was parsed from.
    [[nodiscard]] std::size_t offset() const noexcept { return offset_; }
    [[nodiscard]] std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(data_.size()); }
    [[nodiscard]] ByteView data() const noexcept { return data_; }
    [[nodiscard]] std::size_t end() const noexcept { return offset_ + XRAY_CHUNK_HEADER_SIZE + data_.size(); }

    [[nodiscard]] bool operator==(const XRayChunk& other) const;

  private:
    friend std::vector<XRayChunk> parse_chunks(std::shared_ptr<const Bytes> raw);
    friend std::vector<XRayChunk> parse_nested_chunks(const XRayChunk& parent);
    XRayChunk(std::uint32_t type, std::size_t offset, std::shared_ptr<const Bytes> storage, ByteView data)
        : type_(type), offset_(offset), storage_(std::move(storage)), data_(data) {}

    std::uint32_t type_;
    std::size_t offset_;
    std::shared_ptr<const Bytes> storage_;
    ByteView data_;
};

// Splits a payload into chunks; every byte must belong to exactly one. Throws XRayError.
[[nodiscard]] std::vector<XRayChunk> parse_chunks(ByteView raw);
// The same, with the chunks viewing `raw` itself.
[[nodiscard]] std::vector<XRayChunk> parse_chunks(std::shared_ptr<const Bytes> raw);
// The chunks nested in `parent`'s data, sharing its storage; offsets are relative to that data.
[[nodiscard]] std::vector<XRayChunk> parse_nested_chunks(const XRayChunk& parent);

class XRayContainer {
  public:
    // Validates the header, decodes the stream and splits the payload; throws XRayError.
    [[nodiscard]] static XRayContainer from_bytes(Bytes data);
    [[nodiscard]] static XRayContainer from_bytes(ByteView data);

    [[nodiscard]] const Bytes& original() const noexcept { return *original_; }
    [[nodiscard]] std::uint32_t magic() const noexcept { return magic_; }
    [[nodiscard]] std::uint32_t version() const noexcept { return version_; }
    [[nodiscard]] std::uint32_t unpacked_size() const noexcept { return unpacked_size_; }
    [[nodiscard]] const Bytes& raw() const noexcept { return *raw_; }
    [[nodiscard]] const std::vector<XRayChunk>& chunks() const noexcept { return chunks_; }
    [[nodiscard]] std::vector<std::uint32_t> chunk_types() const;

    // The original file bytes, untouched: an unchanged payload is never re-encoded.
    [[nodiscard]] Bytes build() const { return original(); }
    // File bytes for `raw`: the original when equal, else this header over a literal-only stream.
    // The chunk framing of `raw` is checked first, so nothing unreadable is ever built.
    [[nodiscard]] Bytes build(ByteView raw) const;
    // The same for this payload as `patch` changes it, in place inside the literal run of the
    // output: a large payload is copied once instead of twice.
    [[nodiscard]] Bytes build_patched(const std::function<void(std::span<std::uint8_t>)>& patch) const;

  private:
    XRayContainer() = default;
    [[nodiscard]] static XRayContainer decoded(Bytes data);

    std::shared_ptr<const Bytes> original_;
    std::uint32_t magic_ = 0;
    std::uint32_t version_ = 0;
    std::uint32_t unpacked_size_ = 0;
    std::shared_ptr<const Bytes> raw_;
    std::vector<XRayChunk> chunks_;
};

// One operation reads the same file several times: detection probes it, the inspection or the
// preparation parses it. While a scope is open on a thread, the last container decoded there is
// remembered, and file bytes equal to its original ones get that container back instead of a second
// decode. Scopes nest; the memory goes when the outermost closes. A scope whose operation parses
// the file in full says so, and detection then parses it in full at once instead of probing it.
class XRayDecodeScope {
  public:
    explicit XRayDecodeScope(bool full_parse_follows = false) noexcept;
    XRayDecodeScope(const XRayDecodeScope&) = delete;
    XRayDecodeScope& operator=(const XRayDecodeScope&) = delete;
    ~XRayDecodeScope();

  private:
    bool full_parse_follows_;
};

namespace detail {
// A value the open decode scopes of this thread keep until the outermost closes (the full parse of
// the remembered bytes, so that an edit's inspection and preparation parse them once); null when no
// scope is open on this thread.
[[nodiscard]] std::shared_ptr<const void>* xray_scope_keep() noexcept;
// Whether an open scope of this thread said its operation parses the file in full.
[[nodiscard]] bool xray_full_parse_follows() noexcept;
}  // namespace detail

}  // namespace tarvelle
