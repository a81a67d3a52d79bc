/*
 * Checks the synthetic rating generator: the data has the shape, density and five star values
 * expected with no user-item pair repeated, and its text form repeats for an equal seed and
 * changes with another.
 */
#include "sweeps/synthetic_ratings.h"

#include <gtest/gtest.h>

#include <set>

namespace vek {
namespace {

TEST(SyntheticRatings, HasTheAskedShapeScaleAndDensity) {
    SyntheticRatingsSpec spec;
    spec.users = 200;
    spec.items = 300;
    const RatingData data = syntheticRatings(spec);
    EXPECT_EQ(data.users(), 200);
    EXPECT_EQ(data.items(), 300);
    const double density = static_cast<double>(data.ratings.size()) / (200.0 * 300.0);
    // 0.07 of 60000 cells is 4200 ratings; the tolerance admits counts from about 3300 to 5100.
    EXPECT_NEAR(density, 0.07, 0.015);
    std::set<double> values;
    std::set<std::pair<int32_t, int32_t>> cells;
    for (const Rating& rating : data.ratings) {
        values.insert(rating.value);
        EXPECT_TRUE(cells.insert({rating.user, rating.item}).second) << "duplicate cell";
    }
    EXPECT_EQ(values, (std::set<double>{1, 2, 3, 4, 5}));
}

TEST(SyntheticRatings, SameSeedSameData) {
    SyntheticRatingsSpec spec;
    spec.users = 50;
    spec.items = 30;
    const std::string first = formatUData(syntheticRatings(spec));
    EXPECT_EQ(formatUData(syntheticRatings(spec)), first);
    spec.seed = 2;
    EXPECT_NE(formatUData(syntheticRatings(spec)), first);
}

}  // namespace
}  // namespace vek
