// Per-user precision, recall and F1 of S against the true locations L,
// called directly with small hand-made matrices.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "module/evaluation/evaluate_detection.h"
#include "hosts/standalone/standalone_host.h"

namespace {

using vek::standalone::Host;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const char* const kNanRecall = nullptr;  // glibc prints 0/0 as "-nan" (or "nan")

struct MetricsCase {
    const char* name;
    int m, n;
    std::vector<double> S, L;  // column-major
    const char* precision;
    const char* recall;  // kNanRecall: NaN
    const char* f1;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const MetricsCase& c, std::ostream* os) {
    *os << c.name;
}

std::string line(const char* precision, const char* recall, const char* f1) {
    return std::string("Detection precision ") + precision + ", recall " + recall + ", f1  " + f1 +
           "\n";
}

class MetricsTest : public ::testing::TestWithParam<MetricsCase> {};

TEST_P(MetricsTest, PrintsOneLine) {
    const MetricsCase& c = GetParam();
    Host host;
    const std::vector<double> S = c.S;
    const std::vector<double> L = c.L;
    evaluateDetection(S.data(), L.data(), c.m, c.n);
    const std::string printed = host.takeConsole();
    if (c.recall == kNanRecall) {
        EXPECT_TRUE(printed == line(c.precision, "-nan", c.f1) ||
                    printed == line(c.precision, "nan", c.f1))
            << printed;
    } else {
        EXPECT_EQ(printed, line(c.precision, c.recall, c.f1));
    }
    // Read only.
    if (!S.empty()) {
        EXPECT_EQ(std::memcmp(S.data(), c.S.data(), S.size() * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(L.data(), c.L.data(), L.size() * sizeof(double)), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EvaluateDetection, MetricsTest,
    ::testing::Values(
        // User 0 a hit at item 0; user 1 flagged at item 2 but not malicious.
        MetricsCase{"TwoUsersThreeItems",
                    2,
                    3,
                    {1, 0, 0, 0, 0, 1},
                    {1, 0, 0, 0, 0, 0},
                    "0.500000",
                    "1.000000",
                    "0.666667"},
        // Users 0 and 1 are flagged and malicious on different items, in
        // either order along the row: no hit. User 2 is a hit.
        MetricsCase{"FlaggedAndMaliciousOnDifferentItemsIsNoHit",
                    3,
                    2,
                    {1, 0, 1, 0, 1, 0},
                    {0, 1, 1, 1, 0, 0},
                    "0.333333",
                    "0.333333",
                    "0.333333"},
        MetricsCase{"OnlyMismatchedUser", 1, 2, {1, 0}, {0, 1}, "0.000000", "0.000000", "0.000000"},
        MetricsCase{"OnlyMismatchedUserMaliciousFirst",
                    1,
                    2,
                    {0, 1},
                    {1, 0},
                    "0.000000",
                    "0.000000",
                    "0.000000"},
        MetricsCase{"NegativeEntryFlags", 1, 1, {-0.4}, {1}, "1.000000", "1.000000", "1.000000"},
        MetricsCase{"NaNFlagsNobody", 1, 2, {kNaN, 0}, {1, 0}, "0.000000", "0.000000", "0.000000"},
        MetricsCase{
            "NegativeZeroFlagsNobody", 1, 2, {-0.0, 0}, {1, 0}, "0.000000", "0.000000", "0.000000"},
        MetricsCase{"PlusInfFlags", 1, 2, {0, kInf}, {0, 1}, "1.000000", "1.000000", "1.000000"},
        MetricsCase{"MinusInfFlags", 1, 2, {-kInf, 0}, {1, 0}, "1.000000", "1.000000", "1.000000"},
        MetricsCase{"LocationsTwoAndMinusOneMark",
                    2,
                    1,
                    {1, 1},
                    {2, -1},
                    "1.000000",
                    "1.000000",
                    "1.000000"},
        MetricsCase{
            "LocationNaNMarksNothing", 2, 1, {1, 1}, {1, kNaN}, "0.500000", "1.000000", "0.666667"},
        MetricsCase{"NothingFlagged",
                    2,
                    2,
                    {0, 0, -0.0, 0},
                    {0, 1, 0, 0},
                    "0.000000",
                    "0.000000",
                    "0.000000"},
        MetricsCase{"NoMaliciousUser",
                    2,
                    2,
                    {1, 0, 0, 3},
                    {0, 0, 0, 0},
                    "0.000000",
                    kNanRecall,
                    "0.000000"},
        MetricsCase{
            "NoMaliciousUserNothingFlagged", 1, 1, {0}, {0}, "0.000000", kNanRecall, "0.000000"},
        MetricsCase{"NoUsers", 0, 3, {}, {}, "0.000000", kNanRecall, "0.000000"},
        MetricsCase{"NoItems", 3, 0, {}, {}, "0.000000", kNanRecall, "0.000000"},
        MetricsCase{"EveryoneFoundExactly",
                    3,
                    2,
                    {1, 0, -2, 0, 5, 0},
                    {1, 0, 1, 0, 1, 0},
                    "1.000000",
                    "1.000000",
                    "1.000000"},
        // User 0 matches at all three items and still counts once.
        MetricsCase{"SeveralMatchingItemsCountOnce",
                    2,
                    3,
                    {1, 1, 1, 0, 1, 0},
                    {1, 0, 1, 0, 1, 0},
                    "0.500000",
                    "1.000000",
                    "0.666667"},
        // Users 0, 1 hits; user 2 flagged only; users 3, 4 malicious only.
        // Precision 2/3, recall 2/4, F1 4/7.
        MetricsCase{"GeneralCounts",
                    5,
                    2,
                    {1, 0, 1, 0, 0, 0, 1, 0, 0, 0},
                    {1, 0, 0, 1, 0, 0, 1, 0, 0, 1},
                    "0.666667",
                    "0.500000",
                    "0.571429"}),
    [](const ::testing::TestParamInfo<MetricsCase>& info) { return std::string(info.param.name); });

// Work matrices too large to allocate: the out-of-memory exception leaves
// the function before anything is read or printed.
TEST(EvaluateDetection, WorkMatrixThatCannotBeAllocatedThrowsAndPrintsNothing) {
    Host host;
    const int32_t huge = 2147483647;
    EXPECT_THROW(evaluateDetection(nullptr, nullptr, huge, huge), std::bad_alloc);
    EXPECT_EQ(host.console(), "");
}

}  // namespace
