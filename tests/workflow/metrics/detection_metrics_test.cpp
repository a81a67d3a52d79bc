// Detection metrics on small hand-built fixtures whose answers are worked
// out in the comments, the module's per-user metrics against the module
// itself, and the metrics history read back from the module's console.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "module/evaluation/evaluate_detection.h"
#include "workflow/common/json_text.h"
#include "workflow/metrics/detection_metrics.h"
#include "workflow/scores/user_scores.h"
#include "hosts/standalone/standalone_host.h"

namespace {

using vek::DetectionMetrics;
using vek::PrecisionRecall;
using vek::RankingAtK;
using vek::standalone::CallResult;
using vek::standalone::Host;

// Expected value of a ratio over nothing, such as recall when nobody is malicious. NaN compares
// unequal even to itself, so expectations that may hold it go through same() and not through
// EXPECT_EQ.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Names each case of a table in test listings.
struct CaseName {
    // Being a template, it serves the parameter type of each table here, as long as the type has a
    // member called name. GoogleTest puts the result into the test's name, so a table's names must
    // be unique and made of letters, digits and underscores.
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

// Row-major as written in the fixtures, column-major as the functions take.
std::vector<double> columnMajor(int m, int n, const std::vector<double>& rowMajor) {
    // Sized from the input and not from m * n, so an empty fixture gives an empty vector and the
    // loops do nothing. For the others, rowMajor must hold exactly m * n values.
    std::vector<double> out(rowMajor.size());
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            // For 2 x 3, entry (0, 2) is read at 0 * 3 + 2 = 2 and written at 0 + 2 * 2 = 4.
            out[i + j * m] = rowMajor[i * n + j];
        }
    }
    return out;
}

// Equal, or both NaN.
::testing::AssertionResult same(double expected, double actual) {
    // There is no tolerance: an expected value that differs in its last bit fails. Infinities of
    // one sign match, and so do 0.0 and -0.0.
    if ((std::isnan(expected) && std::isnan(actual)) || expected == actual) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "expected " << expected << ", got " << actual;
}

// The checks are EXPECTs, so one wrong metric does not hide the other two. It returns normally
// after a failure, and the calling test goes on.
void expectMetrics(const PrecisionRecall& expected, const PrecisionRecall& actual) {
    EXPECT_TRUE(same(expected.precision, actual.precision)) << "precision";
    EXPECT_TRUE(same(expected.recall, actual.recall)) << "recall";
    EXPECT_TRUE(same(expected.f1, actual.f1)) << "f1";
}

std::string printedLine(const PrecisionRecall& metrics) {
    char line[128];
    // The text is compared with the module's console character by character, so the format must
    // keep its punctuation, the two blanks after "f1" and the line end. A NaN is printed as the C
    // library spells it; where that shows the sign, the signs must agree as well.
    std::snprintf(line, sizeof line, "Detection precision %f, recall %f, f1  %f\n",
                  metrics.precision, metrics.recall, metrics.f1);
    return line;
}

// The value as printed with "%f" and read back.
double sixDecimals(double value) {
    char text[64];
    // Takes a computed metric through the same loss as a printed one: 2/3 becomes "0.666667" and
    // then the double nearest to 0.666667, which same() can compare with a parsed value. A NaN
    // survives the trip, since strtod reads the spelling that printf writes.
    std::snprintf(text, sizeof text, "%f", value);
    return std::strtod(text, nullptr);
}

// --- The module's per-user metrics -----------------------------------------

struct UserCase {
    const char* name;
    int m, n;
    std::vector<double> S, L;  // row-major
    // Filled in the order precision, recall, F1 throughout the tables below.
    PrecisionRecall expected;
};

void PrintTo(const UserCase& c, std::ostream* os) {
    *os << c.name;
}

class UserMetricsTest : public ::testing::TestWithParam<UserCase> {};

TEST_P(UserMetricsTest, AsTheModuleCountsUsers) {
    const UserCase& c = GetParam();
    const std::vector<double> S = columnMajor(c.m, c.n, c.S);
    const std::vector<double> L = columnMajor(c.m, c.n, c.L);
    // S is the detector's output and L the truth; both are handed over column by column, which is
    // why the fixtures are converted first.
    expectMetrics(c.expected, vek::userDetectionMetrics(S.data(), L.data(), c.m, c.n));
}

