#include "shrink_singular_values.h"

#include <Eigen/Dense>
#include <Eigen/SVD>

#include "mex.h"
#include "solver_error.h"

namespace {

[[noreturn]] void throwDecompositionFailure() {
    throw SolverError("VEK:decompositionFailed",
                      "the singular value decomposition of the low-rank targets failed "
                      "because they hold NaN or Inf (an infinite hyper-parameter can cause "
                      "this), so X cannot be computed.");
}

bool decompositionSucceeded(const Eigen::BDCSVD<Eigen::MatrixXd>& svd) {
#if EIGEN_VERSION_AT_LEAST(3, 4, 0)
    if (svd.info() != Eigen::Success) {
        return false;
    }
#endif
    // A failed decomposition can leave finite-looking garbage, but a
    // successful one never has non-finite singular values.
    return svd.singularValues().allFinite();
}

}  // namespace

void shrinkSingularValues(const double* T, int32_t m, int32_t n, double shrinkAmount, double* X) {
    Eigen::MatrixXd dense(m, n);
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i < m; ++i) {
            dense(i, j) = T[i + j * m];
        }
    }
#if !EIGEN_VERSION_AT_LEAST(3, 4, 0)
    // Older Eigen reports no status; non-finite input is what breaks it.
    if (!dense.allFinite()) {
        throwDecompositionFailure();
    }
#endif

    Eigen::BDCSVD<Eigen::MatrixXd> svd(dense, Eigen::ComputeThinU | Eigen::ComputeThinV);
    if (!decompositionSucceeded(svd)) {
        throwDecompositionFailure();
    }

    Eigen::VectorXd shrunk = svd.singularValues();
    const Eigen::Index k = shrunk.size();
    int32_t clamped = 0;
    for (Eigen::Index j = 0; j < k; ++j) {
        const double value = shrunk(j) - shrinkAmount;
        if (value < 0.0) {
            shrunk(j) = 0.0;
            ++clamped;
        } else {
            shrunk(j) = value;
        }
    }
    mexPrintf("Rank of X = %d\n", static_cast<int>(static_cast<int32_t>(k) - clamped));

    // A column whose shrunk value is 0 adds nothing to X, so the product
    // runs over the leading columns up to the last positive value only
    // (the values come sorted, so that is every positive one and no other).
    Eigen::Index kept = k;
    while (kept > 0 && !(shrunk(kept - 1) > 0.0)) {
        --kept;
    }
    // U * diag scales the kept columns of U; Eigen evaluates that into one
    // m x kept temporary ahead of the single GEMM with V'.
    Eigen::MatrixXd reconstruction(m, n);
    if (kept == 0) {
        reconstruction.setZero();
    } else {
        reconstruction.noalias() = svd.matrixU().leftCols(kept) * shrunk.head(kept).asDiagonal() *
                                   svd.matrixV().leftCols(kept).transpose();
    }

    for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i < m; ++i) {
            X[i + j * m] = reconstruction(i, j);
        }
    }
}
