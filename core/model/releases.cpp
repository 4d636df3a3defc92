/*
 * Holds a fixed table of game releases and answers lookups on it. The table and the set of
 * gameplay-verified ids are built on first use and then live until program exit, so the references
 * handed out stay valid and can be kept. Ids tie the two together: each id in the verified set is
 * also an id in the table.
 */
#include "core/model/releases.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/base/errors.hpp"

namespace tarvelle {

ReleaseDescriptor::ReleaseDescriptor(std::string id, std::string family, std::string edition,
                                     std::string title, std::vector<std::int64_t> app_ids,
                                     std::set<std::string> extensions)
    : id_(std::move(id)),
      family_(std::move(family)),
      edition_(std::move(edition)),
      title_(std::move(title)),
      app_ids_(std::move(app_ids)),
      extensions_(std::move(extensions)) {}

const std::vector<ReleaseDescriptor>& official_releases() {
    // Initialisation of a local static is thread-safe, and later calls return the same vector.
    // Entry order is visible to callers, so a new release goes where lists should show it.
    static const std::vector<ReleaseDescriptor> releases = {
        {"stalker2", "stalker2", "s2", "S.T.A.L.K.E.R. 2: Heart of Chornobyl", {1643320}, {".sav"}},
        {"stalker-soc", "soc", "original", "S.T.A.L.K.E.R.: Shadow of Chernobyl", {4500}, {".sav"}},
        {"stalker-cs", "clear_sky", "original", "S.T.A.L.K.E.R.: Clear Sky", {20510}, {".sav"}},
        {"stalker-cop", "cop", "original", "S.T.A.L.K.E.R.: Call of Pripyat", {41700}, {".scop", ".sav"}},
        {"stalker-soc-ee",
         "soc",
         "enhanced",
         "S.T.A.L.K.E.R.: Shadow of Chornobyl \u2014 Enhanced Edition",
         {2427410},
         {".dds", ".sav", ".info"}},
        {"stalker-cs-ee",
         "clear_sky",
         "enhanced",
         "S.T.A.L.K.E.R.: Clear Sky \u2014 Enhanced Edition",
         {2427420},
         {".scs", ".dds", ".sav", ".info", ".scop"}},
        {"stalker-cop-ee",
         "cop",
         "enhanced",
         "S.T.A.L.K.E.R.: Call of Pripyat \u2014 Enhanced Edition",
         {2427430},
         {".scs", ".dds", ".sav", ".info", ".scop"}},
    };
    return releases;
}

const ReleaseDescriptor& release_by_id(std::string_view release_id) {
    const auto& releases = official_releases();
    // The match is exact, case included: "stalker-cop" does not find "stalker-cop-ee".
    const auto found = std::find_if(releases.begin(), releases.end(), [&](const ReleaseDescriptor& release) {
        return release.id() == release_id;
    });
    if (found == releases.end()) {
        throw LookupError(fmt::format("Unknown official release: '{}'", release_id));
    }
    return *found;
}

const std::set<std::string, std::less<>>& gameplay_verified_release_ids() {
    // The Enhanced Editions and stalker2 are absent. std::less<> lets a string_view be looked up
    // without building a string.
    static const std::set<std::string, std::less<>> ids = {"stalker-soc", "stalker-cs", "stalker-cop"};
    return ids;
}

}  // namespace tarvelle
