// The format registry over every registered format: detect and detect_fast never throw, and
// detection_failures is empty exactly when a format accepts the bytes.

#include "core/formats/formats.hpp"
#include "core/service/default_registry.hpp"
#include "fuzz/fuzz_support.hpp"
#include "tests/support/s2_save_builder.hpp"

using namespace tarvelle;

// Runs each registered format's own test over one shaped input and keeps in any whether at least
// one accepted it, then holds the registry's answers up against that flag. No call here is wrapped
// in a handler, so an exception from a detector ends the run as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const test::ScopedStoredDecoder decoder;
    const auto input = fuzz::shaped(data, size);
    const ByteView file = input.file;
    bool any = false;
    for (const auto& format : formats()) {
        const bool accepted = format->detect(file);
        any = any || accepted;
        // The fast test may accept more than detect does but never less, so only that one
        // direction is checked.
        if (format->has_detect_fast()) {
            fuzz::require(!accepted || format->detect_fast(file),
                          "the fast test refuses what detect accepts");
        }
    }
    const auto found = detect(file);
    fuzz::require((found != nullptr) == any, "the registry and its formats disagree");
    fuzz::require(!found || detect_fast(file) != nullptr, "detect_fast refuses what detect accepts");
    const auto failures = detection_failures(file);
    fuzz::require(failures.empty() == any,
                  "detection failures listed for accepted bytes, or none for refused");
    for (const auto& failure : failures) {
        fuzz::require(!failure.reason.empty(), "a refusal without a reason");
    }
    // The result is dropped: the call is made to show that building the error for refused bytes
    // does not throw.
    if (!any) {
        (void)format_detection_error(file, std::string("fuzz.sav"));
    }
    return 0;
}
