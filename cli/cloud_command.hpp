#pragma once
// `cloud list | get | put`: the S.T.A.L.K.E.R. 2 saves in Steam Cloud, through the same backend
// selection and the same upload transaction as the window, so a user can script a backup.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/cloud/steam_backend.hpp"
#include "core/service/editor_service.hpp"

namespace tarvelle::cli {

struct CloudArguments {
    std::string action{};  // "list", "get" or "put"
    std::string name{};    // the remote path as `list` prints it
    std::string file{};    // put: the local save to upload
    std::string out{};     // get: a new local file
    std::string expect_sha256{};
    std::string backup_dir{};
};

struct CloudOutcome {
    nlohmann::json document{};  // printed on standard output when not null
    int exit_code = 0;          // 0 verified or done, 1 failed, 3 uncertain
    std::string error_line{};   // one line on standard error when not empty
};

// Builds the session to use; empty: the native worker, else the helper found on this machine.
using CloudSessionFactory = std::function<CloudSessionPtr()>;

// Every failure but a UsageError becomes the outcome's exit code and error line.
[[nodiscard]] CloudOutcome cloud_command(const EditorService& service, const CloudArguments& arguments,
                                         const CloudSessionFactory& factory = {});

}  // namespace tarvelle::cli
