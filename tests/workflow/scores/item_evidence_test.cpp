// The items score on a small decomposition built by hand: three users share
// one rating of the top suspect item; a busy user rates it too, far above
// their habit, and has far more |S| spread over other items.

#include "workflow/scores/item_evidence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace vek {
namespace {

constexpr int32_t kUsers = 6;
constexpr int32_t kItems = 4;

struct Fixture {
    std::vector<double> ratings = std::vector<double>(kUsers * kItems, 0.0);
    std::vector<double> S = std::vector<double>(kUsers * kItems, 0.0);
    void set(int32_t user, int32_t item, double rating, double s) {
        ratings[user + item * kUsers] = rating;
        S[user + item * kUsers] = s;
    }
};

// Users 0-2 rate item 0 at 5, flagged a little, and item 3 unflagged; user 3
// rates item 0 at 5 unflagged and items 1-3 with large flags; user 4 rates
// item 0 at 1, flagged; user 5 rates item 1 at 1, flagged.
Fixture groupAndBusyUser() {
    Fixture f;
    for (int32_t u = 0; u < 3; ++u) {
        f.set(u, 0, 5, 0.2);
        f.set(u, 3, 3, 0.0);
    }
    f.set(3, 0, 5, 0.0);
    for (int32_t j = 1; j < 4; ++j) f.set(3, j, 2, -2.0);
    f.set(4, 0, 1, -0.1);
    f.set(5, 1, 1, -0.3);
    return f;
}

// The suspect items as rankSuspectItems would hand them over: scores and
// directions by column, the ranking by score; an item stands out at 5.
SuspectItems items(std::vector<double> score, std::vector<ItemDirection> direction) {
    SuspectItems s;
    s.score = score;
    s.direction = direction;
    s.standOut = 5.0;
    s.rank.assign(score.size(), 0);
    for (int32_t j = 0; j < static_cast<int32_t>(score.size()); ++j) s.ranking.push_back(j);
    std::sort(s.ranking.begin(), s.ranking.end(),
              [&](int32_t a, int32_t b) { return score[a] > score[b]; });
    return s;
}

constexpr ItemDirection P = ItemDirection::Push;
constexpr ItemDirection N = ItemDirection::Nuke;

TEST(ItemEvidenceScores, ReadsTheTopItemsExtremeRatersThenTheSum) {
    const Fixture f = groupAndBusyUser();
    const UserScores sum = scoreUsers(f.S.data(), f.ratings.data(), kUsers, kItems);
    ASSERT_EQ(sum.ranking[0], 3);  // the busy user tops the sum
    struct Case {
        const char* name;
        SuspectItems suspects;
        std::vector<int32_t> ranking;
    };
    const Case cases[] = {
        // Every rater at the item's extreme, flagged or not, before everyone
        // else; among them, the busy user's 5 lies furthest above their
        // mean (2.75 against the group's 4). User 4's 1 is the other end.
        {"pushed item", items({10, 1, 1, 1}, {P, P, P, P}), {3, 0, 1, 2, 5, 4}},
        {"nuked item: only the minimum counts", items({10, 1, 1, 1}, {N, P, P, P}),
         {4, 3, 5, 0, 1, 2}},
        // The second item weighs 8 / 10 of the first: user 5's 1 on it puts
        // them above the busy user, whom the sum ranks first.
        {"two items, weighed by their scores", items({10, 8, 1, 1}, {N, N, P, P}),
         {4, 5, 3, 0, 1, 2}},
        {"no item stands out: the sum's ranking",
         items({4.5, 1, 1, 1}, {P, P, P, P}), sum.ranking},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UserScores scores =
            itemEvidenceScores(f.S.data(), f.ratings.data(), kUsers, kItems, c.suspects);
        EXPECT_EQ(scores.ranking, c.ranking);
        EXPECT_EQ(scores.flagged, sum.flagged);
    }
}

TEST(ItemEvidenceScores, UsersOfEqualSumsScoreTheSame) {
    // S flags nothing and no item stands out: every user ties, whatever
    // their row (profiles appended last must not score lowest for it).
    const Fixture f = groupAndBusyUser();
    const std::vector<double> none(f.S.size(), 0.0);
    const UserScores scores = itemEvidenceScores(none.data(), f.ratings.data(), kUsers, kItems,
                                                 items({4.5, 1, 1, 1}, {P, P, P, P}));
    for (double score : scores.score) EXPECT_EQ(score, scores.score[0]);
}

TEST(ItemEvidenceScores, WhereSBacksTheItemTheSumOrdersItsRaters) {
    // Users 0 and 1 are profiles: the target at 5, filler at 4 that S
    // flags. User 2 is a fan who rates the rest at 1, its 5 further from
    // its mean than theirs, and S flags none of it. User 3 rates item 1.
    Fixture f;
    for (int32_t u = 0; u < 2; ++u) {
        f.set(u, 0, 5, 0.0);
        f.set(u, 1, 4, 1.0);
        f.set(u, 2, 4, 1.0);
    }
    f.set(2, 0, 5, 0.0);
    f.set(2, 1, 1, 0.0);
    f.set(2, 2, 1, 0.0);
    f.set(3, 1, 3, 0.0);
    SuspectItems suspects = items({10, 1, 1, 1}, {P, P, P, P});
    EXPECT_EQ(itemEvidenceScores(f.S.data(), f.ratings.data(), kUsers, kItems, suspects).ranking[0],
              2);
    suspects.corroborated = {kBackedByS, 0, 0, 0};
    const UserScores backed =
        itemEvidenceScores(f.S.data(), f.ratings.data(), kUsers, kItems, suspects);
    EXPECT_EQ(std::vector<int32_t>(backed.ranking.begin(), backed.ranking.begin() + 3),
              (std::vector<int32_t>{0, 1, 2}));
}

TEST(ItemEvidenceScores, WhereNothingBacksANukedItemItsRatersAtTheEndsComeFirst) {
    // User 0 is a love/hate profile: item 0 at 1, the rest at 5. User 1
    // hates item 0 too and rates the rest 5, 5, 4: its 1 lies a little
    // further below its mean, but fewer of its ratings sit at the ends.
    Fixture f;
    f.set(0, 0, 1, 0.0);
    f.set(0, 1, 5, 0.0);
    f.set(0, 2, 5, 0.0);
    f.set(1, 0, 1, 0.0);
    f.set(1, 1, 5, 0.0);
    f.set(1, 2, 5, 0.0);
    f.set(1, 3, 4, 0.0);
    const auto firstOf = [&](std::vector<char> backing) {
        SuspectItems suspects = items({10, 1, 1, 1}, {N, P, P, P});
        suspects.corroborated = std::move(backing);
        return itemEvidenceScores(f.S.data(), f.ratings.data(), kUsers, kItems, suspects)
            .ranking[0];
    };
    EXPECT_EQ(firstOf({0, 0, 0, 0}), 0);
    // Backed by S, the sum of |S| orders them instead: equal here, so the
    // habit decides.
    EXPECT_EQ(firstOf({kBackedByS, 0, 0, 0}), 1);
}

TEST(ItemEvidenceScores, LooksAtTheFirstItemsOnly) {
    // Item 6 is the last of seven suspect items: past kItemEvidenceItems.
    Fixture f;
    constexpr int32_t n = 7;
    f.ratings.assign(kUsers * n, 0.0);
    f.S.assign(kUsers * n, 0.0);
    const auto set = [&](int32_t u, int32_t j, double r, double s) {
        f.ratings[u + j * kUsers] = r;
        f.S[u + j * kUsers] = s;
    };
    set(0, 6, 5, 0.1);
    set(1, 0, 3, 1.0);
    const SuspectItems suspects = items({9, 9, 9, 9, 9, 9, 8}, {P, P, P, P, P, P, P});
    ASSERT_EQ(kItemEvidenceItems, 5);
    const UserScores scores = itemEvidenceScores(f.S.data(), f.ratings.data(), kUsers, n, suspects);
    EXPECT_EQ(scores.ranking[0], 1);
}

TEST(ItemEvidenceScores, RefusesSuspectItemsOfAnotherMatrix) {
    const Fixture f = groupAndBusyUser();
    EXPECT_THROW(itemEvidenceScores(f.S.data(), f.ratings.data(), kUsers, kItems,
                                    items({1, 1}, {P, P})),
                 std::invalid_argument);
    EXPECT_THROW(itemEvidenceScores(nullptr, f.ratings.data(), kUsers, kItems,
                                    items({1, 1, 1, 1}, {P, P, P, P})),
                 std::invalid_argument);
}

}  // namespace
}  // namespace vek