// In the second case users 0, 1 and 3 are flagged, all four are malicious, and the hits are users
// 1 and 3: precision 2/3, recall 2/4, F1 4/7. The last four cases fix the zero denominators: no
// flagged user gives precision 0, whereas no malicious user gives a NaN recall, and F1 is 0 in
// both situations.
INSTANTIATE_TEST_SUITE_P(
    UserDetectionMetrics, UserMetricsTest,
    ::testing::Values(
        // User 0 a hit at item 0; user 1 flagged at item 2, not malicious:
        // 2 flagged, 1 malicious, 1 hit.
        UserCase{"TwoUsersThreeItems",
                 2,
                 3,
                 {1, 0, 0,  //
                  0, 0, 1},
                 {1, 0, 0,  //
                  0, 0, 0},
                 {0.5, 1, 2.0 / 3.0}},
        // Flagged and malicious at different items is no hit; a negative or
        // infinite S and an L of 2 or -1 count as non-zero, NaN and -0.0 do not.
        UserCase{"WhatCountsAsNonZero",
                 4,
                 2,
                 {1, 0,        //
                  -0.4, 0,     //
                  kNaN, -0.0,  //
                  0, -kInf},
                 {0, 1,  //
                  2, 0,  //
                  1, 1,  //
                  0, -1},
                 {2.0 / 3.0, 0.5, (4.0 / 3.0) * 0.5 / (2.0 / 3.0 + 0.5)}},
        UserCase{"NothingFlagged", 1, 2, {0, 0}, {1, 0}, {0, 0, 0}},
        UserCase{"NobodyMalicious", 2, 1, {1, 0}, {0, 0}, {0, kNaN, 0}},
        UserCase{"NoUsers", 0, 3, {}, {}, {0, kNaN, 0}},
        UserCase{"NoItems", 3, 0, {}, {}, {0, kNaN, 0}}),
    CaseName());

// The same values as the module prints, on matrices of every kind of entry.
TEST(UserDetectionMetrics, PrintsAsTheModuleDoes) {
    // Zeros are repeated to weight the draw: in each table three of the eight values count as
    // non-zero, so larger matrices mix flagged, unflagged, malicious and honest users.
    const double sValues[] = {0, 0, 0, -0.0, kNaN, 0.3, -2, kInf};
    const double lValues[] = {0, 0, 0, 0, 1, 2, -1, kNaN};
    // The seed is fixed and the draws use the generator's raw output with %, not a standard
    // distribution. The C++ standard fixes the mt19937 sequence, so each platform tests the same
    // matrices.
    std::mt19937 random(20240611);
    // The last two sizes have no user and no item. There S and L are empty, and the module must
    // still print a line that matches.
    const int sizes[][2] = {{1, 1}, {3, 2}, {7, 5}, {20, 13}, {40, 3}, {0, 4}, {4, 0}};
    // One host serves all trials and collects what evaluateDetection() prints. It has to exist
    // before the first call, although it is not passed to it.
    Host host;
    for (const auto& size : sizes) {
        for (int trial = 0; trial < 20; ++trial) {
            const int m = size[0], n = size[1];
            std::vector<double> S(static_cast<size_t>(m) * n), L(S.size());
            for (size_t k = 0; k < S.size(); ++k) {
                S[k] = sValues[random() % 8];
                L[k] = lValues[random() % 8];
            }
            evaluateDetection(S.data(), L.data(), m, n);
            // Taken after each call, because the comparison expects the line of this trial alone;
            // text left from an earlier trial would make it fail.
            const std::string module = host.takeConsole();
            EXPECT_EQ(printedLine(vek::userDetectionMetrics(S.data(), L.data(), m, n)), module)
                << m << " x " << n << ", trial " << trial;
        }
    }
}

// --- Precision and recall at k ----------------------------------------------

struct AtKCase {
    const char* name;
    // Indexed by place, most suspicious first, and holding row numbers; isAttacker is indexed by
    // row. Mixing the two up still compiles and gives plausible numbers.
    std::vector<int32_t> ranking;
    std::vector<char> isAttacker;
    int32_t k;
    // The number of places really counted: k held between 0 and the number of users.
    int32_t kUsed;
    double precision, recall;
};

