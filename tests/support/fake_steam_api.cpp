/*
 * Gives each test its own copy of a fake libsteam_api and controls it through the files beside
 * that copy. The library finds its storage, settings and call log from its own location, so
 * copying it into the temporary directory is what separates one test from another. Tests put files
 * and configure faults before the code under test makes its calls, then inspect the stored bytes
 * and the logged calls.
 */
#include "tests/support/fake_steam_api.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tarvelle::test {

namespace fs = std::filesystem;

// Maps a variant to the library built for it, whose path is a compile-time macro. The throw after
// the switch covers values outside the enumeration.
fs::path fake_steam_api_build(FakeSteamVariant variant) {
    switch (variant) {
        case FakeSteamVariant::full:
            return TARVELLE_TEST_FAKE_STEAM_API_FULL;
        case FakeSteamVariant::no_init_flat:
            return TARVELLE_TEST_FAKE_STEAM_API_NO_INIT_FLAT;
        case FakeSteamVariant::init_fails:
            return TARVELLE_TEST_FAKE_STEAM_API_INIT_FAILS;
        case FakeSteamVariant::init_only_fails:
            return TARVELLE_TEST_FAKE_STEAM_API_INIT_ONLY_FAILS;
        case FakeSteamVariant::no_accessor:
            return TARVELLE_TEST_FAKE_STEAM_API_NO_ACCESSOR;
        case FakeSteamVariant::only_v016:
            return TARVELLE_TEST_FAKE_STEAM_API_ONLY_V016;
        case FakeSteamVariant::no_file_write:
            return TARVELLE_TEST_FAKE_STEAM_API_NO_FILE_WRITE;
    }
    throw std::logic_error("unknown fake libsteam_api variant");
}

FakeSteamApi::FakeSteamApi(FakeSteamVariant variant) : library_(dir_.path() / "libsteam_api.so") {
    // A copy per test: the loader shares one instance of a library among all who open one file.
    fs::copy_file(fake_steam_api_build(variant), library_);
    fs::create_directories(storage());
}

void FakeSteamApi::configure(const FakeSteamConfig& config) const {
    std::ofstream out(dir_.path() / "fake_steam_api.conf", std::ios::trunc);
    // The library compares whole lines such as "short_read=1", so a set switch must be printed as
    // 1; "true" would be ignored.
    out << "never_persist=" << config.never_persist << "\n"
        << "reject_writes=" << config.reject_writes << "\n"
        << "corrupt_writes=" << config.corrupt_writes << "\n"
        << "short_read=" << config.short_read << "\n";
    if (!out) {
        throw std::runtime_error("cannot configure the fake libsteam_api");
    }
}

namespace {

void set_timestamp(const fs::path& path, std::int64_t timestamp) {
    // last_write_time expects file_clock time, whose epoch need not be the Unix one, hence the
    // conversion.
    const auto time =
        std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(timestamp)));
    fs::last_write_time(path, time);
}

}  // namespace

void FakeSteamApi::put(std::string_view remote, const Bytes& data, std::int64_t timestamp) const {
    const fs::path path = storage() / remote;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Closing here brings write errors out before the check and makes sure that no later flush
    // replaces the timestamp set below.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
    set_timestamp(path, timestamp);
}

// Growing an empty file gives zero bytes up to `size` without holding them in memory. The resize
// also renews the modification time.
void FakeSteamApi::put_sized(std::string_view remote, std::uint64_t size) const {
    put(remote, {});
    fs::resize_file(storage() / remote, size);
}

// A missing file gives nullopt, an empty one empty bytes. Under corrupt_writes each byte comes
// back inverted, 0x41 as 0xBE.
std::optional<Bytes> FakeSteamApi::remote(std::string_view name) const {
    std::ifstream in(storage() / name, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> FakeSteamApi::calls() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_.path() / "calls.log");
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> FakeSteamApi::calls_of(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& line : calls()) {
        // A prefix may match several functions: "SteamAPI_Init" also selects the
        // "SteamAPI_InitFlat" lines.
        if (line.starts_with(prefix)) {
            out.push_back(std::move(line));
        }
    }
    return out;
}

void FakeSteamApi::forget_calls() const {
    std::error_code ignored;
    // The library opens the log anew for each call, so the next call starts a fresh one.
    fs::remove(dir_.path() / "calls.log", ignored);
}

}  // namespace tarvelle::test
