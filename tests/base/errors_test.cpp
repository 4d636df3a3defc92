#include "core/base/errors.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace tarvelle {
namespace {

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

TEST(Describe, FamilyFollowsTheBaseTypes) {
    EXPECT_THROW(throw XRaySaveError("x"), XRayError);
    EXPECT_THROW(throw XRayError("x"), SaveError);
    EXPECT_THROW(throw KrakenBlocksError("x"), std::invalid_argument);
    EXPECT_THROW(throw LookupError("x"), std::out_of_range);
    try {
        throw CodecError("x");
    } catch (const SaveError&) {
        FAIL() << "CodecError must stand apart from SaveError";
    } catch (const std::runtime_error&) {
    }
}

}  // namespace
}  // namespace tarvelle