void PrintTo(const AtKCase& c, std::ostream* os) {
    *os << c.name;
}

class RankingAtKTest : public ::testing::TestWithParam<AtKCase> {};

TEST_P(RankingAtKTest, CountsTheTopK) {
    const AtKCase& c = GetParam();
    const RankingAtK atK = vek::rankingAtK(c.ranking, c.isAttacker, c.k);
    // The k asked for is reported unchanged, even when it is negative or above the number of
    // users; the limit shows in kUsed alone.
    EXPECT_EQ(atK.k, c.k);
    EXPECT_EQ(atK.kUsed, c.kUsed);
    EXPECT_TRUE(same(c.precision, atK.precision)) << "precision";
    EXPECT_TRUE(same(c.recall, atK.recall)) << "recall";
}

// Rows 0 and 2 are the attackers; the ranking puts 2 first and 0 third.
const std::vector<int32_t> kRanking = {2, 1, 0, 3};
const std::vector<char> kAttackers = {1, 0, 1, 0};

// The top three places hold rows 2, 1 and 0, of which 2 and 0 are attackers: precision 2/3, recall
// 2/2. With k = 10 all four places count, and precision is 2/4 because it divides by kUsed, not by
// k. When no place is counted precision is 0, not NaN; recall is NaN only where there is no
// attacker to find.
INSTANTIATE_TEST_SUITE_P(
    RankingAtK, RankingAtKTest,
    ::testing::Values(AtKCase{"TopOne", kRanking, kAttackers, 1, 1, 1, 0.5},
                      AtKCase{"TopTwo", kRanking, kAttackers, 2, 2, 0.5, 0.5},
                      AtKCase{"TopThree", kRanking, kAttackers, 3, 3, 2.0 / 3.0, 1},
                      AtKCase{"KAboveTheUsersIsCapped", kRanking, kAttackers, 10, 4, 0.5, 1},
                      AtKCase{"KZero", kRanking, kAttackers, 0, 0, 0, 0},
                      AtKCase{"KNegative", kRanking, kAttackers, -3, 0, 0, 0},
                      AtKCase{"NoAttacker", kRanking, {0, 0, 0, 0}, 2, 2, 0, kNaN},
                      AtKCase{"OnlyAttackers", kRanking, {1, 1, 1, 1}, 2, 2, 1, 0.5},
                      AtKCase{"NoUsers", {}, {}, 3, 0, 0, kNaN}),
    CaseName());

// In turn: three places for two rows, row 0 twice with row 1 left out, row 2 past the end, and a
// negative row. Each would otherwise count a user twice or index outside isAttacker.
TEST(RankingAtK, RefusesARankingThatIsNotAnOrderingOfTheRows) {
    EXPECT_THROW(vek::rankingAtK({0, 1, 2}, {1, 0}, 1), std::invalid_argument);
    EXPECT_THROW(vek::rankingAtK({0, 0}, {1, 0}, 1), std::invalid_argument);
    EXPECT_THROW(vek::rankingAtK({0, 2}, {1, 0}, 1), std::invalid_argument);
    EXPECT_THROW(vek::rankingAtK({-1, 0}, {1, 0}, 1), std::invalid_argument);
}

// --- ROC AUC ----------------------------------------------------------------

struct AucCase {
    const char* name;
    std::vector<double> score;
    std::vector<char> isAttacker;
    // The share of attacker-honest pairs in which the attacker scores higher, a tie counting one
    // half; NaN when there is no such pair.
    double auc;
};

void PrintTo(const AucCase& c, std::ostream* os) {
    *os << c.name;
}

class RocAucTest : public ::testing::TestWithParam<AucCase> {};

TEST_P(RocAucTest, CountsPairs) {
    const AucCase& c = GetParam();
    // An exact comparison works here because the expected values, 0, 0.5, 0.75 and 1, have exact
    // doubles.
    EXPECT_TRUE(same(c.auc, vek::rocAuc(c.score, c.isAttacker)));
}

