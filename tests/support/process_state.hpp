#pragma once
// Process-wide state a test changes for its own duration and puts back: an environment variable and
// the current directory. Only for tests that run no threads of their own meanwhile.

#include <filesystem>
#include <optional>
#include <string>

namespace tarvelle::test {

class ScopedVariable {
  public:
    // Sets the variable, or unsets it when `value` is none.
    ScopedVariable(std::string name, const std::optional<std::string>& value);
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable();

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

class ScopedCurrentPath {
  public:
    explicit ScopedCurrentPath(const std::filesystem::path& directory);
    ScopedCurrentPath(const ScopedCurrentPath&) = delete;
    ScopedCurrentPath& operator=(const ScopedCurrentPath&) = delete;
    ~ScopedCurrentPath();

  private:
    std::filesystem::path previous_;
};

}  // namespace tarvelle::test
