#include "shrink_singular_values.h"

#include <Eigen/Dense>
#include "bdcsvd.h"
#include <cmath>
#include <cstdint>
#include <limits>

#include "gram_checks.h"
#include "gram_route.h"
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

void copyOut(const Eigen::MatrixXd& result, double* X) {
    const Eigen::Index m = result.rows();
    const Eigen::Index n = result.cols();
    for (Eigen::Index j = 0; j < n; ++j) {
        for (Eigen::Index i = 0; i < m; ++i) {
            X[i + j * m] = result(i, j);
        }
    }
}

void printRank(Eigen::Index rank) {
    mexPrintf("Rank of X = %d\n", static_cast<int>(rank));
}

// Whether a thin SVD of the finite matrix dense holds up: its values are
// finite and their squares add up to the squared Frobenius norm, within a
// tolerance far above the rounding of any sound decomposition. Cheap next
// to the decomposition; it catches a divide and conquer gone wrong.
bool valuesAccountForNorm(const Eigen::MatrixXd& dense, const Eigen::VectorXd& values) {
    if (!values.allFinite()) {
        return false;
    }
    const double norm2 = dense.squaredNorm();
    const double eps = std::numeric_limits<double>::epsilon();
    const double tolerance =
        64.0 * static_cast<double>(dense.rows() + dense.cols()) * eps * norm2;
    return std::fabs(values.squaredNorm() - norm2) <= tolerance;
}

// X = U * max(sigma - mu, 0) * V' from thin factors, printing the rank line
// before the product.
void shrinkAndRebuild(const Eigen::VectorXd& values, const Eigen::MatrixXd& U,
                      const Eigen::MatrixXd& V, double shrinkAmount, double* X) {
    Eigen::VectorXd shrunk = values;
    const Eigen::Index k = shrunk.size();
    Eigen::Index clamped = 0;
    for (Eigen::Index j = 0; j < k; ++j) {
        const double value = shrunk(j) - shrinkAmount;
        if (value < 0.0) {
            shrunk(j) = 0.0;
            ++clamped;
        } else {
            shrunk(j) = value;
        }
    }
    printRank(k - clamped);

    // A column whose shrunk value is 0 adds nothing to X, so the product
    // runs over the leading columns up to the last positive value only
    // (the values come sorted, so that is every positive one and no other).
    Eigen::Index kept = k;
    while (kept > 0 && !(shrunk(kept - 1) > 0.0)) {
        --kept;
    }
    // U * diag scales the kept columns of U; Eigen evaluates that into one
    // m x kept temporary ahead of the single GEMM with V'.
    Eigen::MatrixXd reconstruction(U.rows(), V.rows());
    if (kept == 0) {
        reconstruction.setZero();
    } else {
        reconstruction.noalias() =
            U.leftCols(kept) * shrunk.head(kept).asDiagonal() * V.leftCols(kept).transpose();
    }
    copyOut(reconstruction, X);
}

// The svd route: X = U * max(sigma - mu, 0) * V' from the thin BDCSVD. On
// finite targets it always succeeds: where Eigen's divide and conquer still
// fails or returns values that do not account for the matrix, the one-sided
// Jacobi SVD (slow, but robust) decomposes it instead. Only non-finite
// targets end the call.
void shrinkThroughSvd(const Eigen::MatrixXd& dense, double shrinkAmount, double* X) {
    if (!dense.allFinite()) {
        throwDecompositionFailure();
    }
    {
        Eigen::BDCSVD<Eigen::MatrixXd> svd(dense, Eigen::ComputeThinU | Eigen::ComputeThinV);
        if (decompositionSucceeded(svd) && valuesAccountForNorm(dense, svd.singularValues())) {
            shrinkAndRebuild(svd.singularValues(), svd.matrixU(), svd.matrixV(), shrinkAmount, X);
            return;
        }
    }
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(dense, Eigen::ComputeThinU | Eigen::ComputeThinV);
    if (!svd.singularValues().allFinite()) {
        throwDecompositionFailure();
    }
    shrinkAndRebuild(svd.singularValues(), svd.matrixU(), svd.matrixV(), shrinkAmount, X);
}

