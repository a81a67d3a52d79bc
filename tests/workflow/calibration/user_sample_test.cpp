#include "workflow/calibration/user_sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "workflow/synthetic/synthetic_ratings.h"

namespace vek {
namespace {

RatingData ratings() {
    SyntheticRatingsSpec recipe;
    recipe.users = 60;
    recipe.items = 40;
    recipe.density = 0.2;
    recipe.seed = 5;
    return syntheticRatings(recipe);
}

// The ratings of each user id, in the order they appear.
std::map<std::string, std::vector<std::pair<std::string, double>>> byUser(const RatingData& d) {
    std::map<std::string, std::vector<std::pair<std::string, double>>> out;
    for (const Rating& r : d.ratings) {
        out[d.userIds[static_cast<size_t>(r.user)]].emplace_back(
            d.itemIds[static_cast<size_t>(r.item)], r.value);
    }
    return out;
}

TEST(SampleUsers, KeepsWholeUsersInRowOrderAndEveryItem) {
    const RatingData data = ratings();
    const auto full = byUser(data);
    for (int32_t count : {1, 7, 30, 59}) {
        const RatingData sample = sampleUsers(data, count, 11);
        ASSERT_EQ(sample.users(), count);
        EXPECT_EQ(sample.itemIds, data.itemIds);
        // Users in the file's row order: their row numbers there ascend.
        std::vector<size_t> rows;
        for (const std::string& id : sample.userIds) {
            rows.push_back(static_cast<size_t>(
                std::find(data.userIds.begin(), data.userIds.end(), id) - data.userIds.begin()));
            ASSERT_LT(rows.back(), data.userIds.size()) << id;
        }
        EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end())) << count;
        EXPECT_EQ(std::set<size_t>(rows.begin(), rows.end()).size(), rows.size());
        // Every rating of a kept user, in file order, and no other.
        const auto kept = byUser(sample);
        size_t total = 0;
        for (const std::string& id : sample.userIds) {
            EXPECT_EQ(kept.count(id) ? kept.at(id) : decltype(kept.at(id)){}, full.at(id)) << id;
            total += full.at(id).size();
        }
        EXPECT_EQ(sample.ratings.size(), total);
        for (size_t k = 1; k < sample.ratings.size(); ++k) {
            EXPECT_LT(sample.ratings[k - 1].line, sample.ratings[k].line);
        }
    }
}

TEST(SampleUsers, TheSeedDecidesTheSample) {
    const RatingData data = ratings();
    EXPECT_EQ(sampleUsers(data, 20, 3).userIds, sampleUsers(data, 20, 3).userIds);
    EXPECT_NE(sampleUsers(data, 20, 3).userIds, sampleUsers(data, 20, 4).userIds);
    // All users or more: the data as it is.
    for (int32_t count : {60, 61, 100000}) {
        const RatingData all = sampleUsers(data, count, 3);
        EXPECT_EQ(all.userIds, data.userIds);
        EXPECT_EQ(all.ratings.size(), data.ratings.size());
    }
    EXPECT_THROW(sampleUsers(data, 0, 3), std::invalid_argument);
    EXPECT_THROW(sampleUsers(data, -2, 3), std::invalid_argument);
}

TEST(SampleUsers, FactorsFollowTheNoiseEdgeAndTheObservedCount) {
    // (sqrt(400) + sqrt(1600)) / (sqrt(3600) + sqrt(1600)) = 60 / 100.
    EXPECT_DOUBLE_EQ(sampleTauFactor(400, 3600, 1600), 0.6);
    EXPECT_DOUBLE_EQ(sampleEtaFactor(400, 3600), 1.0 / 3.0);
    for (int32_t count : {1000, 2000}) {  // the file or more: nothing to carry
        EXPECT_EQ(sampleTauFactor(count, 1000, 50), 1.0);
        EXPECT_EQ(sampleEtaFactor(count, 1000), 1.0);
    }
    // Fewer users always means a smaller tau on the file than on the sample,
    // by less than the square root of the share once items count.
    EXPECT_LT(sampleTauFactor(1000, 6040, 3706), 1.0);
    EXPECT_GT(sampleTauFactor(1000, 6040, 3706), std::sqrt(1000.0 / 6040.0));
}

}  // namespace
}  // namespace vek
