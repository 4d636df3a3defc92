/*
 * Holds scan_json_events to nlohmann's SAX parser by giving both the same text and comparing the
 * events they report. A Recorder turns each callback into a line of text, so two readings agree
 * exactly when their lists of lines are equal. A scan ends in one of three ways: read for text it
 * took whole, declined for text it leaves to the full parser, and stopped when the handler
 * returned false. The tests take these outcomes in turn, then try extreme nesting and the catalog
 * document.
 */
#include "core/base/json_events.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarvelle {
namespace {

// Writes down every event, exact to the bits of a double; refuses the event numbered `stop_at`.
struct Recorder {
    std::vector<std::string> events;
    // No list of events grows to this length, so by default nothing is refused.
    std::size_t stop_at = std::numeric_limits<std::size_t>::max();

    // The event is stored before the count is compared, so the refused one is on the list too.
    // Numbering starts at 1: with stop_at = 3 the third call stores its line and returns false.
    bool add(std::string event) {
        events.push_back(std::move(event));
        return events.size() != stop_at;
    }
    bool null() { return add("null"); }
    bool boolean(bool value) { return add(value ? "true" : "false"); }
    bool number_integer(std::int64_t value) { return add(fmt::format("integer {}", value)); }
    bool number_unsigned(std::uint64_t value) { return add(fmt::format("unsigned {}", value)); }
    // The bit pattern tells apart what == would not: 0.0 prints as 0000000000000000 and -0.0 as
    // 8000000000000000. The number's source text is part of the line as well, so a scanner that
    // passes on another spelling fails.
    bool number_float(double value, const std::string& text) {
        return add(fmt::format("float {:016x} {}", std::bit_cast<std::uint64_t>(value), text));
    }
    bool string(std::string& value) { return add("string " + value); }
    bool binary(nlohmann::json::binary_t&) { return add("binary"); }
    bool start_object(std::size_t size) { return add(fmt::format("{{ {}", size)); }
    bool end_object() { return add("}"); }
    bool start_array(std::size_t size) { return add(fmt::format("[ {}", size)); }
    bool end_array() { return add("]"); }
    bool key(std::string& name) { return add("key " + name); }
    // Called by the full parser on malformed text, not when a handler refuses; a stopped reading
    // therefore has no "error" line at its end.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        add("error");
        return false;
    }
};

struct Parsed {
    bool accepted = false;
    std::vector<std::string> events;
};

// sax_parse is strict by default, so anything but white space after the value makes accepted
// false.
Parsed by_full_parser(std::string_view text, std::size_t stop_at = std::numeric_limits<std::size_t>::max()) {
    Recorder recorder{.events = {}, .stop_at = stop_at};
    const bool accepted = nlohmann::json::sax_parse(text.begin(), text.end(), &recorder);
    return {accepted, std::move(recorder.events)};
}

void expect_same_events(std::string_view text) {
    SCOPED_TRACE(std::string(text.substr(0, 200)));
    Recorder fast;
    // The scan has to take the text itself: a declined text would be valid behaviour for a caller,
    // yet it would leave nothing to compare here. An ASSERT leaves only this helper, and the
    // calling loop goes on with its next text.
    ASSERT_EQ(scan_json_events(text, fast), JsonScan::read);
    const Parsed full = by_full_parser(text);
    ASSERT_TRUE(full.accepted);
    EXPECT_EQ(fast.events, full.events);
}

TEST(JsonEvents, AGeneratedShapeGivesTheFullParsersEvents) {
    // The number lists sit on the edges of the types: 18446744073709551615 is the largest unsigned
    // value, -9223372036854775808 the smallest signed one. A minus sign picks the signed callback
    // even for zero, so 0 gives "unsigned 0" and -0 gives "integer 0".
    const std::vector<std::string> texts = {
        "{}",
        "[]",
        " \t\r\n{ \"a\" : 1 , \"b\":[true,false,null] }\n",
        R"([[],{},[{}],{"x":{}}])",
        R"([0,-0,1,-1,18446744073709551615,-9223372036854775808,9223372036854775807])",
        R"([1.5,-0.0,0.0,1e5,1E-5,2.5e+3,0.1,123456789.123456789e-3,1e308,4.9e-324,-2.2250738585072014e-308])",
        R"(["a\"b\\c\/d\b\f\n\r\t", "Привет, Зона", "𝄞 €", "", "x\\"])",
        R"({"a":1,"a":2,"":"empty key"})",
        R"("top")",
        "5",
        "-7",
        "0.25",
        "true",
        "null",
    };
    for (const std::string& text : texts) {
        expect_same_events(text);
    }
}

