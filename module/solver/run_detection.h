#ifndef VEK_SOLVER_RUN_DETECTION_H
#define VEK_SOLVER_RUN_DETECTION_H

#include <cstdint>

#include "low_rank_route.h"

// Splits the centred ratings R (m x n, column-major) into low-rank X,
// sparse S and bounded noise E by a fixed number of multiplier iterations.
// X, S and E must be zero on entry and are updated in place. When
// hasLocations is true, L (m x n) is scored against S after every
// iteration. params is read only when paramCount > 0, and then holds four
// values. An empty matrix (m or n is 0) runs no iteration.
//
// route is how every iteration's low-rank step reaches X: the entry point
// passes lowRankRouteOf(params, element count of params), so a fifth
// params element of exactly 1 selects the Gram route (low_rank_route.h).
void runDetection(const double* R, const double* Omega, int32_t m, int32_t n, double* X, double* S,
                  double* E, bool hasLocations, const double* L, const double* params,
                  int32_t paramCount, LowRankRoute route = LowRankRoute::svd);

#endif