// In AllTied, two attackers and three honest users make six pairs worth one half each: 3 / 6. In
// the last case a single NaN score, an honest user's, makes the whole result NaN, since NaN has no
// place in an ordering.
INSTANTIATE_TEST_SUITE_P(
    RocAuc, RocAucTest,
    ::testing::Values(AucCase{"Separated", {3, 1, 2, 0}, {1, 0, 1, 0}, 1},
                      AucCase{"Inverted", {0, 2, 1, 3}, {1, 0, 1, 0}, 0},
                      AucCase{"OneTieIsOneHalf", {1, 1}, {1, 0}, 0.5},
                      AucCase{"AllTied", {2, 2, 2, 2, 2}, {1, 0, 0, 1, 0}, 0.5},
                      // Attackers 3 and 1 against honest 2, 1, 0: the 3 wins
                      // three pairs, the 1 wins one and ties one: 4.5 / 6.
                      AucCase{"SomeTies", {2, 3, 1, 0, 1}, {0, 1, 0, 0, 1}, 0.75},
                      // inf ties inf (one half) and beats 0: 1.5 / 2.
                      AucCase{"InfinitiesTie", {kInf, kInf, 0}, {1, 0, 0}, 0.75},
                      AucCase{"NoAttacker", {1, 2}, {0, 0}, kNaN},
                      AucCase{"OnlyAttackers", {1, 2}, {1, 1}, kNaN},
                      AucCase{"NoUsers", {}, {}, kNaN},
                      AucCase{"NaNScore", {1, kNaN, 0}, {1, 0, 0}, kNaN}),
    CaseName());

// Against counting every attacker-honest pair, on scores with many ties.
TEST(RocAuc, MatchesCountingEveryPair) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 200; ++trial) {
        // From 2 to 61 users. Small draws may hold attackers only or honest users only, and these
        // are checked against NaN.
        const size_t m = 2 + random() % 60;
        std::vector<double> score(m);
        std::vector<char> isAttacker(m);
        for (size_t i = 0; i < m; ++i) {
            // Five possible values, 0 to 2 in steps of one half, so that ties are frequent.
            // Continuous scores would hardly test how ties are counted.
            score[i] = static_cast<double>(random() % 5) * 0.5;
            isAttacker[i] = random() % 4 == 0;
        }
        // Wins count 2 and ties 1, which keeps the sum in integers, and the divisor is doubled to
        // match. The only rounding is then that of one final division, as same() needs. A sum of
        // 4.5 wins over 6 pairs becomes 9 / 12 = 0.75.
        int64_t doubledWins = 0, attackers = 0, honest = 0;
        for (size_t a = 0; a < m; ++a) {
            attackers += isAttacker[a];
            honest += !isAttacker[a];
            for (size_t h = 0; h < m; ++h) {
                if (isAttacker[a] && !isAttacker[h]) {
                    doubledWins += score[a] > score[h] ? 2 : score[a] == score[h] ? 1 : 0;
                }
            }
        }
        // Without attackers or without honest users there is no pair to divide by, so the expected
        // value is set to NaN explicitly.
        const double expected =
            attackers == 0 || honest == 0
                ? kNaN
                : static_cast<double>(doubledWins) / static_cast<double>(2 * attackers * honest);
        EXPECT_TRUE(same(expected, vek::rocAuc(score, isAttacker))) << "trial " << trial;
    }
}

TEST(RocAuc, RefusesSizesThatDisagree) {
    EXPECT_THROW(vek::rocAuc({1, 2, 3}, {1, 0}), std::invalid_argument);
}

// --- Per-rating metrics -----------------------------------------------------

struct RatingCase {
    const char* name;
    int m, n;
    // A rating above 0 marks an observed entry. S and L matter only at those entries.
    std::vector<double> ratings, S, L;  // row-major
    PrecisionRecall expected;
};

void PrintTo(const RatingCase& c, std::ostream* os) {
    *os << c.name;
}

class RatingMetricsTest : public ::testing::TestWithParam<RatingCase> {};