// Strings are read eight bytes at a time: an escape, a character of several bytes, a control byte
// or a broken sequence counts at every place in such a word, and the word that holds the end.
TEST(JsonEvents, TheBytesOfAStringCountWhereverTheyFall) {
    // 0x7F belongs here because JSON forbids raw control characters only below 0x20. The empty
    // entry leaves a plain run of letters, which tests the closing quote alone at each offset.
    const std::vector<std::string> taken = {"\\n", "\\\"", "Ж", "€", "😀", "\x7F", ""};
    // The broken sequences are followed by 'z' or, when the tail is empty, by the closing quote;
    // neither byte can continue them.
    const std::vector<std::string> declined = {"\x01", "\x1F", "\xC3", "\xFF", "\xE2\x82", "\\u0041"};
    // 0 to 17 letters move the middle through two whole words and into a third.
    for (std::size_t before = 0; before <= 17; ++before) {
        for (const std::size_t after : {std::size_t{0}, std::size_t{3}, std::size_t{9}}) {
            const std::string head(before, 'a');
            const std::string tail(after, 'z');
            for (const auto& middle : taken) {
                expect_same_events("[\"" + head + middle + tail + "\", \"" + head + "\"]");
            }
            for (const auto& middle : declined) {
                const std::string text = "[\"" + head + middle + tail + "\"]";
                SCOPED_TRACE(text);
                Recorder fast;
                EXPECT_EQ(scan_json_events(text, fast), JsonScan::declined);
            }
        }
    }
}

// Whatever the full parser would read differently, or refuse, is left to it.
TEST(JsonEvents, WhatItDoesNotTakeItDeclines) {
    const std::vector<std::string> texts = {
        "",
        "   ",
        "\xEF\xBB\xBF{}",             // byte order mark, skipped by the full parser
        R"(["\u0041"])",              // \u escapes
        R"([18446744073709551616])",  // beyond u64: the full parser makes it a fraction
        R"([-9223372036854775809])",
        R"([1e400])",
        R"({"a":1,})",
        "[1,]",
        "[01]",
        "[1.]",
        "[.5]",
        "[+1]",
        "[1e]",
        "[-]",
        R"(["a)",
        "[\"\x01\"]",          // a control character
        "[\"\xC0\xAF\"]",      // an overlong form
        "[\"\xED\xA0\x80\"]",  // a surrogate
        "[\"\xE2\x82\"]",      // a cut sequence
        R"(["\x"])",
        R"({"a" 1})",
        "{1:2}",
        "[1 2]",
        "[] []",
        "tru",
        "nul",
        "[true false]",
        "{\"a\":1",
        "]",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        Recorder fast;
        EXPECT_EQ(scan_json_events(text, fast), JsonScan::declined);
    }
}

// A handler that refuses an event ends the reading there, as it ends the full parser's.
TEST(JsonEvents, AHandlerThatRefusesStopsTheReading) {
    const std::string text = R"({"k":[1,-2,3.5,"s",true,false,null,{},[]],"e":{}})";
    // An unhindered run gives the number of events, 19 for this text, so the loop refuses each of
    // them once, the closing brace included.
    const std::size_t events = by_full_parser(text).events.size();
    for (std::size_t stop = 1; stop <= events; ++stop) {
        SCOPED_TRACE(stop);
        Recorder fast{.events = {}, .stop_at = stop};
        // Refusing the very last event still counts as stopped, although no text is left to read.
        EXPECT_EQ(scan_json_events(text, fast), JsonScan::stopped);
        const Parsed full = by_full_parser(text, stop);
        EXPECT_FALSE(full.accepted);
        EXPECT_EQ(fast.events, full.events);
    }
}

TEST(JsonEvents, NestingOfAnyDepthNeedsNoCallStack) {
    // A reader that called itself for each bracket would need 100000 nested calls here.
    constexpr std::size_t depth = 100000;
    const std::string text = std::string(depth, '[') + std::string(depth, ']');
    Recorder fast;
    ASSERT_EQ(scan_json_events(text, fast), JsonScan::read);
    ASSERT_EQ(fast.events.size(), 2 * depth);
    // The length of an array in JSON text is not known at its opening bracket; the full parser
    // reports that as the largest size_t, and the scanner must do the same.
    EXPECT_EQ(fast.events.front(), fmt::format("[ {}", static_cast<std::size_t>(-1)));
    EXPECT_EQ(fast.events.back(), "]");
}

TEST(JsonEvents, TheShippedCatalogDocumentIsTakenWhole) {
    std::ifstream in(std::string(TARVELLE_TEST_SOURCE_DIR) + "/web/catalogs.json", std::ios::binary);
    ASSERT_TRUE(in);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    expect_same_events(text);
}

}  // namespace
}  // namespace tarvelle
