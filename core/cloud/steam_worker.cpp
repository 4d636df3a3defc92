/*
 * Drives a helper executable as a child process and exchanges JSON with it over pipes, one request
 * line for one answer line. A Session owns the process and two threads: one turns standard output
 * into queued lines, the other collects error output in a tail that outlives the session. The
 * cloud operations hold mutex_ for a whole exchange: ensure_started() brings up a helper that has
 * answered a Ping, the request is written, next_line() waits for the answer, and check_response()
 * rejects bad ones. A timeout, a broken pipe or unparsable output tears the session down, and the
 * next operation starts a new process.
 */
#include "core/cloud/steam_worker.hpp"

#if defined(__linux__)
#include <pthread.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/base/child_process.hpp"
#include "core/base/errors.hpp"
#include "core/base/runtime.hpp"
#include "core/base/text.hpp"
#include "core/base/utf8.hpp"
#include "core/cloud/worker_response.hpp"
#include "core/platform/cloud_helper.hpp"

namespace tarvelle {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Seconds at a scale of 1; scaled() multiplies them by timeout_scale before use.
constexpr double HANDSHAKE_TIMEOUT = 10.0;
constexpr double CONNECT_TIMEOUT = 30.0;
constexpr double LIST_TIMEOUT = 45.0;
constexpr double READ_TIMEOUT = 90.0;
constexpr double WRITE_TIMEOUT = 300.0;
constexpr double SYNC_TIMEOUT = 30.0;
constexpr double EXIT_TIMEOUT = 2.0;
constexpr double STOP_TIMEOUT = 1.0;
// The floor scaled() applies, so a very small scale can't make waits hopelessly short.
constexpr std::chrono::seconds MIN_SCALED_TIMEOUT{1};

// The tail holds at most 32 chunks of up to 4096 bytes, 131072 bytes in all, and fewer when reads
// come back short. context() takes the last 4000 characters of it, and a failure text the last
// 1000 of those.
constexpr std::size_t ERROR_CHUNK_BYTES = 4096;
constexpr std::size_t ERROR_TAIL_CHUNKS = 32;
constexpr std::size_t ERROR_CONTEXT_CHARS = 4000;
constexpr std::size_t ERROR_IN_FAILURE_CHARS = 1000;
constexpr std::size_t LINE_IN_FAILURE_CHARS = 500;
constexpr std::size_t RESPONSE_IN_FAILURE_BYTES = 500;
constexpr std::size_t WRITE_PIECE_BYTES = 65536;
constexpr std::size_t OUTPUT_CHUNK_BYTES = 256 * 1024;
constexpr std::string_view WRITE_FAILURE = "Ошибка записи в Steam worker: ";

// Because this never returns, callers may end a non-void function or a switch case with it, as
// member() and read_file() do.
[[noreturn]] void fail(const std::string& message) {
    throw SteamCloudError(message);
}

// Where the `count`-th character from the end starts (UTF-8 continuation bytes belong to their
// character).
std::string_view last_chars(std::string_view text, std::size_t count) {
    // With "aж" (bytes 61 D0 B6) and a count of 1, B6 is a continuation byte and is passed over,
    // D0 uses up the count, and the result is the two bytes of "ж".
    std::size_t start = text.size();
    while (start > 0 && count > 0) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) {
            --count;
        }
    }
    return text.substr(start);
}

// Stops at the start of the character after the last wanted one, not when the count reaches zero,
// so the continuation bytes of the last character are kept. "жa" with a count of 1 gives both
// bytes of "ж".
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    while (end < text.size()) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) {
            if (count == 0) {
                break;
            }
            --count;
        }
        ++end;
    }
    return text.substr(0, end);
}

// Callers print one line per failure: the lines of a helper's text are joined.
std::string one_line(std::string_view text) {
    // "a\r\n\r\nb" becomes "a | b": the empty pieces between line breaks are dropped and add no
    // separator.
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = trim_view(text.substr(start, end - start));
        if (!line.empty()) {
            if (!out.empty()) {
                out += " | ";
            }
            out += line;
        }
        start = end + 1;
    }
    return utf8_replaced(out);
}

// The replace handler keeps dump() from throwing on invalid UTF-8, which would hide the failure
// being reported.
std::string rendered(const Json& value) {
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() <= RESPONSE_IN_FAILURE_BYTES) {
        return text;
    }
    return std::string(first_chars(text, RESPONSE_IN_FAILURE_BYTES)) + "…";
}

