// The S.T.A.L.K.E.R. 2 container and inspect_save: every failure is a SaveError.

#include "core/model/save_info.hpp"
#include "core/stalker2/save_container.hpp"
#include "core/stalker2/save_inspection.hpp"
#include "fuzz/fuzz_support.hpp"
#include "tests/support/s2_save_builder.hpp"

using namespace tarvelle;

// Puts one shaped file through the checksum test, the unpacking and the inspection, each under its
// own guard, so a refusal by one does not keep the next from running. The inspection is done with
// and without the inventory.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const test::ScopedStoredDecoder decoder;
    const auto input = fuzz::shaped(data, size);
    const ByteView file = input.file;
    fuzz::expect_family<SaveError>([&] { (void)validate_crc(file); });
    fuzz::expect_family<SaveError>([&] { (void)decompress_save(file); });
    std::optional<SaveInfo> full;
    fuzz::expect_family<SaveError>([&] { full = inspect_save(file); });
    std::optional<SaveInfo> light;
    fuzz::expect_family<SaveError>([&] { light = inspect_save(file, {.with_inventory = false}); });
    // An inspection that refuses the file leaves its optional empty, so there is a comparison only
    // when both succeed.
    if (full && light) {
        fuzz::require(full->money == light->money && full->crc_ok == light->crc_ok,
                      "inspection without the inventory disagrees on the wallet");
    }
    return 0;
}
