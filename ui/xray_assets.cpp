/*
 * Turns an item key or definition into an image by trying sources in a fixed order: the shipped
 * picture, a crop of the catalog's own atlas, a donor's atlas, then a drawn glyph. Lookups that
 * touch the disk are remembered, failures included, for the life of the resolver, so files added
 * later may go unseen. One mutex guards the resolver's caches; methods ending in _locked expect
 * the caller to hold it. A resolver may call its donor while holding its own lock, but a donor
 * answers from its own atlas alone and never calls onward.
 */
#include "ui/xray_assets.hpp"

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QPolygon>
#include <cstring>

#include "core/base/runtime.hpp"
#include "core/base/text.hpp"
#include "core/catalog/xray_icons.hpp"
#include "core/service/icon_donor.hpp"
#include "ui/qt_paths.hpp"

namespace tarvelle {
namespace {

// Matching is case-sensitive, so the caller lowers the category first; an unknown or empty one
// gets the fallback colour.
QColor glyph_colour(const std::string& category) {
    static const std::map<std::string, QColor, std::less<>> colours = {
        {"ammo", QColor(0xe5, 0xc3, 0x6a)},       {"weapon", QColor(0xd9, 0x9b, 0x62)},
        {"outfit", QColor(0xae, 0xb9, 0xa8)},     {"artifact", QColor(0x7f, 0xc0, 0xb5)},
        {"consumable", QColor(0xd5, 0x8b, 0x73)}, {"grenade", QColor(0xb5, 0xad, 0x78)},
        {"item", QColor(0xc0, 0xb9, 0xa6)},
    };
    const auto found = colours.find(category);
    return found != colours.end() ? found->second : QColor(0xb4, 0xaa, 0x91);
}

// A key from a save or a catalog names one file of the pack, never a path.
bool plain_file_name(std::string_view key) {
    // Separators and the colon are refused because joining a path with an absolute or
    // drive-qualified name could leave the pack directory. An embedded NUL would cut the name
    // short in system calls.
    return !key.empty() && key != "." && key != ".." && key.find_first_of("/\\:") == std::string_view::npos &&
           key.find('\0') == std::string_view::npos;
}

}  // namespace

// Expects tightly packed pixels, width * 4 bytes to a row. An empty input gives a null image.
QImage image_from_rgba(const RgbaImage& image) {
    if (image.empty()) {
        return {};
    }
    QImage out(static_cast<int>(image.width), static_cast<int>(image.height), QImage::Format_RGBA8888);
    // Widened before multiplying, so that the row size and the y * row offset are not computed in
    // 32 bits on a 64-bit build.
    const auto row = static_cast<std::size_t>(image.width) * 4;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::memcpy(out.scanLine(static_cast<int>(y)), image.pixels.data() + y * row, row);
    }
    return out;
}

