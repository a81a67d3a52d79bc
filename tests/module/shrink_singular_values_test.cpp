// The low-rank step called directly: shrunk singular values, the rank line
// and the rebuilt X.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "jacobi_reference.h"
#include "pseudo_random.h"
#include "module/solver/bdcsvd.h"
#include "module/solver/shrink_singular_values.h"
#include "hosts/standalone/standalone_host.h"

namespace {

using vek::standalone::Host;

std::string rankLine(int rank) {
    return "Rank of X = " + std::to_string(rank) + "\n";
}

struct ShrinkCase {
    const char* name;
    int m, n;
    std::vector<double> T;  // column-major
    double shrink;
    int rank;
    std::vector<double> X;  // expected
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ShrinkCase& c, std::ostream* os) {
    *os << c.name;
}

class ShrinkTest : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(ShrinkTest, PrintsTheRankAndRebuildsX) {
    const ShrinkCase& c = GetParam();
    Host host;
    std::vector<double> X(c.T.size(), std::numeric_limits<double>::quiet_NaN());
    shrinkSingularValues(c.T.data(), c.m, c.n, c.shrink, X.data());
    EXPECT_EQ(host.takeConsole(), rankLine(c.rank));
    ASSERT_EQ(X.size(), c.X.size());
    for (std::size_t k = 0; k < X.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(X[k], c.X[k], 1e-12);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ShrinkSingularValues, ShrinkTest,
    ::testing::Values(
        // 5 and 2 become 2 and 0, the second clamped.
        ShrinkCase{"DiagFiveTwo", 2, 2, {5, 0, 0, 2}, 3, 1, {2, 0, 0, 0}},
        // 3 becomes exactly 0: not clamped, still counted.
        ShrinkCase{"DiagThreeOneAtTheShrinkAmount", 2, 2, {3, 0, 0, 1}, 3, 1, {0, 0, 0, 0}},
        ShrinkCase{
            "EveryValueBelow", 2, 3, {1, 0.5, -0.2, 0.3, 0.4, -1}, 10, 0, {0, 0, 0, 0, 0, 0}},
        // Rank 1 with singular value 9; the zero values are clamped.
        ShrinkCase{
            "RankDeficient",
            3,
            3,
            {2, 4, 4, 1, 2, 2, 2, 4, 4},
            3,
            1,
            {4.0 / 3, 8.0 / 3, 8.0 / 3, 2.0 / 3, 4.0 / 3, 4.0 / 3, 4.0 / 3, 8.0 / 3, 8.0 / 3}},
        // Shrink 0: nothing clamped, X = T.
        ShrinkCase{"ShrinkZero", 2, 3, {1, -2, 3, 0.5, 0, 4}, 0, 2, {1, -2, 3, 0.5, 0, 4}},
        // One row or column: the one singular value is the norm.
        ShrinkCase{"SingleRowAboveNorm", 1, 3, {3, 0, 4}, 1, 1, {2.4, 0, 3.2}},
        ShrinkCase{"SingleRowAtNorm", 1, 3, {3, 0, 4}, 5, 1, {0, 0, 0}},
        ShrinkCase{"SingleRowBelowNorm", 1, 3, {3, 0, 4}, 6, 0, {0, 0, 0}},
        ShrinkCase{"SingleColumn", 3, 1, {1, 2, 2}, 1, 1, {2.0 / 3, 4.0 / 3, 4.0 / 3}},
        ShrinkCase{"SingleColumnBelowNorm", 3, 1, {1, 2, 2}, 3.5, 0, {0, 0, 0}},
        ShrinkCase{"OneByOne", 1, 1, {-4}, 1.5, 1, {-2.5}}),
    [](const ::testing::TestParamInfo<ShrinkCase>& info) { return std::string(info.param.name); });

TEST(ShrinkSingularValues, EveryValueBelowGivesExactZeros) {
    Host host;
    const std::vector<double> T = pseudoRandom(4 * 6, 7);
    std::vector<double> X(T.size(), 99.0);
    shrinkSingularValues(T.data(), 4, 6, 1e6, X.data());
    EXPECT_EQ(host.takeConsole(), rankLine(0));
    for (double x : X) {
        EXPECT_EQ(x, 0.0);
    }
}

struct ShapeCase {
    int m, n;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.m << "x" << c.n;
}

// A shrink amount halfway between two singular values, so that about half
// of them are kept and none is near the cut.
double shrinkBetweenValues(const std::vector<double>& T, int m, int n) {
    const Eigen::Map<const Eigen::MatrixXd> dense(T.data(), m, n);
    const Eigen::VectorXd sigma = Eigen::JacobiSVD<Eigen::MatrixXd>(dense).singularValues();
    const Eigen::Index kept = (sigma.size() + 1) / 2;
    return (sigma(kept - 1) + sigma(kept)) / 2.0;
}

class ShapeTest : public ::testing::TestWithParam<ShapeCase> {};

// Wide, tall and square shapes against a Jacobi decomposition: k = min(m, n)
// values, X of the full m x n, every entry written.
TEST_P(ShapeTest, MatchesAnIndependentDecomposition) {
    const ShapeCase& c = GetParam();
    const std::vector<double> T = pseudoRandom(static_cast<std::size_t>(c.m * c.n), 11 + c.m * c.n);
    const double shrink = shrinkBetweenValues(T, c.m, c.n);
    const JacobiReference expected = jacobiReference(T, c.m, c.n, shrink);
    ASSERT_GT(expected.margin, 1e-6);
    ASSERT_EQ(expected.rank, (std::min(c.m, c.n) + 1) / 2);

    Host host;
    std::vector<double> X(T.size(), std::numeric_limits<double>::quiet_NaN());
    shrinkSingularValues(T.data(), c.m, c.n, shrink, X.data());
    EXPECT_EQ(host.takeConsole(), rankLine(expected.rank));
    for (std::size_t k = 0; k < X.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(X[k], expected.X[k], 1e-12);
    }
}

INSTANTIATE_TEST_SUITE_P(ShrinkSingularValues, ShapeTest,
                         ::testing::Values(ShapeCase{3, 7}, ShapeCase{7, 3}, ShapeCase{2, 30},
                                           ShapeCase{30, 2}, ShapeCase{6, 6},
                                           // Large enough for the divide-and-conquer path.
                                           ShapeCase{40, 25}, ShapeCase{25, 40}),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) {
                             return std::to_string(info.param.m) + "x" +
                                    std::to_string(info.param.n);
                         });

struct KeptCase {
    const char* name;
    int m, n;
    double keptShare;  // share of the values left above the shrink amount
    double scale;      // size of the entries
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const KeptCase& c, std::ostream* os) {
    *os << c.name;
}

class KeptColumnsTest : public ::testing::TestWithParam<KeptCase> {};

// X is built from the kept columns of U and V only; the columns dropped
// must be exactly those that would add nothing, so X equals the product
// over all k columns of the same decomposition.
TEST_P(KeptColumnsTest, EqualsTheProductOverAllColumns) {
    const KeptCase& c = GetParam();
    std::vector<double> T = pseudoRandom(static_cast<std::size_t>(c.m) * c.n, 17 + c.m + 3 * c.n);
    for (double& t : T) {
        t *= c.scale;
    }
    const Eigen::Map<const Eigen::MatrixXd> dense(T.data(), c.m, c.n);
    const Eigen::BDCSVD<Eigen::MatrixXd> svd(Eigen::MatrixXd(dense),
                                             Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::VectorXd sigma = svd.singularValues();
    const Eigen::Index k = sigma.size();
    const Eigen::Index keep = static_cast<Eigen::Index>(c.keptShare * static_cast<double>(k));
    // Halfway between the last kept value and the first dropped one.
    const double shrink = keep == 0   ? 2.0 * sigma(0)
                          : keep == k ? 0.5 * sigma(k - 1)
                                      : 0.5 * (sigma(keep - 1) + sigma(keep));
    const Eigen::VectorXd shrunk = (sigma.array() - shrink).max(0.0).matrix();
    const Eigen::MatrixXd full = svd.matrixU() * shrunk.asDiagonal() * svd.matrixV().transpose();

    Host host;
    std::vector<double> X(T.size(), std::numeric_limits<double>::quiet_NaN());
    shrinkSingularValues(T.data(), c.m, c.n, shrink, X.data());
    EXPECT_EQ(host.takeConsole(), rankLine(static_cast<int>(keep)));
    const double largest = full.cwiseAbs().maxCoeff();
    double worst = 0.0;
    for (std::size_t q = 0; q < X.size(); ++q) {
        worst = std::max(worst, std::fabs(X[q] - full(static_cast<Eigen::Index>(q))));
    }
    if (keep == 0) {
        EXPECT_EQ(worst, 0.0);
    } else {
        EXPECT_LE(worst, 1e-12 * largest);
    }
}

INSTANTIATE_TEST_SUITE_P(ShrinkSingularValues, KeptColumnsTest,
                         ::testing::Values(KeptCase{"WideFewKept", 30, 70, 0.1, 1.0},
                                           KeptCase{"TallFewKept", 70, 30, 0.1, 1.0},
                                           KeptCase{"SquareHalfKept", 50, 50, 0.5, 1.0},
                                           KeptCase{"WideAllKept", 20, 45, 1.0, 1.0},
                                           KeptCase{"TallNoneKept", 45, 20, 0.0, 1.0},
                                           // Large and small entries: the tolerance is relative.
                                           KeptCase{"LargeEntriesOneKept", 40, 60, 1.0 / 40.0, 1e8},
                                           KeptCase{"SmallEntriesHalfKept", 60, 40, 0.5, 1e-8}),
                         [](const ::testing::TestParamInfo<KeptCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ShrinkSingularValues, PreviousContentOfXHasNoEffect) {
    const int m = 5, n = 8;
    const std::vector<double> T = pseudoRandom(m * n, 3);
    Host host;

    std::vector<double> fromZeros(T.size(), 0.0);
    shrinkSingularValues(T.data(), m, n, 0.6, fromZeros.data());
    const std::string firstLine = host.takeConsole();

    const double fills[] = {std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(), -1e300, 42.0};
    for (double fill : fills) {
        SCOPED_TRACE(fill);
        std::vector<double> X(T.size(), fill);
        shrinkSingularValues(T.data(), m, n, 0.6, X.data());
        EXPECT_EQ(host.takeConsole(), firstLine);
        EXPECT_EQ(std::memcmp(X.data(), fromZeros.data(), X.size() * sizeof(double)), 0);
    }
}

TEST(ShrinkSingularValues, TargetsAreOnlyRead) {
    const int m = 4, n = 3;
    const std::vector<double> T = pseudoRandom(m * n, 5);
    std::vector<double> copy = T;
    std::vector<double> X(T.size());
    Host host;
    shrinkSingularValues(copy.data(), m, n, 0.5, X.data());
    EXPECT_EQ(std::memcmp(copy.data(), T.data(), T.size() * sizeof(double)), 0);
}

// A dense copy too large to allocate: the out-of-memory exception leaves
// the step before T is read, nothing is printed and X is not written.
TEST(ShrinkSingularValues, DenseCopyThatCannotBeAllocatedThrowsAndLeavesXAlone) {
    Host host;
    const int32_t huge = 2147483647;
    double X = 42.0;
    EXPECT_THROW(shrinkSingularValues(nullptr, huge, huge, 1.0, &X), std::bad_alloc);
    EXPECT_EQ(host.console(), "");
    EXPECT_EQ(X, 42.0);
}

}  // namespace
