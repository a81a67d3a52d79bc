// The item tests on ratings shaped like real ones (vek synth --realistic's
// recipe at a small size), where honest favourites have as many 5s as a
// pushed item: a group's target, whatever its filler, ranks first and
// stands out, and no honest item does. S is empty, as where X took the
// group in: the ratings alone must carry it (random filler needs S's part
// as well at this size). Profiles that copy real users are carried by the
// twins they leave on the target; honest users have none.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "workflow/attacks/inject_attack.h"
#include "workflow/scores/item_evidence.h"
#include "workflow/scores/suspect_items.h"
#include "workflow/synthetic/realistic_ratings.h"

namespace vek {
namespace {

RatingData honest(uint64_t seed) {
    RealisticRatingsSpec recipe;
    recipe.users = 500;
    recipe.items = 900;
    recipe.ratings = 30000;
    recipe.seed = seed;
    return realisticRatings(recipe);
}

std::vector<double> dense(const RatingData& data) {
    const size_t rows = data.userIds.size();
    std::vector<double> matrix(rows * data.itemIds.size(), 0.0);
    for (const Rating& r : data.ratings) {
        matrix[static_cast<size_t>(r.user) + static_cast<size_t>(r.item) * rows] = r.value;
    }
    return matrix;
}

TEST(SuspectItemsOnRealisticRatings, NoHonestItemStandsOut) {
    for (uint64_t seed : {21u, 22u}) {
        const RatingData data = honest(seed);
        const std::vector<double> ratings = dense(data);
        const std::vector<double> S(ratings.size(), 0.0);
        const SuspectItems items =
            rankSuspectItems(S.data(), ratings.data(), data.users(), data.items());
        ASSERT_FALSE(items.ranking.empty());
        for (size_t row = 0; row < items.twins.size(); ++row)
            EXPECT_TRUE(items.twins[row].empty()) << "seed " << seed << ": user " << row;
        EXPECT_FALSE(standsOut(items, 0))
            << "seed " << seed << ": item " << data.itemIds[items.ranking[0]] << " at "
            << items.score[items.ranking[0]] << " of " << items.standOut;
    }
}

TEST(SuspectItemsOnRealisticRatings, AnHonestItemJustPastTheBarDoesNotTakeOver) {
    // vek synth --realistic --seed 19 at the full 943 x 1682: a disliked
    // honest item's 1s edge past the bar on taste and habit alone.
    RealisticRatingsSpec recipe;
    recipe.seed = 19;
    const RatingData data = realisticRatings(recipe);
    const std::vector<double> ratings = dense(data);
    const std::vector<double> S(ratings.size(), 0.0);
    const SuspectItems items =
        rankSuspectItems(S.data(), ratings.data(), data.users(), data.items());
    ASSERT_TRUE(standsOut(items, 0)) << items.score[items.ranking[0]] << " of " << items.standOut;
    EXPECT_FALSE(items.corroborated[items.ranking[0]]);
    EXPECT_FALSE(takesOver(items)) << items.score[items.ranking[0]] << " of " << items.standOut;
}

TEST(SuspectItemsOnRealisticRatings, AGroupsTargetRanksFirstAndItsRatersLead) {
    struct Case {
        const char* name;
        AttackModel model;
        AttackIntent intent;
    };
    for (const Case& c : {Case{"average push", AttackModel::Average, AttackIntent::Push},
                          Case{"segment", AttackModel::Segment, AttackIntent::Push},
                          Case{"love/hate", AttackModel::LoveHate, AttackIntent::Nuke},
                          Case{"copies of real users", AttackModel::Copy, AttackIntent::Push}}) {
        SCOPED_TRACE(c.name);
        AttackSpec spec;
        spec.model = c.model;
        spec.intent = c.intent;
        spec.attackSize = 0.06;
        spec.seed = 5;
        const Injection injection = injectAttack(honest(21), spec);
        const RatingData& data = injection.attacked;
        const std::vector<double> ratings = dense(data);
        const std::vector<double> S(ratings.size(), 0.0);
        const SuspectItems items =
            rankSuspectItems(S.data(), ratings.data(), data.users(), data.items());
        ASSERT_FALSE(items.ranking.empty());
        EXPECT_EQ(data.itemIds[items.ranking[0]], injection.targetIds.at(0));
        EXPECT_EQ(items.direction[items.ranking[0]],
                  c.intent == AttackIntent::Push ? ItemDirection::Push : ItemDirection::Nuke);
        EXPECT_TRUE(standsOut(items, 0)) << items.score[items.ranking[0]] << " of "
                                         << items.standOut;
        // With S empty, segment and love/hate carry it by their ratings far
        // past the bar and the copies by their twins; an average push only
        // edges past and needs S behind it to take over another score.
        EXPECT_EQ(takesOver(items), c.model != AttackModel::Average);

        // The items score puts the group first: of its first as many users
        // as there are profiles, nearly all are profiles.
        const UserScores users =
            itemEvidenceScores(S.data(), ratings.data(), data.users(), data.items(), items);
        std::vector<char> profile(static_cast<size_t>(data.users()), 0);
        for (int32_t row : injection.labels.attackers) profile[static_cast<size_t>(row)] = 1;
        const size_t k = injection.labels.attackers.size();
        size_t hits = 0;
        for (size_t place = 0; place < k; ++place) hits += profile[users.ranking[place]];
        EXPECT_GE(static_cast<double>(hits), 0.8 * static_cast<double>(k)) << hits << " of " << k;
    }
}

}  // namespace
}  // namespace vek
