/*
 * Starts a program with posix_spawn, joins its standard streams to pipes, and reads, writes, waits
 * and signals until it ends. ChildProcess::spawn prepares arguments, environment and descriptor
 * actions, starts the child, closes the child's ends and wraps ours in a Stream each. A Stream
 * counts the calls in progress, so one thread may close it while another is blocked in it. The
 * exit status is collected once and cached in status_, which stops later waits and signals.
 * run_to_end joins these into one call.
 */
#include "core/base/child_process.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
#endif

namespace tarvelle {

#ifndef _WIN32

namespace {

std::string system_reason(int error) {
    return std::strerror(error);
}

[[noreturn]] void fail(const std::string& what, int error) {
    throw ChildProcessError(what + ": " + system_reason(error));
}

void close_quietly(int& fd) noexcept {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// The child's ends are dup2'ed onto 0, 1 and 2; an end that already has one of those numbers
// (this process closed its own standard stream) would stay close-on-exec, so it moves up.
int above_standard_streams(int fd) {
    if (fd > 2) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // close() may change errno, so the reason fcntl gave is kept first.
    const int error = errno;
    ::close(fd);
    if (moved < 0) {
        fail("fcntl", error);
    }
    return moved;
}

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe make_pipe() {
    int fds[2];
    // O_CLOEXEC comes with the pipe in one call, so a child that another thread starts at that
    // moment inherits neither end. A stray write end would hold back the end of the stream.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        fail("pipe", errno);
    }
    Pipe pipe;
    try {
        pipe.read = above_standard_streams(fds[0]);
        fds[0] = -1;
        pipe.write = above_standard_streams(fds[1]);
    } catch (...) {
        close_quietly(fds[0]);
        close_quietly(pipe.read);
        throw;
    }
    return pipe;
}

// Our ends must return EAGAIN instead of blocking, because the waiting is done in Stream::wait(),
// where a close can interrupt it. The child's end of the pipe is not affected.
void set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        fail("fcntl", errno);
    }
}

// Applies the options in order to a copy of this process's environment, so the last of two
// settings for one name wins. A '=' in a name would move the split between name and value, and a
// zero byte would cut the entry short.
std::vector<std::string> child_environment(const ChildOptions& options) {
    for (const auto& [name, value] : options.environment) {
        if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
            (value && value->find('\0') != std::string::npos)) {
            throw ChildProcessError("invalid environment variable name or value: " + name);
        }
    }
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    for (const auto& [name, value] : options.environment) {
        // A structured binding is captured by way of a reference: older compilers cannot capture it.
        const std::string& key = name;
        // The character after the name must be '=': for PATH, "PATH=/bin" has it at index 4 and
        // goes, while "PATHEXT=x" has 'E' there and stays.
        std::erase_if(entries, [&key](const std::string& entry) {
            return entry.size() > key.size() && entry.compare(0, key.size(), key) == 0 &&
                   entry[key.size()] == '=';
        });
        if (value) {
            entries.push_back(name + "=" + *value);
        }
    }
    return entries;
}

// The pointers lead into the strings of `words`, so that vector must outlive the result and stay
// unchanged. The null at the end marks where the list stops.
std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> out;
    out.reserve(words.size() + 1);
    for (auto& word : words) {
        out.push_back(word.data());
    }
    out.push_back(nullptr);
    return out;
}

// A bare name is looked up on the search path; a relative path with a folder is taken from this
// process's working directory, not the child's.
std::filesystem::path spawn_path(const std::filesystem::path& program, bool& search) {
    // "tool" is searched for, while "bin/tool" is made absolute, because the child may change its
    // folder before the program is started.
    search = !program.has_parent_path();
    if (search || program.is_absolute()) {
        return program;
    }
    std::error_code error;
    auto absolute = std::filesystem::absolute(program, error);
    return error ? program : absolute;
}

