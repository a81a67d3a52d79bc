#include "workflow/scores/taste_residual.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace vek {
namespace {

// A column-major m x n matrix of rank `rank` with singular values `values`
// (largest first) on random orthonormal directions.
std::vector<double> withSingularValues(int32_t m, int32_t n, const std::vector<double>& values,
                                       unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal;
    const int r = static_cast<int>(values.size());
    Eigen::MatrixXd a(m, r), b(n, r);
    for (int j = 0; j < r; ++j) {
        for (int i = 0; i < m; ++i) a(i, j) = normal(rng);
        for (int i = 0; i < n; ++i) b(i, j) = normal(rng);
    }
    const Eigen::MatrixXd u = Eigen::HouseholderQR<Eigen::MatrixXd>(a).householderQ() *
                              Eigen::MatrixXd::Identity(m, r);
    const Eigen::MatrixXd v = Eigen::HouseholderQR<Eigen::MatrixXd>(b).householderQ() *
                              Eigen::MatrixXd::Identity(n, r);
    Eigen::VectorXd s(r);
    for (int j = 0; j < r; ++j) s(j) = values[j];
    const Eigen::MatrixXd x = u * s.asDiagonal() * v.transpose();
    return std::vector<double>(x.data(), x.data() + x.size());
}

TEST(TasteResidual, LeadingSingularValuesMatchAFullDecomposition) {
    // A taste well above a long tail, as X holds it: the leading values
    // come out to many digits; the ones near the tail's level to a few.
    std::vector<double> values = {700, 320, 300, 280, 170};
    for (int i = 0; i < 60; ++i) values.push_back(26.0 - 0.1 * i);
    const int32_t m = 120, n = 90;
    const std::vector<double> x = withSingularValues(m, n, values, 5);
    const std::vector<double> leading = leadingSingularValues(x.data(), m, n, 10);
    ASSERT_EQ(leading.size(), 10u);
    for (int c = 0; c < 5; ++c) EXPECT_NEAR(leading[c], values[c], 1e-9 * values[0]) << c;
    for (int c = 5; c < 10; ++c) EXPECT_NEAR(leading[c], values[c], 0.05 * values[c]) << c;
    // Asking for more than the matrix has gives what it has.
    EXPECT_EQ(leadingSingularValues(x.data(), 4, 3, 10).size(), 3u);
    EXPECT_TRUE(leadingSingularValues(x.data(), 0, 3, 10).empty());
}

TEST(TasteResidual, TasteRankIsTheLargestGapAfterTheFirstDirection) {
    struct Case {
        const char* name;
        std::vector<double> values;
        int32_t rank;
    };
    const Case cases[] = {
        {"taste of six over a tail", {770, 322, 315, 300, 275, 170, 26, 25.6, 24.7, 24.4}, 6},
        {"the offset's own gap is skipped", {1000, 100, 95, 90, 10, 9.5}, 4},
        {"a gap right after the second", {500, 300, 20, 19, 18}, 2},
        {"an exact rank: all of it", {900, 400, 350, 0, 0}, 3},
        {"two values: both", {10, 1}, 2},
        {"one value", {5}, 1},
        {"below 1e-9 of the largest counts as zero", {1, 0.5, 0.4, 1e-12}, 3},
        {"all zero", {0, 0, 0}, 0},
        {"none", {}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(tasteRank(c.values), c.rank) << c.name;
}

// Honest users follow a rank-2 taste exactly; the first ratings of one user
// do not. Its score is its own mean squared miss, the others' zero.
TEST(TasteResidual, ScoresTheMeanSquaredMissOfEachUsersRatings) {
    const int32_t m = 5, n = 4;
    // taste(i, j) = a_i * b_j + c_i * d_j, ratings = 3 + taste where observed.
    const double a[] = {1, -1, 0.5, 0, 1}, b[] = {1, 0.5, -1, 0};
    const double c[] = {0, 1, 1, -0.5, 0.25}, d[] = {0.5, 1, 0, -1};
    std::vector<double> X(m * n), ratings(m * n, 0.0), S(m * n, 0.0);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < m; ++i) {
            X[i + j * m] = a[i] * b[j] + c[i] * d[j];
            ratings[i + j * m] = 3.0 + X[i + j * m];
        }
    }
    ratings[3 + 0 * m] += 1.0;   // user 3 misses by 1 and by -0.5 on two of 4
    ratings[3 + 2 * m] -= 0.5;
    ratings[4 + 1 * m] = 0.0;    // user 4: one rating fewer, none missed
    ratings[2 + 0 * m] = 0.0;    // user 2 rates nothing but item 1..3
    S[1 + 0 * m] = 0.25;         // flags count, as scoreUsers counts them
    S[1 + 1 * m] = -1.0;
    const ResidualScores r = residualScores(X.data(), S.data(), ratings.data(), m, n, 2);
    EXPECT_EQ(r.tasteRank, 2);
    EXPECT_NEAR(r.scores.score[3], (1.0 + 0.25) / 4.0, 1e-12);
    for (int i : {0, 1, 2, 4}) EXPECT_NEAR(r.scores.score[i], 0.0, 1e-12) << i;
    EXPECT_EQ(r.scores.ranking[0], 3);
    EXPECT_EQ(r.scores.flagged[1], 2);
    // Rank read off X: two directions, the same scores.
    const ResidualScores read = residualScores(X.data(), S.data(), ratings.data(), m, n);
    EXPECT_EQ(read.tasteRank, 2);
    EXPECT_NEAR(read.scores.score[3], r.scores.score[3], 1e-12);
}

TEST(TasteResidual, EdgeCasesNeverGiveNaNOrCrash) {
    const int32_t m = 3, n = 2;
    // User 1 rates nothing; X is zero: the residual is the centred rating.
    const std::vector<double> ratings = {5, 0, 3, 1, 0, 3};
    const std::vector<double> zero(m * n, 0.0);
    ResidualScores r = residualScores(zero.data(), zero.data(), ratings.data(), m, n);
    EXPECT_EQ(r.tasteRank, 0);
    EXPECT_DOUBLE_EQ(r.scores.score[0], (4.0 + 4.0) / 2.0);
    EXPECT_DOUBLE_EQ(r.scores.score[1], 0.0);
    EXPECT_DOUBLE_EQ(r.scores.score[2], 0.0);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), r.scores.ranking);  // ties by row

    std::vector<double> nan(m * n, std::numeric_limits<double>::quiet_NaN());
    r = residualScores(nan.data(), zero.data(), ratings.data(), m, n, 1);
    for (double s : r.scores.score) EXPECT_FALSE(std::isnan(s));

    EXPECT_TRUE(residualScores(nullptr, nullptr, nullptr, 0, 4).scores.score.empty());
    const ResidualScores noItems = residualScores(nullptr, nullptr, nullptr, 3, 0, 2);
    EXPECT_EQ(noItems.scores.score.size(), 3u);
    EXPECT_EQ(noItems.tasteRank, 0);
    EXPECT_THROW(residualScores(zero.data(), zero.data(), ratings.data(), -1, n),
                 std::invalid_argument);
    EXPECT_THROW(residualScores(nullptr, zero.data(), ratings.data(), m, n),
                 std::invalid_argument);
    EXPECT_THROW(residualScores(zero.data(), nullptr, ratings.data(), m, n),
                 std::invalid_argument);
    EXPECT_THROW(residualScores(zero.data(), zero.data(), ratings.data(), m, n, -1),
                 std::invalid_argument);
}

