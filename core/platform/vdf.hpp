#pragma once
// The subset of Valve's KeyValues text that libraryfolders.vdf and app manifests use.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/errors.hpp"

namespace tarvelle {

TARVELLE_DEFINE_FAILURE(VdfError, RuntimeFailure);

class VdfObject;
using VdfValue = std::variant<std::string, std::shared_ptr<const VdfObject>>;

// Pairs in document order; a repeated key keeps its last value (at the place of its first).
// Keys compare without regard to ASCII case, as Steam itself reads them.
class VdfObject {
  public:
    void set(std::string key, VdfValue value);
    [[nodiscard]] const std::vector<std::pair<std::string, VdfValue>>& entries() const noexcept {
        return entries_;
    }
    [[nodiscard]] const VdfValue* find(std::string_view key) const noexcept;
    [[nodiscard]] std::optional<std::string> string(std::string_view key) const;
    [[nodiscard]] const VdfObject* object(std::string_view key) const noexcept;

  private:
    std::vector<std::pair<std::string, VdfValue>> entries_;
};

// Deeper documents are refused: nothing Steam writes nests more than a few levels.
inline constexpr int MAX_VDF_DEPTH = 32;

// Throws VdfError with the parse error ("unterminated quoted VDF string", …).
[[nodiscard]] VdfObject parse_vdf(std::string_view text);

}  // namespace tarvelle
