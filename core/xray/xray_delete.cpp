/*
 * Decides whether registry objects may be deleted and collects the reasons when they may not. The
 * entry points narrow to one batch function: the single-id form wraps its id, the two-argument
 * form gathers the parent ids, and the last form finds each target's children in one scan of the
 * registry. decide() then turns a target and its children into an XRayDeleteAnalysis, whose
 * constructor rejects inconsistent results. The save is read and left unchanged.
 */
#include "core/xray/xray_delete.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "core/base/errors.hpp"
#include "core/model/handles.hpp"

namespace tarvelle {

namespace {

// Gathers blockers instead of stopping at the first, so a target can be refused for several
// reasons at once. An unknown id is the exception, since there is no object to examine. dependents
// is taken by value because it is sorted here and then moved into the result.
XRayDeleteAnalysis decide(const XRaySave& parsed, std::uint16_t id,
                          const std::unordered_set<std::uint16_t>& unresolved,
                          std::vector<std::uint16_t> dependents) {
    // object_index holds position plus one, with 0 for no object: a stored 5 means objects[4]. The
    // size test comes first so that a short index is not read past its end.
    const bool known = id < parsed.object_index.size() && parsed.object_index[id] != 0;
    if (!known) {
        return XRayDeleteAnalysis(id, false, {"target object is unresolved or missing"}, {});
    }
    const XRayObject& target = parsed.objects[parsed.object_index[id] - 1];
    // The constructor wants ascending ids; sorting also puts equal ids side by side, where it
    // rejects them with ValueError.
    std::sort(dependents.begin(), dependents.end());
    std::vector<std::string> blockers;
    // The actor gets its own reason here, without the ownership one as well.
    if (id == parsed.actor_id) {
        blockers.emplace_back("target is actor");
    } else if (target.parent_id != parsed.actor_id) {
        blockers.emplace_back("object is not actor-owned");
    }
    // An undecoded storage is not taken for equipped.
    if (target.anchors->storage == "equipped") {
        blockers.emplace_back("equipped object cannot be deleted");
    }
    if (unresolved.contains(id)) {
        blockers.emplace_back("object is unresolved");
    }
    if (!dependents.empty()) {
        std::vector<std::string> ids;
        ids.reserve(dependents.size());
        for (const std::uint16_t dependent : dependents) {
            ids.push_back(xray_id_hex(dependent));
        }
        blockers.push_back(fmt::format("object has dependent registry children: {}", fmt::join(ids, ", ")));
    }
    const bool allowed = blockers.empty();
    return XRayDeleteAnalysis(id, allowed, std::move(blockers), std::move(dependents));
}

}  // namespace

XRayDeleteAnalysis::XRayDeleteAnalysis(std::uint16_t object_id, bool allowed,
                                       std::vector<std::string> blockers,
                                       std::vector<std::uint16_t> dependent_ids)
    : object_id_(object_id),
      allowed_(allowed),
      blockers_(std::move(blockers)),
      dependent_ids_(std::move(dependent_ids)) {
    if (allowed_ != blockers_.empty()) {
        throw ValueError("a delete decision is allowed exactly when it has no blockers");
    }
    // greater_equal catches both disorder and repeats: {3, 7} passes, {7, 3} and {3, 3} throw.
    if (std::adjacent_find(dependent_ids_.begin(), dependent_ids_.end(), std::greater_equal<>()) !=
        dependent_ids_.end()) {
        throw ValueError("dependent ids must be ascending and distinct");
    }
}

std::string XRayDeleteAnalysis::message() const {
    if (blockers_.empty()) {
        return "object is an actor-owned leaf inventory record";
    }
    return fmt::format("{}", fmt::join(blockers_, "; "));
}

XRayDeleteAnalysis analyze_xray_delete(const XRaySave& parsed, std::uint16_t object_id) {
    const std::uint16_t ids[] = {object_id};
    // The batch stores a decision for each requested id, even an unknown one, so at() finds it.
    return analyze_xray_deletes(parsed, ids).at(object_id);
}

std::map<std::uint16_t, XRayDeleteAnalysis> analyze_xray_deletes(const XRaySave& parsed,
                                                                 std::span<const std::uint16_t> object_ids) {
    std::vector<std::uint16_t> parent_ids;
    parent_ids.reserve(parsed.objects.size());
    for (const XRayObject& object : parsed.objects) {
        parent_ids.push_back(object.parent_id);
    }
    return analyze_xray_deletes(parsed, object_ids, parent_ids);
}

std::map<std::uint16_t, XRayDeleteAnalysis> analyze_xray_deletes(const XRaySave& parsed,
                                                                 std::span<const std::uint16_t> object_ids,
                                                                 std::span<const std::uint16_t> parent_ids) {
    if (parent_ids.size() != parsed.objects.size()) {
        throw ValueError("one parent id per registry object is needed");
    }
    // Dependents by id, through a table over every possible id: the scan below looks up each object.
    constexpr std::uint32_t NONE = 0xFFFFFFFF;
    std::vector<std::uint32_t> slot(65536, NONE);
    std::vector<std::vector<std::uint16_t>> dependents;
    for (const std::uint16_t id : object_ids) {
        // A repeated id keeps its first list: {7, 9, 7} gives slot[7] = 0, slot[9] = 1 and two
        // lists.
        if (slot[id] == NONE) {
            slot[id] = static_cast<std::uint32_t>(dependents.size());
            dependents.emplace_back();
        }
    }
    for (std::size_t i = 0; i < parent_ids.size(); ++i) {
        const std::uint16_t parent = parent_ids[i];
        // An object that names itself as parent is not its own dependent.
        if (slot[parent] != NONE && parsed.objects[i].object_id != parent) {
            dependents[slot[parent]].push_back(parsed.objects[i].object_id);
        }
    }
    const std::unordered_set<std::uint16_t> unresolved(parsed.unresolved_handles.begin(),
                                                       parsed.unresolved_handles.end());
    std::map<std::uint16_t, XRayDeleteAnalysis> decisions;
    for (const std::uint16_t id : object_ids) {
        // The first decision for an id moves its list away, so a repeat must be skipped, not
        // decided again with no dependents.
        if (!decisions.contains(id)) {
            decisions.emplace(id, decide(parsed, id, unresolved, std::move(dependents[slot[id]])));
        }
    }
    return decisions;
}

}  // namespace tarvelle
