#pragma once
// A S.T.A.L.K.E.R. 2 install written as text files into a directory: the prototype tree, or any
// file beside it.

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvelle::test {

// The game data directory below an install root, as the Steam release lays it out.
inline constexpr std::string_view S2_GAME_DATA = "Stalker2/Content/GameLite/GameData";

class S2Install {
  public:
    explicit S2Install(std::filesystem::path root) : root_(std::move(root)) {}

    [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }
    [[nodiscard]] std::filesystem::path game_data() const { return root_ / S2_GAME_DATA; }

    // `relative` below the root; the folders are made as needed. The bytes are written as given.
    const S2Install& file(const std::filesystem::path& relative, std::string_view bytes) const;
    // `relative` below GameData/ItemPrototypes.
    const S2Install& items(const std::filesystem::path& relative, std::string_view bytes) const;
    // `relative` below GameData.
    const S2Install& game_file(const std::filesystem::path& relative, std::string_view bytes) const;

  private:
    std::filesystem::path root_;
};

}  // namespace tarvelle::test
