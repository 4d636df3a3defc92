#pragma once
// DirectDraw Surface images as the games ship their texture atlases: the first (largest) image of
// an S3TC (DXT1, DXT3, DXT5) or uncompressed 24/32-bit file, decoded to 8-bit RGBA. No Qt here.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/errors.hpp"

namespace tarvelle {

// A file that is not a DDS image this decoder reads, or whose data is cut short.
TARVELLE_DEFINE_FAILURE(DdsError, ValueError);

inline constexpr std::size_t DDS_HEADER_SIZE = 128;
// Width × height at most this.
inline constexpr std::uint64_t DDS_MAX_PIXELS = 16777216;

// Leaves new elements uninitialised: a decoder writes every byte of its image, and zeroing 64 MiB
// first would cost as much as copying them.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U>
    explicit UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};
using PixelBytes = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

// Row-major from the top, four bytes per pixel in the order R, G, B, A.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelBytes pixels{};

    [[nodiscard]] bool empty() const noexcept { return width == 0 || height == 0; }
    friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// Throws DdsError.
[[nodiscard]] RgbaImage decode_dds(ByteView data);

}  // namespace tarvelle
