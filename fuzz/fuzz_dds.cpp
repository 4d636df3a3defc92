// decode_dds on garbage: failures are DdsError, and an image it returns has the header's size, no
// more pixels than the limit, and four bytes for each of them.

#include <cstring>

#include "core/codecs/dds.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace tarvelle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView file(data, size);
    std::optional<RgbaImage> image;
    fuzz::expect_family<DdsError>([&] { image = decode_dds(file); });
    if (image) {
        fuzz::require(size >= DDS_HEADER_SIZE, "decoded a file shorter than the header");
        fuzz::require(image->height == load_le<std::uint32_t>(file, 12) &&
                          image->width == load_le<std::uint32_t>(file, 16),
                      "decoded to another size than the header's");
        fuzz::require(!image->empty() && std::uint64_t{image->width} * image->height <= DDS_MAX_PIXELS,
                      "decoded an image outside the limits");
        fuzz::require(image->pixels.size() == std::size_t{image->width} * image->height * 4,
                      "decoded to another number of bytes than four per pixel");
    }
    return 0;
}