// The spawn's resources, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    // Destroying an object that was not initialised is undefined, so each flag is set only after
    // its init call succeeded.
    bool actions_ready = false;
    bool attributes_ready = false;
    ~SpawnSetup() {
        if (actions_ready) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (attributes_ready) {
            posix_spawnattr_destroy(&attributes);
        }
    }
};

// SIGPIPE is held back in this thread while it writes, so a child that went away gives EPIPE
// instead of ending this process; a SIGPIPE that was pending before is left alone.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;
    void broke() noexcept { broke_ = true; }
    ~SigpipeGuard() {
        // A write that failed with EPIPE left a SIGPIPE pending. It is taken out before the old
        // mask returns, or it could be delivered right then. The zero time-out keeps this from
        // blocking.
        if (broke_ && !was_pending_) {
            const timespec zero{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

  private:
    sigset_t pipe_{};
    sigset_t previous_{};
    bool was_pending_ = false;
    bool broke_ = false;
};

}  // namespace

// One of our ends of a pipe. Closing it wakes a thread blocked on it (through a second pipe that
// becomes readable), and the descriptor itself is closed only once no call uses it, so a number
// reused by another open is never read or written.
struct ChildProcess::Stream {
    explicit Stream(int descriptor) : fd(descriptor) {
        try {
            const Pipe wake = make_pipe();
            wake_read = wake.read;
            wake_write = wake.write;
            set_nonblocking(wake_write);
            set_nonblocking(fd);
        } catch (...) {
            release_descriptors();
            throw;
        }
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { release_descriptors(); }

    // The descriptor for one call, or -1 once closed.
    int acquire() {
        std::lock_guard lock(mutex);
        if (closing || fd < 0) {
            return -1;
        }
        ++busy;
        return fd;
    }
    void release() noexcept {
        std::lock_guard lock(mutex);
        --busy;
        if (closing && busy == 0) {
            release_descriptors();
        }
    }
    void close() noexcept {
        std::lock_guard lock(mutex);
        if (closing) {
            return;
        }
        closing = true;
        // With no call in progress the descriptors go at once. Otherwise a byte in the wake pipe
        // ends the poll() of a blocked call, and the last release() does the closing.
        if (busy == 0) {
            release_descriptors();
        } else {
            const char wake = 1;
            [[maybe_unused]] const auto written = ::write(wake_write, &wake, 1);
        }
    }
    // Waits for `events` on the descriptor; false when the stream was closed meanwhile.
    bool wait(int descriptor, short events) {
        // The wake byte is never read, so the pipe stays readable and one close wakes all waiting
        // threads. It is checked before the stream, so a close wins over data.
        pollfd fds[2] = {{descriptor, events, 0}, {wake_read, POLLIN, 0}};
        for (;;) {
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail("poll", errno);
            }
            if (fds[1].revents != 0) {
                return false;
            }
            // A hang-up or an error counts too: the caller's next read or write then reports it.
            if (fds[0].revents != 0) {
                return true;
            }
        }
    }

    // Holds the descriptor for the length of one call.
    class Use {
      public:
        explicit Use(Stream& stream) : stream_(stream), fd_(stream.acquire()) {}
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        ~Use() {
            if (fd_ >= 0) {
                stream_.release();
            }
        }
        [[nodiscard]] int fd() const noexcept { return fd_; }

      private:
        Stream& stream_;
        int fd_;
    };

    // Returns as soon as some bytes arrive, without filling the buffer. Zero means the end of the
    // stream, a close on our side, even during the wait, or a capacity of zero; the caller cannot
    // tell which.
    std::size_t read(std::uint8_t* buffer, std::size_t capacity) {
        Use use(*this);
        if (use.fd() < 0 || capacity == 0) {
            return 0;
        }
        for (;;) {
            const ssize_t got = ::read(use.fd(), buffer, capacity);
            if (got >= 0) {
                return static_cast<std::size_t>(got);
            }
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            if (error != EAGAIN && error != EWOULDBLOCK) {
                fail("read", error);
            }
            if (!wait(use.fd(), POLLIN)) {
                return 0;
            }
        }
    }

    void release_descriptors() noexcept {
        close_quietly(fd);
        close_quietly(wake_read);
        close_quietly(wake_write);
    }

    // Guards busy and closing. The descriptors are freed only while busy is zero, so a call that
    // holds a Use may work with them outside the lock.
    std::mutex mutex;
    int fd = -1;
    int wake_read = -1;
    int wake_write = -1;
    int busy = 0;
    bool closing = false;
};

ChildProcess::ChildProcess() = default;

// Zero bytes are refused because the system takes C strings and would cut the text there. `words`
// and `environment` own what argv and envp point to until the spawn call returns.
std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program,
                                                  const ChildOptions& options) {
    const std::string label = program.string();
    if (label.empty() || label.find('\0') != std::string::npos) {
        throw ChildProcessError("invalid program path: " + label);
    }
    bool search = false;
    const std::filesystem::path path = spawn_path(program, search);
    std::vector<std::string> words{path.string()};
    for (const auto& argument : options.arguments) {
        if (argument.find('\0') != std::string::npos) {
            throw ChildProcessError("invalid argument for " + label);
        }
        words.push_back(argument);
    }
    std::vector<std::string> environment = child_environment(options);
    std::vector<char*> argv = pointers(words);
    std::vector<char*> envp = pointers(environment);

    // Ends for the child (index 0) and for us (index 1), per standard stream.
    const StreamMode modes[3] = {options.input, options.output, options.error};
    int child_end[3] = {-1, -1, -1};
    int our_end[3] = {-1, -1, -1};
    const auto close_all = [&] {
        for (int i = 0; i < 3; ++i) {
            close_quietly(child_end[i]);
            close_quietly(our_end[i]);
        }
    };
    try {
        SpawnSetup setup;
        if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) {
            fail("posix_spawn_file_actions_init", rc);
        }
        setup.actions_ready = true;
        if (int rc = posix_spawnattr_init(&setup.attributes); rc != 0) {
            fail("posix_spawnattr_init", rc);
        }
        setup.attributes_ready = true;
        // The child starts with nothing blocked and SIGPIPE at its default, whatever this thread has.
        sigset_t none;
        sigset_t pipe_signal;
        sigemptyset(&none);
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        posix_spawnattr_setsigmask(&setup.attributes, &none);
        posix_spawnattr_setsigdefault(&setup.attributes, &pipe_signal);
        posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        // The child reads stream 0 and writes 1 and 2, so the ends swap roles for the input. The
        // dup2 copy loses close-on-exec and so reaches the program. With inherit no action is
        // added and the child shares our stream.
        for (int stream = 0; stream < 3; ++stream) {
            int rc = 0;
            if (modes[stream] == StreamMode::pipe) {
                const Pipe pipe = make_pipe();
                child_end[stream] = stream == 0 ? pipe.read : pipe.write;
                our_end[stream] = stream == 0 ? pipe.write : pipe.read;
                rc = posix_spawn_file_actions_adddup2(&setup.actions, child_end[stream], stream);
            } else if (modes[stream] == StreamMode::discard) {
                rc = posix_spawn_file_actions_addopen(&setup.actions, stream, "/dev/null",
                                                      stream == 0 ? O_RDONLY : O_WRONLY, 0);
            }
            if (rc != 0) {
                fail("posix_spawn_file_actions", rc);
            }
        }
        if (options.working_dir) {
            const std::string dir = options.working_dir->string();
            if (int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, dir.c_str()); rc != 0) {
                fail("posix_spawn_file_actions_addchdir_np", rc);
            }
        }

        // Allocated before the spawn, so a failed allocation cannot leave a started child without
        // an owner.
        auto child = std::unique_ptr<ChildProcess>(new ChildProcess());
        pid_t pid = -1;
        const int rc =
            search ? posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data())
                   : posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
        // Our copies of the child's ends must go now: a write end left open here would keep
        // read_output() from seeing the end, and an open read end would keep write_all() from
        // getting EPIPE.
        for (int& fd : child_end) {
            close_quietly(fd);
        }
        if (rc != 0) {
            throw ChildProcessError("cannot start " + label + ": " + system_reason(rc));
        }
        child->pid_ = pid;
        std::unique_ptr<Stream>* streams[3] = {&child->input_, &child->output_, &child->error_};
        try {
            for (int stream = 0; stream < 3; ++stream) {
                if (our_end[stream] >= 0) {
                    *streams[stream] = std::make_unique<Stream>(our_end[stream]);
                    our_end[stream] = -1;
                }
            }
        } catch (...) {
            close_all();
            throw;  // the destructor kills and reaps the child
        }
        return child;
    } catch (...) {
        close_all();
        throw;
    }
}

