// The Gram route through the host's BLAS and LAPACK: G by dsyrk, its
// eigenpairs by dsyevr (the pairs above a point safely below mu^2) or
// dsyevd (all), X by two dgemm. The same checks and fall-backs as the
// route through Eigen's BDCSVD (shrink_singular_values.cpp); the BLAS runs
// on as many threads as the host has set it to.

#if defined(VEK_HAVE_LAPACK)

#include <Eigen/Dense>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "gram_checks.h"
#include "lapack_routines.h"
#include "mex.h"

namespace {

// Uninitialised storage: every array below is written by BLAS or LAPACK
// before it is read, and zeroing a k x k matrix first would cost as much
// as a pass over it.
std::unique_ptr<double[]> doubles(std::size_t count) {
    return std::unique_ptr<double[]>(new double[count == 0 ? 1 : count]);
}

// The largest |T| with NaN propagated: NaN when T holds one.
double largestMagnitude(const double* T, std::size_t count) {
    double largest = 0.0;
    for (std::size_t q = 0; q < count; ++q) {
        const double a = std::fabs(T[q]);
        if (std::isnan(a)) {
            return a;
        }
        if (a > largest) {
            largest = a;
        }
    }
    return largest;
}

// A lower bound of the largest eigenvalue of the symmetric positive
// semi-definite G (lower triangle of a k x k column-major array): the larger
// of its largest diagonal entry and the Rayleigh quotient of that entry's
// column, as the Eigen route computes it.
double largestEigenvalueLowerBound(const double* G, lapack_int k) {
    const std::size_t ld = static_cast<std::size_t>(k);
    std::size_t j = 0;
    for (std::size_t i = 1; i < ld; ++i) {
        if (G[i + i * ld] > G[j + j * ld]) {
            j = i;
        }
    }
    const double diagonal = G[j + j * ld];
    Eigen::VectorXd y(k);
    for (std::size_t i = 0; i < ld; ++i) {
        y(static_cast<Eigen::Index>(i)) = i >= j ? G[i + j * ld] : G[j + i * ld];
    }
    const double norm2 = y.squaredNorm();
    if (!(norm2 > 0.0)) {
        return diagonal;
    }
    Eigen::VectorXd Gy(k);
    const double one = 1.0;
    const double zero = 0.0;
    const lapack_int step = 1;
    VEK_FORTRAN_NAME(dsymv)("L", &k, &one, G, &k, y.data(), &step, &zero, Gy.data(), &step, 1);
    const double quotient = y.dot(Gy) / norm2;
    return quotient > diagonal ? quotient : diagonal;
}

// The eigenpairs LAPACK returned: values ascending, vectors as columns of
// a k x count array.
struct Eigenpairs {
    std::unique_ptr<double[]> values;
    std::unique_ptr<double[]> vectors;
    lapack_int count = 0;
};

// dsyevr over (lower, upper]; G is destroyed. False when LAPACK reports a
// failure. columns bounds how many pairs can lie in the range.
bool pairsInRange(double* G, lapack_int k, double lower, double upper, lapack_int columns,
                  Eigenpairs* pairs) {
    const std::size_t ld = static_cast<std::size_t>(k);
    pairs->values = doubles(ld);
    pairs->vectors = doubles(ld * static_cast<std::size_t>(columns));
    std::unique_ptr<lapack_int[]> support(new lapack_int[2 * ld]);
    const lapack_int unused = 0;
    const double tolerance = 0.0;  // LAPACK's default, eps * |G|
    lapack_int info = 0;
    double workSize = 0.0;
    lapack_int iworkSize = 0;
    const lapack_int query = -1;
    VEK_FORTRAN_NAME(dsyevr)("V", "V", "L", &k, G, &k, &lower, &upper, &unused, &unused,
                             &tolerance, &pairs->count, pairs->values.get(), pairs->vectors.get(),
                             &k, support.get(), &workSize, &query, &iworkSize, &query, &info, 1,
                             1, 1);
    if (info != 0) {
        return false;
    }
    const lapack_int lwork = static_cast<lapack_int>(workSize);
    const lapack_int liwork = iworkSize;
    std::unique_ptr<double[]> work = doubles(static_cast<std::size_t>(lwork));
    std::unique_ptr<lapack_int[]> iwork(new lapack_int[static_cast<std::size_t>(liwork)]);
    VEK_FORTRAN_NAME(dsyevr)("V", "V", "L", &k, G, &k, &lower, &upper, &unused, &unused,
                             &tolerance, &pairs->count, pairs->values.get(), pairs->vectors.get(),
                             &k, support.get(), work.get(), &lwork, iwork.get(), &liwork, &info,
                             1, 1, 1);
    return info == 0 && pairs->count >= 0 && pairs->count <= columns;
}

// dsyevd: every pair; G becomes the vectors. False when LAPACK reports a
// failure or its workspace would not fit its integers.
bool allPairs(std::unique_ptr<double[]> G, lapack_int k, Eigenpairs* pairs) {
    const double kk = static_cast<double>(k);
    if (1.0 + 6.0 * kk + 2.0 * kk * kk > static_cast<double>(std::numeric_limits<lapack_int>::max())) {
        return false;
    }
    pairs->values = doubles(static_cast<std::size_t>(k));
    lapack_int info = 0;
    double workSize = 0.0;
    lapack_int iworkSize = 0;
    const lapack_int query = -1;
    VEK_FORTRAN_NAME(dsyevd)("V", "L", &k, G.get(), &k, pairs->values.get(), &workSize, &query,
                             &iworkSize, &query, &info, 1, 1);
    if (info != 0) {
        return false;
    }
    const lapack_int lwork = static_cast<lapack_int>(workSize);
    const lapack_int liwork = iworkSize;
    std::unique_ptr<double[]> work = doubles(static_cast<std::size_t>(lwork));
    std::unique_ptr<lapack_int[]> iwork(new lapack_int[static_cast<std::size_t>(liwork)]);
    VEK_FORTRAN_NAME(dsyevd)("V", "L", &k, G.get(), &k, pairs->values.get(), work.get(), &lwork,
                             iwork.get(), &liwork, &info, 1, 1);
    pairs->vectors = std::move(G);
    pairs->count = k;
    return info == 0;
}

// Whether the r pairs whose vectors start at U hold up, as in the Eigen
// route, with G * w taken as T * (T' * w) (or T' * (T * w)) since G itself
// is gone: for a few fixed combinations c, G (U c) = U (lambda .* c) and
// U' (U c) = c within the tolerances.
bool eigenpairsHoldUp(const double* T, int32_t m, int32_t n, bool wide, const double* U,
                      const double* lambda, Eigen::Index k, Eigen::Index r,
                      double residualTolerance, double orthogonalityTolerance) {
    const Eigen::Map<const Eigen::MatrixXd> vectors(U, k, r);
    const Eigen::Map<const Eigen::VectorXd> values(lambda, r);
    const Eigen::MatrixXd C = gramCheckCoefficients(r, 2);
    const Eigen::MatrixXd W = vectors * C;
    // The products with T by BLAS, as the route's others: T is the
    // solver's array, not a private copy.
    const lapack_int rows = m;
    const lapack_int columns = n;
    const lapack_int kk = static_cast<lapack_int>(k);
    const lapack_int two = 2;
    const double one = 1.0;
    const double zero = 0.0;
    Eigen::MatrixXd half(wide ? n : m, 2);
    Eigen::MatrixXd GW(k, 2);
    if (wide) {
        // T' W (n x 2), then T (T' W) (m x 2).
        VEK_FORTRAN_NAME(dgemm)("T", "N", &columns, &two, &rows, &one, T, &rows, W.data(), &kk,
                                &zero, half.data(), &columns, 1, 1);
        VEK_FORTRAN_NAME(dgemm)("N", "N", &rows, &two, &columns, &one, T, &rows, half.data(),
                                &columns, &zero, GW.data(), &kk, 1, 1);
    } else {
        // T W (m x 2), then T' (T W) (n x 2).
        VEK_FORTRAN_NAME(dgemm)("N", "N", &rows, &two, &columns, &one, T, &rows, W.data(), &kk,
                                &zero, half.data(), &rows, 1, 1);
        VEK_FORTRAN_NAME(dgemm)("T", "N", &columns, &two, &rows, &one, T, &rows, half.data(),
                                &rows, &zero, GW.data(), &kk, 1, 1);
    }
    const Eigen::MatrixXd residual = GW - vectors * (values.asDiagonal() * C);
    const Eigen::MatrixXd overlap = vectors.transpose() * W - C;
    return gramChecksHold(residual, overlap, C, residualTolerance, orthogonalityTolerance);
}

}  // namespace

