#pragma once
// How the safe-storage operations report failures: each step wraps the system's error text in its
// own message, and whatever escapes the steps is wrapped in the operation's general message.

#include <fmt/format.h>

#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/base/errors.hpp"

namespace tarvelle::detail {

// Runs `work`; a failure other than SaveError becomes SaveError "{message}: {error}".
template <typename Work>
decltype(auto) step(std::string_view message, Work&& work) {
    try {
        return work();
    } catch (const SaveError&) {
        throw;
    } catch (const std::exception& error) {
        throw SaveError(fmt::format("{}: {}", message, failure_message(error)));
    }
}

// True when anything, even a dangling link, has this name.
[[nodiscard]] inline bool name_taken(const std::filesystem::path& path) {
    return std::filesystem::symlink_status(path).type() != std::filesystem::file_type::not_found;
}

[[nodiscard]] inline bool is_missing(const std::system_error& error) {
    return error.code() == std::errc::no_such_file_or_directory;
}

}  // namespace tarvelle::detail
