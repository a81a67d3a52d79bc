/*
 * Splits R into three parts, X, S and E, over a fixed number of passes with no test for
 * convergence. A pass updates S, then E, then X through the target T, and last the multiplier Y,
 * which collects what X + S + E still misses of R. Each step reads the newest values of the
 * others, so the order matters. The parts live in the caller's arrays, and X and E are read before
 * their first update, so the caller sets the starting point.
 */
#include "run_detection.h"

#include <cmath>

#include "../evaluation/evaluate_detection.h"
#include "element_steps.h"
#include "hyper_parameters.h"
#include "mex.h"
#include "shrink_singular_values.h"

namespace {

// The host zero-fills the matrix, which is what starts Y at 0, and frees it when the MEX call
// ends, so nothing here destroys it.
double* createWorkArray(int32_t m, int32_t n) {
    return mxGetPr(mxCreateDoubleMatrix(static_cast<mwSize>(m), static_cast<mwSize>(n), mxREAL));
}

void updateSparse(const double* R, const double* Y, const double* X, const double* E,
                  int32_t count, const HyperParameters& record,
                  const IterationConstants& constants, double* S) {
    for (int32_t k = 0; k < count; ++k) {
        const double v = sparseTarget(R[k], Y[k], X[k], E[k], constants.beta, record.alpha,
                                      record.gamma);
        // Soft threshold: with a threshold of 1, v = -3 gives d = 2 and S = -2, while v = 0.5
        // gives d = -0.5 and S = 0.
        const double d = std::fabs(v) - constants.softThreshold;
        const double r = d < 0.0 ? 0.0 : d;
        S[k] = v > 0.0 ? r : -r;
    }
}

void updateNoise(const double* R, const double* Y, const double* X, const double* S,
                 const double* Omega, int32_t count, double beta, double eta, double* E) {
    for (int32_t k = 0; k < count; ++k) {
        E[k] = (((Y[k] / beta) + R[k]) - X[k]) - S[k];
    }
    double sum = 0.0;
    for (int32_t k = 0; k < count; ++k) {
        if (Omega[k] > 0.0) {
            sum = sum + E[k] * E[k];
        }
    }
    // The norm covers the observed entries only, and they alone are scaled, to a norm of at most
    // eta. With eta = 2, a norm of 5 gives the factor 0.4 and a norm of 1 gives 1. The floor of
    // 1e-5 keeps a zero norm from dividing 0 by 0.
    const double norm = std::sqrt(sum);
    const double numerator = norm < eta ? norm : eta;
    const double denominator = norm > 1e-5 ? norm : 1e-5;
    const double factor = numerator / denominator;
    for (int32_t k = 0; k < count; ++k) {
        if (Omega[k] > 0.0) {
            E[k] = factor * E[k];
        }
    }
}

void fillLowRankTargets(const double* R, const double* Y, const double* S, const double* E,
                        int32_t count, const HyperParameters& record, double* T) {
    for (int32_t k = 0; k < count; ++k) {
        T[k] = lowRankTarget(R[k], Y[k], S[k], E[k], record);
    }
}

void updateMultiplier(const double* X, const double* S, const double* E, const double* R,
                      int32_t count, double beta, double* Y) {
    for (int32_t k = 0; k < count; ++k) {
        Y[k] = Y[k] - ((((X[k] + S[k]) + E[k]) - R[k]) * beta);
    }
}

}  // namespace

void runDetection(const double* R, const double* Omega, int32_t m, int32_t n, double* X, double* S,
                  double* E, bool hasLocations, const double* L, const double* params,
                  int32_t paramCount) {
    HyperParameters record;
    defaultHyperParameters(m, n, &record);
    adoptHyperParameters(params, paramCount, &record);
    const IterationConstants constants = deriveIterationConstants(record);

    double* T = createWorkArray(m, n);
    double* Y = createWorkArray(m, n);

    // The low-rank step needs at least one row and one column; an empty
    // matrix returns its empty outputs as they are.
    if (constants.iterationCount <= 0 || m == 0 || n == 0) {
        return;
    }
    const int32_t count = m * n;

    for (int32_t i = 0; i < constants.iterationCount; ++i) {
        mexPrintf("----------------Iteration %d----------------\n", static_cast<int>(i));
        // Lets the host show the header and deliver a pending Ctrl-C.
        mexEvalString("drawnow;");

        updateSparse(R, Y, X, E, count, record, constants, S);
        updateNoise(R, Y, X, S, Omega, count, constants.beta, record.eta, E);
        fillLowRankTargets(R, Y, S, E, count, record, T);
        // A SolverError thrown here ends the run with S and E from this pass but X and Y from the
        // one before.
        shrinkSingularValues(T, m, n, constants.shrinkAmount, X);
        updateMultiplier(X, S, E, R, count, constants.beta, Y);

        if (hasLocations) {
            evaluateDetection(S, L, m, n);
        }
    }
}
