#pragma once
// The S.T.A.L.K.E.R. 2 adapter of the format registry.

#include <functional>
#include <memory>

#include "core/formats/formats.hpp"

namespace tarvelle {

class Stalker2Format final : public SaveFormat {
  public:
    explicit Stalker2Format(GameCatalogProviderFactory readers = {});

    const std::string& id() const noexcept override { return id_; }
    const std::string& title() const noexcept override { return title_; }
    const std::string& release_id() const noexcept override { return id_; }
    const std::string& edition() const noexcept override { return edition_; }
    const FormatCapabilities& capabilities() const noexcept override { return capabilities_; }

    // A save that passes inspection without inventory and has exactly one wallet anchor.
    bool detect(ByteView data) const noexcept override;
    SaveInfo inspect(ByteView data, bool with_inventory = true) const override;
    // Source name and catalogs play no part in a S.T.A.L.K.E.R. 2 edit.
    PreparedEdit prepare(ByteView data, const EditPlan& plan,
                         const PrepareContext& context = {}) const override;

    bool has_detection_reason() const noexcept override { return true; }
    std::string detection_reason(ByteView data) const override;
    bool has_catalog_for_source() const noexcept override { return true; }
    ItemCatalogPtr catalog_for_source(const std::optional<std::string>& source_name) const override;
    bool has_game_catalog_for_source() const noexcept override { return true; }
    GameCatalogPtr game_catalog_for_source(const std::optional<std::string>& source_name) const override;
    // Both catalogs in one walk up from the save.
    SourceCatalogs catalogs_for_source(const std::optional<std::string>& source_name) const override;
    // Leaves the inspection as the parser read it.
    void name_from_catalog(SaveInfo& info, const ItemCatalog& catalog) const override;

  private:
    std::string id_ = "stalker2";
    std::string title_ = "S.T.A.L.K.E.R. 2: Heart of Chornobyl";
    std::string edition_ = "s2";
    FormatCapabilities capabilities_;
    GameCatalogProviderFactory readers_;
};

}  // namespace tarvelle
