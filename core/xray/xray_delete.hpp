#pragma once
// Whether an object may be removed from the ALife registry. The only reference the editor can see
// is the parent id; references inside opaque state are not guessed at, so anything that is not a
// plain actor-owned leaf record is refused with a stable reason. The writer and the inventory view
// ask the same question, so a removal is never offered that the writer would refuse.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/xray/xray_save.hpp"

namespace tarvelle {

class XRayDeleteAnalysis {
  public:
    // `allowed` must agree with `blockers`, and `dependent_ids` must be ascending and distinct.
    XRayDeleteAnalysis(std::uint16_t object_id, bool allowed, std::vector<std::string> blockers,
                       std::vector<std::uint16_t> dependent_ids);

    [[nodiscard]] std::uint16_t object_id() const noexcept { return object_id_; }
    [[nodiscard]] bool allowed() const noexcept { return allowed_; }
    [[nodiscard]] const std::vector<std::string>& blockers() const noexcept { return blockers_; }
    [[nodiscard]] const std::vector<std::uint16_t>& dependent_ids() const noexcept { return dependent_ids_; }
    // The blockers joined by "; ", or the reason a removal is safe.
    [[nodiscard]] std::string message() const;

    bool operator==(const XRayDeleteAnalysis&) const = default;

  private:
    std::uint16_t object_id_;
    bool allowed_;
    std::vector<std::string> blockers_;
    std::vector<std::uint16_t> dependent_ids_;
};

[[nodiscard]] XRayDeleteAnalysis analyze_xray_delete(const XRaySave& parsed, std::uint16_t object_id);
// One decision per distinct id, from a single pass over the registry.
[[nodiscard]] std::map<std::uint16_t, XRayDeleteAnalysis> analyze_xray_deletes(
    const XRaySave& parsed, std::span<const std::uint16_t> object_ids);
// The same, given every object's parent id in registry order (`parent_ids[i]` of `parsed.objects[i]`),
// so the pass reads that compact list instead of the objects.
[[nodiscard]] std::map<std::uint16_t, XRayDeleteAnalysis> analyze_xray_deletes(
    const XRaySave& parsed, std::span<const std::uint16_t> object_ids,
    std::span<const std::uint16_t> parent_ids);

}  // namespace tarvelle
