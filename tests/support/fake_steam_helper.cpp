// A stand-in for SteamCloudFileManager in its worker mode (`--steam-worker`): JSON lines on
// standard input and output, with a directory playing the remote storage. Its settings come from
// "fake-helper.json" beside the program (never the environment, which the editor passes on):
//
//   {
//     "storage": "/tmp/x/remote",       remote names are paths below it (default: "remote" beside)
//     "log": "/tmp/x/requests.log",     "<pid> <request line>" per request (default: beside)
//     "pong": "Pong",                   the type answered to "Ping"
//     "corrupt_writes": false,          "Ok" to a write, but every stored byte inverted
//     "never_persist": false,           written files are listed as not persisted
//     "exit_after": ["Ping"],           exit right after answering these requests
//     "faults": {"ReadFile": {          per request type, applied in this order:
//       "stderr": ["line", ...],        lines printed to standard error first
//       "delay_ms": 500,                a pause before answering
//       "crash": true,                  exit with status 3 without answering
//       "raw": "text",                  this line instead of an answer
//       "error": "message",             an "Error" answer
//       "reply_type": "Files",          the answer's type replaced
//       "oversize": 5000,               the answer padded to at least that many bytes
//       "extra": "text"                 a second line after the answer, in the same write
//     }}
//   }
//
// Settings are read again for every request. Persisted flags live in "fake-helper-state.json"
// beside the program; a file's timestamp is its modification time in seconds. At its start the
// program writes the LD_LIBRARY_PATH it was given to "fake-helper-environment.json".

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

fs::path program_dir() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path() : self.parent_path();
}

Json read_json(const fs::path& path, Json fallback) {
    std::ifstream in(path);
    if (!in) {
        return fallback;
    }
    try {
        return Json::parse(in);
    } catch (const Json::exception&) {
        return fallback;
    }
}

class FakeHelper {
  public:
    FakeHelper() : dir_(program_dir()), state_(dir_ / "fake-helper-state.json") {
        reload();
        const char* library_path = std::getenv("LD_LIBRARY_PATH");
        std::ofstream(dir_ / "fake-helper-environment.json")
            << Json{{"LD_LIBRARY_PATH", library_path ? Json(library_path) : Json(nullptr)}}.dump();
    }

    // False once the helper is to exit.
    bool handle(const std::string& line) {
        reload();
        log(line);
        Json request;
        try {
            request = Json::parse(line);
        } catch (const Json::exception&) {
            answer({{"type", "Error"}, {"message", "request is not JSON"}});
            return true;
        }
        const std::string type = request.value("type", "");
        const Json fault = config_.value("faults", Json::object()).value(type, Json::object());
        for (const auto& text : fault.value("stderr", std::vector<std::string>{})) {
            std::fprintf(stderr, "%s\n", text.c_str());
        }
        std::fflush(stderr);
        if (const int delay = fault.value("delay_ms", 0); delay > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        }
        if (fault.value("crash", false)) {
            std::_Exit(3);
        }
        if (fault.contains("raw")) {
            emit(fault["raw"].get<std::string>());
            return true;
        }
        if (fault.contains("error")) {
            answer({{"type", "Error"}, {"message", fault["error"]}});
            return true;
        }
        Json response = respond(type, request);
        if (fault.contains("reply_type")) {
            response["type"] = fault["reply_type"];
        }
        if (const std::size_t size = fault.value("oversize", std::size_t{0}); size > 0) {
            response["pad"] = std::string(size, 'x');
        }
        emit(response.dump() + (fault.contains("extra") ? "\n" + fault["extra"].get<std::string>() : ""));
        const auto exit_after = config_.value("exit_after", std::vector<std::string>{});
        return type != "Exit" && std::find(exit_after.begin(), exit_after.end(), type) == exit_after.end();
    }

  private:
    // Settings take effect from the next request on.
    void reload() {
        config_ = read_json(dir_ / "fake-helper.json", Json::object());
        storage_ = config_.value("storage", (dir_ / "remote").string());
        log_ = config_.value("log", (dir_ / "fake-helper-requests.log").string());
        fs::create_directories(storage_);
    }