TEST_P(RatingMetricsTest, CountsObservedRatings) {
    const RatingCase& c = GetParam();
    const std::vector<double> ratings = columnMajor(c.m, c.n, c.ratings);
    const std::vector<double> S = columnMajor(c.m, c.n, c.S);
    const std::vector<double> L = columnMajor(c.m, c.n, c.L);
    const PrecisionRecall metrics =
        vek::ratingDetectionMetrics(S.data(), L.data(), ratings.data(), c.m, c.n);
    EXPECT_TRUE(same(c.expected.precision, metrics.precision)) << "precision";
    EXPECT_TRUE(same(c.expected.recall, metrics.recall)) << "recall";
    // Precision and recall are compared exactly, while F1, which combines them in several rounded
    // steps, may be off in its last bits. EXPECT_NEAR would fail on a NaN, but F1 is a number in
    // every case below, even where recall is NaN.
    EXPECT_NEAR(c.expected.f1, metrics.f1, 1e-15);
}

// In the first case three observed flags, three observed malicious ratings and two hits give 2/3
// throughout. Counting the unobserved entries as well would give five, five and four, hence 4/5,
// so the case tells the two rules apart. Unlike the per-user metrics, each rating is counted on
// its own here.
INSTANTIATE_TEST_SUITE_P(
    RatingDetectionMetrics, RatingMetricsTest,
    ::testing::Values(
        // Observed flags at (0,0), (1,0), (2,1); observed malicious ratings
        // at (0,0), (0,2), (2,1); hits (0,0) and (2,1). The unobserved
        // (0,1) and (1,2) carry S and L and must not count; NaN and -0.0
        // flag nothing.
        RatingCase{"UnobservedEntriesDoNotCount",
                   3,
                   3,
                   {4, 0, 5,  //
                    1, 2, 0,  //
                    3, 3, 3},
                   {1, 9, 0,    //
                    0.5, 0, 7,  //
                    kNaN, -2, -0.0},
                   {1, 1, 1,  //
                    0, 0, 1,  //
                    0, 1, 0},
                   {2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0}},
        // Four flags, two malicious, one hit: 1/4, 1/2, F1 1/3.
        RatingCase{"Partial",
                   1,
                   5,
                   {1, 2, 3, 4, 5},
                   {1, 1, 1, 1, 0},
                   {0, 1, 0, 0, 1},
                   {0.25, 0.5, 1.0 / 3}},
        RatingCase{"NothingFlagged", 1, 2, {1, 2}, {0, 0}, {1, 0}, {0, 0, 0}},
        RatingCase{"NothingMalicious", 1, 2, {1, 2}, {1, 0}, {0, 0}, {0, kNaN, 0}},
        RatingCase{"NothingObserved", 1, 2, {0, -1}, {1, 1}, {1, 1}, {0, kNaN, 0}},
        RatingCase{"Exact", 2, 2, {1, 2, 3, 4}, {0, 2, -1, 0}, {0, 1, 1, 0}, {1, 1, 1}},
        RatingCase{"NoUsers", 0, 2, {}, {}, {}, {0, kNaN, 0}}),
    CaseName());

// --- The metrics history ----------------------------------------------------

TEST(ParseMetricsHistory, ReadsTheMetricsLinesAndSkipsTheOthers) {
    // Nine lines, five of them metrics, with three spellings of NaN that must all parse. The final
    // line lacks its line end and must not be dropped.
    const std::string console =
        "Input contains malicious location, the evaluation output in each iteration is OPEN.\n"
        "#users=2, #items=3\n"
        "Rank of X = 1\n"
        "Detection precision 0.500000, recall 1.000000, f1  0.666667\n"
        "Rank of X = 2\n"
        "Detection precision 0.000000, recall -nan, f1  0.000000\n"
        "Detection precision 0.000000, recall nan, f1  0.000000\n"
        "Detection precision 0.000000, recall NaN, f1  0.000000\n"  // Octave's VEK.mex
        "Detection precision 1.000000, recall 0.250000, f1  0.400000";  // no line end
    const std::vector<PrecisionRecall> history = vek::parseMetricsHistory(console);
    // An ASSERT, because the lines below index up to history[4] and would read past the end of a
    // shorter vector.
    ASSERT_EQ(history.size(), 5u);
    expectMetrics({0.5, 1, 0.666667}, history[0]);
    expectMetrics({0, kNaN, 0}, history[1]);
    expectMetrics({0, kNaN, 0}, history[2]);
    expectMetrics({0, kNaN, 0}, history[3]);
    expectMetrics({1, 0.25, 0.4}, history[4]);
    EXPECT_TRUE(vek::parseMetricsHistory("").empty());
    EXPECT_TRUE(vek::parseMetricsHistory("Rank of X = 1\n").empty());
}

