// The items a group pushed or nuked, on a small built attack: honest users
// whose S is empty, one group of suspects pushing an item and another
// nuking one, and an item every honest user loves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "workflow/scores/suspect_items.h"

namespace {

using vek::AttackItem;
using vek::ItemDirection;
using vek::SuspectItems;

constexpr int kHonest = 40;
constexpr int kPushers = 5;
constexpr int kNukers = 5;
constexpr int kUsers = kHonest + kPushers + kNukers;
constexpr int kItems = 20;
constexpr int kPushed = 0;
constexpr int kNuked = 1;
constexpr int kLoved = 19;  // rated by every honest user, the most rated item

// Column-major m x n matrices, as the functions take them.
struct Matrices {
    std::vector<double> ratings = std::vector<double>(kUsers * kItems, 0.0);
    std::vector<double> S = std::vector<double>(kUsers * kItems, 0.0);
    std::vector<double> malicious = std::vector<double>(kUsers * kItems, 0.0);
    void set(int user, int item, double rating, double s, bool bad = false) {
        ratings[user + item * kUsers] = rating;
        S[user + item * kUsers] = s;
        malicious[user + item * kUsers] = bad ? 1.0 : 0.0;
    }
};

// Honest users rate two items of three, each at 3 + their habit (-1, 0 or
// +1) + a fixed pattern of -1..1, clipped to 1..5; every honest user rates
// the loved item at 4 + their habit, so its 5s come from the users who rate
// high, as a real favourite's do. S flags one small
// rating of one user in four. Each group rates its target at an extreme
// and filler items 5-14 in the middle, all of the filler in S.
Matrices attack(int pushers = kPushers, int nukers = kNukers) {
    Matrices a;
    for (int i = 0; i < kHonest; ++i) {
        const int habit = i % 3 - 1;
        for (int j = 0; j < kLoved; ++j) {
            if ((i + j) % 3 != 0) {
                const int mark = 3 + habit + (i * 7 + j * 3) % 3 - 1;
                a.set(i, j, std::min(5, std::max(1, mark)), 0.0);
            }
        }
        a.set(i, kLoved, 4 + habit, 0.0);
        if (i % 4 == 0) {
            const int j = (i + 1) % kLoved;
            a.set(i, j, a.ratings[i + j * kUsers] > 0 ? a.ratings[i + j * kUsers] : 3, 0.1);
        }
    }
    for (int g = 0; g < kPushers + kNukers; ++g) {
        const int user = kHonest + g;
        const bool pusher = g < kPushers;
        if (pusher ? g >= pushers : g - kPushers >= nukers) continue;
        a.set(user, pusher ? kPushed : kNuked, pusher ? 5 : 1, 0.0, true);
        for (int j = 5; j < 15; ++j) {
            a.set(user, j, 2 + (g + j) % 3, (g + j) % 2 == 0 ? 1.5 : -1.5, true);
        }
    }
    return a;
}

TEST(SuspectItems, AttackedItemsRankFirstWithTheirDirection) {
    struct Case {
        const char* name;
        int pushers, nukers;
        std::vector<int32_t> first;  // the top places, in any order
    };
    for (const Case& c : {Case{"a push", kPushers, 0, {kPushed}},
                          Case{"a nuke", 0, kNukers, {kNuked}},
                          Case{"both at once", kPushers, kNukers, {kPushed, kNuked}}}) {
        const Matrices a = attack(c.pushers, c.nukers);
        const SuspectItems items =
            vek::rankSuspectItems(a.S.data(), a.ratings.data(), kUsers, kItems);
        for (int32_t item : c.first) {
            ASSERT_GT(items.rank[item], 0) << c.name << ": item " << item << " not ranked";
        }
        for (int32_t item : c.first) {
            EXPECT_LE(items.rank[item], static_cast<int32_t>(c.first.size())) << c.name;
            EXPECT_EQ(items.direction[item],
                      item == kPushed ? ItemDirection::Push : ItemDirection::Nuke)
                << c.name;
        }
        // The most rated item, all at the top by honest users, is no attack.
        EXPECT_GT(items.rank[kLoved], static_cast<int32_t>(c.first.size())) << c.name;
        EXPECT_EQ(items.raters[kLoved], kHonest) << c.name;
        for (size_t place = 1; place < items.ranking.size(); ++place) {
            EXPECT_GE(items.score[items.ranking[place - 1]], items.score[items.ranking[place]])
                << c.name;
        }
    }
    // The targets' own ratings are not in S: their raters are the evidence.
    const Matrices a = attack();
    const SuspectItems items = vek::rankSuspectItems(a.S.data(), a.ratings.data(), kUsers, kItems);
    EXPECT_EQ(items.flagged[kPushed], 0);
    EXPECT_EQ(items.flagged[7], kPushers + kNukers);
}

TEST(SuspectItems, TheAttackedItemStandsOut) {
    // Whether honest items stay below the bar is for ratings of a real
    // shape (suspect_items_realistic_test.cpp): this matrix has too few
    // items for their spread to mean much.
    const Matrices a = attack();
    const SuspectItems items = vek::rankSuspectItems(a.S.data(), a.ratings.data(), kUsers, kItems);
    EXPECT_TRUE(vek::standsOut(items, 0));
    EXPECT_GE(items.standOut, vek::kSuspectItemLeastStandOut);
    EXPECT_FALSE(vek::standsOut(items, items.ranking.size()));  // past the end
    const SuspectItems none = vek::rankSuspectItems(nullptr, nullptr, 0, 0);
    EXPECT_FALSE(vek::standsOut(none, 0));
}

TEST(SuspectItems, TheFirstItemTakesOverWithTheDecompositionBehindItOrFarPastTheBar) {
    struct Case {
        const char* name;
        double score;
        char corroborated;
        bool takesOver;
    };
    for (const Case& c : {
             Case{"below the bar, S behind it", 7.0, 1, false},
             Case{"just past the bar, nothing behind it", 8.8, 0, false},
             Case{"just past the bar, S or twins behind it", 8.8, 1, true},
             Case{"1.5 times the bar, nothing behind it", 12.0, 0, true},
         }) {
        SuspectItems items;
        items.score = {c.score, 1.0};
        items.direction = {vek::ItemDirection::Nuke, vek::ItemDirection::Push};
        items.corroborated = {c.corroborated, 0};
        items.ranking = {0, 1};
        items.rank = {1, 2};
        items.standOut = 8.0;
        EXPECT_EQ(vek::takesOver(items), c.takesOver) << c.name;
    }
    EXPECT_FALSE(vek::takesOver(vek::rankSuspectItems(nullptr, nullptr, 0, 0)));
}

TEST(SuspectItems, SameBitsOnEveryCall) {
    const Matrices a = attack();
    const SuspectItems first = vek::rankSuspectItems(a.S.data(), a.ratings.data(), kUsers, kItems);
    const SuspectItems second = vek::rankSuspectItems(a.S.data(), a.ratings.data(), kUsers, kItems);
    EXPECT_EQ(first.ranking, second.ranking);
    EXPECT_EQ(first.score, second.score);  // exact: no reordered sums
}

TEST(SuspectItems, CountsEveryItemButRanksOnlyAGroupAtAnExtreme) {
    // Users 0 and 1 rate item 0, user 2 item 1; S flags user 0 alone, and
    // NaN and -0.0 do not flag (as in the module's evaluation). Item 2 has
    // no rating. No item has a group at an extreme, so none is ranked.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> ratings = {5, 4, 0, 0, 0, 2, 0, 0, 0};
    const std::vector<double> S = {0.5, 0, nan, 0, 0, -0.0, 0, 0, 0};
    const SuspectItems items = vek::rankSuspectItems(S.data(), ratings.data(), 3, 3);
    EXPECT_TRUE(items.ranking.empty());
    EXPECT_EQ(items.rank, std::vector<int32_t>({0, 0, 0}));
    EXPECT_EQ(items.direction, std::vector<ItemDirection>(3, ItemDirection::None));
    EXPECT_EQ(items.flagged, std::vector<int32_t>({1, 0, 0}));
    EXPECT_EQ(items.raters, std::vector<int32_t>({2, 1, 0}));
    for (double score : items.score) {
        EXPECT_FALSE(std::isnan(score));
    }

    // The smallest group: kSuspectItemLeastGroup raters, or 1% of the users
    // when that is more. A group rates item 0 at 5, everyone else rates all
    // three items at 3 but for one 1 on item 1, so the scale runs 1 to 5.
    struct Case {
        int32_t users, group;
        bool ranked;
    };
    ASSERT_EQ(vek::kSuspectItemLeastGroup, 5);
    for (const Case& c : {Case{20, 4, false}, Case{20, 5, true}, Case{1000, 9, false},
                          Case{1000, 10, true}}) {
        std::vector<double> r(static_cast<size_t>(c.users) * 3, 3.0);
        for (int32_t i = 0; i < c.group; ++i) r[static_cast<size_t>(i)] = 5.0;
        r[static_cast<size_t>(c.users) + 7] = 1.0;
        const std::vector<double> none(r.size(), 0.0);
        const SuspectItems found = vek::rankSuspectItems(none.data(), r.data(), c.users, 3);
        EXPECT_EQ(found.rank[0] > 0, c.ranked) << c.users << " users, a group of " << c.group;
        EXPECT_EQ(found.rank[1], 0) << "one rating at the minimum is no group";
    }
}

TEST(SuspectItems, EmptyAndBadInputs) {
    const SuspectItems none = vek::rankSuspectItems(nullptr, nullptr, 0, 0);
    EXPECT_TRUE(none.ranking.empty());
    const std::vector<double> unrated(6, 0.0);
    const SuspectItems nothing = vek::rankSuspectItems(unrated.data(), unrated.data(), 2, 3);
    EXPECT_TRUE(nothing.ranking.empty());
    EXPECT_EQ(nothing.rank, std::vector<int32_t>(3, 0));

    const std::vector<double> one = {4};
    struct BadCase {
        const char* what;
        const double* S;
        const double* ratings;
        int32_t m, n;
        const char* message;
    };
    for (const BadCase& c : {BadCase{"negative", one.data(), one.data(), -1, 1, "is negative"},
                             BadCase{"null S", nullptr, one.data(), 1, 1, "S is null"},
                             BadCase{"null ratings", one.data(), nullptr, 1, 1,
                                     "ratings is null"}}) {
        try {
            vek::rankSuspectItems(c.S, c.ratings, c.m, c.n);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.what << ": " << error.what();
        }
    }
    EXPECT_THROW(vek::labelledAttackItems(one.data(), nullptr, 1, 1), std::invalid_argument);
}

TEST(LabelledAttackItems, ItemsEveryAttackerRatesAtOneExtreme) {
    const Matrices a = attack();
    // The pushers alone: their target at 5; the filler is rated by all of
    // them but in the middle of the scale.
    Matrices pushers = a;
    for (int g = kPushers; g < kPushers + kNukers; ++g) {
        for (int j = 0; j < kItems; ++j) pushers.malicious[kHonest + g + j * kUsers] = 0.0;
    }
    Matrices nukers = a;
    for (int g = 0; g < kPushers; ++g) {
        for (int j = 0; j < kItems; ++j) nukers.malicious[kHonest + g + j * kUsers] = 0.0;
    }
    // One pusher's target rating left out of the labels: not every attacker
    // rates the item as one any more.
    Matrices partial = pushers;
    partial.malicious[kHonest + kPushed * kUsers] = 0.0;
    const std::vector<double> noLabels(kUsers * kItems, 0.0);
    struct Case {
        const char* name;
        const std::vector<double>& malicious;
        std::vector<int32_t> items;
        std::vector<ItemDirection> directions;
    };
    for (const Case& c :
         {Case{"pushers", pushers.malicious, {kPushed}, {ItemDirection::Push}},
          Case{"nukers", nukers.malicious, {kNuked}, {ItemDirection::Nuke}},
          Case{"both groups: no item common to all", a.malicious, {}, {}},
          Case{"a target rating unlabelled", partial.malicious, {}, {}},
          Case{"no label", noLabels, {}, {}}}) {
        const std::vector<AttackItem> found =
            vek::labelledAttackItems(a.ratings.data(), c.malicious.data(), kUsers, kItems);
        std::vector<int32_t> items;
        std::vector<ItemDirection> directions;
        for (const AttackItem& item : found) {
            items.push_back(item.item);
            directions.push_back(item.direction);
        }
        EXPECT_EQ(items, c.items) << c.name;
        EXPECT_EQ(directions, c.directions) << c.name;
    }
}

TEST(SuspectItems, DirectionNames) {
    EXPECT_STREQ(vek::itemDirectionName(ItemDirection::Push), "push");
    EXPECT_STREQ(vek::itemDirectionName(ItemDirection::Nuke), "nuke");
    EXPECT_STREQ(vek::itemDirectionName(ItemDirection::None), "");
}

}  // namespace
