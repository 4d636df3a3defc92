// XRayContainer::from_bytes: failures are XRayError. An accepted container rebuilds its own bytes
// from its payload, and its chunks cover the payload.

#include "core/xray/xray_container.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace tarvelle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::shaped(data, size);
    fuzz::expect_family<XRayError>([&] {
        const auto container = XRayContainer::from_bytes(ByteView(input.file));
        fuzz::require(container.raw().size() == container.unpacked_size(),
                      "payload of another size than declared");
        std::size_t at = 0;
        for (const auto& chunk : container.chunks()) {
            fuzz::require(chunk.offset() == at, "chunks leave a gap");
            at = chunk.end();
        }
        fuzz::require(at == container.raw().size(), "chunks do not cover the payload");
        fuzz::require(container.build(container.raw()) == input.file, "an unchanged payload was re-encoded");
    });
    return 0;
}
