#pragma once
// One copy of the stand-in libsteam_api (tests/support/fake_steam_api.c) in a directory of its own,
// named as the real library, with its configuration, its remote storage and its log of calls.
//
//     FakeSteamApi steam;                        // the full variant
//     steam.put(REMOTE, bytes, 1700000000);      // a remote file and its timestamp
//     steam.configure({.never_persist = true});
//     SteamNativeWorker worker(steam.library());

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvelle::test {

enum class FakeSteamVariant {
    full,             // SteamAPI_InitFlat and every accessor v020 to v014
    no_init_flat,     // only SteamAPI_Init
    init_fails,       // SteamAPI_InitFlat returns 2 with "no client"
    init_only_fails,  // only SteamAPI_Init, which returns false
    no_accessor,      // no SteamAPI_SteamRemoteStorage_v0xx
    only_v016,        // the v016 accessor alone
    no_file_write,    // without SteamAPI_ISteamRemoteStorage_FileWrite
};

struct FakeSteamConfig {
    bool never_persist = false;
    bool reject_writes = false;
    bool corrupt_writes = false;  // stores other bytes of the same length
    bool short_read = false;      // FileRead returns one byte less
};

class FakeSteamApi {
  public:
    explicit FakeSteamApi(FakeSteamVariant variant = FakeSteamVariant::full);

    // <dir>/libsteam_api.so
    [[nodiscard]] const std::filesystem::path& library() const noexcept { return library_; }
    [[nodiscard]] std::filesystem::path storage() const { return dir_.path() / "storage"; }

    void configure(const FakeSteamConfig& config) const;
    // A remote file; its timestamp is the file's modification time.
    void put(std::string_view remote, const Bytes& data, std::int64_t timestamp = 1700000000) const;
    // A remote file of `size` bytes without writing them (a sparse file).
    void put_sized(std::string_view remote, std::uint64_t size) const;
    [[nodiscard]] std::optional<Bytes> remote(std::string_view name) const;

    // The library's calls in order, one line each: the function's name, then its file name or, for
    // the initialisation, "SteamAppId=… SteamGameId=…".
    [[nodiscard]] std::vector<std::string> calls() const;
    // The calls whose line starts with `prefix`.
    [[nodiscard]] std::vector<std::string> calls_of(std::string_view prefix) const;
    void forget_calls() const;

  private:
    TempDir dir_;
    std::filesystem::path library_;
};

[[nodiscard]] std::filesystem::path fake_steam_api_build(FakeSteamVariant variant);

}  // namespace tarvelle::test
