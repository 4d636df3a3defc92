// The report writer against the serializer it stands in for: the same documents give the same text.

#include "cli/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tarvelle::cli {
namespace {

using nlohmann::json;

// Holds JsonWriter to the exact text that nlohmann's dump produces, and to throwing logic_error on
// call sequences that could not give that text. A parsed document is replayed into the writer by
// feed, either node by node or with subtrees handed over whole, and the result is compared with
// this function's output. The comparisons run on a writer that returns its text and on one that
// streams to a sink, where finish returns an empty string. This function fixes the reference
// layout: two-space indent, raw UTF-8, invalid bytes replaced and a closing newline.
std::string dumped(const json& document) {
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Feeds the writer a parsed document node by node; below `embed_depth` a whole subtree goes in as
// one document instead.
void feed(JsonWriter& out, const json& node, int embed_depth, int depth = 0) {
    // depth starts at 0 and only grows, so an embed_depth of -1 never matches and every node goes
    // through the writer's own calls. With 0 the whole document goes in at once.
    if (depth == embed_depth) {
        out.value(node);
        return;
    }
    switch (node.type()) {
        case json::value_t::object:
            out.begin_object();
            // nlohmann's default object keeps its names sorted, so this loop meets the writer's
            // demand for ascending names without sorting here.
            for (const auto& [name, member] : node.items()) {
                out.key(name);
                feed(out, member, embed_depth, depth + 1);
            }
            out.end_object();
            return;
        case json::value_t::array:
            out.begin_array();
            for (const auto& element : node) {
                feed(out, element, embed_depth, depth + 1);
            }
            out.end_array();
            return;
        case json::value_t::null:
            out.null();
            return;
        case json::value_t::boolean:
            out.value(node.get<bool>());
            return;
        // Signed and unsigned numbers take separate overloads: one 64-bit type could not hold both
        // the int64 minimum and the uint64 maximum.
        case json::value_t::number_integer:
            out.value(node.get<std::int64_t>());
            return;
        case json::value_t::number_unsigned:
            out.value(node.get<std::uint64_t>());
            return;
        case json::value_t::number_float:
            out.value(node.get<double>());
            return;
        case json::value_t::string:
            // Borrows the stored string instead of copying it; the bytes may be invalid UTF-8 and
            // must reach the writer unchanged.
            out.value(node.get_ref<const std::string&>());
            return;
        default:
            FAIL() << "not a report value";
    }
}

// Built one character at a time because the first is NUL, which would end a C string. The result
// has 33 characters: 0x00 to 0x1F, then 0x7F.
std::string control_characters() {
    std::string text;
    for (int c = 0; c < 0x20; ++c) {
        text += static_cast<char>(c);
    }
    return text + "\x7F";
}

// Some hundreds of kilobytes: written to a sink, it goes out in several pieces.
json long_report() {
    json items = json::array();
    // The names inside each item are already in ascending order, and the varying count and key
    // make a lost or repeated piece show up in the comparison.
    for (int i = 0; i < 4000; ++i) {
        items.push_back({{"count", i}, {"key", "item_" + std::to_string(i)}, {"name", "Аптечка"}});
    }
    return {{"info", {{"inventory", items}}}, {"z", true}};
}

TEST(JsonWriter, WritesWhatTheSerializerPrints) {
    // JSON has no form for these values; the serializer prints null for them, and the writer has
    // to do the same.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* what;
        json document;
    } cases[] = {
        {"null", nullptr},
        {"integers", json::array({0, -1, std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::uint64_t>::max(), std::uint32_t{0xFFFFFFFF}})},
        {"fractions", json::array({1.0, 0.1, -0.0, 1e300, 5e-324, 1.5e-7, 123456789.125, 2.0 / 3.0})},
        {"not finite", json::array({nan, inf, -inf})},
        {"booleans", json::array({true, false})},
        {"plain and Cyrillic text", json::array({"", "plain", "Аптечка", "€ and 😀"})},
        {"escapes", json::array({"a\"b\\c/d", control_characters()})},
        {"invalid UTF-8", json::array({"\xFF", "abc\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF0\x9F\x98",
                                       "ok\xE2\x82 then more"})},
        {"empty containers", json::parse(R"({"a": {}, "b": [], "c": [[], {}], "d": [[[]]]})")},
        {"nesting",
         json::parse(R"({"x": [1, {"y": [true, null, {"z": "w"}]}], "y": {"a": {"b": {"c": 1}}}})")},
        {"names that need escapes", json{{"k\"ey", 1}, {"ключ", 2}, {"tab\there", 3}, {"\xFF", 4}}},
        {"a bare value at the top", "top"},
        {"a report far longer than one piece", long_report()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // -1 and 0 are the two extremes. 1 writes the outer container by calls and embeds its
        // children, and 2 does so one level lower, which tests that embedded text gets the right
        // indent. A bare value never reaches 1 or 2 and is written directly.
        for (const int embed_depth : {-1, 0, 1, 2}) {
            SCOPED_TRACE(embed_depth);
            JsonWriter out;
            feed(out, c.document, embed_depth);
            EXPECT_EQ(out.finish(), dumped(c.document));

            std::ostringstream sink;
            JsonWriter streamed(sink);
            feed(streamed, c.document, embed_depth);
            // The text has gone to the sink, so finish has none to return. The sink is compared
            // only after this call, once the remainder has been written out.
            EXPECT_EQ(streamed.finish(), "");
            EXPECT_EQ(sink.str(), dumped(c.document));
        }
    }
}

TEST(JsonWriter, HelpersWriteOptionalsListsAndPairs) {
    JsonWriter out;
    // The members are listed in ascending order because the writer rejects any other. An empty
    // optional becomes null, and a pair becomes a two-element array.
    out.begin_object()
        .member("absent", std::optional<std::int64_t>())
        .member("cells", std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 2}, {3, 4}})
        .member("handles", std::vector<std::uint32_t>{7, 0xFFFFFFFF})
        .member("name", std::optional<std::string>("Бинт"))
        .member("none", std::vector<std::string>{})
        .end_object();
    // In the expected document {1, 2} turns into an array, not an object member, because its first
    // element is not a string.
    EXPECT_EQ(out.finish(), dumped(json{{"absent", nullptr},
                                        {"cells", {{1, 2}, {3, 4}}},
                                        {"handles", {7, 0xFFFFFFFF}},
                                        {"name", "Бинт"},
                                        {"none", json::array()}}));
}

