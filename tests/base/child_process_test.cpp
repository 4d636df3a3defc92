/*
 * Starts real system programs and checks their exit codes, pipes, environment, failure messages
 * and clean-up, so it needs a POSIX system with /bin/sh, cat and sleep. Most shell scripts go
 * through one helper that turns text into arguments for the shell. Where timing matters, a script
 * prints a word once it is in the wanted state and the test reads that word before acting. The
 * later tests cover the one-call form, which runs a program under a time limit and returns its
 * exit code with the end of its error output.
 */
#include "core/base/child_process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "tests/support/temp_dir.hpp"

namespace tarvelle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;

const fs::path SH = "/bin/sh";

// The script goes in front of arguments already in the options, so the shell would see those as
// $0, $1 and so on.
ChildOptions script(const std::string& text, ChildOptions options = {}) {
    options.arguments.insert(options.arguments.begin(), {"-c", text});
    return options;
}

// A read of zero bytes means the end of the output, so this returns only when no process holds the
// write end open any more.
std::string read_all_output(ChildProcess& child) {
    std::string out;
    std::uint8_t buffer[4096];
    while (const std::size_t got = child.read_output(buffer, sizeof buffer)) {
        out.append(reinterpret_cast<const char*>(buffer), got);
    }
    return out;
}

// The output is drained before the wait: a child that fills the pipe would otherwise block and
// never exit.
std::string output_of(const std::string& text, ChildOptions options = {}) {
    options.output = StreamMode::pipe;
    const auto child = ChildProcess::spawn(SH, script(text, std::move(options)));
    std::string out = read_all_output(*child);
    EXPECT_EQ(child->wait_for(5s), 0);
    return out;
}

// With a null new set the mask call changes nothing and only reports the calling thread's mask.
// Together with the pending set it shows whether a failed write left a trace of SIGPIPE behind.
bool sigpipe_blocked_or_pending() {
    sigset_t set;
    sigemptyset(&set);
    pthread_sigmask(SIG_BLOCK, nullptr, &set);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&set, SIGPIPE) == 1 || sigismember(&pending, SIGPIPE) == 1;
}

TEST(ChildProcessTest, ReportsTheExitCodeOrTheSignalThatEndedTheChild) {
    const struct {
        fs::path program;
        std::string text;
        int code;
    } cases[] = {
        {SH, "exit 0", 0},
        {SH, "exit 3", 3},
        {SH, "kill -TERM $$", 128 + SIGTERM},
        {"sh", "exit 7", 7},  // a bare name is found on the search path
    };
    for (const auto& c : cases) {
        const auto child = ChildProcess::spawn(c.program, script(c.text));
        EXPECT_EQ(child->wait_for(5s), c.code) << c.text;
        EXPECT_FALSE(child->running());
    }
}

// One MiB is more than the pipes hold, so a separate thread must read while this one writes;
// otherwise cat would block on its output and the write on its input. Closing the input lets cat
// finish, which ends the reader's loop.
TEST(ChildProcessTest, PipesCarryInputAndOutputOfAnySize) {
    const auto child =
        ChildProcess::spawn("/bin/cat", {.input = StreamMode::pipe, .output = StreamMode::pipe});
    Bytes sent(1 << 20);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0, byte 256 is 1. Lost
        // or swapped blocks therefore show up in the comparison.
        sent[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    Bytes received;
    std::thread reader([&] {
        std::uint8_t buffer[8192];
        while (const std::size_t got = child->read_output(buffer, sizeof buffer)) {
            received.insert(received.end(), buffer, buffer + got);
        }
    });
    child->write_all(sent);
    child->close_input();
    reader.join();
    EXPECT_EQ(received, sent);
    EXPECT_EQ(child->wait_for(5s), 0);
}

TEST(ChildProcessTest, WritingToAChildThatClosedItsInputFailsWithoutSigpipe) {
    // The first script closes its input but lives on, the second exits. Reading the echoed word
    // proves that the first has already closed its end.
    for (const std::string text : {"exec 0<&-; echo closed; exec sleep 10", "echo closed; exit 0"}) {
        const auto child =
            ChildProcess::spawn(SH, script(text, {.input = StreamMode::pipe, .output = StreamMode::pipe}));
        std::uint8_t buffer[16];
        ASSERT_GT(child->read_output(buffer, sizeof buffer), 0u) << text;
        const Bytes data(256 * 1024, 'x');  // more than a pipe holds, so the write meets the reader's end
        try {
            child->write_all(data);
            ADD_FAILURE() << "no failure for: " << text;
        } catch (const ChildProcessError& error) {
            EXPECT_THAT(error.what(), HasSubstr("Broken pipe")) << text;
        }
        EXPECT_FALSE(sigpipe_blocked_or_pending()) << text;
    }
}

TEST(ChildProcessTest, RunsInTheWorkingDirectoryWithTheEnvironmentChanges) {
    test::TempDir dir;
    // The canonical path is compared because the temporary directory may be reached through a
    // symbolic link.
    EXPECT_EQ(output_of("pwd", {.working_dir = dir.path()}), fs::canonical(dir.path()).string() + "\n");

    // An empty optional removes the variable: ${HOME-unset} falls back only when HOME is not set
    // at all, not when it is empty. printf is built into the shell, so the replaced PATH does not
    // matter.
    const std::string env =
        output_of(R"(printf '%s|%s|%s' "$TARVELLE_SET" "$PATH" "${HOME-unset}")",
                  {.environment = {{"TARVELLE_SET", "a=b c"}, {"PATH", "/custom"}, {"HOME", std::nullopt}}});
    EXPECT_EQ(env, "a=b c|/custom|unset");
}

TEST(ChildProcessTest, StartFailuresNameTheProgramAndTheReason) {
    test::TempDir dir;
    const fs::path plain = dir.path() / "plain";
    // A file created this way has no execute permission, which makes the start fail with a
    // permission error instead of a missing file.
    std::ofstream(plain) << "not a program";
    const struct {
        fs::path program;
        ChildOptions options;
        std::string reason;
    } cases[] = {
        {dir.path() / "missing", {}, "No such file or directory"},
        {plain, {}, "Permission denied"},
        {SH, {.working_dir = dir.path() / "missing"}, "No such file or directory"},
        {SH, {.environment = {{"A=B", "x"}}}, "invalid environment variable"},
    };
    // A name containing '=' could not be told apart from its value in a NAME=value entry, so it is
    // refused; that message alone need not name the program.
    for (const auto& c : cases) {
        try {
            static_cast<void>(ChildProcess::spawn(c.program, c.options));
            ADD_FAILURE() << "started: " << c.program;
        } catch (const ChildProcessError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.reason)) << c.program;
            if (c.reason != "invalid environment variable") {
                EXPECT_THAT(error.what(), HasSubstr(c.program.string()));
            }
        }
    }
}