bool shrinkThroughLapackGram(const double* T, int32_t m, int32_t n, double shrinkAmount, double* X,
                             bool above) {
    const double mu = shrinkAmount;
    if (!(mu >= kGramSmallest && mu <= kGramLargest)) {
        return false;  // mu = 0 or negative among them: no Gram form of X
    }
    const std::size_t count = static_cast<std::size_t>(m) * static_cast<std::size_t>(n);
    const double largest = largestMagnitude(T, count);
    if (!(largest <= kGramLargest) || (largest != 0.0 && largest < kGramSmallest)) {
        return false;  // NaN and Inf too: the svd route reports them
    }

    const bool wide = m <= n;
    const lapack_int rows = m;
    const lapack_int columns = n;
    const lapack_int k = wide ? rows : columns;
    const std::size_t ld = static_cast<std::size_t>(k);
    const double eps = std::numeric_limits<double>::epsilon();
    const double mu2 = mu * mu;
    const double one = 1.0;
    const double zero = 0.0;

    // The lower triangle of G = T*T' (or T'*T), as the Eigen route forms it.
    std::unique_ptr<double[]> G = doubles(ld * ld);
    VEK_FORTRAN_NAME(dsyrk)("L", wide ? "N" : "T", &k, wide ? &columns : &rows, &one, T, &rows,
                            &zero, G.get(), &k, 1, 1);
    double trace = 0.0;
    for (std::size_t i = 0; i < ld; ++i) {
        trace += G[i + i * ld];
    }
    const double lowerBound = largestEigenvalueLowerBound(G.get(), k);
    if (eps * lowerBound > kGramErrorLimit * mu2) {
        return false;
    }

    // For G positive semi-definite, trace >= lambda1, so this band is at
    // least the one set below from the computed lambda1.
    const double widestBand = 16.0 * static_cast<double>(m + n) * eps * trace;
    Eigenpairs pairs;
    double rangeLow = 0.0;
    if (above) {
        // Every eigenvalue inside the band around mu^2, or above it, lies
        // in (rangeLow, rangeHigh]: twice the widest band below mu^2, and
        // well above lambda1 <= trace.
        rangeLow = mu2 - 2.0 * widestBand;
        const double rangeHigh = 2.0 * trace + mu2;
        // As the eigenvalues are at least about 0 and sum to the trace, at
        // most trace / rangeLow of them exceed rangeLow; twice that plus a
        // few bounds the computed ones with a wide margin.
        lapack_int wanted = k;
        if (rangeLow > 0.0) {
            const double bound = 2.0 * (trace / rangeLow) + 16.0;
            if (bound < static_cast<double>(k)) {
                wanted = static_cast<lapack_int>(bound);
            }
        }
        if (!pairsInRange(G.get(), k, rangeLow, rangeHigh, wanted, &pairs)) {
            return false;
        }
        G.reset();
    } else if (!allPairs(std::move(G), k, &pairs)) {
        return false;
    }

    const lapack_int found = pairs.count;
    const double* lambda = pairs.values.get();
    double sum = 0.0;
    for (lapack_int i = 0; i < found; ++i) {
        if (!std::isfinite(lambda[i])) {
            return false;
        }
        sum += lambda[i];
    }
    // Ascending: the largest comes last. Without any pair in range, every
    // eigenvalue lies at or below rangeLow.
    const double lambda1 = found > 0 ? lambda[found - 1] : 0.0;
    if (eps * lambda1 > kGramErrorLimit * mu2) {
        return false;
    }
    const double unit = static_cast<double>(m + n) * eps * lambda1;
    const double band = 16.0 * unit;
    if (found == 0) {
        // The bound from before must then lie in range's reach too.
        if (!(lowerBound <= rangeLow + widestBand)) {
            return false;
        }
    } else if (!(lambda1 >= lowerBound - band)) {
        return false;
    }
    // The trace: all of it for every pair; for the pairs in range, no more
    // than it (the others are at least about 0).
    if (above ? !(sum <= trace + 64.0 * unit) : !(std::fabs(sum - trace) <= 64.0 * unit)) {
        return false;
    }
    // Inside the band around mu^2 the side of mu, and so the rank line, is
    // not certain.
    lapack_int r = 0;
    for (lapack_int i = 0; i < found; ++i) {
        if (std::fabs(lambda[i] - mu2) <= band) {
            return false;
        }
        if (lambda[i] > mu2) {
            ++r;
        }
    }
    // The kept pairs are the last r.
    const lapack_int first = found - r;
    double* U = pairs.vectors.get() + static_cast<std::size_t>(first) * ld;
    const double* kept = lambda + first;
    if (r > 0 && !eigenpairsHoldUp(T, m, n, wide, U, kept, k, r, band,
                                   16.0 * static_cast<double>(m + n) * eps)) {
        return false;
    }
    mexPrintf("Rank of X = %d\n", static_cast<int>(r));

    if (r == 0) {
        for (std::size_t q = 0; q < count; ++q) {
            X[q] = 0.0;
        }
        return true;
    }
    const std::size_t r_size = static_cast<std::size_t>(r);
    if (wide) {
        // X = (U_r diag(1 - mu/sigma)) (U_r' T).
        std::unique_ptr<double[]> projected = doubles(r_size * static_cast<std::size_t>(n));
        VEK_FORTRAN_NAME(dgemm)("T", "N", &r, &columns, &k, &one, U, &k, T, &rows, &zero,
                                projected.get(), &r, 1, 1);
        for (std::size_t i = 0; i < r_size; ++i) {
            const double factor = 1.0 - mu / std::sqrt(kept[i]);
            for (std::size_t p = 0; p < ld; ++p) {
                U[p + i * ld] *= factor;
            }
        }
        VEK_FORTRAN_NAME(dgemm)("N", "N", &rows, &columns, &r, &one, U, &k, projected.get(), &r,
                                &zero, X, &rows, 1, 1);
    } else {
        // X = ((T V_r) diag(1 - mu/sigma)) V_r'.
        std::unique_ptr<double[]> projected = doubles(static_cast<std::size_t>(m) * r_size);
        VEK_FORTRAN_NAME(dgemm)("N", "N", &rows, &r, &columns, &one, T, &rows, U, &k, &zero,
                                projected.get(), &rows, 1, 1);
        const std::size_t height = static_cast<std::size_t>(m);
        for (std::size_t i = 0; i < r_size; ++i) {
            const double factor = 1.0 - mu / std::sqrt(kept[i]);
            for (std::size_t p = 0; p < height; ++p) {
                projected[p + i * height] *= factor;
            }
        }
        VEK_FORTRAN_NAME(dgemm)("N", "T", &rows, &columns, &r, &one, projected.get(), &rows, U, &k,
                                &zero, X, &rows, 1, 1);
    }
    return true;
}

#endif
