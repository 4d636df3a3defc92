#pragma once
// The original-trilogy adapter of the format registry: one adapter kind, built once for each X-Ray
// format description, delegating to the parser, the inspection and the edit preparation.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/formats/formats.hpp"
#include "core/xray/xray_save.hpp"

namespace tarvelle {

// The edits an X-Ray format declares before the release gate.
[[nodiscard]] FormatCapabilities xray_declared_capabilities(const XRayFormatSpec& spec);

class XRayFormat final : public SaveFormat {
  public:
    explicit XRayFormat(XRayFormatSpec spec, XRayCatalogReaderFactory readers = {});

    const std::string& id() const noexcept override { return spec_.id; }
    const std::string& title() const noexcept override { return spec_.title; }
    const std::string& release_id() const noexcept override { return spec_.id; }
    const std::string& edition() const noexcept override { return edition_; }
    const FormatCapabilities& capabilities() const noexcept override { return capabilities_; }
    [[nodiscard]] const XRayFormatSpec& spec() const noexcept { return spec_; }

    // One of the description's outer versions and a strict parse without inventory.
    bool detect(ByteView data) const noexcept override;
    SaveInfo inspect(ByteView data, bool with_inventory = true) const override;
    // The item catalog passed in, else the one found from the source name; the faction and upgrade
    // catalogs only from a game catalog passed in.
    PreparedEdit prepare(ByteView data, const EditPlan& plan,
                         const PrepareContext& context = {}) const override;

    // As `detect`, without scanning the registry past the actor: cheap enough for listing slots.
    bool has_detect_fast() const noexcept override { return true; }
    bool detect_fast(ByteView data) const noexcept override;
    bool has_detection_reason() const noexcept override { return true; }
    std::string detection_reason(ByteView data) const override;
    // The walk up from the save, then the generated bundle of the release; none for a source name
    // that names no local path.
    bool has_catalog_for_source() const noexcept override { return true; }
    ItemCatalogPtr catalog_for_source(const std::optional<std::string>& source_name) const override;
    // Both in one walk, and the generated bundle read at most once.
    SourceCatalogs catalogs_for_source(const std::optional<std::string>& source_name) const override;
    // The names, and the inventory warning no longer saying they are keys once the catalog gave any.
    void name_from_catalog(SaveInfo& info, const ItemCatalog& catalog) const override;
    bool has_game_catalog_for_source() const noexcept override { return true; }
    GameCatalogPtr game_catalog_for_source(const std::optional<std::string>& source_name) const override;

  private:
    [[nodiscard]] bool accepts(ByteView data, bool strict) const noexcept;
    [[nodiscard]] std::optional<GameCatalog> generated_bundle() const;

    XRayFormatSpec spec_;
    std::string edition_ = "original";
    FormatCapabilities capabilities_;
    XRayCatalogReaderFactory readers_;
};

}  // namespace tarvelle
