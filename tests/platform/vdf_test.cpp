// Steam's KeyValues text as libraryfolders.vdf and app manifests write it.

#include "core/platform/vdf.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/failures.hpp"

namespace tarvelle {
namespace {

TEST(VdfTest, ReadsQuotedAndBareTokensCommentsEscapesAndNestedObjects) {
    const auto document = parse_vdf(
        "// written by Steam\n"
        "\"AppState\" {\n"
        "  \"appid\" \"41700\"   // trailing comment\n"
        "  installdir \"Stalker \\\"CoP\\\"\"\n"
        "  \"path\" \"D:\\\\Games\\SteamLibrary\"\n"
        "  \"UserConfig\" { \"language\" \"russian\" }\n"
        "  \"appid\" \"41701\"\n"
        "}\n");
    const VdfObject* state = document.object("appstate");  // keys compare without regard to case
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->string("AppID"), "41701");  // the last of a repeated key
    EXPECT_EQ(state->string("installdir"), "Stalker \"CoP\"");
    // The text holds two backslashes after D: and one before SteamLibrary. The pair collapses to
    // one, and the single one stays.
    EXPECT_EQ(state->string("path"), "D:\\Games\\SteamLibrary");  // only \\ and \" are escapes
    ASSERT_NE(state->object("userconfig"), nullptr);
    EXPECT_EQ(state->object("userconfig")->string("language"), "russian");
    EXPECT_EQ(state->string("UserConfig"), std::nullopt);  // an object is no string
    // Five pairs are written but four entries remain: the second appid replaces the first instead
    // of adding one.
    EXPECT_EQ(state->entries().size(), 4u);
}

TEST(VdfTest, MalformedDocumentsNameTheirFault) {
    struct Case {
        const char* text;
        const char* error;
    };
    // A brace where a key is due gives the same message at the top level and inside an object. A
    // key without a value does too, whether the text ends or a closing brace follows.
    const Case cases[] = {
        {"\"a\" \"b", "unterminated quoted VDF string"},
        {"\"a\" \"b\" }", "unexpected closing VDF brace"},
        {"{ \"a\" \"b\" }", "VDF object is missing a key"},
        {"\"a\" { { } }", "VDF object is missing a key"},
        {"\"a\"", "VDF key is missing a value"},
        {"\"a\" { \"b\" }", "VDF key is missing a value"},
        {"\"a\" { \"b\" \"c\"", "unterminated VDF object"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(test::message_of<VdfError>([&] { (void)parse_vdf(text); }), error);
    }
}

TEST(VdfTest, NestingBeyondTheLimitIsRefusedWithoutExhaustingTheStack) {
    // Builds depth objects inside each other, with one pair in the innermost: nested(2) is "k" {
    // "k" { "leaf" "v" } }.
    const auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) {
            text += "\"k\" { ";
        }
        text += "\"leaf\" \"v\"";
        for (int i = 0; i < depth; ++i) {
            text += " }";
        }
        return text;
    };
    // The limit is inclusive. The empty message stands for a parse that threw nothing.
    EXPECT_EQ(test::message_of<VdfError>([&] { (void)parse_vdf(nested(MAX_VDF_DEPTH)); }), "");
    EXPECT_EQ(test::message_of<VdfError>([&] { (void)parse_vdf(nested(MAX_VDF_DEPTH + 1)); }),
              "VDF objects are nested too deeply");
    // The missing key is reported at the first brace, before depth matters.
    EXPECT_EQ(test::message_of<VdfError>([&] { (void)parse_vdf(std::string(1'000'000, '{')); }),
              "VDF object is missing a key");
    // These objects have keys but are never closed. The depth message, rather than the one for an
    // unterminated object, shows that parsing stops on the way down.
    EXPECT_EQ(test::message_of<VdfError>([&] {
                  std::string deep;
                  for (int i = 0; i < 100'000; ++i) {
                      deep += "k {";
                  }
                  (void)parse_vdf(deep);
              }),
              "VDF objects are nested too deeply");
}

}  // namespace
}  // namespace tarvelle
