#ifndef VEK_TESTS_JACOBI_REFERENCE_H
#define VEK_TESTS_JACOBI_REFERENCE_H

#include <Eigen/Dense>
#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// What the low-rank step should give, by a different decomposition: X = U
// max(sigma - shrink, 0) V' from Eigen's one-sided Jacobi SVD.
struct JacobiReference {
    std::vector<double> X;  // column-major
    int rank = 0;
    double margin = 0.0;  // smallest |sigma - shrink|, to know the rank is not borderline
    double scale = 0.0;   // the largest singular value
};

inline JacobiReference jacobiReference(const std::vector<double>& T, int m, int n, double shrink) {
    const Eigen::Map<const Eigen::MatrixXd> dense(T.data(), m, n);
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(dense, Eigen::ComputeThinU | Eigen::ComputeThinV);
    Eigen::VectorXd sigma = svd.singularValues();
    JacobiReference result;
    result.margin = std::numeric_limits<double>::infinity();
    result.scale = sigma.size() > 0 ? sigma(0) : 0.0;
    for (Eigen::Index j = 0; j < sigma.size(); ++j) {
        result.margin = std::min(result.margin, std::fabs(sigma(j) - shrink));
        if (sigma(j) - shrink < 0.0) {
            sigma(j) = 0.0;
        } else {
            sigma(j) = sigma(j) - shrink;
            ++result.rank;
        }
    }
    const Eigen::MatrixXd X = svd.matrixU() * sigma.asDiagonal() * svd.matrixV().transpose();
    result.X.assign(X.data(), X.data() + X.size());
    return result;
}

#endif
