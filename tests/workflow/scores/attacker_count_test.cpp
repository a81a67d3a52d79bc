// How many ranked users are taken as attackers: from the scores alone, and
// at a given share, on small score vectors whose answers follow from the
// rule in attacker_count.h.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "workflow/scores/attacker_count.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

// An honest bulk: 40 scores spread evenly over [0, 1] (median 0.5, MAD
// 0.25 x 1.4826 = 0.37), with a top group appended.
std::vector<double> bulkWith(const std::vector<double>& top) {
    std::vector<double> s;
    for (int i = 0; i < 40; ++i) s.push_back(i / 39.0);
    s.insert(s.end(), top.begin(), top.end());
    return s;
}

struct EstimateCase {
    const char* name;
    std::vector<double> scores;
    int32_t count;
    double threshold;     // when count > 0
    const char* basisHas; // a phrase of the basis
};

void PrintTo(const EstimateCase& c, std::ostream* os) {
    *os << c.name;
}

class EstimateAttackerCountTest : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(EstimateAttackerCountTest, CountsThresholdAndBasis) {
    const EstimateCase& c = GetParam();
    const vek::AttackerCount got = vek::estimateAttackerCount(c.scores);
    EXPECT_EQ(got.count, c.count);
    if (c.count > 0) {
        EXPECT_EQ(got.threshold, c.threshold);
    } else {
        EXPECT_EQ(got.threshold, kInf);
    }
    EXPECT_NE(got.basis.find(c.basisHas), std::string::npos) << got.basis;
    EXPECT_EQ(got.basis.find('\n'), std::string::npos);
    // The flags agree with the count, and a NaN or infinite score is never one.
    const std::vector<char> flags = vek::attackerFlags(c.scores, got);
    EXPECT_EQ(std::count(flags.begin(), flags.end(), 1), c.count);
    for (size_t i = 0; i < flags.size(); ++i) {
        if (!std::isfinite(c.scores[i])) {
            EXPECT_EQ(flags[i], 0) << i;
        }
    }
    // Order does not matter.
    std::vector<double> reversed(c.scores.rbegin(), c.scores.rend());
    const vek::AttackerCount again = vek::estimateAttackerCount(reversed);
    EXPECT_EQ(again.count, got.count);
    EXPECT_EQ(again.basis, got.basis);
}

INSTANTIATE_TEST_SUITE_P(
    Scores, EstimateAttackerCountTest,
    ::testing::Values(
        // Five users far above the bulk: a drop of 3 - 1 = 2 after rank 5,
        // 5 x 2 / 0.37 = 27 MAD.
        EstimateCase{"ClearGapAfterAGroup", bulkWith({3.0, 3.1, 3.2, 3.3, 3.4}), 5, 3.0,
                     "a gap in the scores after rank 5"},
        // One user far above: 1 x (6 - 1) / 0.37 = 13.5 MAD.
        EstimateCase{"OneFarAbove", bulkWith({6.0}), 1, 6.0, "after rank 1"},
        // The bulk alone: evenly spread, no score 3 MAD above the median.
        EstimateCase{"NoGap", bulkWith({}), 0, 0.0, "no clear gap"},
        // A user a little above the bulk: 3 MAD up but a weighed drop of
        // (1.8 - 1) / 0.38 = 2.1 only.
        EstimateCase{"SmallStepOnly", bulkWith({1.8}), 0, 0.0, "no clear gap"},
        // A smooth tail far above the bulk: each step small, and the rank
        // weighs the lowest steps most, 20 x 0.1 / 0.5 = 4 at most.
        EstimateCase{"SmoothTail",
                     bulkWith({1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2.0, 2.1, 2.2, 2.3,
                               2.4, 2.5, 2.6, 2.7, 2.8, 2.9, 3.0}),
                     0, 0.0, "no clear gap"},
        // Four tied attackers: counted whole, the threshold their score.
        EstimateCase{"TiedGroup", bulkWith({4.0, 4.0, 4.0, 4.0}), 4, 4.0, "after rank 4"},
        // Ties in the bulk do not make a gap.
        EstimateCase{"TiedBulk", {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}, 0, 0.0, "no clear gap"},
        EstimateCase{"AllEqual", std::vector<double>(20, 0.7), 0, 0.0, "no spread"},
        // Half the users at 0 and a few far above: no MAD to measure with.
        EstimateCase{"MostlyZero", {0, 0, 0, 0, 0, 0, 5, 5, 6}, 0, 0.0, "no spread"},
        EstimateCase{"Empty", {}, 0, 0.0, "too few"},
        EstimateCase{"OneScore", {2.0}, 0, 0.0, "1 finite score,"},
        EstimateCase{"TwoScores", {0.0, 100.0}, 0, 0.0, "no clear gap"},
        // NaN and infinite scores are left out: the same as the bulk with
        // its group, and they are never flagged.
        EstimateCase{"NaNAndInfiniteLeftOut",
                     [] {
                         std::vector<double> s = bulkWith({3.0, 3.1, 3.2, 3.3, 3.4});
                         s.insert(s.begin() + 3, kNaN);
                         s.push_back(kInf);
                         s.push_back(-kInf);
                         return s;
                     }(),
                     5, 3.0, "after rank 5"},
        EstimateCase{"OnlyNaN", {kNaN, kNaN, kNaN}, 0, 0.0, "0 finite scores"}),
    CaseName());

