/*
 * Checks the fixed table of official releases and two functions beside it, the search by id and
 * the set of gameplay-verified ids. The table test pins the order and then reads entries by index,
 * so inserting a release in the middle shifts what those lines see. A failed search is expected to
 * throw LookupError with the id in its text.
 */
#include "core/model/releases.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/errors.hpp"

namespace tarvelle {
namespace {

TEST(OfficialReleases, TableInStableOrder) {
    std::vector<std::string> ids;
    for (const auto& release : official_releases()) {
        ids.push_back(release.id());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"stalker2", "stalker-soc", "stalker-cs", "stalker-cop",
                                             "stalker-soc-ee", "stalker-cs-ee", "stalker-cop-ee"}));

    // Index 5 is stalker-cs-ee in the order checked above.
    const auto& cs_ee = official_releases()[5];
    EXPECT_EQ(cs_ee.family(), "clear_sky");
    EXPECT_EQ(cs_ee.edition(), "enhanced");
    EXPECT_EQ(cs_ee.title(), "S.T.A.L.K.E.R.: Clear Sky \xE2\x80\x94 Enhanced Edition");  // em dash
    EXPECT_EQ(cs_ee.app_ids(), std::vector<std::int64_t>{2427420});
    EXPECT_EQ(cs_ee.extensions(), (std::set<std::string>{".scs", ".dds", ".sav", ".info", ".scop"}));

    const auto& cop = official_releases()[3];
    EXPECT_EQ(cop.extensions(), (std::set<std::string>{".scop", ".sav"}));
    EXPECT_EQ(cop.app_ids(), std::vector<std::int64_t>{41700});
}

TEST(ReleaseById, FindsOnlyExactIds) {
    EXPECT_EQ(release_by_id("stalker2"), official_releases().front());
    EXPECT_EQ(release_by_id("stalker-cop-ee").title(),
              "S.T.A.L.K.E.R.: Call of Pripyat \xE2\x80\x94 Enhanced Edition");

    // Near misses: a longer id, a trailing blank, other letter case and an empty id. None is
    // trimmed or folded into a match.
    for (const std::string id : {"stalker2-mod", "stalker-cop-ee ", "stalker-soc-EE", "", "Stalker2"}) {
        try {
            (void)release_by_id(id);
            // Without this line a lookup that returns normally would pass unnoticed.
            FAIL() << "accepted '" << id << "'";
        } catch (const LookupError& error) {
            EXPECT_EQ(std::string(error.what()), "Unknown official release: '" + id + "'");
        }
    }
}

TEST(GameplayVerifiedReleases, AreTheThreeOriginals) {
    EXPECT_EQ(gameplay_verified_release_ids(),
              (std::set<std::string, std::less<>>{"stalker-soc", "stalker-cs", "stalker-cop"}));
}

}  // namespace
}  // namespace tarvelle
