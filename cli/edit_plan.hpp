#pragma once
// The one place where command-line edit options become an EditPlan. A new edit kind adds its
// option text to EditArguments and its parsing to edits_from_arguments, nothing else.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/model/edit_model.hpp"

namespace tarvelle::cli {

// Option text that cannot be read; reported as a usage error (exit code 2).
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The edit options as given, one string per occurrence.
struct EditArguments {
    std::optional<std::string> money{};
    std::vector<std::string> stacks{};  // HANDLE=COUNT
    std::vector<std::string> raw{};     // OFFSET:KIND:VALUE
    // X-Ray edit kinds.
    std::vector<std::string> durability{};  // HANDLE=VALUE
    std::vector<std::string> remove{};      // HANDLE
    std::vector<std::string> add{};         // KEY[=QUANTITY]
    std::vector<std::string> goodwill{};    // FACTION=VALUE
    std::optional<std::string> faction{};   // KEY
    std::vector<std::string> upgrades{};    // HANDLE=KEY,KEY (nothing after '=' removes them all)
    std::vector<std::string> placement{};   // HANDLE=slot:N, HANDLE=belt or HANDLE=ruck

    [[nodiscard]] bool empty() const noexcept {
        return !money && stacks.empty() && raw.empty() && durability.empty() && remove.empty() &&
               add.empty() && goodwill.empty() && !faction && upgrades.empty() && placement.empty();
    }
};

// Throws UsageError for unreadable option text.
[[nodiscard]] EditPlanEdits edits_from_arguments(const EditArguments& arguments);

// The plan against one analysed source. Throws UsageError, and ValueError for values the plan refuses.
[[nodiscard]] EditPlan build_edit_plan(SourceRef source, const EditArguments& arguments);

// A handle in decimal or 0x-hexadecimal, within 32 bits. Throws UsageError naming `option`.
[[nodiscard]] ItemHandle parse_handle(const std::string& text, const std::string& option);

}  // namespace tarvelle::cli
