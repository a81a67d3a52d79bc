#include "workflow/synthetic/realistic_ratings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <vector>

#include "workflow/synthetic/synthetic_ratings.h"

namespace vek {
namespace {

// The shape the recipe promises at MovieLens-100K's size: the star shares,
// every user with at least 20 ratings, every item rated, a heavy head of
// popular items and a long tail of light ones.
TEST(RealisticRatings, HasTheShapeOfARealExport) {
    const RatingData data = realisticRatings(RealisticRatingsSpec());
    ASSERT_EQ(data.users(), 943);
    ASSERT_EQ(data.items(), 1682);
    EXPECT_NEAR(static_cast<double>(data.ratings.size()), 100000.0, 200.0);
    std::vector<int32_t> perUser(943, 0), perItem(1682, 0);
    std::map<double, int64_t> stars;
    for (const Rating& r : data.ratings) {
        ++perUser[static_cast<size_t>(r.user)];
        ++perItem[static_cast<size_t>(r.item)];
        ++stars[r.value];
    }
    EXPECT_GE(*std::min_element(perUser.begin(), perUser.end()), 20);
    EXPECT_LE(*std::max_element(perUser.begin(), perUser.end()), 1682 / 2);
    EXPECT_GE(*std::min_element(perItem.begin(), perItem.end()), 1);
    std::vector<int32_t> items = perItem;
    std::sort(items.begin(), items.end());
    EXPECT_GT(items.back(), 400);        // a most rated item in the hundreds
    EXPECT_LT(items[items.size() / 2], 60);  // a median item of a few dozen
    const double expected[] = {0.06, 0.11, 0.27, 0.34, 0.21};
    ASSERT_EQ(stars.size(), 5u);
    for (int k = 0; k < 5; ++k) {
        EXPECT_NEAR(static_cast<double>(stars[k + 1.0]) / data.ratings.size(), expected[k], 0.015)
            << k + 1 << " stars";
    }
}

TEST(RealisticRatings, HalfStarsSeedsAndLimits) {
    RealisticRatingsSpec spec;
    spec.users = 120;
    spec.items = 300;
    spec.ratings = 4000;
    spec.halfStars = true;
    const RatingData a = realisticRatings(spec);
    for (const Rating& r : a.ratings) {
        EXPECT_TRUE(r.value >= 0.5 && r.value <= 5.0 && r.value * 2 == std::floor(r.value * 2))
            << r.value;
    }
    // The same recipe, the same bytes; another seed, other ratings.
    EXPECT_EQ(formatRatings(a, RatingLayout::Whitespace),
              formatRatings(realisticRatings(spec), RatingLayout::Whitespace));
    spec.seed = 2;
    EXPECT_NE(formatRatings(a, RatingLayout::Whitespace),
              formatRatings(realisticRatings(spec), RatingLayout::Whitespace));
    // Fewer items than the fewest ratings a user has: every user rates half.
    spec.items = 8;
    spec.ratings = 100;
    for (const Rating& r : realisticRatings(spec).ratings) EXPECT_LT(r.item, 8);

    const struct {
        int32_t users, items;
        int64_t ratings;
        int32_t rank;
        const char* says;
    } refused[] = {
        {0, 10, 5, 10, "users and items must be at least 1"},
        {10, 10, 101, 10, "ratings must be from 1 to users x items (100)"},
        {10, 10, 0, 10, "ratings must be from 1"},
        {10, 10, 5, 0, "rank must be from 1"},
        {100000, 100000, 5, 10, "is more than 2147483647 entries"},
    };
    for (const auto& c : refused) {
        RealisticRatingsSpec bad;
        bad.users = c.users;
        bad.items = c.items;
        bad.ratings = c.ratings;
        bad.rank = c.rank;
        try {
            checkRealisticRatings(bad);
            ADD_FAILURE() << c.says;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace vek