// A missing or non-string type gives an empty string, which equals none of the expected names, so
// callers reach their "unexpected response" branch without a separate check.
std::string type_of(const Json& response) {
    const auto found = response.find("type");
    return found != response.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Requests keep their members in the order written, "type" first.
std::string request_line(const nlohmann::ordered_json& message) {
    try {
        // The newline ends the request. It is the only one in the line, since dump() without
        // indentation writes none and escapes those inside strings. Text that isn't valid UTF-8
        // makes dump() throw, which becomes a SteamCloudError.
        return message.dump(-1, ' ', true) + "\n";
    } catch (const nlohmann::ordered_json::exception& error) {
        fail(std::string(WRITE_FAILURE) + failure_message(error));
    }
}

// "0," … "255," for the upload's byte list.
struct DecimalBytes {
    // "255," fills all four characters and leaves no terminator, so an entry must be read with its
    // length and not as a C string.
    char text[256][4]{};
    std::uint8_t length[256]{};
    DecimalBytes() {
        for (unsigned value = 0; value < 256; ++value) {
            const std::string digits = std::to_string(value) + ",";
            std::memcpy(text[value], digits.data(), digits.size());
            length[value] = static_cast<std::uint8_t>(digits.size());
        }
    }
};

// pthread_setname_np refuses a longer name instead of cutting it, hence the copy:
// "steam-worker-reader" becomes "steam-worker-re". The zeroed array supplies the terminator. On
// other systems this does nothing.
void name_thread([[maybe_unused]] const char* name) {
#if defined(__linux__)
    char shortened[16]{};  // the system keeps 15 characters
    std::memcpy(shortened, name, std::min(std::strlen(name), sizeof shortened - 1));
    pthread_setname_np(pthread_self(), shortened);
#endif
}

// One output line, or the reason the output ended.
struct Item {
    std::string text;
    bool failure = false;
};

// Hands lines from the reader thread to the thread waiting in next_line(). The end of the output
// travels as an item too, so answers that arrived before it are delivered first.
class ResponseQueue {
  public:
    void push(Item item) {
        std::vector<Item> one;
        one.push_back(std::move(item));
        push(std::move(one));
    }
    // Together, so a waiter that takes the first sees the others behind it.
    void push(std::vector<Item> items) {
        // The reader pushes a batch after each chunk, even one that completed no line; there is
        // nothing to wake a waiter for then.
        if (items.empty()) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            for (auto& item : items) {
                items_.push_back(std::move(item));
            }
        }
        // One waiter is enough to wake, since pop() is reached only through next_line(), whose
        // callers hold the worker's mutex_.
        ready_.notify_one();
    }
    [[nodiscard]] bool empty() {
        std::lock_guard lock(mutex_);
        return items_.empty();
    }
    std::optional<Item> pop(Clock::duration timeout) {
        std::unique_lock lock(mutex_);
        // The predicate makes an already queued item return at once and ignores spurious wakeups,
        // so an empty result means that the time ran out.
        if (!ready_.wait_for(lock, timeout, [this] { return !items_.empty(); })) {
            return std::nullopt;
        }
        Item item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Item> items_;
};

// Lines of the helper's output; a line is counted while it is read, so an endless one never
// fills memory.
void read_lines(ChildProcess& process, ResponseQueue& queue, std::uint64_t max_line) {
    name_thread("steam-worker-reader");
    try {
        std::vector<std::uint8_t> chunk(OUTPUT_CHUNK_BYTES);
        // Carries an unfinished line from one chunk to the next.
        std::string line;
        for (;;) {
            const std::size_t got = process.read_output(chunk.data(), chunk.size());
            // Zero bytes mean the end of the stream. A last line without a newline is still
            // delivered, ahead of the failure item.
            if (got == 0) {
                if (!line.empty()) {
                    queue.push({std::move(line)});
                }
                queue.push({"Steam worker завершился/закрыл stdout", true});
                return;
            }
            const char* at = reinterpret_cast<const char*>(chunk.data());
            const char* const end = at + got;
            std::vector<Item> complete;
            while (at < end) {
                const auto* newline = static_cast<const char*>(std::memchr(at, '\n', end - at));
                const char* piece_end = newline != nullptr ? newline : end;
                // Tested before the append, so the buffer never grows past max_line: with a limit
                // of 10, 8 bytes held and 5 more arriving, the 13 are refused. Lines already
                // completed in this chunk go out first to keep the order.
                if (line.size() + static_cast<std::size_t>(piece_end - at) > max_line) {
                    queue.push(std::move(complete));
                    queue.push(
                        {"Ответ Steam worker слишком большой (>" + std::to_string(max_line) + " bytes)",
                         true});
                    return;
                }
                line.append(at, piece_end);
                if (newline == nullptr) {
                    break;
                }
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                complete.push_back({std::move(line)});
                // A moved-from string has an unspecified value, so the next line starts from a
                // fresh one.
                line = std::string();
                at = newline + 1;
            }
            // If one chunk holds an answer and a stray line behind it, both are queued in one
            // step. The stray line is then visible to the queue check in ensure_started() before
            // the next request.
            queue.push(std::move(complete));
        }
    } catch (const std::exception& error) {
        // An exception leaving a thread function would end the whole program, so it is passed on
        // as a failure item for the waiting caller.
        queue.push({"Reader Steam worker завершился: " + failure_message(error), true});
    }
}

// The failures every response is checked for, in their order; an "Error" leaves the session up.
void check_response(const WorkerResponse& response, std::string_view line,
                    const std::function<void()>& teardown) {
    // After a line that isn't a JSON object, it is no longer certain which line answers which
    // request, so the session is dropped before the failure is thrown.
    if (response.shape == WorkerResponse::Shape::not_json) {
        teardown();
        // Wrapping the text in a Json string quotes it and escapes control characters, so it stays
        // on one line.
        fail("Steam worker вернул не JSON: " + Json(std::string(first_chars(line, LINE_IN_FAILURE_CHARS)))
                                                   .dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    if (response.shape == WorkerResponse::Shape::not_object) {
        teardown();
        fail("Steam worker вернул JSON не-объект");
    }
    // An "Error" is a proper answer to its request, so the next exchange can use the same helper.
    // A message that isn't a string is shown as JSON; a missing, null or empty one gets the fixed
    // text.
    if (type_of(response.object) == "Error") {
        const auto found = response.object.find("message");
        std::string message;
        if (found != response.object.end() && !found->is_null()) {
            message = found->is_string() ? found->get<std::string>() : rendered(*found);
        }
        fail(message.empty() ? std::string("Unknown worker error") : one_line(message));
    }
}

}  // namespace

// The helper's last error output, kept across its processes as context for failure texts.
struct SteamWorker::ErrorTail {
    // Called on the error-reading thread while next_line() may be asking for the context, hence
    // the lock. The oldest chunks are dropped first.
    void append(std::string chunk) {
        std::lock_guard lock(mutex);
        chunks.push_back(std::move(chunk));
        while (chunks.size() > ERROR_TAIL_CHUNKS) {
            chunks.pop_front();
        }
    }
    std::string context() {
        std::lock_guard lock(mutex);
        std::string joined;
        for (const auto& chunk : chunks) {
            joined += chunk;
        }
        return std::string(last_chars(joined, ERROR_CONTEXT_CHARS));
    }

    std::mutex mutex;
    std::deque<std::string> chunks;
};

// Both threads hold a pointer to this object, so it must stay at one address; the deleted copy
// operations rule out moves as well. The threads start in the constructor body, when the queue,
// mutex and flag they use already exist.
struct SteamWorker::Session {
    Session(std::unique_ptr<ChildProcess> child, ErrorTail& tail, std::uint64_t max_line)
        : process(std::move(child)) {
        reader = std::thread([this, max_line] { read_lines(*process, queue, max_line); });
        try {
            error_reader = std::thread([this, &tail] { read_errors(tail); });
        } catch (...) {
            // The destructor doesn't run when a constructor throws, and destroying a joinable
            // thread ends the program. The first reader is therefore released and joined here:
            // killing the helper and closing the pipe end its read.
            process->kill();
            process->close_output();
            reader.join();
            throw;
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // After an explicit stop() both threads are joined and nothing is left to do.
    ~Session() {
        if (reader.joinable() || error_reader.joinable()) {
            stop(std::chrono::milliseconds(250));
        }
    }

    void read_errors(ErrorTail& tail) {
        name_thread("steam-worker-stderr");
        std::vector<std::uint8_t> chunk(ERROR_CHUNK_BYTES);
        try {
            while (const std::size_t got = process->read_error(chunk.data(), chunk.size())) {
                tail.append(std::string(reinterpret_cast<const char*>(chunk.data()), got));
            }
        } catch (const std::exception&) {
            // The tail is only context; what was read stays.
        }
        {
            // Set after a failed read too; otherwise stop() would sit out its whole timeout
            // waiting for the flag.
            std::lock_guard lock(error_mutex);
            error_ended = true;
        }
        error_end.notify_all();
    }

    // Stops the process first, so both readers meet the end of their streams instead of waiting
    // on a live helper; then closes the pipes, which wakes a reader a descendant keeps waiting.
    void stop(Clock::duration timeout) noexcept {
        ChildProcess& child = *process;
        // A polite termination gets one timeout, and a forced kill another. With the wait for
        // error output below, a stop can take about three timeouts.
        if (child.running()) {
            child.terminate();
            if (!child.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(timeout))) {
                child.kill();
                static_cast<void>(
                    child.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(timeout)));
            }
        }
        {
            // What the helper wrote before it ended is still in the pipe; the failure text wants it.
            std::unique_lock lock(error_mutex);
            // Bounded, because a descendant of the helper may keep the error pipe open after the
            // helper itself has ended.
            error_end.wait_for(lock, timeout, [this] { return error_ended; });
        }
        // The pipes must be closed before the joins: a reader still blocked in a read would make
        // join() wait forever.
        child.close_input();
        child.close_output();
        child.close_error();
        if (reader.joinable()) {
            reader.join();
        }
        if (error_reader.joinable()) {
            error_reader.join();
        }
    }

    std::unique_ptr<ChildProcess> process;
    ResponseQueue queue;
    std::mutex error_mutex;
    std::condition_variable error_end;
    bool error_ended = false;
    std::thread reader;
    std::thread error_reader;
};

SteamWorker::SteamWorker(std::filesystem::path helper, SteamWorkerOptions options)
    : helper_(expand_user(helper)), options_(std::move(options)), tail_(std::make_unique<ErrorTail>()) {}

SteamWorker::~SteamWorker() {
    close();
}

SteamWorker::Duration SteamWorker::scaled(double seconds) const {
    // A helper has to be able to start, whatever the scale.
    return std::max<Duration>(
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds * options_.timeout_scale)),
        MIN_SCALED_TIMEOUT);
}

