// The low-rank step on the finite matrices that broke Eigen's divide and
// conquer: exactly-zero rows and columns (users and items whose centred
// ratings are all 0), sparse and rank-deficient targets, duplicated
// columns, tiny and very wide shapes. On every route and build the step
// must decompose them: no crash, no NaN, the X of an independent
// decomposition.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "jacobi_reference.h"
#include "module/solver/shrink_singular_values.h"
#include "hosts/standalone/standalone_host.h"

namespace {

using vek::standalone::CallResult;
using vek::standalone::Host;

// A small state machine so that every family below is the same on every
// machine and build.
class Sequence {
public:
    explicit Sequence(unsigned seed) : state_(seed * 2654435761u + 1u) {}
    unsigned next() {
        state_ = state_ * 1103515245u + 12345u;
        return state_ >> 8;
    }
    int below(int bound) { return static_cast<int>(next() % static_cast<unsigned>(bound)); }
    double unit() { return static_cast<double>(next() % 20000u) / 10000.0 - 1.0; }

private:
    unsigned state_;
};

struct Matrix {
    int m = 0, n = 0;
    std::vector<double> values;  // column-major
    double& at(int i, int j) { return values[static_cast<std::size_t>(i + j * m)]; }
};

Matrix zeros(int m, int n) {
    return Matrix{m, n, std::vector<double>(static_cast<std::size_t>(m) * n, 0.0)};
}

// A 40 x 41 matrix with 8 entries, cut down from the low-rank targets of a
// detection run that crashed: Eigen 3.4.0's deflation took its secular
// problem for totally deflated here, and its BDCSVD returned a wrong
// decomposition (AVX builds) or read its permutation at -1.
Matrix deflationFixture() {
    Matrix t = zeros(40, 41);
    t.at(6, 18) = 2.7;
    t.at(7, 24) = 2.7;
    t.at(10, 18) = 2.7;
    t.at(20, 19) = 2.0;
    t.at(35, 8) = 2.7;
    t.at(35, 18) = 2.0;
    t.at(37, 13) = -2.0;
    t.at(37, 18) = 2.0;
    return t;
}

// Sparse, with whole rows and columns empty: a share of the entries set
// from a few values (repeated values make clusters of equal singular
// values).
Matrix sparseWithEmptyLines(Sequence& s, int m, int n, int percent) {
    Matrix t = zeros(m, n);
    const int emptyRows = m / 3;
    const int emptyCols = n / 3;
    const double levels[] = {-2.0, -1.0, 1.0, 2.0, 2.7, 0.5};
    for (int j = emptyCols; j < n; ++j) {
        for (int i = emptyRows; i < m; ++i) {
            if (s.below(100) < percent) {
                t.at((i * 7) % m, (j * 5) % n) = levels[s.below(6)];
            }
        }
    }
    return t;
}

// Rank r, with some columns copies of others and some rows zero.
Matrix rankDeficient(Sequence& s, int m, int n, int r) {
    Matrix t = zeros(m, n);
    std::vector<double> a(static_cast<std::size_t>(m) * r), b(static_cast<std::size_t>(n) * r);
    for (double& v : a) v = s.below(4) == 0 ? 0.0 : s.unit();
    for (double& v : b) v = s.unit();
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < m; ++i) {
            double sum = 0.0;
            for (int k = 0; k < r; ++k) {
                sum += a[static_cast<std::size_t>(i + k * m)] * b[static_cast<std::size_t>(j + k * n)];
            }
            t.at(i, j) = sum;
        }
    }
    for (int j = 1; j < n; j += 3) {
        for (int i = 0; i < m; ++i) {
            t.at(i, j) = t.at(i, j - 1);
        }
    }
    return t;
}

// The step on both routes against the Jacobi SVD: X within rounding and,
// where no value lies at the shrink amount, the rank line.
void expectStepMatches(const Matrix& t, double shrink, const std::string& name) {
    SCOPED_TRACE(name + " " + std::to_string(t.m) + " x " + std::to_string(t.n) +
                 " shrink " + std::to_string(shrink));
    const JacobiReference e = jacobiReference(t.values, t.m, t.n, shrink);
    const double tolerance = 1e-11 * std::max(1.0, e.scale);
    for (LowRankRoute route : {LowRankRoute::svd, LowRankRoute::gram}) {
        SCOPED_TRACE(route == LowRankRoute::svd ? "svd route" : "gram route");
        Host host;
        std::vector<double> X(t.values.size(), NAN);
        shrinkSingularValues(t.values.data(), t.m, t.n, shrink, X.data(), route);
        const std::string console = host.takeConsole();
        if (e.margin > 1e-9 * std::max(1.0, e.scale)) {
            EXPECT_EQ(console, "Rank of X = " + std::to_string(e.rank) + "\n");
        }
        double worst = 0.0;
        for (std::size_t k = 0; k < X.size(); ++k) {
            ASSERT_TRUE(std::isfinite(X[k])) << "entry " << k;
            worst = std::max(worst, std::fabs(X[k] - e.X[k]));
        }
        EXPECT_LE(worst, tolerance);
    }
}

