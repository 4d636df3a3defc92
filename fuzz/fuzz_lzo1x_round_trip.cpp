// lzo1x_compress then lzo1x_decompress gives the input back, and liblzo2 reads our stream too.

#include "core/codecs/lzo1x.hpp"
#include "fuzz/fuzz_support.hpp"
#include "tests/support/xray_save_builder.hpp"

using namespace tarvelle;

// Compresses the whole input and decodes the stream twice, with lzo1x_decompress and with liblzo2,
// comparing each result with the input. The second decoder catches a mistake that our encoder and
// decoder share.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView payload(data, size);
    // This call stands outside the try, so an exception from the compressor leaves the function
    // uncaught and is not reported as a refused stream.
    const Bytes stream = lzo1x_compress(payload);
    const auto expected = static_cast<std::int64_t>(size);
    Bytes back;
    try {
        back = lzo1x_decompress(stream, expected);
    } catch (const std::exception& error) {
        fuzz::broken(std::string("our own stream is refused: ") + error.what());
    }
    fuzz::require(std::equal(back.begin(), back.end(), payload.begin(), payload.end()),
                  "the round trip changed the bytes");
    const auto reference = test::liblzo2_decompress_safe(stream, size);
    fuzz::require(reference.code == 0 && std::equal(reference.output.begin(), reference.output.end(),
                                                    payload.begin(), payload.end()),
                  "liblzo2 does not read our stream back");
    return 0;
}
