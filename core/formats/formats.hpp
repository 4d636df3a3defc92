#pragma once
// The save formats the editor reads, and the registry that tells them apart. The user is never asked
// which game a file belongs to: each registered adapter is asked in turn, and the first that accepts
// the bytes decides how they are inspected and edited. When none does, one shared diagnostic lists
// every format's own reason.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/errors.hpp"
#include "core/catalog/catalog.hpp"
#include "core/model/capabilities.hpp"
#include "core/model/edit_model.hpp"
#include "core/model/save_info.hpp"

namespace tarvelle {

// What a preparation may use besides the bytes and the plan.
struct PrepareContext {
    std::optional<std::string> source_name{};
    ItemCatalogPtr catalog{};
    GameCatalogPtr game_catalog{};
};

class SaveFormat {
  public:
    virtual ~SaveFormat() = default;

    [[nodiscard]] virtual const std::string& id() const noexcept = 0;
    [[nodiscard]] virtual const std::string& title() const noexcept = 0;
    [[nodiscard]] virtual const std::string& release_id() const noexcept = 0;
    // "s2" or "original".
    [[nodiscard]] virtual const std::string& edition() const noexcept = 0;
    // Already gated for the release.
    [[nodiscard]] virtual const FormatCapabilities& capabilities() const noexcept = 0;

    // Whether the bytes belong to this format; never throws, whatever the bytes.
    [[nodiscard]] virtual bool detect(ByteView data) const noexcept = 0;
    [[nodiscard]] virtual SaveInfo inspect(ByteView data, bool with_inventory = true) const = 0;
    // Output re-parsed and verified for one plan.
    [[nodiscard]] virtual PreparedEdit prepare(ByteView data, const EditPlan& plan,
                                               const PrepareContext& context = {}) const = 0;

    // Optional members: ask `has_…` first; the defaults stand for an adapter that lacks them.
    [[nodiscard]] virtual bool has_detect_fast() const noexcept { return false; }
    // A cheaper candidate test; never throws.
    [[nodiscard]] virtual bool detect_fast(ByteView data) const noexcept { return detect(data); }

    [[nodiscard]] virtual bool has_detection_reason() const noexcept { return false; }
    // Why the bytes were refused.
    [[nodiscard]] virtual std::string detection_reason(ByteView data) const;

    [[nodiscard]] virtual bool has_catalog_for_source() const noexcept { return false; }
    [[nodiscard]] virtual ItemCatalogPtr catalog_for_source(
        const std::optional<std::string>& source_name) const;

    // Both of the above for one source (absent where a member is missing), in one search where the
    // format can.
    [[nodiscard]] virtual SourceCatalogs catalogs_for_source(
        const std::optional<std::string>& source_name) const;

    // The catalog's names and categories laid over an inspection of this format (apply_catalog_names).
    virtual void name_from_catalog(SaveInfo& info, const ItemCatalog& catalog) const;

    [[nodiscard]] virtual bool has_game_catalog_for_source() const noexcept { return false; }
    [[nodiscard]] virtual GameCatalogPtr game_catalog_for_source(
        const std::optional<std::string>& source_name) const;
};

using SaveFormatPtr = std::shared_ptr<const SaveFormat>;

struct DetectionFailure {
    std::string format_id;
    std::string format_title;
    std::string reason;
    friend bool operator==(const DetectionFailure&, const DetectionFailure&) = default;
};

// An inspection together with the format that produced it.
struct FormatInspection {
    std::string format_id;
    std::string format_title;
    SaveInfo info;
    std::string release_id{};
    std::string edition{};
    FormatCapabilities capabilities{};
    ItemCatalogPtr catalog{};
    GameCatalogPtr game_catalog{};
};

// No registered format accepts the bytes; the message is shown to the user as it is.
class FormatDetectionError : public SaveError {
  public:
    FormatDetectionError(std::string message, std::string display_name, std::size_t size,
                         std::vector<DetectionFailure> failures, std::vector<SaveFormatPtr> supported);

    [[nodiscard]] std::string_view type_name() const noexcept override { return "FormatDetectionError"; }
    [[nodiscard]] const std::string& display_name() const noexcept { return display_name_; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] const std::vector<DetectionFailure>& failures() const noexcept { return failures_; }
    [[nodiscard]] const std::vector<SaveFormatPtr>& supported() const noexcept { return supported_; }

  private:
    std::string display_name_;
    std::size_t size_;
    std::vector<DetectionFailure> failures_;
    std::vector<SaveFormatPtr> supported_;
};

// How every front end shows a failure: the detection diagnostic (a message that begins with
// DETECTION_DIAGNOSTIC_LEAD) as it is, anything else as "{type}: {message}"; always one line.
inline constexpr std::string_view DETECTION_DIAGNOSTIC_LEAD = "Error: Формат файла ";
[[nodiscard]] std::string failure_text(const std::exception& error);

namespace detail {
// The formats in detection order; the process-wide one is in core/service/default_registry.
class FormatRegistry {
  public:
    void add(SaveFormatPtr format);
    [[nodiscard]] std::vector<SaveFormatPtr> all() const;
    [[nodiscard]] SaveFormatPtr by_id(std::string_view format_id) const;
    [[nodiscard]] SaveFormatPtr detect(ByteView data, bool fast = false) const;
    [[nodiscard]] std::vector<DetectionFailure> failures(ByteView data) const;
    [[nodiscard]] FormatDetectionError error(ByteView data,
                                             const std::optional<std::string>& display_name) const;

  private:
    std::vector<SaveFormatPtr> formats_;
};
}  // namespace detail

}  // namespace tarvelle