// A lower bound of the largest eigenvalue of the symmetric positive
// semi-definite G: the larger of its largest diagonal entry and the
// Rayleigh quotient of that entry's column (one power step). Cheap next to
// the decomposition, and enough to see most calls that must fall back.
double largestEigenvalueLowerBound(const Eigen::MatrixXd& G) {
    Eigen::Index j = 0;
    const double diagonal = G.diagonal().maxCoeff(&j);
    const Eigen::VectorXd y = G.col(j);
    const double norm2 = y.squaredNorm();
    if (!(norm2 > 0.0)) {
        return diagonal;
    }
    const double quotient = y.dot(G * y) / norm2;
    return quotient > diagonal ? quotient : diagonal;
}

// Whether the r leading pairs of the decomposition of G hold up: for a few
// fixed combinations c of them, G*(U_r c) must equal U_r (lambda_r .* c)
// and U_r' (U_r c) must equal c, within tolerances scaled to lambda1 and
// 1. A handful of matrix-vector products instead of a full residual; a
// pair that is off shows in any combination that weighs it.
bool eigenpairsHoldUp(const Eigen::MatrixXd& G, const Eigen::MatrixXd& U,
                      const Eigen::VectorXd& lambda, Eigen::Index r, double residualTolerance,
                      double orthogonalityTolerance) {
    const Eigen::MatrixXd C = gramCheckCoefficients(r, 2);
    const Eigen::MatrixXd W = U.leftCols(r) * C;
    const Eigen::MatrixXd residual = G * W - U.leftCols(r) * (lambda.head(r).asDiagonal() * C);
    const Eigen::MatrixXd overlap = U.leftCols(r).transpose() * W - C;
    return gramChecksHold(residual, overlap, C, residualTolerance, orthogonalityTolerance);
}

// The Gram route. For m <= n, G = T*T' = U diag(sigma^2) U', and over the
// r values with sigma > mu, X = U_r diag(1 - mu/sigma) (U_r' T); for m > n
// the mirror image with G = T'*T and its eigenvectors V. Returns false,
// having printed and written nothing, when the svd route must take this
// call; its working matrices are released by then.
bool shrinkThroughEigenGram(const Eigen::MatrixXd& dense, double shrinkAmount, double* X) {
    const double mu = shrinkAmount;
    if (!(mu >= kGramSmallest && mu <= kGramLargest)) {
        return false;  // mu = 0 or negative among them: no Gram form of X
    }
    const double largest = dense.cwiseAbs().maxCoeff<Eigen::PropagateNaN>();
    if (!(largest <= kGramLargest) || (largest != 0.0 && largest < kGramSmallest)) {
        return false;  // NaN and Inf too: the svd route reports them
    }

    const Eigen::Index m = dense.rows();
    const Eigen::Index n = dense.cols();
    const bool wide = m <= n;
    const Eigen::Index k = wide ? m : n;
    const double eps = std::numeric_limits<double>::epsilon();
    const double mu2 = mu * mu;

    Eigen::MatrixXd vectors;  // the r leading eigenvectors of G
    Eigen::VectorXd factors;  // 1 - mu/sigma for each of them
    {
        Eigen::MatrixXd G = Eigen::MatrixXd::Zero(k, k);
        // Only the lower triangle is formed (half the work of a full
        // product), then mirrored for the decomposition.
        if (wide) {
            G.selfadjointView<Eigen::Lower>().rankUpdate(dense);
        } else {
            G.selfadjointView<Eigen::Lower>().rankUpdate(dense.transpose());
        }
        G.triangularView<Eigen::StrictlyUpper>() = G.transpose();
        const double lowerBound = largestEigenvalueLowerBound(G);
        if (eps * lowerBound > kGramErrorLimit * mu2) {
            return false;
        }

        Eigen::BDCSVD<Eigen::MatrixXd> svd(G, Eigen::ComputeThinU);
        if (!decompositionSucceeded(svd)) {
            return false;
        }
        // G is positive semi-definite: its singular values are its
        // eigenvalues sigma^2, sorted, and U holds the eigenvectors.
        const Eigen::VectorXd& lambda = svd.singularValues();
        const double lambda1 = lambda(0);
        if (eps * lambda1 > kGramErrorLimit * mu2) {
            return false;
        }
        // The rounding of G, of its decomposition and of the svd route's
        // own decomposition each move a computed sigma^2 by a modest
        // multiple of eps * sigma1^2; the tolerances below allow for that
        // with a wide margin.
        const double unit = static_cast<double>(m + n) * eps * lambda1;
        const double band = 16.0 * unit;
        // Eigen's divide and conquer can return a wrong value or vector on
        // rare spectra; such a decomposition is caught here, by the trace,
        // by the bound from before, and by the kept pairs themselves, and
        // left to the svd route.
        if (!(std::fabs(lambda.sum() - G.trace()) <= 64.0 * unit) ||
            !(lambda1 >= lowerBound - band)) {
            return false;
        }
        // Inside the band around mu^2 the side of mu, and so the rank
        // line, is not certain.
        Eigen::Index r = 0;
        for (Eigen::Index i = 0; i < k; ++i) {
            if (std::fabs(lambda(i) - mu2) <= band) {
                return false;
            }
            if (lambda(i) > mu2) {
                r = i + 1;
            }
        }
        if (r > 0 && !eigenpairsHoldUp(G, svd.matrixU(), lambda, r, band,
                                       16.0 * static_cast<double>(m + n) * eps)) {
            return false;
        }
        printRank(r);
        factors.resize(r);
        for (Eigen::Index i = 0; i < r; ++i) {
            factors(i) = 1.0 - mu / std::sqrt(lambda(i));
        }
        vectors = svd.matrixU().leftCols(r);
    }

    Eigen::MatrixXd reconstruction(m, n);
    const Eigen::Index r = factors.size();
    if (r == 0) {
        reconstruction.setZero();
    } else if (wide) {
        const Eigen::MatrixXd projected = vectors.transpose() * dense;  // r x n
        reconstruction.noalias() = (vectors * factors.asDiagonal()) * projected;
    } else {
        const Eigen::MatrixXd projected = dense * vectors;  // m x r
        reconstruction.noalias() = (projected * factors.asDiagonal()) * vectors.transpose();
    }
    copyOut(reconstruction, X);
    return true;
}

