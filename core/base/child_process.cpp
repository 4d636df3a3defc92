// Placeholder until child processes land.
#include "core/base/child_process.hpp"

namespace tarvelle {
std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program, const ChildOptions&) {
    throw ChildProcessError(program.string() + ": cannot start");
}
ChildProcess::~ChildProcess() = default;
}  // namespace tarvelle
namespace tarvelle {
RunResult run_to_end(const std::filesystem::path& program, ChildOptions, std::chrono::milliseconds) {
    throw ChildProcessError(program.string() + ": cannot start");
}
}  // namespace tarvelle
