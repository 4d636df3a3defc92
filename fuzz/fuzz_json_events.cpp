// scan_json_events against nlohmann's event parser: a text the fast reader reads whole must be one
// the parser accepts, with the same events in the same order, exact to the bits of every number.

#include <bit>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_events.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace tarvelle;

namespace {

// Records a parse as a flat list of tagged strings, so the events of two parsers can be compared
// as two vectors. The fast reader and nlohmann's sax_parse each fill their own Recorder. The full
// parser runs only after the fast one reports a complete read, so the fast reader is free to give
// up on a text.
struct Recorder {
    std::vector<std::string> events;
    bool add(std::string event) {
        events.push_back(std::move(event));
        return true;
    }
    bool null() { return add("n"); }
    bool boolean(bool value) { return add(value ? "t" : "f"); }
    // The tags "i" and "u" keep signed and unsigned apart: a 5 reported through the other method
    // is a mismatch.
    bool number_integer(std::int64_t value) { return add("i" + std::to_string(value)); }
    bool number_unsigned(std::uint64_t value) { return add("u" + std::to_string(value)); }
    // Recording the bits tells 0.0 from -0.0, and the source text is compared along with them.
    bool number_float(double value, const std::string& text) {
        return add("d" + std::to_string(std::bit_cast<std::uint64_t>(value)) + " " + text);
    }
    bool string(std::string& value) { return add("s" + value); }
    bool binary(nlohmann::json::binary_t&) { return add("b"); }
    // For JSON text nlohmann passes std::size_t(-1), as the length is unknown at the opening
    // bracket, so the fast reader has to pass the same value.
    bool start_object(std::size_t size) { return add("{" + std::to_string(size)); }
    bool end_object() { return add("}"); }
    bool start_array(std::size_t size) { return add("[" + std::to_string(size)); }
    bool end_array() { return add("]"); }
    bool key(std::string& name) { return add("k" + name); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Recorder fast;
    const JsonScan outcome = scan_json_events(text, fast);
    fuzz::require(outcome != JsonScan::stopped, "stopped although the handler never refused");
    if (outcome == JsonScan::read) {
        Recorder full;
        fuzz::require(nlohmann::json::sax_parse(text.begin(), text.end(), &full),
                      "read a text the full parser refuses");
        fuzz::require(fast.events == full.events, "gave other events than the full parser");
    }
    return 0;
}
