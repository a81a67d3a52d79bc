#ifndef VEK_SOLVER_GRAM_CHECKS_H
#define VEK_SOLVER_GRAM_CHECKS_H

// What both decompositions of the Gram route share: the limits under which
// the route is taken and the fixed coefficients of its eigenpair checks.

#include <Eigen/Dense>
#include <cstdint>

#include "gram_route.h"

// The Gram route is taken only while eps * (sigma1 / mu)^2, the size of
// its error relative to sigma1, stays below this.
constexpr double kGramErrorLimit = 1e-10;

// Within these bounds on max|T| and mu, the squares the Gram route works
// with neither overflow nor lose precision to underflow.
constexpr double kGramSmallest = 1e-100;
constexpr double kGramLargest = 1e100;

// Fixed coefficients in [-1, 1) for the checks of the eigenpairs: the same
// on every call, from a plain linear congruential sequence.
inline Eigen::MatrixXd gramCheckCoefficients(Eigen::Index rows, Eigen::Index columns) {
    Eigen::MatrixXd C(rows, columns);
    uint32_t state = 12345u;
    for (Eigen::Index q = 0; q < C.size(); ++q) {
        state = state * 1664525u + 1013904223u;
        C(q) = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    }
    return C;
}

// The verdict of those checks: for each column q of the coefficients C,
// the residual G W - U (lambda .* C) and the overlap U' W - C stay within
// their tolerances times |C_q| (a NaN fails).
inline bool gramChecksHold(const Eigen::MatrixXd& residual, const Eigen::MatrixXd& overlap,
                           const Eigen::MatrixXd& C, double residualTolerance,
                           double orthogonalityTolerance) {
    for (Eigen::Index q = 0; q < C.cols(); ++q) {
        const double size = C.col(q).norm();
        if (!(residual.col(q).norm() <= residualTolerance * size) ||
            !(overlap.col(q).norm() <= orthogonalityTolerance * size)) {
            return false;
        }
    }
    return true;
}

#if defined(VEK_HAVE_LAPACK)
// The Gram route through LAPACK (lapack_gram.cpp), by one of the LAPACK
// solvers. Same contract as shrinkThroughGram.
bool shrinkThroughLapackGram(const double* T, int32_t m, int32_t n, double shrinkAmount, double* X,
                             GramSolver solver);
#endif

#endif