TEST(ParseMetricsHistory, RefusesAMetricsLineThatDoesNotRead) {
    // Each text starts like a metrics line and then departs from the format. Skipping it like an
    // unrelated line would shorten the history without notice and shift the later iterations, so
    // parsing must throw.
    for (const char* line : {
             "Detection precision 0.500000, recall 1.000000, f1 0.666667\n",  // one blank
             "Detection precision 0.500000, recall x, f1  0.666667\n",
             "Detection precision 0.500000, recall 1.000000\n",
             "Detection precision 0.500000, recall 1.000000, f1  0.666667 extra\n",
             "Detection precision , recall 1.000000, f1  0.666667\n",
         }) {
        EXPECT_THROW(vek::parseMetricsHistory(std::string("Rank of X = 1\n") + line),
                     std::invalid_argument)
            << line;
    }
}

// The module's own console: one line per iteration, the last one the
// metrics of the S it returns.
TEST(ParseMetricsHistory, ReadsTheModulesConsole) {
    const int m = 6, n = 5;
    const std::vector<double> ratings = columnMajor(m, n, {5, 4, 0, 1, 3,  //
                                                           4, 5, 1, 0, 3,  //
                                                           1, 0, 5, 4, 2,  //
                                                           0, 1, 4, 5, 2,  //
                                                           5, 5, 5, 5, 5,  //
                                                           3, 0, 2, 1, 5});
    std::vector<double> attack(static_cast<size_t>(m) * n, 0.0);
    for (int j = 0; j < n; ++j) {
        attack[4 + j * m] = 1.0;  // user 4's ratings
    }
    // The second pass has an all-zero L, so nobody is malicious and the module prints a NaN
    // recall. That checks the parser on the NaN spelling of the platform's own C library.
    for (bool withAttack : {true, false}) {
        SCOPED_TRACE(withAttack);
        const std::vector<double> L = withAttack ? attack : std::vector<double>(attack.size());
        Host host;
        // The fourth parameter asks for 4 iterations, and the history size expected below depends
        // on it.
        const CallResult result = host.call(3, {host.matrix(m, n, ratings), host.matrix(m, n, L),
                                                host.matrix(1, 4, {0.2, 0, 0, 4})});
        // Ends the test here on failure, as a failed call has no outputs to be relied on below.
        ASSERT_FALSE(result.failed) << result.errorMessage;
        const std::vector<double> S = Host::values(result.outputs[1]);
        const std::vector<PrecisionRecall> history = vek::parseMetricsHistory(result.console);
        ASSERT_EQ(history.size(), 4u) << result.console;
        // Recomputed from the returned S and the same L, so it must agree with what the module
        // printed in its last iteration.
        const PrecisionRecall last = vek::userDetectionMetrics(S.data(), L.data(), m, n);
        // The substring runs from the last metrics line to the end of the console, so the
        // comparison also fails if the module prints anything after it.
        EXPECT_EQ(result.console.substr(result.console.rfind("Detection precision")),
                  printedLine(last));
        // Read back through the six decimals of the printed line.
        expectMetrics({sixDecimals(last.precision), sixDecimals(last.recall), sixDecimals(last.f1)},
                      history.back());
        // Makes sure that each pass met its intended case: a recall that is a number with the
        // attack, NaN without.
        EXPECT_EQ(withAttack, !std::isnan(history.back().recall));
    }
}

// --- Everything together, and as JSON ---------------------------------------

// Users 0 and 1 each carry one flagged rating of |S| = 1 (a tie in score
// and flagged count, ranked by row); user 0 is the one attacker.
struct TwoUserFixture {
    static constexpr int m = 2, n = 3;
    // All six entries are observed, so every entry of S and L counts in the per-rating metrics.
    std::vector<double> ratings = columnMajor(m, n, {3, 3, 3, 3, 3, 3});
    std::vector<double> S = columnMajor(m, n, {1, 0, 0, 0, 0, -1});
    std::vector<double> L = columnMajor(m, n, {1, 0, 0, 0, 0, 0});
    std::vector<char> isAttacker = {1, 0};
    // Must stay below S and ratings: members are initialized in the order of declaration, and this
    // one reads both. It is computed once, so a test that changes S afterwards would keep the old
    // scores.
    vek::UserScores scores = vek::scoreUsers(S.data(), ratings.data(), m, n);

