#include "run_detection.h"

#include <cmath>

#include "module/evaluation/evaluate_detection.h"
#include "element_steps.h"
#include "hyper_parameters.h"
#include "mex.h"
#include "shrink_singular_values.h"

namespace {

double* createWorkArray(int32_t m, int32_t n) {
    return mxGetPr(mxCreateDoubleMatrix(static_cast<mwSize>(m), static_cast<mwSize>(n), mxREAL));
}

// Sparse step, noise step and the observed energy of the new E in one pass:
// each entry of S is final before its E is formed, and the energy is added
// in index order, so the values are those of three separate passes. One
// pass instead of three is what keeps these steps cheap on large matrices,
// which are bound by memory traffic.
double updateSparseAndNoise(const double* R, const double* Y, const double* X, const double* Omega,
                            int32_t count, const HyperParameters& record,
                            const IterationConstants& constants, double* S, double* E) {
    double sum = 0.0;
    for (int32_t k = 0; k < count; ++k) {
        const double v =
            sparseTarget(R[k], Y[k], X[k], E[k], constants.beta, record.alpha, record.gamma);
        const double d = std::fabs(v) - constants.softThreshold;
        const double r = d < 0.0 ? 0.0 : d;
        const double s = v > 0.0 ? r : -r;
        S[k] = s;
        const double e = (((Y[k] / constants.beta) + R[k]) - X[k]) - s;
        E[k] = e;
        if (Omega[k] > 0.0) {
            sum = sum + e * e;
        }
    }
    return sum;
}

double noiseBoundFactor(double sum, double eta) {
    const double norm = std::sqrt(sum);
    const double numerator = norm < eta ? norm : eta;
    const double denominator = norm > 1e-5 ? norm : 1e-5;
    return numerator / denominator;
}

// Bounds the observed part of E and fills the low-rank targets from the
// bounded entry, in one pass for the same reason.
void boundNoiseAndFillTargets(const double* R, const double* Y, const double* S,
                              const double* Omega, int32_t count, double factor,
                              const HyperParameters& record, double* E, double* T) {
    for (int32_t k = 0; k < count; ++k) {
        double e = E[k];
        if (Omega[k] > 0.0) {
            e = factor * e;
            E[k] = e;
        }
        T[k] = lowRankTarget(R[k], Y[k], S[k], e, record);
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
                  int32_t paramCount, LowRankRoute route) {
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

        const double sum = updateSparseAndNoise(R, Y, X, Omega, count, record, constants, S, E);
        boundNoiseAndFillTargets(R, Y, S, Omega, count, noiseBoundFactor(sum, record.eta), record,
                                 E, T);
        shrinkSingularValues(T, m, n, constants.shrinkAmount, X, route);
        updateMultiplier(X, S, E, R, count, constants.beta, Y);

        if (hasLocations) {
            evaluateDetection(S, L, m, n);
        }
    }
}