// The case the score is for: attackers whose filler sits around the item
// means, with no taste, among honest users of a shared low-rank taste.
// Given that taste as X, the attackers rank on top, whatever they rated.
TEST(TasteResidual, AttackersWithoutTasteRankFirst) {
    const int32_t honest = 150, attackers = 8, m = honest + attackers, n = 60;
    std::mt19937 rng(11);
    std::normal_distribution<double> normal;
    std::bernoulli_distribution rated(0.3);
    Eigen::MatrixXd u(m, 3), v(n, 3);
    for (int i = 0; i < m; ++i)
        for (int c = 0; c < 3; ++c) u(i, c) = normal(rng);
    for (int j = 0; j < n; ++j)
        for (int c = 0; c < 3; ++c) v(j, c) = normal(rng) * 0.6;
    u.bottomRows(attackers).setZero();  // the taste X would fit has no row for them
    const Eigen::MatrixXd taste = u * v.transpose();
    std::vector<double> ratings(m * n, 0.0);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < m; ++i) {
            if (!rated(rng)) continue;
            const double value = i < honest ? 3.0 + taste(i, j) + 0.3 * normal(rng)
                                            : 3.0 + 1.2 * normal(rng);
            ratings[i + j * m] = std::min(5.0, std::max(1.0, std::round(value)));
        }
    }
    const std::vector<double> X(taste.data(), taste.data() + taste.size());
    const std::vector<double> S(m * n, 0.0);
    const ResidualScores r = residualScores(X.data(), S.data(), ratings.data(), m, n);
    EXPECT_EQ(r.tasteRank, 3);
    int found = 0;
    for (int place = 0; place < attackers; ++place) found += r.scores.ranking[place] >= honest;
    EXPECT_GE(found, attackers - 1);
}

TEST(TasteResidual, ScoreNames) {
    UserScore score = UserScore::Sum;
    EXPECT_TRUE(parseUserScore("Residual", &score));
    EXPECT_EQ(score, UserScore::Residual);
    EXPECT_TRUE(parseUserScore("sum", &score));
    EXPECT_EQ(score, UserScore::Sum);
    EXPECT_FALSE(parseUserScore("auto", &score));
    EXPECT_STREQ(userScoreName(UserScore::Residual), "residual");
}

}  // namespace
}  // namespace vek
