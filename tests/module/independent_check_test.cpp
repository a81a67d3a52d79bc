// A whole call checked against a plain transcription of the iteration,
// written here from the formulas with a different decomposition (Eigen's
// JacobiSVD) and its own metrics, so that a fault in the module's grouping,
// order of steps, carried state or console text shows as a difference.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "hosts/standalone/standalone_host.h"

namespace {

using vek::standalone::CallResult;
using vek::standalone::Host;

// Recomputes a whole solver call in plain loops and compares console text and the outputs X, S and
// E with the host's result. makeData builds a repeatable rating matrix with known pushed entries,
// transcribe runs the iteration on it and records console text as it goes, and metricsLine adds
// the detection figures. The transcription also measures how close the run came to a jump in the
// result. The test checks those margins first, because they are what makes an exact console
// comparison valid.
std::string format(const char* pattern, double a, double b, double c, double d) {
    char buffer[256];
    // Surplus arguments to printf functions are ignored, so a pattern with three conversions can
    // still be given four values. Text beyond 255 characters would be cut.
    std::snprintf(buffer, sizeof buffer, pattern, a, b, c, d);
    return buffer;
}

struct Transcription {
    std::vector<double> X, S, E;
    std::string console;
    // How far the run stays from the two discontinuities (a singular value
    // at the shrink amount, a target at the soft threshold), so that a
    // rounding difference between the decompositions cannot change the
    // rank line or the pattern of non-zeros in S.
    double singularValueMargin = std::numeric_limits<double>::infinity();
    // Smallest distance seen over the whole run; it starts at infinity so that the first entry
    // replaces it.
    double thresholdMargin = std::numeric_limits<double>::infinity();
    int flaggedEntries = 0;  // non-zeros in the final S
};

std::string metricsLine(const std::vector<double>& S, const std::vector<double>& L, int m, int n) {
    int flagged = 0, malicious = 0, hits = 0;
    for (int i = 0; i < m; ++i) {
        bool f = false, t = false, h = false;
        for (int j = 0; j < n; ++j) {
            const double s = S[i + j * m];
            const double l = L[i + j * m];
            f = f || (s != 0.0 && !std::isnan(s));
            t = t || (l != 0.0 && !std::isnan(l));
            h = h || (s != 0.0 && !std::isnan(s) && l != 0.0 && !std::isnan(l));
        }
        flagged += f;
        malicious += t;
        hits += h;
    }
    const double precision = flagged == 0 ? 0.0 : static_cast<double>(hits) / flagged;
    // L must mark at least one user, or this divides zero by zero; makeData marks four.
    const double recall = static_cast<double>(hits) / malicious;
    const double f1 = hits == 0 ? 0.0 : 2.0 * precision * recall / (precision + recall);
    return format("Detection precision %f, recall %f, f1  %f\n", precision, recall, f1, 0.0);
}

// Small size class only: the test data stays within it.
Transcription transcribe(const std::vector<double>& ratings, int m, int n,
                         const std::vector<double>& L, const double params[4]) {
    Transcription run;
    run.console =
        "Input contains malicious location, the evaluation output in each iteration is OPEN.\n";
    // Prints the values as passed in, before the rejection of non-positive ones below.
    run.console += format(
        "You have provided hyper-parameters (tau=%f, alpha=%f, eta=%f, num_iterations=%f), and "
        "the positive values are adopted.\n",
        params[0], params[1], params[2], params[3]);
    run.console += "#users=" + std::to_string(m) + ", #items=" + std::to_string(n) + "\n";

    double tau = 0.3769, alpha = 0.0126, eta = 10.0, iterations = 30.0;
    const double gamma = 0.0;
    if (params[0] > 0)
        tau = params[0];
    if (params[1] > 0)
        alpha = params[1];
    if (params[2] > 0)
        eta = params[2];
    if (params[3] > 0)
        iterations = params[3];
    // For the test's tau of 0.6 this gives beta 0.2, threshold 3 and shrink amount 5.
    const double beta = tau / 3.0;
    const double threshold = tau / (gamma + beta);
    const double shrink = 1.0 / beta;
    const int count = static_cast<int>(iterations);

    const int size = m * n;
    // R keeps 0 for unrated entries, and a rating of 3 also becomes 0 after the offset, so Omega
    // is needed to tell the two apart.
    std::vector<double> R(ratings), Omega(size, 0.0), Y(size, 0.0), T(size, 0.0);
    for (int k = 0; k < size; ++k) {
        if (ratings[k] > 0.0) {
            Omega[k] = 1.0;
            R[k] = ratings[k] - 3.0;
        }
    }
    run.X.assign(size, 0.0);
    run.S.assign(size, 0.0);
    run.E.assign(size, 0.0);
    std::vector<double>&X = run.X, &S = run.S, &E = run.E;

    for (int i = 0; i < count; ++i) {
        run.console += "----------------Iteration " + std::to_string(i) + "----------------\n";

        for (int k = 0; k < size; ++k) {
            // Uses X, E and Y from the previous iteration. The parentheses spell out the order of
            // evaluation, to keep rounding differences small.
            const double v =
                ((((R[k] + Y[k] / beta) - X[k]) - E[k]) - (X[k] - 3.0) * (alpha / beta)) *
                (beta / (beta + gamma));
            const double d = std::fabs(v) - threshold;
            run.thresholdMargin = std::min(run.thresholdMargin, std::fabs(d));
            const double r = d < 0.0 ? 0.0 : d;
            // Soft thresholding: with threshold 3, a target of 4 gives 1, -4 gives -1, and 2 gives
            // 0. A negative target inside the threshold yields -0.0, which the non-zero tests
            // treat as zero.
            S[k] = v > 0.0 ? r : -r;
        }

        double sum = 0.0;
        for (int k = 0; k < size; ++k) {
            // Takes the S just computed but still the old X. Unrated entries get a value too, yet
            // they neither enter the norm nor are scaled.
            E[k] = (((Y[k] / beta) + R[k]) - X[k]) - S[k];
            if (Omega[k] > 0.0) {
                sum += E[k] * E[k];
            }
        }
        const double norm = std::sqrt(sum);
        // Pulls the rated part of E back to norm eta: norm 20 with eta 5 gives 0.25, and a norm
        // between 1e-5 and eta gives 1. The lower bound on the divisor keeps a zero norm from
        // producing 0 / 0.
        const double factor = std::min(norm, eta) / std::max(norm, 1e-5);
        for (int k = 0; k < size; ++k) {
            if (Omega[k] > 0.0) {
                E[k] = factor * E[k];
            }
        }

        for (int k = 0; k < size; ++k) {
            T[k] = (((R[k] + Y[k] / beta) - S[k]) - E[k]) - S[k] * (alpha / beta);
        }

        // A view of T without a copy. Eigen's default column-major order matches the i + j * m
        // indexing used here.
        const Eigen::Map<const Eigen::MatrixXd> targets(T.data(), m, n);
        const Eigen::JacobiSVD<Eigen::MatrixXd> svd(targets,
                                                    Eigen::ComputeThinU | Eigen::ComputeThinV);
        Eigen::VectorXd sigma = svd.singularValues();
        int rank = 0;
        for (Eigen::Index j = 0; j < sigma.size(); ++j) {
            run.singularValueMargin =
                std::min(run.singularValueMargin, std::fabs(sigma(j) - shrink));
            const double shrunk = sigma(j) - shrink;
            // A singular value exactly at the shrink amount becomes zero but still counts towards
            // the rank, which is one reason the margin must stay clear of zero.
            if (shrunk < 0.0) {
                sigma(j) = 0.0;
            } else {
                sigma(j) = shrunk;
                ++rank;
            }
        }
        run.console += "Rank of X = " + std::to_string(rank) + "\n";
        const Eigen::MatrixXd lowRank =
            svd.matrixU() * sigma.asDiagonal() * svd.matrixV().transpose();
        std::copy(lowRank.data(), lowRank.data() + size, X.begin());

        for (int k = 0; k < size; ++k) {
            // Has to come last, since it adds up the remaining error of the new X, S and E for the
            // next iteration.
            Y[k] = Y[k] - ((((X[k] + S[k]) + E[k]) - R[k]) * beta);
        }

        run.console += metricsLine(S, L, m, n);
    }
    run.flaggedEntries =
        static_cast<int>(std::count_if(S.begin(), S.end(), [](double s) { return s != 0.0; }));
    return run;
}

// Eight users with ordinary tastes and four that push items 0 and 1 to 5
// and rate a few fillers; L marks the pushed ratings.
struct Data {
    int m = 12, n = 9;
    std::vector<double> ratings, L;
};

Data makeData() {
    Data data;
    data.ratings.assign(data.m * data.n, 0.0);
    data.L.assign(data.m * data.n, 0.0);
    // A fixed seed and wrapping unsigned arithmetic repeat the same data in each run. Adding,
    // removing or reordering a call to next changes the ratings that follow.
    unsigned state = 2024u;
    auto next = [&state](unsigned range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 10) % range;
    };
    for (int i = 0; i < data.m; ++i) {
        for (int j = 0; j < data.n; ++j) {
            const int k = i + j * data.m;
            if (i < 8) {
                if (next(10) < 6) {
                    // Taste is 2, 3 or 4 by user, less 1 for items 0, 4 and 8.
                    const int taste = 3 + (i % 3) - 1 + ((j % 4 == 0) ? -1 : 0);
                    // The clamp matters at the low end: taste 1 with a noise of -1 would give 0,
                    // which means unrated.
                    data.ratings[k] = std::clamp(taste + static_cast<int>(next(3)) - 1, 1, 5);
                }
            } else if (j < 2) {
                data.ratings[k] = 5.0;
                data.L[k] = 1.0;
            } else if (next(10) < 4) {
                // Fillers range from 1 to 5 and stay unmarked in L.
                data.ratings[k] = 1.0 + next(5);
            }
        }
    }
    return data;
}

