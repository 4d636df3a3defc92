/*
 * Runs a child program to its end under an edited copy of this process's environment and returns
 * its exit code and output. Both output streams go to files in a temporary directory instead of
 * pipes, so the child cannot stall on a full pipe while the parent only waits. The files are read
 * after waitpid has returned, when the child has finished writing.
 */
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace tarvelle::test {

namespace {
std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace

ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        // Splits at the first equals sign, so A=b=c gives A the value b=c. An entry without one is
        // dropped.
        const auto eq = text.find('=');
        if (eq != std::string::npos) {
            env[text.substr(0, eq)] = text.substr(eq + 1);
        }
    }
    for (const auto& [name, value] : options.environment) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    std::vector<std::string> env_words;
    for (const auto& [name, value] : env) {
        env_words.push_back(name + "=" + value);
    }
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());

    // These pointers lead into the strings of words, which must not change until the spawn is
    // done. The closing null marks the end of the list.
    std::vector<char*> argv;
    for (auto& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& w : env_words) {
        envp.push_back(w.data());
    }
    envp.push_back(nullptr);

    TempDir capture;
    const auto out_file = capture.path() / "out";
    const auto err_file = capture.path() / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is empty, so a child that reads it sees end of file instead of waiting on the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // posix_spawn returns the error number itself, so the text comes from rc and not from
        // errno.
        throw std::runtime_error("posix_spawn " + program.string() + ": " + std::strerror(rc));
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        throw std::runtime_error("waitpid failed");
    }
    ProcessResult result;
    // A child ended by a signal reports 128 plus its number, as shells do: SIGKILL, 9, gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = slurp(out_file);
    result.err = slurp(err_file);
    return result;
}

}  // namespace tarvelle::test
