#pragma once
// What both Steam Cloud workers share: the app and the remote folder of its
// saves, the size limits, and the session contract the cloud view and the
// command line drive (a transport of the upload transaction that can also be
// started, connected and closed).

#include <cstdint>
#include <string_view>

#include "core/base/errors.hpp"
#include "core/cloud/cloud_upload.hpp"

namespace tarvelle {

inline constexpr std::int64_t APP_ID = 1643320;
inline constexpr std::string_view SAVE_PREFIX = "Stalker2/Saved/STEAM/SaveGames/Data/";
inline constexpr std::uint64_t MAX_RESPONSE_BYTES = 268435456;  // one response line, UTF-8 bytes
inline constexpr std::uint64_t MAX_FILE_BYTES = 67108864;       // one remote file read or written

// This backend cannot be used on this machine (no library, no client, no
// remote storage); the backend selection falls back to the helper.
TARVELLE_DEFINE_FAILURE(SteamNativeUnavailableError, SteamCloudError);

class CloudSession : public CloudTransport {
  public:
    virtual void start() = 0;
    virtual void connect(std::int64_t app_id = APP_ID) = 0;
    // Never throws; the session can be started again afterwards.
    virtual void close() noexcept = 0;
};

// Below SAVE_PREFIX and ending in ".sav" (ignoring case).
[[nodiscard]] bool is_cloud_save_name(std::string_view name) noexcept;

}  // namespace tarvelle
