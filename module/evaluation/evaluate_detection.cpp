#include "evaluate_detection.h"

#include <cmath>
#include <vector>

#include <Eigen/Core>

#include "mex.h"

namespace {

// NaN fails the comparison, so it counts as zero; +-Inf count.
bool isNonZero(double v) {
    return std::fabs(v) > 0.0;
}

Eigen::MatrixXd copyColumnMajor(const double* data, int32_t m, int32_t n) {
    Eigen::MatrixXd copy(m, n);
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i < m; ++i) {
            copy(i, j) = data[i + j * m];
        }
    }
    return copy;
}

}  // namespace

void evaluateDetection(const double* S, const double* L, int32_t m, int32_t n) {
    const Eigen::MatrixXd flagged = copyColumnMajor(S, m, n);
    const Eigen::MatrixXd truth = copyColumnMajor(L, m, n);

    // Per-user marks, set in one column-major pass: scanning user by user
    // would stride through memory and cost more than the copies themselves.
    std::vector<char> isFlagged(static_cast<size_t>(m), 0);
    std::vector<char> isMalicious(static_cast<size_t>(m), 0);
    std::vector<char> isHit(static_cast<size_t>(m), 0);
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i < m; ++i) {
            const bool s = isNonZero(flagged(i, j));
            const bool l = isNonZero(truth(i, j));
            isFlagged[i] |= s;
            isMalicious[i] |= l;
            isHit[i] |= s && l;
        }
    }

    // Each user counts at most once in each counter.
    double flaggedUsers = 0.0;
    double maliciousUsers = 0.0;
    double hitUsers = 0.0;
    for (int32_t i = 0; i < m; ++i) {
        if (isFlagged[i]) {
            flaggedUsers = flaggedUsers + 1.0;
        }
        if (isMalicious[i]) {
            maliciousUsers = maliciousUsers + 1.0;
        }
        if (isHit[i]) {
            hitUsers = hitUsers + 1.0;
        }
    }

    const double precision = hitUsers / (flaggedUsers == 0.0 ? 1.0 : flaggedUsers);
    // No truly malicious user gives 0/0 = NaN, printed as the host prints it.
    const double recall = hitUsers / maliciousUsers;
    double f1 = 0.0;
    if (precision != 0.0 && recall != 0.0) {
        f1 = (precision + precision) * recall / (precision + recall);
    }
    mexPrintf("Detection precision %f, recall %f, f1  %f\n", precision, recall, f1);
}
