// The fixture encoder then lzhuf_decompress gives the input back.

#include <algorithm>
#include <string>

#include "core/codecs/lzhuf.hpp"
#include "fuzz/fuzz_support.hpp"
#include "tests/support/lzhuf_encoder.hpp"

using namespace tarvelle;

// Encodes the input, decodes the result and compares; an exception from either step counts as a
// failure, since any bytes are a valid payload.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView payload(data, size);
    Bytes back;
    try {
        back = lzhuf_decompress(test::lzhuf_compress(payload));
    } catch (const std::exception& error) {
        fuzz::broken(std::string("an encoded stream is refused: ") + error.what());
    }
    // This form of std::equal compares the lengths too, so a shortened result cannot pass.
    fuzz::require(std::equal(back.begin(), back.end(), payload.begin(), payload.end()),
                  "the round trip changed the bytes");
    return 0;
}
