// Users' suspicion scores, their ranking and the flagged ratings, on small
// hand-built matrices whose answers are worked out in the comments.

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "workflow/scores/user_scores.h"

namespace {

using vek::FlaggedRating;
using vek::UserScores;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Names each case of a table in test listings.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

// Row-major as written in the fixtures, column-major as the functions take.
std::vector<double> columnMajor(int m, int n, const std::vector<double>& rowMajor) {
    std::vector<double> out(rowMajor.size());
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            out[i + j * m] = rowMajor[i * n + j];
        }
    }
    return out;
}

struct ScoreCase {
    const char* name;
    int m, n;
    std::vector<double> ratings, S;  // row-major, one user per line
    std::vector<double> score;
    std::vector<int32_t> flagged;
    std::vector<int32_t> ranking;
};

void PrintTo(const ScoreCase& c, std::ostream* os) {
    *os << c.name;
}

class ScoreUsersTest : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(ScoreUsersTest, ScoresAndRanks) {
    const ScoreCase& c = GetParam();
    const std::vector<double> ratings = columnMajor(c.m, c.n, c.ratings);
    const std::vector<double> S = columnMajor(c.m, c.n, c.S);
    const UserScores scores = vek::scoreUsers(S.data(), ratings.data(), c.m, c.n);
    EXPECT_EQ(scores.score, c.score);
    EXPECT_EQ(scores.flagged, c.flagged);
    EXPECT_EQ(scores.ranking, c.ranking);
    ASSERT_EQ(scores.rank.size(), c.ranking.size());
    for (size_t place = 0; place < c.ranking.size(); ++place) {
        EXPECT_EQ(scores.rank[c.ranking[place]], static_cast<int32_t>(place + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    UserScores, ScoreUsersTest,
    ::testing::Values(
        // Signs play no part: user 1 scores 0.5 + 2, user 0 scores 1.
        ScoreCase{"SumOfAbsoluteValues",
                  3,
                  3,
                  {5, 4, 0,  //
                   3, 1, 2,  //
                   2, 2, 2},
                  {1, 0, 0,     //
                   -0.5, 0, 2,  //
                   0, 0, 0},
                  {1, 2.5, 0},
                  {1, 2, 0},
                  {1, 0, 2}},
        // Users 0 and 2 tie at 1 with one flag each, user 1 reaches 1 with
        // two: flagged count first, then the row.
        ScoreCase{"TiesByFlaggedCountThenRow",
                  4,
                  2,
                  {1, 1,  //
                   1, 1,  //
                   1, 1,  //
                   1, 1},
                  {0, 1,      //
                   0.5, 0.5,  //
                   -1, 0,     //
                   0, 0},
                  {1, 1, 1, 0},
                  {1, 2, 1, 0},
                  {1, 0, 2, 3}},
        // Nothing flagged: every user ties and the rows keep their order.
        ScoreCase{"NothingFlagged",
                  3,
                  2,
                  {1, 2, 3, 4, 5, 0},
                  {0, 0, 0, 0, 0, 0},
                  {0, 0, 0},
                  {0, 0, 0},
                  {0, 1, 2}},
        // Entries of S outside the observed ratings (0, -0.0, negative and
        // NaN ratings) count for nothing; only user 2's rating of 4 counts.
        ScoreCase{"UnobservedEntriesDoNotCount",
                  3,
                  2,
                  {0, -0.0,   //
                   -1, kNaN,  //
                   4, 0},
                  {9, 9,  //
                   9, 9,  //
                   0.25, 9},
                  {0, 0, 0.25},
                  {0, 0, 1},
                  {2, 0, 1}},
        // NaN and -0.0 in S flag nothing and add nothing; an infinite entry
        // flags and gives an infinite score, which ties with another.
        ScoreCase{"NaNNegativeZeroAndInfinityInS",
                  4,
                  2,
                  {1, 1,  //
                   1, 1,  //
                   1, 1,  //
                   1, 1},
                  {kNaN, 0.5,  //
                   -0.0, 0,    //
                   kInf, 0,    //
                   -kInf, 3},
                  {0.5, 0, kInf, kInf},
                  {1, 0, 1, 2},
                  {3, 2, 0, 1}},
        // Added item by item: 1e16 + 1 rounds back to 1e16, and so does the
        // next + 1; adding the two small values first would give 1e16 + 2.
        ScoreCase{"SummedInItemOrder", 1, 3, {1, 1, 1}, {1e16, 1, 1}, {1e16}, {3}, {0}},
        ScoreCase{"NoItems", 2, 0, {}, {}, {0, 0}, {0, 0}, {0, 1}},
        ScoreCase{"NoUsers", 0, 3, {}, {}, {}, {}, {}}),
    CaseName());

TEST(UserScores, EmptyMatricesNeedNoData) {
    const UserScores scores = vek::scoreUsers(nullptr, nullptr, 2, 0);
    EXPECT_EQ(scores.ranking, (std::vector<int32_t>{0, 1}));
    EXPECT_TRUE(vek::flaggedRatings(nullptr, nullptr, 2, 0, scores).empty());
}

TEST(UserScores, RefusesBadArguments) {
    const std::vector<double> data(6, 1.0);
    EXPECT_THROW(vek::scoreUsers(data.data(), data.data(), -1, 3), std::invalid_argument);
    EXPECT_THROW(vek::scoreUsers(data.data(), data.data(), 2, -3), std::invalid_argument);
    EXPECT_THROW(vek::scoreUsers(nullptr, data.data(), 2, 3), std::invalid_argument);
    EXPECT_THROW(vek::scoreUsers(data.data(), nullptr, 2, 3), std::invalid_argument);
}

// As tuples, which compare and print.
using Flag = std::tuple<int32_t, int32_t, double, double>;
std::vector<Flag> asTuples(const std::vector<FlaggedRating>& flagged) {
    std::vector<Flag> out;
    for (const FlaggedRating& f : flagged) {
        out.emplace_back(f.user, f.item, f.rating, f.s);
    }
    return out;
}

TEST(FlaggedRatings, InRankOrderThenItemOrder) {
    // User 2 ranks first (3.5), then user 0 (1.5, two flags), then user 1
    // (1.5, one flag); user 3 has none. Unobserved, NaN and -0.0 entries of
    // S are left out.
    const int m = 4, n = 4;
    const std::vector<double> ratings = columnMajor(m, n,
                                                    {5, 0, 4, 3,    //
                                                     2, 2, 2, 2,    //
                                                     1, 4.5, 1, 0,  //
                                                     3, 3, 3, 3});
    const std::vector<double> S = columnMajor(m, n,
                                              {-1, 7, 0, 0.5,     //
                                               0, 0, 1.5, 0,      //
                                               2, kNaN, -1.5, 7,  //
                                               -0.0, 0, 0, 0});
    const UserScores scores = vek::scoreUsers(S.data(), ratings.data(), m, n);
    ASSERT_EQ(scores.ranking, (std::vector<int32_t>{2, 0, 1, 3}));
    const std::vector<Flag> expected = {
        {2, 0, 1, 2}, {2, 2, 1, -1.5}, {0, 0, 5, -1}, {0, 3, 3, 0.5}, {1, 2, 2, 1.5}};
    EXPECT_EQ(asTuples(vek::flaggedRatings(S.data(), ratings.data(), m, n, scores)), expected);
}

TEST(FlaggedRatings, RefusesScoresOfAnotherMatrix) {
    const std::vector<double> ratings(6, 1.0);
    const std::vector<double> S(6, 1.0);
    UserScores scores = vek::scoreUsers(S.data(), ratings.data(), 2, 3);
    EXPECT_THROW(vek::flaggedRatings(S.data(), ratings.data(), 3, 2, scores),
                 std::invalid_argument);
    scores.ranking = {1, 1};
    EXPECT_THROW(vek::flaggedRatings(S.data(), ratings.data(), 2, 3, scores),
                 std::invalid_argument);
    scores.ranking = {0, 2};
    EXPECT_THROW(vek::flaggedRatings(S.data(), ratings.data(), 2, 3, scores),
                 std::invalid_argument);
}

}  // namespace
