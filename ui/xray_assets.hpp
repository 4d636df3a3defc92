#pragma once
// Item icons as the games draw them: the item's cells cropped from the install's texture atlas,
// else a shipped per-item picture, else the same cells from another installed game of the trilogy
// (which shares most item art under the same keys), else a drawn category glyph. Images, not
// pixmaps: a resolver works on any thread, and the interface thread turns the result into an icon.

#include <QImage>
#include <QString>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/catalog/catalog.hpp"
#include "core/codecs/dds.hpp"

namespace tarvelle {

inline constexpr int ITEM_ICON_SIZE = 30;
inline constexpr int GLYPH_ICON_SIZE = 28;

// A deep copy in 8-bit RGBA.
[[nodiscard]] QImage image_from_rgba(const RgbaImage& image);
// Scaled to fit a size × size square, aspect ratio kept, smoothly filtered.
[[nodiscard]] QImage fit_icon(const QImage& image, int size);
// A transparent size × size canvas with the category's outline drawn in its colour.
[[nodiscard]] QImage category_icon(const std::optional<std::string>& category, int size = GLYPH_ICON_SIZE);

// program_root()/assets/icons/xray: one "{item key}.png" per item.
[[nodiscard]] std::filesystem::path default_icon_pack_dir();

// Where an icon came from, in the order they are tried.
enum class IconOrigin { shipped, atlas, donor, glyph };
[[nodiscard]] const char* icon_origin_name(IconOrigin origin) noexcept;

struct ResolvedIcon {
    QImage image;
    IconOrigin origin = IconOrigin::glyph;
};

class XRayIconResolver {
  public:
    // `icon_pack` empty: the default pack.
    explicit XRayIconResolver(ItemCatalogPtr catalog = {}, std::shared_ptr<XRayIconResolver> donor = {},
                              std::optional<std::filesystem::path> icon_pack = std::nullopt);

    XRayIconResolver(const XRayIconResolver&) = delete;
    XRayIconResolver& operator=(const XRayIconResolver&) = delete;

    [[nodiscard]] const ItemCatalogPtr& catalog() const noexcept { return catalog_; }
    [[nodiscard]] const std::shared_ptr<XRayIconResolver>& donor() const noexcept { return donor_; }

    // Never null.
    [[nodiscard]] QImage icon_for(const ItemDefinition& definition, int size = ITEM_ICON_SIZE);
    [[nodiscard]] QImage icon_for_key(std::string_view key, const std::optional<std::string>& category,
                                      int size = ITEM_ICON_SIZE);
    // icon_for_key, saying where the icon came from.
    [[nodiscard]] ResolvedIcon resolve_key(std::string_view key, const std::optional<std::string>& category,
                                           int size = ITEM_ICON_SIZE);
    // Only a real crop from this resolver's own atlas: what a donor offers.
    [[nodiscard]] std::optional<QImage> atlas_icon_for_key(std::string_view key, int size = ITEM_ICON_SIZE);

  private:
    using IconKey =
        std::tuple<std::string, std::string, std::int64_t, std::int64_t, std::int64_t, std::int64_t, int>;

    ResolvedIcon icon_for_locked(const ItemDefinition& definition, int size);
    std::optional<QImage> atlas_icon_locked(const ItemDefinition& definition, int size);
    std::optional<QImage> shipped_icon_locked(std::string_view key, int size);
    const std::optional<RgbaImage>& atlas_locked(const std::string& texture);

    const ItemCatalogPtr catalog_;
    const std::shared_ptr<XRayIconResolver> donor_;
    const std::filesystem::path icon_pack_;
    std::mutex mutex_;
    // Failed lookups are kept too, so a missing atlas is searched once.
    std::map<std::string, std::optional<std::filesystem::path>> atlas_places_;
    std::map<std::filesystem::path, std::optional<RgbaImage>> atlas_files_;
    std::map<std::pair<std::filesystem::path, std::string>, std::optional<RgbaImage>> archive_atlases_;
    std::map<IconKey, ResolvedIcon> icons_;
    std::map<std::pair<std::string, int>, std::optional<QImage>> shipped_;
};

using IconResolverPtr = std::shared_ptr<XRayIconResolver>;

// The donors of the catalogs without an install of their own, found once per release and kept
// (an absent donor too). Safe to use from several threads.
class IconDonors {
  public:
    using Discover = std::function<std::optional<ItemCatalog>(const std::optional<std::string>& prefer_not)>;
    // Empty: the installed games of this machine.
    explicit IconDonors(Discover discover = {});

    [[nodiscard]] IconResolverPtr for_release(const std::string& release_id);

    // The one the window uses for the life of the process.
    [[nodiscard]] static const std::shared_ptr<IconDonors>& process_donors();

  private:
    Discover discover_;
    std::mutex mutex_;
    std::map<std::string, IconResolverPtr> donors_;
};

// The resolver the inventory makes for a catalog: one without an install of its own borrows from a
// donor. Slow (the donor search reads another game's catalog): never on the interface thread.
[[nodiscard]] IconResolverPtr make_icon_resolver(ItemCatalogPtr catalog, IconDonors& donors);

}  // namespace tarvelle