TEST(LowRankStress, DeflationFixtureDecomposes) {
    const Matrix t = deflationFixture();
    for (double shrink : {0.0, 1.0, 2.5, 3.9, 10.0}) {
        expectStepMatches(t, shrink, "deflation fixture");
    }
}

TEST(LowRankStress, SparseMatricesWithEmptyRowsAndColumns) {
    const int shapes[][2] = {{17, 17}, {24, 40}, {40, 24}, {40, 41}, {64, 64}, {90, 131}, {131, 90}};
    for (unsigned seed = 1; seed <= 6; ++seed) {
        Sequence s(seed);
        for (const auto& shape : shapes) {
            for (int percent : {2, 5, 12, 40}) {
                const Matrix t = sparseWithEmptyLines(s, shape[0], shape[1], percent);
                expectStepMatches(t, 0.5, "sparse " + std::to_string(percent) + "% seed " +
                                              std::to_string(seed));
            }
        }
    }
}

TEST(LowRankStress, RankDeficientAndDuplicatedColumns) {
    const int shapes[][2] = {{30, 30}, {45, 70}, {70, 45}, {100, 100}};
    for (unsigned seed = 1; seed <= 4; ++seed) {
        Sequence s(seed + 100);
        for (const auto& shape : shapes) {
            for (int r : {1, 2, 5}) {
                const Matrix t = rankDeficient(s, shape[0], shape[1], r);
                expectStepMatches(t, 0.25, "rank " + std::to_string(r));
            }
        }
    }
}

TEST(LowRankStress, TinyAndVeryWideShapes) {
    const int shapes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {2, 300}, {3, 800}, {800, 3}, {17, 600}};
    Sequence s(7);
    for (const auto& shape : shapes) {
        const Matrix sparse = sparseWithEmptyLines(s, shape[0], shape[1], 30);
        expectStepMatches(sparse, 0.5, "sparse");
        const Matrix low = rankDeficient(s, shape[0], shape[1], 1);
        expectStepMatches(low, 0.1, "rank 1");
    }
}

// Sub-sampled rating matrices as the first lines of a rating file give
// them: a few ratings per user, many of them 3 (0 once centred), so whole
// rows and columns of the targets stay zero while the rest move. The whole
// solver runs on them, on both routes, at the size default and at small
// taus.
std::vector<double> subsampledRatings(Sequence& s, int m, int n, int count) {
    std::vector<double> userTaste(static_cast<std::size_t>(m)), itemTaste(static_cast<std::size_t>(n));
    for (double& v : userTaste) v = s.unit();
    for (double& v : itemTaste) v = s.unit();
    std::vector<double> ratings(static_cast<std::size_t>(m) * n, 0.0);
    for (int c = 0; c < count; ++c) {
        const int i = s.below(m);
        const int j = s.below(n);
        const double raw = 3.0 + 2.0 * userTaste[static_cast<std::size_t>(i)] *
                                     itemTaste[static_cast<std::size_t>(j)] + 0.6 * s.unit();
        ratings[static_cast<std::size_t>(i + j * m)] = std::min(5.0, std::max(1.0, std::round(raw)));
    }
    return ratings;
}

TEST(LowRankStress, WholeSolverOnSubsampledRatings) {
    const int shapes[][3] = {{60, 80, 150}, {110, 100, 200}, {130, 130, 300}, {150, 160, 450}};
    for (unsigned seed = 1; seed <= 5; ++seed) {
        Sequence s(seed + 1000);
        for (const auto& shape : shapes) {
            const std::vector<double> ratings = subsampledRatings(s, shape[0], shape[1], shape[2]);
            for (double fast : {0.0, 1.0}) {
                for (double tau : {0.0, 0.3, 0.1}) {
                    SCOPED_TRACE("seed " + std::to_string(seed) + ", " +
                                 std::to_string(shape[0]) + " x " + std::to_string(shape[1]) +
                                 ", tau " + std::to_string(tau) + ", fast " +
                                 std::to_string(fast));
                    Host host;
                    const CallResult r = host.call(
                        3, {host.matrix(static_cast<std::size_t>(shape[0]),
                                        static_cast<std::size_t>(shape[1]), ratings),
                            host.matrix(0, 0), host.matrix(1, 5, {tau, 0, 0, 40, fast})});
                    ASSERT_FALSE(r.failed) << r.errorIdentifier << ": " << r.errorMessage;
                    for (mxArray* output : r.outputs) {
                        const double* p = mxGetPr(output);
                        const std::size_t count = mxGetM(output) * mxGetN(output);
                        ASSERT_TRUE(std::all_of(p, p + count, [](double v) {
                            return std::isfinite(v);
                        }));
                    }
                }
            }
        }
    }
}

}  // namespace
