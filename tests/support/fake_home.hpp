#pragma once
// A user's home directory on a real temporary directory, with the pieces a search of the machine
// looks at: Steam roots and libraries, app manifests, game directories and save folders.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace tarvelle::test {

class FakeHome {
  public:
    FakeHome();

    [[nodiscard]] const std::filesystem::path& base() const noexcept { return dir_.path(); }
    // <base>/home
    [[nodiscard]] const std::filesystem::path& home() const noexcept { return home_; }
    // <home>/.local/share/Steam
    [[nodiscard]] std::filesystem::path steam() const { return home_ / ".local/share/Steam"; }

    // Creates the file with its parents; returns its path.
    std::filesystem::path write(const std::filesystem::path& path, std::string_view text) const;
    std::filesystem::path make_dir(const std::filesystem::path& path) const;

    // libraryfolders.vdf below the root: the newer form with objects, or the flat older form.
    void library_folders(const std::filesystem::path& root,
                         const std::vector<std::filesystem::path>& libraries, bool flat = false) const;
    // An app manifest and, unless `create_dir` is false, its install directory; returns the latter.
    std::filesystem::path install(const std::filesystem::path& library, std::int64_t app_id,
                                  std::string_view installdir, bool create_dir = true) const;

  private:
    TempDir dir_;
    std::filesystem::path home_;
};

// A quoted VDF string of the text, backslashes and quotes escaped.
[[nodiscard]] std::string vdf_quoted(std::string_view text);

}  // namespace tarvelle::test