// Without the wait a killed child would stay behind as a zombie. A known status means it was
// reaped already. The pipes close afterwards, with the members.
ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// A failure can come after part of the data was delivered, and that amount is not reported. Empty
// data writes nothing, but the pipe must still be open.
void ChildProcess::write_all(ByteView data) {
    if (!input_) {
        throw ChildProcessError("the child's input is not a pipe");
    }
    Stream::Use use(*input_);
    if (use.fd() < 0) {
        throw ChildProcessError("the child's input is closed");
    }
    SigpipeGuard guard;
    std::size_t done = 0;
    while (done < data.size()) {
        // A write may take only a part: if 65,536 of 100,000 bytes are accepted, the next round
        // starts there with 34,464 left.
        const ssize_t written = ::write(use.fd(), data.data() + done, data.size() - done);
        if (written >= 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        // The pipe is full. A close_input() from another thread ends this wait, and the unwritten
        // rest makes it an error.
        if (error == EAGAIN || error == EWOULDBLOCK) {
            if (!input_->wait(use.fd(), POLLOUT)) {
                throw ChildProcessError("the child's input is closed");
            }
            continue;
        }
        if (error == EPIPE) {
            guard.broke();
        }
        fail("write", error);
    }
}

std::size_t ChildProcess::read_output(std::uint8_t* buffer, std::size_t capacity) {
    if (!output_) {
        throw ChildProcessError("the child's output is not a pipe");
    }
    return output_->read(buffer, capacity);
}

std::size_t ChildProcess::read_error(std::uint8_t* buffer, std::size_t capacity) {
    if (!error_) {
        throw ChildProcessError("the child's error output is not a pipe");
    }
    return error_->read(buffer, capacity);
}

void ChildProcess::close_input() noexcept {
    if (input_) {
        input_->close();
    }
}
void ChildProcess::close_output() noexcept {
    if (output_) {
        output_->close();
    }
}
void ChildProcess::close_error() noexcept {
    if (error_) {
        error_->close();
    }
}

namespace {
// A child killed by SIGKILL (9) gives 137; a program that exits with 137 itself looks the same.
int exit_code_of(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}
}  // namespace

// Asks without blocking. Once the child has ended, this call also reaps it and stores the code
// that wait_for() returns, so later calls need no waitpid().
bool ChildProcess::running() {
    if (status_) {
        return false;
    }
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(pid_, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == pid_) {
        status_ = exit_code_of(status);
        return false;
    }
    if (done < 0) {
        status_ = -1;  // not our child any more (reaped elsewhere); nothing left to wait for
        return false;
    }
    return true;
}

// Polls with pauses of 200, 400, 800 microseconds and so on up to 10 ms, so a short run is noticed
// quickly and a long one costs little. The child is checked before the clock: a time-out of zero
// still checks once.
std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::microseconds(200);
    while (running()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
    return status_;
}

// A reaped child's number may already belong to another process, so no signal is sent once the
// status is known.
void ChildProcess::terminate() noexcept {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGTERM);
    }
}

