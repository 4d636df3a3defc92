#pragma once
// The message of the failure a test expects, or "" when nothing is thrown; any other exception
// escapes and fails the test.

#include <functional>
#include <string>

namespace tarvelle::test {

template <typename Failure>
std::string message_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Failure& failure) {
        return failure.what();
    }
    return "";
}

}  // namespace tarvelle::test
