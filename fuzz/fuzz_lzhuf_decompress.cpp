// lzhuf_decompress on garbage: failures are CodecError, and whatever decodes has exactly the size the
// stream declares.

#include <optional>

#include "core/base/errors.hpp"
#include "core/codecs/lzhuf.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace tarvelle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView stream(data, size);
    std::optional<Bytes> out;
    fuzz::expect_family<CodecError>([&] { out = lzhuf_decompress(stream); });
    if (out) {
        fuzz::require(size >= LZHUF_SIZE_PREFIX, "decoded a stream without its size");
        fuzz::require(out->size() == load_le<std::uint32_t>(stream, 0),
                      "decoded to another size than declared");
    }
    return 0;
}
