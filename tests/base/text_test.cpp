#include "core/base/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvelle {
namespace {

// Trimming in place gives what the copying trim gives, and keeps the storage of a text it leaves
// as it is.
TEST(Text, TrimmingInPlaceAgreesWithTheCopy) {
    for (const std::string text :
         {"", " ", " \t\n\r\f\v", "a", " a", "a ", "\ta b\n", "  Аптечка  ", "x\v"}) {
        SCOPED_TRACE(text);
        std::string in_place = text;
        trim_in_place(in_place);
        EXPECT_EQ(in_place, trimmed(text));
        EXPECT_EQ(in_place, trim_view(text));
    }
    std::string untouched(64, 'k');
    const char* const storage = untouched.data();
    trim_in_place(untouched);
    EXPECT_EQ(untouched.data(), storage);
    EXPECT_EQ(untouched, std::string(64, 'k'));
}

}  // namespace
}  // namespace tarvelle
