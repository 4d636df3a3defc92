/*
 * Changes an environment variable or the current directory on construction and puts the earlier
 * state back on destruction, so nested objects unwind in reverse order.
 */
#include "tests/support/process_state.hpp"

#include <stdlib.h>

namespace tarvelle::test {

namespace {

void assign(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

}  // namespace

ScopedVariable::ScopedVariable(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    if (const char* old = getenv(name_.c_str())) {
        // Copied before assign runs, since changing the variable may invalidate the pointer from
        // getenv. An unset variable leaves previous_ empty, and the destructor then unsets it
        // again.
        previous_ = old;
    }
    assign(name_, value);
}

ScopedVariable::~ScopedVariable() {
    assign(name_, previous_);
}

ScopedCurrentPath::ScopedCurrentPath(const std::filesystem::path& directory)
    : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
}

ScopedCurrentPath::~ScopedCurrentPath() {
    std::error_code ignored;
    // The error_code overload keeps a vanished directory from throwing out of the destructor.
    std::filesystem::current_path(previous_, ignored);
}

}  // namespace tarvelle::test
