#ifndef VEK_SOLVER_SHRINK_SINGULAR_VALUES_H
#define VEK_SOLVER_SHRINK_SINGULAR_VALUES_H

#include <cstdint>

#include "low_rank_route.h"

// Singular-value thresholding: X = U * max(sigma - shrinkAmount, 0) * V'
// from a thin SVD of the m x n column-major T. Prints the rank line (the
// number of singular values not below shrinkAmount) before X is rebuilt.
// T is read only; every entry of X is written. m, n >= 1.
//
// route chooses how (low_rank_route.h). The Gram route falls back to the
// svd route for this call, before printing anything, when shrinkAmount is
// not positive, when eps * (sigma1 / shrinkAmount)^2 exceeds 1e-10, when a
// singular value lies too close to shrinkAmount to tell its side, and when
// T holds NaN, Inf or entries whose squares would leave the double range.
// So the rank line is always the svd route's, and X is within about 1e-10
// of sigma1 of it. Returns the route that produced X.
//
// Throws SolverError when the decomposition fails (non-finite T), and
// std::bad_alloc when a working matrix cannot be allocated; X is then as
// it was.
LowRankRoute shrinkSingularValues(const double* T, int32_t m, int32_t n, double shrinkAmount,
                                  double* X, LowRankRoute route = LowRankRoute::svd);

#endif
