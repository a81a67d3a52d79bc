// The leading singular triplets of a matrix by subspace iteration from a
// fixed start, shared by the scores that fit a taste of low rank: the same
// bits on every run, far cheaper than a full SVD when few directions are
// asked for. Private to workflow/scores.

#ifndef VEK_SCORES_LEADING_TRIPLETS_H
#define VEK_SCORES_LEADING_TRIPLETS_H

#include <Eigen/Dense>

#include <algorithm>
#include <cstdint>

#include "workflow/common/mixing.h"

namespace vek {
namespace scores {

// Subspace iterations after the first product: three leave the leading
// directions of a matrix whose taste stands well above its tail exact to
// far more digits than a ranking needs.
constexpr int kPowerIterations = 3;
// Directions kept beyond those asked for, so that the last ones asked for
// converge too.
constexpr int32_t kOversampling = 8;

struct Triplets {
    Eigen::MatrixXd u;       // m x l
    Eigen::VectorXd values;  // l, largest first
    Eigen::MatrixXd v;       // n x l
};

inline Eigen::MatrixXd orthonormal(const Eigen::MatrixXd& block) {
    Eigen::HouseholderQR<Eigen::MatrixXd> qr(block);
    return qr.householderQ() * Eigen::MatrixXd::Identity(block.rows(), block.cols());
}

// X is any Eigen matrix with products by a dense block (a map of a dense
// matrix, or a sparse one); count + kOversampling directions are found,
// at most min(m, n), and all of them returned.
template <typename Matrix>
Triplets leadingTriplets(const Matrix& X, int32_t count) {
    using Dense = Eigen::MatrixXd;
    const Eigen::Index m = X.rows(), n = X.cols();
    const Eigen::Index l = std::min<Eigen::Index>(std::min(m, n), count + kOversampling);
    Dense start(n, l);
    for (Eigen::Index j = 0; j < l; ++j) {
        for (Eigen::Index i = 0; i < n; ++i) {
            const uint64_t bits = splitMix64(static_cast<uint64_t>(i) * 1000003ULL +
                                             static_cast<uint64_t>(j));
            start(i, j) = (bits >> 63) ? 1.0 : -1.0;
        }
    }
    Dense q = orthonormal(X * start);
    for (int it = 0; it < kPowerIterations; ++it) {
        const Dense z = orthonormal(X.transpose() * q);
        q = orthonormal(X * z);
    }
    const Dense b = q.transpose() * X;  // l x n
    Eigen::JacobiSVD<Dense> svd(b, Eigen::ComputeThinU | Eigen::ComputeThinV);
    Triplets t;
    t.u = q * svd.matrixU();
    t.values = svd.singularValues();
    t.v = svd.matrixV();
    return t;
}

}  // namespace scores
}  // namespace vek

#endif