    // With no console given, the history comes out empty.
    DetectionMetrics metrics(int32_t k, const std::string& console = "") const {
        return vek::detectionMetrics(S.data(), L.data(), ratings.data(), m, n, scores, isAttacker,
                                     k, console);
    }
};

TEST(DetectionMetrics, GathersEveryMetric) {
    const TwoUserFixture f;
    const DetectionMetrics metrics =
        f.metrics(0, "Detection precision 0.500000, recall 1.000000, f1  0.666667\n");
    EXPECT_EQ(metrics.users, 2);
    EXPECT_EQ(metrics.attackers, 1);
    // Both users are flagged, one is malicious and is hit: 1/2 and 1/1. The history entry below is
    // the same result read from text, hence 0.666667 and not 2/3.
    expectMetrics({0.5, 1, 2.0 / 3.0}, metrics.module);
    ASSERT_EQ(metrics.history.size(), 1u);
    expectMetrics({0.5, 1, 0.666667}, metrics.history[0]);
    // k = 0 asks for the number of attackers.
    EXPECT_EQ(metrics.atK.k, 1);
    EXPECT_EQ(metrics.atK.kUsed, 1);
    // The tie is broken by row, so user 0, the attacker, takes the first place and the top 1 is
    // all attackers.
    EXPECT_EQ(metrics.atK.precision, 1.0);
    EXPECT_EQ(metrics.atK.recall, 1.0);
    // The single attacker-honest pair ties and counts one half; unlike the ranking, the AUC does
    // not break ties by row.
    EXPECT_EQ(metrics.auc, 0.5);  // the two scores tie
    expectMetrics({0.5, 1, 2.0 / 3.0}, metrics.perRating);

    // A k of 5 is cut to the two users there are, one of them an attacker: 1/2.
    const DetectionMetrics many = f.metrics(5);
    EXPECT_EQ(many.atK.k, 5);
    EXPECT_EQ(many.atK.kUsed, 2);
    EXPECT_EQ(many.atK.precision, 0.5);
}

TEST(DetectionMetrics, RefusesTruthOfAnotherSize) {
    TwoUserFixture f;
    // Three truth values for two rows; the metrics must be refused, not computed on the first two.
    f.isAttacker = {1, 0, 0};
    EXPECT_THROW(f.metrics(0), std::invalid_argument);
}

TEST(MetricsJson, WritesEveryKeyAndNaNAsNull) {
    const TwoUserFixture f;
    const std::string json =
        vek::metricsJson(f.metrics(0,
                                   "Detection precision 0.500000, recall 1.000000, f1  0.666667\n"
                                   "Detection precision 0.000000, recall -nan, f1  0.000000\n"));
    // Parsed values are compared and not text, so spacing is free and 1 equals 1.0. JSON has no
    // NaN, hence the null for the recall printed as -nan. The k of 1 comes from passing 0 with one
    // attacker.
    EXPECT_EQ(vek::parseJson(json, "t"), vek::Json::parse(R"({
        "users": 2,
        "attackers": 1,
        "module": {"precision": 0.5, "recall": 1, "f1": 0.6666666666666666},
        "history": [
          {"precision": 0.5, "recall": 1, "f1": 0.666667},
          {"precision": 0, "recall": null, "f1": 0}
        ],
        "k": 1,
        "k_used": 1,
        "precision_at_k": 1,
        "recall_at_k": 1,
        "auc": 0.5,
        "per_rating": {"precision": 0.5, "recall": 1, "f1": 0.6666666666666666}
        })"));
}

TEST(MetricsJson, EmptyHistoryAndNoAttacker) {
    // Filled by hand, with no detection run; fields that are not set keep their defaults.
    DetectionMetrics metrics;
    metrics.users = 3;
    metrics.atK.recall = kNaN;
    metrics.auc = kNaN;
    metrics.module.recall = kNaN;
    metrics.perRating.recall = kNaN;
    const vek::Json json = vek::parseJson(vek::metricsJson(metrics), "t");
    // No iteration must give an empty array, not null, so that a reader can loop over it without a
    // special case.
    EXPECT_EQ(json["history"], vek::Json::array());
    for (const char* key : {"recall_at_k", "auc"}) {
        EXPECT_TRUE(json[key].is_null()) << key;
    }
    EXPECT_TRUE(json["module"]["recall"].is_null());
    EXPECT_TRUE(json["per_rating"]["recall"].is_null());
}

