#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvelle::test {

struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    // Variables to set (a value) or remove (no value) on top of this process's environment.
    std::map<std::string, std::optional<std::string>> environment{};
};

// Runs `program` with `args` to completion, capturing both output streams.
ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

}  // namespace tarvelle::test
