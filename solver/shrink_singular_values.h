#ifndef VEK_SOLVER_SHRINK_SINGULAR_VALUES_H
#define VEK_SOLVER_SHRINK_SINGULAR_VALUES_H

#include <cstdint>

// Singular-value thresholding: X = U * max(sigma - shrinkAmount, 0) * V'
// from a thin SVD of the m x n column-major T. Prints the rank line.
// T is read only; every entry of X is written. m, n >= 1.
// Throws SolverError when the decomposition fails (non-finite T).
void shrinkSingularValues(const double* T, int32_t m, int32_t n, double shrinkAmount, double* X);

#endif