    Json respond(const std::string& type, const Json& request) {
        try {
            if (type == "Ping") {
                return {{"type", config_.value("pong", "Pong")}};
            }
            if (type == "Connect") {
                if (!request.contains("app_id") || !request["app_id"].is_number_integer()) {
                    return error("Connect needs an integer app_id");
                }
                return {{"type", "Connected"}};
            }
            if (type == "GetFiles") {
                return {{"type", "Files"}, {"files", listing()}};
            }
            if (type == "ReadFile") {
                const auto path = remote_path(request.at("filename").get<std::string>());
                if (!path || !fs::is_regular_file(*path)) {
                    return error("File not found: " + request["filename"].get<std::string>());
                }
                std::ifstream in(*path, std::ios::binary);
                const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), {}};
                return {{"type", "FileData"}, {"data", data}};
            }
            if (type == "WriteFile") {
                return write(request);
            }
            if (type == "SyncCloudFiles" || type == "Exit") {
                return {{"type", "Ok"}};
            }
            return error("Unknown request type: " + type);
        } catch (const std::exception& failure) {
            return error(failure.what());
        }
    }

    Json write(const Json& request) {
        const auto name = request.at("filename").get<std::string>();
        const auto path = remote_path(name);
        if (!path) {
            return error("Bad file name: " + name);
        }
        std::vector<std::uint8_t> data;
        for (const Json& element : request.at("data")) {
            if (!element.is_number_unsigned() || element.get<unsigned>() > 255) {
                return error("WriteFile: bad byte");
            }
            data.push_back(static_cast<std::uint8_t>(element.get<unsigned>() ^ (corrupt() ? 0xFF : 0)));
        }
        fs::create_directories(path->parent_path());
        std::ofstream(*path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        Json state = read_json(state_, Json::object());
        auto unpersisted = state.value("unpersisted", std::set<std::string>{});
        if (config_.value("never_persist", false)) {
            unpersisted.insert(name);
        } else {
            unpersisted.erase(name);
        }
        state["unpersisted"] = unpersisted;
        std::ofstream(state_) << state.dump();
        return {{"type", "Ok"}};
    }

    Json listing() const {
        const auto unpersisted =
            read_json(state_, Json::object()).value("unpersisted", std::set<std::string>{});
        Json files = Json::array();
        std::vector<fs::path> paths;
        for (const auto& entry : fs::recursive_directory_iterator(storage_)) {
            if (entry.is_regular_file()) {
                paths.push_back(entry.path());
            }
        }
        std::sort(paths.begin(), paths.end());
        for (const auto& path : paths) {
            const std::string name = path.lexically_relative(storage_).generic_string();
            const auto modified = std::chrono::file_clock::to_sys(fs::last_write_time(path));
            files.push_back(
                {{"name", name},
                 {"size", fs::file_size(path)},
                 {"timestamp",
                  std::chrono::duration_cast<std::chrono::seconds>(modified.time_since_epoch()).count()},
                 {"is_persisted", !unpersisted.contains(name)},
                 {"exists", true}});
        }
        return files;
    }

    std::optional<fs::path> remote_path(const std::string& name) const {
        const fs::path relative = fs::path(name).lexically_normal();
        if (name.empty() || relative.is_absolute() || relative.begin()->string() == "..") {
            return std::nullopt;
        }
        return storage_ / relative;
    }

    bool corrupt() const { return config_.value("corrupt_writes", false); }

    static Json error(const std::string& message) { return {{"type", "Error"}, {"message", message}}; }

    void log(const std::string& line) const {
        std::ofstream(log_, std::ios::app) << ::getpid() << ' ' << line << '\n';
    }

    static void emit(const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    static void answer(const Json& response) { emit(response.dump()); }

    fs::path dir_;
    fs::path state_;
    Json config_;
    fs::path storage_;
    fs::path log_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) != "--steam-worker") {
        std::fprintf(stderr, "usage: %s --steam-worker\n", argv[0]);
        return 2;
    }
    std::ios::sync_with_stdio(false);
    FakeHelper helper;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!helper.handle(line)) {
            break;
        }
    }
    return 0;
}