void ChildProcess::kill() noexcept {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
    }
}

#else  // _WIN32

// Not built for Windows yet: every start fails with a clear reason.
struct ChildProcess::Stream {};

// The constructor is private and spawn() throws without using it, so the members below only
// complete the class on this system.
ChildProcess::ChildProcess() = default;
std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::filesystem::path&, const ChildOptions&) {
    throw ChildProcessError("child processes are not supported on this system");
}
ChildProcess::~ChildProcess() = default;
void ChildProcess::write_all(ByteView) {
    throw ChildProcessError("child processes are not supported on this system");
}
std::size_t ChildProcess::read_output(std::uint8_t*, std::size_t) {
    throw ChildProcessError("child processes are not supported on this system");
}
std::size_t ChildProcess::read_error(std::uint8_t*, std::size_t) {
    throw ChildProcessError("child processes are not supported on this system");
}
void ChildProcess::close_input() noexcept {}
void ChildProcess::close_output() noexcept {}
void ChildProcess::close_error() noexcept {}
bool ChildProcess::running() {
    return false;
}
std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds) {
    return status_;
}
void ChildProcess::terminate() noexcept {}
void ChildProcess::kill() noexcept {}

#endif

namespace {
constexpr std::size_t ERROR_TAIL_BYTES = 64 * 1024;
}  // namespace

