/*
 * Throws project and standard exceptions and checks the type name and the one-line text shown for
 * them. Catching by std::exception means the name must be found from the object's dynamic type.
 * The last test pins the inheritance between the error types, on which handlers that catch a base
 * type depend.
 */
#include "core/base/errors.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <nlohmann/json.hpp>
#include <typeinfo>

namespace tarvelle {
namespace {

// Derived types must be recognised before their bases: filesystem_error is also a runtime_error
// yet has to give "OSError", and KrakenBlocksError is an invalid_argument but keeps its own name
// instead of "ValueError".
TEST(Describe, NamesEveryFailureByItsOwnType) {
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[] { throw SaveError("m"); }, "SaveError"},
        {[] { throw XRaySaveError("m"); }, "XRaySaveError"},
        {[] { throw XRayRelationError("m"); }, "XRayRelationError"},
        {[] { throw CodecError("m"); }, "CodecError"},
        {[] { throw KrakenBlocksError("m"); }, "KrakenBlocksError"},
        {[] { throw ValueError("m"); }, "ValueError"},
        {[] { throw LookupError("m"); }, "LookupError"},
        {[] { throw std::runtime_error("m"); }, "RuntimeError"},
        {[] { throw std::invalid_argument("m"); }, "ValueError"},
        {[] { throw std::filesystem::filesystem_error("m", std::error_code()); }, "OSError"},
    };
    for (const auto& [raise, expected] : cases) {
        try {
            raise();
            FAIL() << "did not throw: " << expected;
        } catch (const std::exception& error) {
            EXPECT_EQ(type_name_of(error), expected);
        }
    }
    EXPECT_EQ(describe(SaveError("Сейв повреждён")), "SaveError: Сейв повреждён");
}

// What other libraries put in their messages never reaches a user: no lead-in of their own, no C++
// type name, no empty text, one line.
TEST(Describe, MessagesOfOtherLibrariesAreCleaned) {
    // Fetches the JSON library's raw message. The assertion after it makes sure the bracketed
    // lead-in really is there, so that the case expecting its removal proves something.
    const auto json_error = [] {
        try {
            const auto document = nlohmann::json::parse("{");
            return document.dump();
        } catch (const nlohmann::json::exception& error) {
            return std::string(error.what());
        }
        return std::string();
    }();
    ASSERT_TRUE(json_error.starts_with("[json.exception.parse_error.101] ")) << json_error;
    // An empty message, or one that is only a C++ type name as for bad_cast, is replaced by a
    // fixed text. Line breaks become single spaces, "\r\n" counts as one break, and a trailing one
    // leaves nothing behind.
    const struct {
        std::function<void()> raise;
        std::string described;
    } cases[] = {
        {[] {
             throw std::filesystem::filesystem_error("cannot open", std::filesystem::path("/a.sav"),
                                                     std::make_error_code(std::errc::permission_denied));
         },
         "OSError: cannot open: Permission denied [/a.sav]"},
        {[] { const auto document = nlohmann::json::parse("{"); },
         "RuntimeError: parse error at line 1, column 2: syntax error while parsing object key - unexpected "
         "end "
         "of input; expected string literal"},
        {[] { throw std::bad_alloc(); }, "MemoryError: недостаточно памяти"},
        {[] { throw std::runtime_error(""); }, "RuntimeError: внутренняя ошибка без описания"},
        {[] { throw std::bad_cast(); }, "RuntimeError: внутренняя ошибка без описания"},
        {[] { throw SaveError("первая строка\nвторая\r\nтретья\n"); },
         "SaveError: первая строка вторая третья"},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "did not throw: " << c.described;
        } catch (const std::exception& error) {
            EXPECT_EQ(describe(error), c.described);
        }
    }
}

// A handler for SaveError also receives both X-Ray types, but not CodecError, which is caught only
// as a runtime_error. Changing a base type would silently send failures to other handlers.
TEST(Describe, FamilyFollowsTheBaseTypes) {
    EXPECT_THROW(throw XRaySaveError("x"), XRayError);
    EXPECT_THROW(throw XRayError("x"), SaveError);
    EXPECT_THROW(throw KrakenBlocksError("x"), std::invalid_argument);
    EXPECT_THROW(throw LookupError("x"), std::out_of_range);
    // The SaveError handler must come first: handlers are tried in order, and the runtime_error
    // one would otherwise take the exception before the check.
    try {
        throw CodecError("x");
    } catch (const SaveError&) {
        FAIL() << "CodecError must stand apart from SaveError";
    } catch (const std::runtime_error&) {
    }
}

}  // namespace
}  // namespace tarvelle
