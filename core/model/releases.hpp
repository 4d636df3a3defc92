#pragma once
// The official game releases the editor knows. Nothing else (a mod, an unknown edition) is ever
// accepted as one of them; the table order is the order every list in the interface uses.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelle {

class ReleaseDescriptor {
  public:
    ReleaseDescriptor(std::string id, std::string family, std::string edition, std::string title,
                      std::vector<std::int64_t> app_ids, std::set<std::string> extensions);

    [[nodiscard]] const std::string& id() const noexcept { return id_; }
    // Shared by a release and its Enhanced Edition.
    [[nodiscard]] const std::string& family() const noexcept { return family_; }
    // "s2", "original" or "enhanced".
    [[nodiscard]] const std::string& edition() const noexcept { return edition_; }
    [[nodiscard]] const std::string& title() const noexcept { return title_; }
    [[nodiscard]] const std::vector<std::int64_t>& app_ids() const noexcept { return app_ids_; }
    // File extensions found in the release's save folders, with the leading dot.
    [[nodiscard]] const std::set<std::string>& extensions() const noexcept { return extensions_; }

    friend bool operator==(const ReleaseDescriptor&, const ReleaseDescriptor&) = default;

  private:
    std::string id_;
    std::string family_;
    std::string edition_;
    std::string title_;
    std::vector<std::int64_t> app_ids_;
    std::set<std::string> extensions_;
};

// The seven official releases in table order.
[[nodiscard]] const std::vector<ReleaseDescriptor>& official_releases();

// Throws LookupError "Unknown official release: '{id}'" for any other id.
[[nodiscard]] const ReleaseDescriptor& release_by_id(std::string_view release_id);

// Releases whose edited saves were loaded and saved again in the game.
[[nodiscard]] const std::set<std::string, std::less<>>& gameplay_verified_release_ids();

}  // namespace tarvelle