TEST(ChildProcessTest, WaitsTerminatesAndKills) {
    const auto waited = ChildProcess::spawn("/bin/sleep", {.arguments = {"10"}});
    // Running out of time gives an empty result and leaves the child running, so it can still be
    // waited for again.
    EXPECT_EQ(waited->wait_for(20ms), std::nullopt);
    EXPECT_TRUE(waited->running());
    waited->terminate();
    EXPECT_EQ(waited->wait_for(5s), 128 + SIGTERM);

    // An ignored signal stays ignored across exec, so sleep ignores TERM as well. Reading "ready"
    // ensures the trap is in place before the kill, which ends the child with 128 + 9 = 137.
    const auto stubborn = ChildProcess::spawn(
        SH, script("trap '' TERM; echo ready; exec sleep 10", {.output = StreamMode::pipe}));
    std::uint8_t buffer[16];
    ASSERT_GT(stubborn->read_output(buffer, sizeof buffer), 0u);
    stubborn->kill();
    EXPECT_EQ(stubborn->wait_for(5s), 128 + SIGKILL);
}

TEST(ChildProcessTest, TheDestructorKillsAndReapsARunningChild) {
    int pid = 0;
    {
        const auto child = ChildProcess::spawn("/bin/sleep", {.arguments = {"30"}});
        pid = child->pid();
        ASSERT_TRUE(child->running());
    }
    errno = 0;
    // Signal 0 only probes for the process. An exited child that nobody had waited for would still
    // be found, so ESRCH proves it was reaped too.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);  // not even a zombie left
}

TEST(ChildProcessTest, ClosingAStreamWakesAThreadBlockedOnIt) {
    const auto child = ChildProcess::spawn("/bin/sleep", {.arguments = {"10"}, .output = StreamMode::pipe});
    // Starts at 1 so that the final 0 can only come from the reader's call.
    std::size_t got = 1;
    std::thread reader([&] {
        std::uint8_t buffer[16];
        got = child->read_output(buffer, sizeof buffer);
    });
    std::this_thread::sleep_for(20ms);  // lets the reader block; the outcome is the same if it has not
    child->close_output();
    reader.join();
    EXPECT_EQ(got, 0u);
    std::uint8_t buffer[16];
    EXPECT_EQ(child->read_output(buffer, sizeof buffer), 0u);
    EXPECT_THROW(static_cast<void>(child->read_error(buffer, sizeof buffer)),
                 ChildProcessError);  // discarded, not a pipe
}

TEST(RunToEndTest, CapturesTheExitCodeAndTheLastPartOfTheErrorOutput) {
    const RunResult small = run_to_end(SH, script("echo out; echo err >&2; exit 2"), 5s);
    EXPECT_EQ(small.exit_code, 2);
    EXPECT_EQ(small.error_output, "err\n");

    // A line is 43 bytes with its newline, so 2000 of them and END make 86,003 bytes. Only the
    // last 65,536 are kept, and the beginning is dropped.
    const RunResult large = run_to_end(
        SH,
        script("i=0; while [ $i -lt 2000 ]; do echo 'line of error output, fifty bytes long....' >&2; "
               "i=$((i+1)); done; printf END >&2"),
        10s);
    EXPECT_EQ(large.exit_code, 0);
    EXPECT_EQ(large.error_output.size(), 64u * 1024);
    EXPECT_THAT(large.error_output, EndsWith("long....\nEND"));
}

TEST(RunToEndTest, KillsTheChildAtTheTimeOut) {
    const RunResult result = run_to_end(SH, script("echo started >&2; exec sleep 10"), 100ms);
    EXPECT_EQ(result.exit_code, std::nullopt);
    EXPECT_EQ(result.error_output, "started\n");
}

// The background sleep inherits the error pipe and keeps it open for ten seconds. The result must
// therefore follow the child's own exit, not the end of the pipe.
TEST(RunToEndTest, ADescendantHoldingTheErrorPipeDoesNotHoldTheRun) {
    test::TempDir dir;
    const fs::path pid_file = dir.path() / "pid";
    const RunResult result =
        run_to_end(SH, script("sleep 10 & echo $! > '" + pid_file.string() + "'; echo done >&2; exit 4"), 5s);
    EXPECT_EQ(result.exit_code, 4);
    EXPECT_EQ(result.error_output, "done\n");
    int descendant = 0;
    std::ifstream(pid_file) >> descendant;
    // The number stays 0 if the file could not be read, and kill with 0 would signal the test's
    // own process group.
    if (descendant > 0) {
        ::kill(descendant, SIGKILL);
    }
}

}  // namespace
}  // namespace tarvelle