Eigen::MatrixXd denseCopy(const double* T, int32_t m, int32_t n) {
    Eigen::MatrixXd dense(m, n);
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i < m; ++i) {
            dense(i, j) = T[i + j * m];
        }
    }
    return dense;
}

}  // namespace

bool gramSolverAvailable(GramSolver solver) {
#if defined(VEK_HAVE_LAPACK)
    (void)solver;
    return true;
#else
    return solver == GramSolver::eigenBdcsvd;
#endif
}

GramSolver defaultGramSolver() {
#if defined(VEK_HAVE_LAPACK)
    // The partial solver: where few pairs lie above mu^2, as late in a call,
    // it saves the divide and conquer and most of the back-transformation
    // (at 943 x 1682 on OpenBLAS, 0.15 s per step against 0.20 s for
    // dsyevd); elsewhere it solves fully from the same reduction. dsyevr
    // over the kept range was slower than dsyevd (its bisection and inverse
    // iteration), Eigen's BDCSVD slower still (bench/README.md).
    return GramSolver::lapackPartial;
#else
    return GramSolver::eigenBdcsvd;
#endif
}

bool shrinkThroughGram(const double* T, int32_t m, int32_t n, double shrinkAmount, double* X,
                       GramSolver solver) {
#if defined(VEK_HAVE_LAPACK)
    if (solver != GramSolver::eigenBdcsvd) {
        return shrinkThroughLapackGram(T, m, n, shrinkAmount, X, solver);
    }
#else
    (void)solver;
#endif
    return shrinkThroughEigenGram(denseCopy(T, m, n), shrinkAmount, X);
}

LowRankRoute shrinkSingularValues(const double* T, int32_t m, int32_t n, double shrinkAmount,
                                  double* X, LowRankRoute route) {
    // The Gram route works on its own copies (or on T itself through
    // LAPACK), released before a fall-back copies T for the svd route.
    if (route == LowRankRoute::gram &&
        shrinkThroughGram(T, m, n, shrinkAmount, X, defaultGramSolver())) {
        return LowRankRoute::gram;
    }
    shrinkThroughSvd(denseCopy(T, m, n), shrinkAmount, X);
    return LowRankRoute::svd;
}