// Misuse is a fault of the report's code, caught the first time it runs.
TEST(JsonWriter, RefusesWhatWouldNotBeTheSerializersLayout) {
    // Captureless lambdas convert to plain function pointers, so one row can be run against both
    // kinds of writer. Names must strictly ascend, and a prefix sorts before its longer name:
    // "catalog" has to come before "catalog_found".
    const struct {
        const char* what;
        void (*write)(JsonWriter&);
    } cases[] = {
        {"names out of order", [](JsonWriter& out) { out.begin_object().member("b", 1).key("a"); }},
        {"a name twice", [](JsonWriter& out) { out.begin_object().member("a", 1).key("a"); }},
        {"a prefix after its longer name",
         [](JsonWriter& out) { out.begin_object().member("catalog_found", true).key("catalog"); }},
        {"a member without a name", [](JsonWriter& out) { out.begin_object().value(1); }},
        {"a name in an array", [](JsonWriter& out) { out.begin_array().key("a"); }},
        {"two names", [](JsonWriter& out) { out.begin_object().key("a").key("b"); }},
        {"a name left without a value", [](JsonWriter& out) { out.begin_object().key("a").end_object(); }},
        {"the wrong bracket", [](JsonWriter& out) { out.begin_array().end_object(); }},
        {"a second document", [](JsonWriter& out) { out.value(1).value(2); }},
        {"an open document", [](JsonWriter& out) { (void)out.begin_array().finish(); }},
        {"no document", [](JsonWriter& out) { (void)out.finish(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new writer for each row and each mode, so the state left by one misuse cannot cause
        // the next throw.
        JsonWriter out;
        EXPECT_THROW(c.write(out), std::logic_error);
        std::ostringstream sink;
        JsonWriter streamed(sink);
        EXPECT_THROW(c.write(streamed), std::logic_error);
    }
    // Once the first pieces have gone to the sink, the document is still known to have begun.
    std::ostringstream sink;
    JsonWriter streamed(sink);
    feed(streamed, long_report(), -1);
    // Proves that pieces reached the sink before finish was called; otherwise the last check would
    // not exercise a writer whose beginning has already gone out.
    ASSERT_FALSE(sink.str().empty());
    EXPECT_THROW(streamed.value(1), std::logic_error);
}

}  // namespace
}  // namespace tarvelle::cli