TEST(EstimateAttackerCount, NeverTakesMoreThanHalf) {
    // 30 users far above 10: the cut of 30 would be the majority, and the
    // median then lies among them, so no drop is deep enough.
    std::vector<double> s(10, 0.0);
    for (int i = 0; i < 10; ++i) s[i] = i * 0.1;
    for (int i = 0; i < 30; ++i) s.push_back(10.0 + i * 0.1);
    EXPECT_LE(vek::estimateAttackerCount(s).count, 20);
    EXPECT_EQ(vek::maxAttackerCount(41), 20);
    EXPECT_EQ(vek::maxAttackerCount(0), 0);
}

TEST(EstimateAttackerCount, RefusesBadArguments) {
    EXPECT_THROW(vek::estimateAttackerCount(nullptr, 3), std::invalid_argument);
    EXPECT_THROW(vek::estimateAttackerCount(nullptr, -1), std::invalid_argument);
    EXPECT_EQ(vek::estimateAttackerCount(nullptr, 0).count, 0);
}

struct ShareCase {
    const char* name;
    std::vector<double> scores;
    double share;
    int32_t count;
    double threshold;  // when count > 0
};

void PrintTo(const ShareCase& c, std::ostream* os) {
    *os << c.name;
}

class AttackersAtShareTest : public ::testing::TestWithParam<ShareCase> {};

TEST_P(AttackersAtShareTest, TakesTheTopShare) {
    const ShareCase& c = GetParam();
    const vek::AttackerCount got = vek::attackersAtShare(c.scores, c.share);
    EXPECT_EQ(got.count, c.count) << got.basis;
    EXPECT_EQ(got.threshold, c.count > 0 ? c.threshold : kInf);
    const std::vector<char> flags = vek::attackerFlags(c.scores, got);
    EXPECT_EQ(std::count(flags.begin(), flags.end(), 1), c.count);
    EXPECT_NE(got.basis.find("% of"), std::string::npos) << got.basis;
}

INSTANTIATE_TEST_SUITE_P(
    Shares, AttackersAtShareTest,
    ::testing::Values(
        ShareCase{"TenPercentOfTen", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.1, 1, 10},
        ShareCase{"RoundsDown", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.25, 2, 9},
        ShareCase{"Half", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.5, 5, 6},
        ShareCase{"BelowOneUser", {1, 2, 3, 4, 5}, 0.1, 0, 0},
        // 0.3 x 10 = 3, but ranks 3 and 4 tie: the pair stays out.
        ShareCase{"TieAcrossTheCut", {1, 2, 3, 4, 5, 6, 8, 8, 9, 10}, 0.3, 2, 9},
        ShareCase{"AllEqual", std::vector<double>(10, 1.0), 0.5, 0, 0},
        // NaN is never taken; the share is of all users.
        ShareCase{"NaNSkipped", {kNaN, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0.2, 2, 8},
        ShareCase{"OnlyNaN", {kNaN, kNaN, kNaN, kNaN}, 0.5, 0, 0}),
    CaseName());

TEST(AttackersAtShare, RefusesAShareOutsideTheRange) {
    const std::vector<double> s = {1, 2, 3, 4};
    for (double share : {0.0, -0.1, 0.51, 1.0, kNaN, kInf}) {
        EXPECT_THROW(vek::attackersAtShare(s, share), std::invalid_argument) << share;
    }
    EXPECT_THROW(vek::attackersAtShare(nullptr, 2, 0.1), std::invalid_argument);
}

}  // namespace