struct FlaggedCase {
    const char* name;
    // Both are indexed by user. They must have equal length, which the last check of the test
    // below relies on.
    std::vector<char> flagged, isAttacker;
    PrecisionRecall expected;
};

TEST(FlaggedUserMetrics, ByTheModulesRules) {
    // In the first case users 0, 1 and 2 are flagged and 0, 1 and 3 are attackers: two hits out of
    // three on both sides. The cases without an attacker follow the per-user rule above: recall
    // NaN, F1 0.
    const FlaggedCase cases[] = {
        {"TwoOfThreeRight", {1, 1, 1, 0, 0}, {1, 1, 0, 1, 0}, {2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0}},
        {"AllFound", {1, 0, 0}, {1, 0, 0}, {1, 1, 1}},
        {"NoneFlagged", {0, 0, 0}, {1, 0, 0}, {0, 0, 0}},
        {"NoAttacker", {1, 0, 0}, {0, 0, 0}, {0, kNaN, 0}},
        {"NobodyAtAll", {}, {}, {0, kNaN, 0}},
    };
    for (const FlaggedCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectMetrics(c.expected, vek::flaggedUserMetrics(c.flagged, c.isAttacker));
    }
    EXPECT_THROW(vek::flaggedUserMetrics({1, 0}, {1}), std::invalid_argument);
}

TEST(MetricsJson, FlaggedUsersAddTheirKeysAfterTheOthers) {
    const TwoUserFixture f;
    const DetectionMetrics metrics = f.metrics(0);
    vek::FlaggedUsers flagged;
    // A NaN share is written as the text "auto"; a real share is written as a number, as the
    // second half of the test checks.
    flagged.share = kNaN;
    flagged.count = 1;
    flagged.threshold = 2.5;
    // The quotes would end the JSON string early if they were written without escaping.
    flagged.basis = "a gap \"here\"";
    flagged.metrics = {1, 1, 1};
    // The keys of before, unchanged and in their order, then the new ones.
    vek::Json expected = vek::parseJson(vek::metricsJson(metrics), "t");
    const vek::Json added = vek::Json::parse(R"({"contamination": "auto", "threshold": 2.5,
        "flagged": 1, "flagged_precision": 1, "flagged_recall": 1, "flagged_f1": 1,
        "contamination_basis": "a gap \"here\""})");
    // Adds the new keys to the plain output, so the comparison fails if the longer form changes or
    // drops a key of the shorter one.
    for (const auto& [key, value] : added.items()) {
        expected[key] = value;
    }
    EXPECT_EQ(vek::parseJson(vek::metricsJson(metrics, flagged), "t"), expected);
    // A share is a number; nobody flagged has no threshold.
    flagged.share = 0.05;
    flagged.count = 0;
    // Infinity has no JSON form either and must come out as null, while the count is still written
    // as 0.
    flagged.threshold = std::numeric_limits<double>::infinity();
    const vek::Json none = vek::parseJson(vek::metricsJson(metrics, flagged), "t");
    EXPECT_EQ(none["contamination"], 0.05);
    EXPECT_TRUE(none["threshold"].is_null());
    EXPECT_EQ(none["flagged"], 0);
}

// Each double reads back as itself.
TEST(MetricsJson, DoublesRoundTrip) {
    // Values that a short format would lose: with six decimals 1e-300 and 4.9e-324, the smallest
    // positive double, would read back as 0, and 0.9999999999999999 as 1.
    for (double value : {0.1, 1.0 / 3.0, 2.0 / 3.0, 1e-300, 4.9e-324, 0.9999999999999999}) {
        DetectionMetrics metrics;
        metrics.auc = value;
        const std::string json = vek::metricsJson(metrics);
        // Compared with == on doubles, so the text must carry enough digits, up to 17 significant
        // ones, to give back the same bits.
        EXPECT_EQ(vek::parseJson(json, "t")["auc"].get<double>(), value) << json;
    }
}

}  // namespace
