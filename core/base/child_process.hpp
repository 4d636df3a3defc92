#pragma once
// Another program run directly (no shell), with pipes to its standard streams.
// Spawning is safe from any thread; writing to a child that has gone away fails
// with an error instead of raising SIGPIPE.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/errors.hpp"

namespace tarvelle {

TARVELLE_DEFINE_FAILURE(ChildProcessError, RuntimeFailure);

enum class StreamMode { inherit, pipe, discard };

struct ChildOptions {
    std::vector<std::string> arguments{};  // after the program itself
    std::optional<std::filesystem::path> working_dir{};
    // Set (a value) or removed (none) on top of this process's environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment{};
    StreamMode input = StreamMode::discard;
    StreamMode output = StreamMode::discard;
    StreamMode error = StreamMode::discard;
};

class ChildProcess {
  public:
    // Throws ChildProcessError (with the system's reason) when it cannot start.
    [[nodiscard]] static std::unique_ptr<ChildProcess> spawn(const std::filesystem::path& program,
                                                             const ChildOptions& options);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills and reaps a child still running; closes every pipe.
    ~ChildProcess();

    // All of it, or throws ChildProcessError (a child that closed its input gives EPIPE).
    void write_all(ByteView data);
    // Up to `capacity` bytes into `buffer`; 0 at the end of the stream. Blocks. Throws
    // ChildProcessError.
    [[nodiscard]] std::size_t read_output(std::uint8_t* buffer, std::size_t capacity);
    [[nodiscard]] std::size_t read_error(std::uint8_t* buffer, std::size_t capacity);

    // Closing is idempotent and never throws.
    void close_input() noexcept;
    void close_output() noexcept;
    void close_error() noexcept;

    [[nodiscard]] bool running();
    // The exit code (128 + signal for a killed child) once it ended within `timeout`.
    [[nodiscard]] std::optional<int> wait_for(std::chrono::milliseconds timeout);
    void terminate() noexcept;  // SIGTERM
    void kill() noexcept;       // SIGKILL

    [[nodiscard]] int pid() const noexcept { return pid_; }

  private:
    struct Stream;
    ChildProcess();
    int pid_ = -1;
    std::unique_ptr<Stream> input_;
    std::unique_ptr<Stream> output_;
    std::unique_ptr<Stream> error_;
    std::optional<int> status_{};
};

struct RunResult {
    std::optional<int> exit_code{};  // none after a time-out (the child was killed)
    std::string error_output{};      // at most the last 64 KiB
};

// Runs to its end with standard output discarded and error output captured;
// kills the child after `timeout`. Throws ChildProcessError when it cannot start.
[[nodiscard]] RunResult run_to_end(const std::filesystem::path& program, ChildOptions options,
                                   std::chrono::milliseconds timeout);

}  // namespace tarvelle
