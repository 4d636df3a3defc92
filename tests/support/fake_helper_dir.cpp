/*
 * Sets up the directory a fake helper program runs from and reads back what that program left
 * there. The constructor copies the program in, creates its storage and writes default settings,
 * so the helper can be started straight away. Afterwards tests and helper communicate through
 * files only: settings and stored files go in, the request log and the recorded environment come
 * out.
 */
#include "tests/support/fake_helper_dir.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

namespace tarvelle::test {

namespace fs = std::filesystem;

FakeHelperDir::FakeHelperDir() : program_(dir_.path() / "steam-cloud-file-manager") {
    fs::copy_file(TARVELLE_TEST_FAKE_STEAM_HELPER, program_);
    fs::create_directories(storage());
    configure();
}

void FakeHelperDir::configure(nlohmann::json settings) const {
    // Overwrites a storage entry passed by the caller, so the helper cannot be pointed at another
    // directory.
    settings["storage"] = storage().string();
    std::ofstream(dir_.path() / "fake-helper.json") << settings.dump(2);
}

void FakeHelperDir::put(const std::string& name, const Bytes& data,
                        std::optional<std::int64_t> timestamp) const {
    const fs::path path = storage() / name;
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, before the time is set; a later
    // flush would replace the timestamp.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (timestamp) {
        const auto when = std::chrono::sys_seconds(std::chrono::seconds(*timestamp));
        fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
    }
}

std::optional<Bytes> FakeHelperDir::stored(const std::string& name) const {
    std::ifstream in(storage() / name, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return Bytes{std::istreambuf_iterator<char>(in), {}};
}

std::vector<LoggedRequest> FakeHelperDir::requests() const {
    std::vector<LoggedRequest> out;
    std::ifstream in(dir_.path() / "fake-helper-requests.log");
    LoggedRequest request;
    // Each log line is a pid, one space and the request; get() removes that space so that getline
    // keeps the rest exactly. A missing log gives an empty list.
    while (in >> request.pid && in.get() == ' ' && std::getline(in, request.line)) {
        out.push_back(request);
    }
    return out;
}

std::optional<std::string> FakeHelperDir::library_path() const {
    std::ifstream in(dir_.path() / "fake-helper-environment.json");
    // Throws if no helper has recorded its environment yet, since there is nothing to parse.
    const auto value = nlohmann::json::parse(in).at("LD_LIBRARY_PATH");
    return value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
}

std::vector<int> FakeHelperDir::processes() const {
    std::vector<int> pids;
    for (const auto& request : requests()) {
        // Keeps first appearances only: requests from pids 7, 9, 7 give 7, 9.
        if (std::find(pids.begin(), pids.end(), request.pid) == pids.end()) {
            pids.push_back(request.pid);
        }
    }
    return pids;
}

}  // namespace tarvelle::test