// The caller's choices for output and error are overwritten. A second thread drains the error
// output during the wait, because a child facing a full pipe would block and not end.
RunResult run_to_end(const std::filesystem::path& program, ChildOptions options,
                     std::chrono::milliseconds timeout) {
    const bool feed_nothing = options.input == StreamMode::pipe;
    options.output = StreamMode::discard;
    options.error = StreamMode::pipe;
    const auto child = ChildProcess::spawn(program, options);
    // Nothing will be written, so a child that reads its input gets the end at once instead of
    // waiting.
    if (feed_nothing) {
        child->close_input();
    }

    std::mutex mutex;
    std::condition_variable ended;
    bool at_end = false;
    std::string tail;
    std::thread reader([&] {
        std::uint8_t buffer[16384];
        for (;;) {
            std::size_t got = 0;
            try {
                got = child->read_error(buffer, sizeof buffer);
            } catch (const ChildProcessError&) {
                // A failed read counts as the end: the text so far is kept, and no exception
                // leaves the thread, which would end this process.
                got = 0;
            }
            std::lock_guard lock(mutex);
            if (got == 0) {
                at_end = true;
                ended.notify_all();
                return;
            }
            tail.append(reinterpret_cast<const char*>(buffer), got);
            // Cutting only above 128 KiB avoids moving the text on each read: at 140,000 bytes the
            // first 74,464 go and 65,536 stay.
            if (tail.size() > 2 * ERROR_TAIL_BYTES) {
                tail.erase(0, tail.size() - ERROR_TAIL_BYTES);
            }
        }
    });

    RunResult result;
    result.exit_code = child->wait_for(timeout);
    // exit_code stays empty to mark the time-out. The second wait is there to reap the killed
    // child, so its result is dropped.
    if (!result.exit_code) {
        child->kill();
        static_cast<void>(child->wait_for(std::chrono::seconds(5)));
    }
    {
        // The child is gone; what it wrote is already in the pipe. Only a descendant that kept
        // the pipe open holds it longer, and it is not waited for.
        std::unique_lock lock(mutex);
        ended.wait_for(lock, std::chrono::milliseconds(500), [&] { return at_end; });
    }
    // Makes a reader still blocked on the pipe return 0 and finish. After the join, `tail` can be
    // used without the lock.
    child->close_error();
    reader.join();
    // Between cuts the text may hold up to 128 KiB, so the limit is applied once more.
    if (tail.size() > ERROR_TAIL_BYTES) {
        tail.erase(0, tail.size() - ERROR_TAIL_BYTES);
    }
    result.error_output = std::move(tail);
    return result;
}

}  // namespace tarvelle