TEST(IndependentCheck, WholeCallMatchesATranscription) {
    const Data data = makeData();
    const double params[4] = {0.6, 0.1, 5.0, 6.0};
    const Transcription expected = transcribe(data.ratings, data.m, data.n, data.L, params);
    // The margin is far above the 1e-9 allowed for the outputs below, so rounding cannot move a
    // value across the limit.
    ASSERT_GT(expected.singularValueMargin, 1e-6) << "choose other data";
    ASSERT_GT(expected.thresholdMargin, 1e-6) << "choose other data";
    // An S of zeros would leave the detection figures and the comparison of S with little to show.
    ASSERT_GT(expected.flaggedEntries, 0) << "the run should flag something";

    Host host;
    const CallResult result = host.call(
        3, {host.matrix(data.m, data.n, data.ratings), host.matrix(data.m, data.n, data.L),
            host.matrix(1, 4, {params[0], params[1], params[2], params[3]})});
    ASSERT_FALSE(result.failed) << result.errorMessage;

    // Exact equality works because the run-dependent numbers are ranks and ratios of whole counts,
    // which small rounding differences do not alter.
    EXPECT_EQ(result.console, expected.console);
    const std::vector<double>* want[] = {&expected.X, &expected.S, &expected.E};
    const char* names[] = {"X", "S", "E"};
    for (int output = 0; output < 3; ++output) {
        SCOPED_TRACE(names[output]);
        const std::vector<double> got = Host::values(result.outputs[output]);
        ASSERT_EQ(got.size(), want[output]->size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE(k);
            // Two different decompositions round differently, so the matrices agree closely but
            // not bit for bit.
            EXPECT_NEAR(got[k], (*want[output])[k], 1e-9);
        }
    }
}

}  // namespace