// The result can be smaller than the square, as no padding is added: a 100 × 50 image fitted to 30
// becomes 30 × 15.
QImage fit_icon(const QImage& image, int size) {
    if (image.isNull() || size <= 0) {
        return {};
    }
    return image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage category_icon(const std::optional<std::string>& category, int size) {
    size = std::max(size, 1);
    QImage canvas(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so it must be cleared before anything is drawn.
    canvas.fill(Qt::transparent);
    const std::string kind = category ? ascii_lower(*category) : std::string();
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(glyph_colour(kind), 2));
    painter.setBrush(Qt::NoBrush);
    // The margin, centre and side scale the shapes, while small details keep fixed pixel offsets.
    // For size 28, m is 4 and h is 14, so r is a 20 × 20 square starting at (4, 4).
    const int m = std::max(3, size / 7);
    const int h = size / 2;
    const int s = size;
    const QRect r(m, m, s - 2 * m, s - 2 * m);
    if (kind == "weapon") {
        painter.drawLine(m, s - m, s - m, m + 3);
        painter.drawLine(m + 3, s - m - 2, m + 9, s - m - 2);
        painter.drawLine(s - m - 5, m + 2, s - m, m + 2);
    } else if (kind == "ammo") {
        painter.drawRect(r);
        painter.drawLine(m + 3, m + 5, s - m - 3, m + 5);
        painter.drawLine(m + 3, h, s - m - 3, h);
    } else if (kind == "outfit") {
        painter.drawPolygon(QPolygon({QPoint(h, m), QPoint(s - m, m + 7), QPoint(s - m - 3, s - m),
                                      QPoint(m + 3, s - m), QPoint(m, m + 7)}));
    } else if (kind == "artifact") {
        painter.drawEllipse(r);
        painter.drawLine(h, m + 3, h, s - m - 3);
        painter.drawLine(m + 3, h, s - m - 3, h);
    } else if (kind == "consumable") {
        painter.drawRoundedRect(QRectF(r), s / 4.0, s / 4.0);
        painter.drawLine(m + 4, h, s - m - 4, h);
    } else if (kind == "grenade") {
        painter.drawEllipse(r);
        // The stroke rises above the circle into the margin; m is at least 3, so its end at m - 2
        // stays on the canvas.
        painter.drawLine(h, m, h + 4, m - 2);
    } else {
        painter.drawRect(r);
        painter.drawPoint(h, h);
    }
    // Painting has to finish before the canvas is returned, since the painter would otherwise
    // still be active on an image being handed over.
    painter.end();
    return canvas;
}

// With no default label, compilers can warn when an enumerator is added without a name. Values
// outside the enumeration also end up as "glyph".
const char* icon_origin_name(IconOrigin origin) noexcept {
    switch (origin) {
        case IconOrigin::shipped:
            return "shipped";
        case IconOrigin::atlas:
            return "atlas";
        case IconOrigin::donor:
            return "donor";
        case IconOrigin::glyph:
            break;
    }
    return "glyph";
}

std::filesystem::path default_icon_pack_dir() {
    return program_root() / "assets" / "icons" / "xray";
}

XRayIconResolver::XRayIconResolver(ItemCatalogPtr catalog, std::shared_ptr<XRayIconResolver> donor,
                                   std::optional<std::filesystem::path> icon_pack)
    : catalog_(std::move(catalog)),
      donor_(std::move(donor)),
      icon_pack_(icon_pack ? std::move(*icon_pack) : default_icon_pack_dir()) {}

QImage XRayIconResolver::icon_for(const ItemDefinition& definition, int size) {
    const std::lock_guard lock(mutex_);
    return icon_for_locked(definition, size).image;
}

// Call with mutex_ held; it is not recursive, so the public methods that lock it must not be
// called from here.
ResolvedIcon XRayIconResolver::icon_for_locked(const ItemDefinition& definition, int size) {
    // Whatever selects the crop is part of the key, so definitions sharing an item key but
    // differing in texture or cell stay apart. Absent numbers are stored as -1.
    IconKey key{definition.key(),
                icon_texture_name(definition),
                definition.icon_x().value_or(-1),
                definition.icon_y().value_or(-1),
                definition.width().value_or(-1),
                definition.height().value_or(-1),
                size};
    if (const auto found = icons_.find(key); found != icons_.end()) {
        return found->second;
    }
    ResolvedIcon icon;
    if (auto shipped = shipped_icon_locked(definition.key(), size)) {
        icon = {*shipped, IconOrigin::shipped};
    } else if (auto cropped = atlas_icon_locked(definition, size)) {
        // Only this step takes a second lock, the donor's, while ours is held.
        icon = {*cropped, IconOrigin::atlas};
    } else if (auto borrowed = donor_ ? donor_->atlas_icon_for_key(definition.key(), size) : std::nullopt) {
        icon = {*borrowed, IconOrigin::donor};
    } else {
        icon = {category_icon(definition.category(), size), IconOrigin::glyph};
    }
    // Glyph results are kept as well, so an item without a picture doesn't repeat the whole
    // search.
    icons_.emplace(std::move(key), icon);
    return icon;
}

QImage XRayIconResolver::icon_for_key(std::string_view key, const std::optional<std::string>& category,
                                      int size) {
    return resolve_key(key, category, size).image;
}

// A definition in the catalog overrides the caller's category, which matters only for keys the
// catalog can't resolve. For those, the donor or glyph result is not stored in this resolver.
ResolvedIcon XRayIconResolver::resolve_key(std::string_view key, const std::optional<std::string>& category,
                                           int size) {
    {
        // The scope ends the lock before the donor is asked, so other threads can use this
        // resolver while the donor reads its atlas.
        const std::lock_guard lock(mutex_);
        if (auto shipped = shipped_icon_locked(key, size)) {
            return {*shipped, IconOrigin::shipped};
        }
        if (const ItemDefinition* definition = catalog_ ? catalog_->resolve(key) : nullptr) {
            return icon_for_locked(*definition, size);
        }
    }
    if (donor_) {
        if (auto borrowed = donor_->atlas_icon_for_key(key, size)) {
            return {*borrowed, IconOrigin::donor};
        }
    }
    return {category_icon(category, size), IconOrigin::glyph};
}

// Skips the shipped pack and any further donor, which the borrowing resolver's order relies on: it
// has already tried its pack and draws the glyph itself.
std::optional<QImage> XRayIconResolver::atlas_icon_for_key(std::string_view key, int size) {
    const std::lock_guard lock(mutex_);
    const ItemDefinition* definition = catalog_ ? catalog_->resolve(key) : nullptr;
    return definition != nullptr ? atlas_icon_locked(*definition, size) : std::nullopt;
}

std::optional<QImage> XRayIconResolver::atlas_icon_locked(const ItemDefinition& definition, int size) {
    // This check must come before atlas_locked, which dereferences both the catalog and its source
    // root.
    if (!catalog_ || !catalog_->source_root()) {
        return std::nullopt;
    }
    const auto cell = icon_cell(definition);
    if (!cell) {
        return std::nullopt;
    }
    const std::optional<RgbaImage>& atlas = atlas_locked(icon_texture_name(definition));
    if (!atlas) {
        return std::nullopt;
    }
    const auto crop = crop_atlas(*atlas, *cell);
    if (!crop) {
        return std::nullopt;
    }
    return fit_icon(image_from_rgba(*crop), size);
}

// Looks for a loose file first and turns to the archives only when none was found; a loose file
// that yields no image is not replaced by the archive's copy. The returned reference stays valid
// because map nodes don't move and entries are never erased.
const std::optional<RgbaImage>& XRayIconResolver::atlas_locked(const std::string& texture) {
    const std::filesystem::path& root = *catalog_->source_root();
    // The file is looked for once per texture, not once per icon.
    auto place = atlas_places_.find(texture);
    if (place == atlas_places_.end()) {
        place = atlas_places_.emplace(texture, find_atlas_file(root, texture)).first;
    }
    if (const auto& file = place->second) {
        // Keyed by file rather than texture, so two texture names leading to the same path share
        // one decoded atlas.
        auto found = atlas_files_.find(*file);
        if (found == atlas_files_.end()) {
            found = atlas_files_.emplace(*file, read_atlas_file(*file)).first;
        }
        return found->second;
    }
    // Lowercased so that spellings differing only in case share one archive read.
    std::pair<std::filesystem::path, std::string> key{root, ascii_lower(texture)};
    auto found = archive_atlases_.find(key);
    if (found == archive_atlases_.end()) {
        found = archive_atlases_.emplace(key, read_archive_atlas(root, texture)).first;
    }
    return found->second;
}

std::optional<QImage> XRayIconResolver::shipped_icon_locked(std::string_view key, int size) {
    std::pair<std::string, int> cache_key{std::string(key), size};
    if (const auto found = shipped_.find(cache_key); found != shipped_.end()) {
        return found->second;
    }
    // Stays empty for a refused key, a missing file or an undecodable picture, and that miss is
    // cached per key and size.
    std::optional<QImage> icon;
    if (plain_file_name(key)) {
        const std::filesystem::path file = icon_pack_ / (std::string(key) + ".png");
        std::error_code error;
        if (std::filesystem::is_regular_file(file, error)) {
            QImage image(qt_path(file));
            if (!image.isNull()) {
                icon = fit_icon(image, size);
            }
        }
    }
    shipped_.emplace(std::move(cache_key), icon);
    return icon;
}

IconDonors::IconDonors(Discover discover) : discover_(std::move(discover)) {
    if (!discover_) {
        discover_ = [](const std::optional<std::string>& prefer_not) {
            return discover_icon_donor_catalog(prefer_not);
        };
    }
}

// The lock is held through the search, so simultaneous requests for a release run it once, though
// requests for other releases wait too. The discover function must not call back into this object.
IconResolverPtr IconDonors::for_release(const std::string& release_id) {
    const std::lock_guard lock(mutex_);
    if (const auto found = donors_.find(release_id); found != donors_.end()) {
        return found->second;
    }
    IconResolverPtr donor;
    if (auto catalog = discover_(release_id)) {
        // Built without a donor of its own, which keeps borrowing one level deep.
        donor = std::make_shared<XRayIconResolver>(std::make_shared<const ItemCatalog>(std::move(*catalog)));
    }
    donors_.emplace(release_id, donor);
    return donor;
}

const std::shared_ptr<IconDonors>& IconDonors::process_donors() {
    // Initialisation of a local static is thread-safe, so the first callers may race here.
    static const auto donors = std::make_shared<IconDonors>();
    return donors;
}

IconResolverPtr make_icon_resolver(ItemCatalogPtr catalog, IconDonors& donors) {
    IconResolverPtr donor;
    // A catalog with its own source root never triggers the slow search. A null catalog gets no
    // donor either, leaving shipped pictures and glyphs.
    if (catalog && !catalog->source_root()) {
        donor = donors.for_release(catalog->release_id());
    }
    return std::make_shared<XRayIconResolver>(std::move(catalog), std::move(donor));
}

}  // namespace tarvelle