// Callers hold mutex_. Repeated calls do nothing, as session_ is emptied before the stop; nested
// failure paths rely on this, for instance when next_line() has torn down already and
// ensure_started() does so again in its handler.
void SteamWorker::teardown() noexcept {
    if (!session_) {
        return;
    }
    const std::unique_ptr<Session> session = std::move(session_);
    session->stop(scaled(STOP_TIMEOUT));
}

// Needs mutex_ held. On return session_ is set and usable; on failure it throws and leaves no
// session behind.
void SteamWorker::ensure_started() {
    if (session_) {
        // Output nobody asked for would be taken for the next answer: the stream is in doubt.
        if (session_->process->running() && session_->queue.empty()) {
            return;
        }
        teardown();
    }
    std::error_code error;
    const fs::path helper = fs::absolute(helper_, error);
    if (error || !fs::exists(helper, error)) {
        fail("SteamCloudFileManager не найден: " + helper_.string());
    }
    HelperCommand command;
    try {
        command = resolve_helper_command(helper, options_.cache_root);
    } catch (const std::exception& failure) {
        fail("Не удалось подготовить helper: " + failure_message(failure));
    }
    ChildOptions child{.arguments = {"--steam-worker"},
                       .input = StreamMode::pipe,
                       .output = StreamMode::pipe,
                       .error = StreamMode::pipe};
#ifndef _WIN32
    if (!ascii_iequals(command.executable.extension().string(), ".exe")) {
        // Adds the execute bits and leaves the others as they are. An error here is ignored; if
        // the file can't be run, the spawn below reports it.
        fs::permissions(command.executable,
                        fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add, error);
    }
    // Only the helper's environment: this process's own is never changed.
    std::string library_path = fs::absolute(command.library_dir, error).string();
    // An empty value is skipped because it would leave a trailing colon, which the loader reads as
    // the current directory. The helper's own directory comes first: "/h/lib" and a previous
    // "/opt/lib" give "/h/lib:/opt/lib".
    if (const char* previous = std::getenv("LD_LIBRARY_PATH"); previous != nullptr && *previous != '\0') {
        library_path += ":";
        library_path += previous;
    }
    child.environment.emplace_back("LD_LIBRARY_PATH", library_path);
#endif
    try {
        session_ = std::make_unique<Session>(ChildProcess::spawn(command.executable, child), *tail_,
                                             options_.max_response_bytes);
    } catch (const std::exception& failure) {
        fail("Не удалось запустить helper: " + failure_message(failure));
    }
    try {
        // The Ping makes a helper that starts but can't answer fail here, before a real request is
        // sent to it.
        send(request_line({{"type", "Ping"}}), WRITE_FAILURE);
        const std::string answer = next_line(scaled(HANDSHAKE_TIMEOUT));
        const WorkerResponse response = decode_worker_response(answer);
        check_response(response, answer, [this] { teardown(); });
        if (type_of(response.object) != "Pong") {
            fail("Helper не ответил Pong: " + rendered(response.object));
        }
    } catch (...) {
        // Also covers an "Error" answer and a wrong type, which by themselves leave the session
        // up: a helper that failed its handshake isn't kept.
        teardown();
        throw;
    }
}

