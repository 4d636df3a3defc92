// lzo1x_decompress on garbage: a u24 expected size, then the stream. Failures are XRayError; where
// liblzo2 and ours both accept a stream they agree on every byte, and a stream liblzo2 decodes to
// exactly the expected size is one ours accepts.

#include "core/base/errors.hpp"
#include "core/codecs/lzo1x.hpp"
#include "fuzz/fuzz_support.hpp"
#include "tests/support/xray_save_builder.hpp"

using namespace tarvelle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const auto expected = static_cast<std::int64_t>(std::size_t{data[0]} | std::size_t{data[1]} << 8 |
                                                    std::size_t{data[2]} << 16);
    const ByteView stream(data + 3, size - 3);
    std::optional<Bytes> ours;
    fuzz::expect_family<XRayError>([&] { ours = lzo1x_decompress(stream, expected); });
    const auto reference = test::liblzo2_decompress_safe(stream, static_cast<std::size_t>(expected));
    const bool reference_exact =
        reference.code == 0 && reference.output.size() == static_cast<std::size_t>(expected);
    if (ours) {
        fuzz::require(ours->size() == static_cast<std::size_t>(expected),
                      "decoded to another size than asked");
        if (reference_exact) {
            fuzz::require(*ours == reference.output, "ours and liblzo2 decode the same stream differently");
        }
    } else {
        fuzz::require(!reference_exact, "refused a stream liblzo2 decodes to exactly the expected size");
    }
    return 0;
}
