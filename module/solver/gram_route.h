#ifndef VEK_SOLVER_GRAM_ROUTE_H
#define VEK_SOLVER_GRAM_ROUTE_H

#include <cstdint>

// How the Gram route decomposes the Gram matrix G of T's smaller side.
// shrinkSingularValues takes defaultGramSolver(); the others are there for
// the tests and the benchmarks, which compare them.
enum class GramSolver {
    // Eigen's BDCSVD of G: every build has it.
    eigenBdcsvd,
    // LAPACK's dsyevr over a value range: only the eigenpairs above a
    // point safely below mu^2, so the back-transformation covers the kept
    // vectors and few more; but its bisection and inverse iteration made
    // it slower than dsyevd on rating data.
    lapackAbove,
    // LAPACK's dsyevd: every eigenpair, by divide and conquer.
    lapackAll,
    // Partial: G reduced to tridiagonal form (dsytrd), MRRR (dstemr) for
    // the pairs above a point safely below mu^2 only, and the back-
    // transformation (dormtr) of their vectors only; a Sturm count of the
    // tridiagonal at mu^2 certifies that none above it was missed. When
    // that or any check of the pairs fails, every pair from the same
    // reduction (dstedc), as lapackAll. The route's solver when the build
    // has LAPACK.
    lapackPartial,
};

// Whether this build can use the solver: the LAPACK ones only in builds
// that link a LAPACK (VEK_HAVE_LAPACK).
bool gramSolverAvailable(GramSolver solver);

// The solver of the Gram route: LAPACK's when the build has one, with the
// products forming G and X through the host's BLAS as well, so that they
// run on as many threads as that BLAS is set to; else Eigen's BDCSVD.
GramSolver defaultGramSolver();

// The Gram route alone, through the given solver (which must be
// available): X from the kept eigenpairs of G and the rank line printed,
// or false, with nothing printed and X as it was, when the svd route must
// take this call (see shrink_singular_values.h). T is m x n column-major.
// Throws std::bad_alloc when a working matrix cannot be allocated.
bool shrinkThroughGram(const double* T, int32_t m, int32_t n, double shrinkAmount, double* X,
                       GramSolver solver);

#endif