// Needs a session. A failed write may have left half a line in the pipe, and anything sent after
// it would be joined to that half, so the session ends.
void SteamWorker::send(std::string_view line, std::string_view failure) {
    try {
        session_->process->write_all(
            ByteView(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
    } catch (const std::exception& error) {
        teardown();
        fail(std::string(failure) + failure_message(error));
    }
}

std::string SteamWorker::next_line(Duration timeout) {
    if (!session_) {
        fail("Steam worker session отсутствует");
    }
    std::optional<Item> item = session_->queue.pop(timeout);
    // The answer could still arrive later and be taken for the answer to the next request, so a
    // timeout costs the session.
    if (!item) {
        teardown();
        fail("Таймаут ответа Steam worker");
    }
    if (item->failure) {
        teardown();  // first, so the helper's last error output is in the tail
        const std::string context = tail_->context();
        std::string message = std::move(item->text);
        if (!context.empty()) {
            message += " stderr=" + one_line(last_chars(context, ERROR_IN_FAILURE_CHARS));
        }
        fail(message);
    }
    return std::move(item->text);
}

// The lock covers both the write and the wait, so answers can't be swapped between threads. It is
// released on return, which lets connect() lock mutex_ again.
nlohmann::json SteamWorker::exchange(std::string_view line, Duration timeout) {
    std::lock_guard lock(mutex_);
    ensure_started();
    send(line, WRITE_FAILURE);
    const std::string answer = next_line(timeout);
    WorkerResponse response = decode_worker_response(answer);
    check_response(response, answer, [this] { teardown(); });
    return std::move(response.object);
}

// Unlike the built-in operations, this uses the timeout as given, without scale or floor, and
// returns the answer without checking its type beyond "Error". Members are written in key order,
// since a plain Json object sorts them.
nlohmann::json SteamWorker::request(const nlohmann::json& message, double timeout) {
    std::string line;
    try {
        line = message.dump(-1, ' ', true) + "\n";
    } catch (const Json::exception& error) {
        fail(std::string(WRITE_FAILURE) + failure_message(error));
    }
    return exchange(line, std::chrono::duration_cast<Duration>(std::chrono::duration<double>(timeout)));
}

void SteamWorker::start() {
    std::lock_guard lock(mutex_);
    ensure_started();
}

void SteamWorker::connect(std::int64_t app_id) {
    const Json response =
        exchange(request_line({{"type", "Connect"}, {"app_id", app_id}}), scaled(CONNECT_TIMEOUT));
    if (type_of(response) != "Connected") {
        fail("Неожиданный Connect response: " + rendered(response));
    }
    // Reached only after "Connected", so a failed attempt leaves the previous app_id_ in place.
    std::lock_guard lock(mutex_);
    app_id_ = app_id;
}

namespace {

// An optional member of a listed file; absent or null gives the default.
template <typename T>
T member(const Json& entry, const char* name, T fallback, const Json& response) {
    const auto found = entry.find(name);
    if (found == entry.end() || found->is_null()) {
        return fallback;
    }
    // Types are strict: 1 is not accepted as a flag, nor 5.0 as an integer.
    if constexpr (std::is_same_v<T, bool>) {
        if (found->is_boolean()) {
            return found->get<bool>();
        }
    } else {
        // The parser stores non-negative integers as unsigned. 9223372036854775808 is one above
        // INT64_MAX and would turn negative in the conversion, so it is refused; -1 is stored as
        // signed and passes.
        if (found->is_number_integer() &&
            (found->is_number_unsigned() ? found->get<std::uint64_t>() <= INT64_MAX : true)) {
            return found->get<std::int64_t>();
        }
    }
    fail("Неожиданный GetFiles response: " + rendered(response));
}

}  // namespace

std::vector<CloudFile> SteamWorker::list_files() {
    const Json response = exchange(request_line({{"type", "GetFiles"}}), scaled(LIST_TIMEOUT));
    if (type_of(response) != "Files") {
        fail("Неожиданный GetFiles response: " + rendered(response));
    }
    std::vector<CloudFile> files;
    const auto listed = response.find("files");
    // An answer without "files" counts as an empty listing, but a "files" that isn't an array is
    // an error.
    if (listed == response.end()) {
        return files;
    }
    if (!listed->is_array()) {
        fail("Неожиданный GetFiles response: " + rendered(response));
    }
    for (const Json& entry : *listed) {
        if (!entry.is_object()) {
            fail("Неожиданный GetFiles response: " + rendered(response));
        }
        // Entries with no usable name are passed over, while a wrongly typed member in an entry
        // that is kept fails the whole listing.
        const auto name = entry.find("name");
        if (name == entry.end() || !name->is_string() ||
            !is_cloud_save_name(name->get_ref<const std::string&>())) {
            continue;
        }
        files.push_back({.name = name->get<std::string>(),
                         .size = member<std::int64_t>(entry, "size", 0, response),
                         .timestamp = member<std::int64_t>(entry, "timestamp", 0, response),
                         .is_persisted = member<bool>(entry, "is_persisted", false, response),
                         .exists = member<bool>(entry, "exists", true, response)});
    }
    // Newest first; files with equal timestamps keep the order in which the helper listed them.
    std::stable_sort(files.begin(), files.end(),
                     [](const CloudFile& a, const CloudFile& b) { return a.timestamp > b.timestamp; });
    return files;
}

Bytes SteamWorker::read_file(const std::string& filename) {
    std::lock_guard lock(mutex_);
    // Built before the helper is started, so a name that can't be encoded fails without launching
    // or disturbing a process. The steps of exchange() are repeated here because the answer needs
    // decode_file_data() with its own size limit.
    const std::string line = request_line({{"type", "ReadFile"}, {"filename", filename}});
    ensure_started();
    send(line, WRITE_FAILURE);
    const std::string answer = next_line(scaled(READ_TIMEOUT));
    WorkerResponse response = decode_file_data(answer, options_.max_file_bytes);
    check_response(response, answer, [this] { teardown(); });
    if (type_of(response.object) != "FileData") {
        const auto type = response.object.find("type");
        fail("Неожиданный ReadFile response: " + (type == response.object.end() ? std::string("null")
                                                  : type->is_string()           ? type->get<std::string>()
                                                                                : rendered(*type)));
    }
    // fail() doesn't return, so no case runs into the next one; only Data::bytes reaches the
    // return below.
    switch (response.data) {
        case WorkerResponse::Data::absent:
        case WorkerResponse::Data::not_list:
            fail("ReadFile: поле data отсутствует");
        case WorkerResponse::Data::too_large:
            teardown();
            fail("ReadFile: файл слишком большой (>" + std::to_string(options_.max_file_bytes) + " bytes)");
        case WorkerResponse::Data::bad_element:
            fail("ReadFile: некорректный массив байт");
        case WorkerResponse::Data::bytes:
            break;
    }
    return std::move(response.bytes);
}

void SteamWorker::write_file(const std::string& filename, ByteView data) {
    std::lock_guard lock(mutex_);
    std::string head;
    try {
        // The request is put together by hand, so the data never exists as a JSON array in memory.
        // dump() supplies the quotes and escapes of the name. Bytes 0, 7 and 255 end up as
        // "data":[0,7,255].
        head = R"({"type":"WriteFile","filename":)" + Json(filename).dump(-1, ' ', true) + R"(,"data":[)";
    } catch (const Json::exception& error) {
        fail("Ошибка streaming WriteFile в Steam worker: " + failure_message(error));
    }
    ensure_started();
    // Built once, on the first write, and shared by later ones.
    static const DecimalBytes decimal;
    try {
        ChildProcess& child = *session_->process;
        std::string piece = std::move(head);
        // Room for the head, four characters for each byte of a piece and the three closing
        // characters, so the appends don't reallocate.
        piece.reserve(piece.size() + WRITE_PIECE_BYTES * 4 + 3);
        // For 70000 bytes, the first pass writes the head and 65536 values; the second adds the
        // other 4464, drops the last comma and leaves the text for the final write. Empty data
        // skips the loop and gives "data":[].
        for (std::size_t offset = 0; offset < data.size(); offset += WRITE_PIECE_BYTES) {
            const std::size_t end = std::min(data.size(), offset + WRITE_PIECE_BYTES);
            for (std::size_t i = offset; i < end; ++i) {
                piece.append(decimal.text[data[i]], decimal.length[data[i]]);
            }
            if (end == data.size()) {
                piece.pop_back();  // the last comma
                break;
            }
            child.write_all(ByteView(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
            piece.clear();
        }
        piece += "]}\n";
        child.write_all(ByteView(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
    } catch (const std::exception& error) {
        // A request cut off in the middle can't be taken back, so the helper reading it has to go.
        teardown();
        fail("Ошибка streaming WriteFile в Steam worker: " + failure_message(error));
    }
    // The time limit starts once the whole request has been written.
    const std::string answer = next_line(scaled(WRITE_TIMEOUT));
    WorkerResponse response = decode_worker_response(answer);
    check_response(response, answer, [this] { teardown(); });
    if (type_of(response.object) != "Ok") {
        fail("Неожиданный WriteFile response: " + rendered(response.object));
    }
}

void SteamWorker::sync() {
    const Json response = exchange(request_line({{"type", "SyncCloudFiles"}}), scaled(SYNC_TIMEOUT));
    if (type_of(response) != "Ok") {
        fail("Неожиданный Sync response: " + rendered(response));
    }
}

// Neither the timeout nor the poll interval is scaled, and a sync or listing under way keeps its
// own limit, so the call can run past the deadline. A timeout of zero returns false without asking
// the helper. A failed listing is thrown to the caller.
bool SteamWorker::wait_persisted(const std::string& filename, std::uint64_t expected_size, double timeout) {
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(timeout));
    const auto interval =
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(options_.poll_interval));
    while (Clock::now() < deadline) {
        try {
            sync();
        } catch (const std::exception&) {
            // A failed sync only delays persistence; the listing below decides.
        }
        for (const CloudFile& file : list_files()) {
            // The sign is tested before the cast, as -1 would become 18446744073709551615.
            if (file.name == filename && file.size >= 0 &&
                static_cast<std::uint64_t>(file.size) == expected_size && file.is_persisted) {
                return true;
            }
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            break;
        }
        // Sleeps no longer than the time left. With a timeout of 5 s, an interval of 2 s and quick
        // answers, it polls at 0, 2 and 4 s, then sleeps 1 s and gives up. mutex_ is free
        // meanwhile, so other threads can use the worker.
        std::this_thread::sleep_for(std::min<Duration>(interval, deadline - now));
    }
    return false;
}

void SteamWorker::close() noexcept {
    // Locking can throw, and an exception leaving a noexcept function would end the program, so it
    // is done inside the try block.
    std::unique_lock lock(mutex_, std::defer_lock);
    try {
        lock.lock();
    } catch (const std::system_error&) {
        return;
    }
    if (!session_) {
        return;
    }
    try {
        // Gives the helper a chance to leave by itself. Any answer will do, and so will its output
        // ending; in that case next_line() has already torn the session down and the call below
        // does nothing.
        send(request_line({{"type", "Exit"}}), WRITE_FAILURE);
        static_cast<void>(next_line(scaled(EXIT_TIMEOUT)));
    } catch (const std::exception&) {
        // A helper that has gone already fails at once here; either way it is torn down.
    }
    teardown();
}

}  // namespace tarvelle
