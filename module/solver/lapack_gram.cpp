// The Gram route through the host's BLAS and LAPACK: G by dsyrk, its
// eigenpairs by dsyevd (all), by dsyevr (the pairs above a point safely
// below mu^2), or partially (tridiagonal reduction, MRRR for the pairs
// above that point only, their back-transformation, a Sturm count that
// none above mu^2 was missed, and the full solve from the same reduction
// when anything fails), X by two dgemm. The same checks and fall-backs as
// the route through Eigen's BDCSVD (shrink_singular_values.cpp); the BLAS
// runs on as many threads as the host has set it to.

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

// The work arrays of a LAPACK routine, of the sizes its workspace query
// returned (the integer one only for routines that take one).
struct Workspace {
    lapack_int lwork;
    lapack_int liwork;
    std::unique_ptr<double[]> work;
    std::unique_ptr<lapack_int[]> iwork;
    explicit Workspace(double workSize, lapack_int iworkSize = 0)
        : lwork(static_cast<lapack_int>(workSize)),
          liwork(iworkSize),
          work(doubles(static_cast<std::size_t>(lwork))),
          iwork(new lapack_int[iworkSize > 0 ? static_cast<std::size_t>(iworkSize) : 1]) {}
};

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
    const Workspace space(workSize, iworkSize);
    VEK_FORTRAN_NAME(dsyevr)("V", "V", "L", &k, G, &k, &lower, &upper, &unused, &unused,
                             &tolerance, &pairs->count, pairs->values.get(), pairs->vectors.get(),
                             &k, support.get(), space.work.get(), &space.lwork,
                             space.iwork.get(), &space.liwork, &info, 1, 1, 1);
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
    const Workspace space(workSize, iworkSize);
    VEK_FORTRAN_NAME(dsyevd)("V", "L", &k, G.get(), &k, pairs->values.get(), space.work.get(),
                             &space.lwork, space.iwork.get(), &space.liwork, &info, 1, 1);
    pairs->vectors = std::move(G);
    pairs->count = k;
    return info == 0;
}

// G reduced to tridiagonal form, Q' G Q = tridiag(d, e), Q as the
// reflectors dsytrd leaves in G's lower triangle and tau.
struct Tridiagonal {
    std::unique_ptr<double[]> reflectors;
    std::unique_ptr<double[]> diagonal;
    std::unique_ptr<double[]> offDiagonal;  // k entries, the last unused
    std::unique_ptr<double[]> scales;
    lapack_int k = 0;
};

// dsytrd on G, which becomes the reflectors. False when LAPACK reports a
// failure.
bool reduceToTridiagonal(std::unique_ptr<double[]> G, lapack_int k, Tridiagonal* t) {
    const std::size_t ld = static_cast<std::size_t>(k);
    t->diagonal = doubles(ld);
    t->offDiagonal = doubles(ld);
    t->scales = doubles(ld);
    t->offDiagonal[ld - 1] = 0.0;
    lapack_int info = 0;
    double workSize = 0.0;
    const lapack_int query = -1;
    VEK_FORTRAN_NAME(dsytrd)("L", &k, G.get(), &k, t->diagonal.get(), t->offDiagonal.get(),
                             t->scales.get(), &workSize, &query, &info, 1);
    if (info != 0) {
        return false;
    }
    const Workspace space(workSize);
    VEK_FORTRAN_NAME(dsytrd)("L", &k, G.get(), &k, t->diagonal.get(), t->offDiagonal.get(),
                             t->scales.get(), space.work.get(), &space.lwork, &info, 1);
    t->reflectors = std::move(G);
    return info == 0;
}

// Z = Q Z for the count columns of Z (k x count), the eigenvectors of the
// tridiagonal becoming those of G.
bool backTransform(const Tridiagonal& t, double* Z, lapack_int count) {
    if (count == 0) {
        return true;
    }
    const lapack_int k = t.k;
    lapack_int info = 0;
    double workSize = 0.0;
    const lapack_int query = -1;
    VEK_FORTRAN_NAME(dormtr)("L", "L", "N", &k, &count, t.reflectors.get(), &k, t.scales.get(), Z,
                             &k, &workSize, &query, &info, 1, 1, 1);
    if (info != 0) {
        return false;
    }
    const Workspace space(workSize);
    VEK_FORTRAN_NAME(dormtr)("L", "L", "N", &k, &count, t.reflectors.get(), &k, t.scales.get(), Z,
                             &k, space.work.get(), &space.lwork, &info, 1, 1, 1);
    return info == 0;
}

// The pairs of G in (lower, upper] from the tridiagonal by MRRR, whose
// cost grows with the pairs asked for, not with k^3 as divide and conquer
// and a back-transformation of every vector do. The tridiagonal is kept
// for a full solve.
bool partialPairs(const Tridiagonal& t, double lower, double upper, Eigenpairs* pairs) {
    const lapack_int k = t.k;
    const std::size_t ld = static_cast<std::size_t>(k);
    if (!(upper > lower)) {
        // An empty range (G = 0 has trace 0 and no band): no pair in it.
        // dstemr refuses such a range, and its error handler prints to the
        // process's stdout.
        pairs->count = 0;
        return true;
    }
    std::unique_ptr<double[]> d = doubles(ld);
    std::unique_ptr<double[]> e = doubles(ld);
    for (std::size_t i = 0; i < ld; ++i) {
        d[i] = t.diagonal[i];
        e[i] = t.offDiagonal[i];
    }
    pairs->values = doubles(ld);
    // Room for every vector: dstemr writes as many as it finds and checks
    // the room only against its own count of the range, which is made on
    // the unscaled tridiagonal and can be wrong for large entries. Pages
    // of the columns it does not write are never touched.
    pairs->vectors = doubles(ld * ld);
    const lapack_int unused = 0;
    int32_t tryRelativeAccuracy = 0;  // absolute accuracy, as the band assumes
    std::unique_ptr<lapack_int[]> support(new lapack_int[2 * ld]);
    lapack_int info = 0;
    double workSize = 0.0;
    lapack_int iworkSize = 0;
    const lapack_int query = -1;
    VEK_FORTRAN_NAME(dstemr)("V", "V", &k, d.get(), e.get(), &lower, &upper, &unused, &unused,
                             &pairs->count, pairs->values.get(), pairs->vectors.get(), &k, &k,
                             support.get(), &tryRelativeAccuracy, &workSize, &query, &iworkSize,
                             &query, &info, 1, 1);
    if (info != 0) {
        return false;
    }
    const Workspace space(workSize, iworkSize);
    VEK_FORTRAN_NAME(dstemr)("V", "V", &k, d.get(), e.get(), &lower, &upper, &unused, &unused,
                             &pairs->count, pairs->values.get(), pairs->vectors.get(), &k, &k,
                             support.get(), &tryRelativeAccuracy, space.work.get(),
                             &space.lwork, space.iwork.get(), &space.liwork, &info, 1, 1);
    if (info != 0 || pairs->count < 0 || pairs->count > k) {
        return false;
    }
    return backTransform(t, pairs->vectors.get(), pairs->count);
}

// Every pair of G from the tridiagonal: dstedc, then the back-
// transformation of every vector (what dsyevd does, without reducing G
// again).
bool allPairsFromTridiagonal(const Tridiagonal& t, Eigenpairs* pairs) {
    const lapack_int k = t.k;
    const std::size_t ld = static_cast<std::size_t>(k);
    const double kk = static_cast<double>(k);
    if (1.0 + 4.0 * kk + kk * kk > static_cast<double>(std::numeric_limits<lapack_int>::max())) {
        return false;
    }
    pairs->values = doubles(ld);
    std::unique_ptr<double[]> e = doubles(ld);
    for (std::size_t i = 0; i < ld; ++i) {
        pairs->values[i] = t.diagonal[i];
        e[i] = t.offDiagonal[i];
    }
    pairs->vectors = doubles(ld * ld);
    lapack_int info = 0;
    double workSize = 0.0;
    lapack_int iworkSize = 0;
    const lapack_int query = -1;
    VEK_FORTRAN_NAME(dstedc)("I", &k, pairs->values.get(), e.get(), pairs->vectors.get(), &k,
                             &workSize, &query, &iworkSize, &query, &info, 1);
    if (info != 0) {
        return false;
    }
    {
        const Workspace space(workSize, iworkSize);
        VEK_FORTRAN_NAME(dstedc)("I", &k, pairs->values.get(), e.get(), pairs->vectors.get(), &k,
                                 space.work.get(), &space.lwork, space.iwork.get(),
                                 &space.liwork, &info, 1);
    }
    pairs->count = k;
    return info == 0 && backTransform(t, pairs->vectors.get(), k);
}

// How many eigenvalues of the tridiagonal exceed sigma: k less the
// negative pivots of the LDL' factorisation of tridiag(d, e) - sigma I
// (Sylvester's law of inertia). Independent of the solver that found the
// pairs, so it certifies that none above sigma was missed. The entries are
// scaled by the largest of them first, so that no square overflows; a zero
// pivot is taken as a tiny negative one, as LAPACK's bisection does.
lapack_int eigenvaluesAbove(const Tridiagonal& t, double sigma) {
    const std::size_t ld = static_cast<std::size_t>(t.k);
    double scale = std::fabs(sigma);
    for (std::size_t i = 0; i < ld; ++i) {
        scale = std::fmax(scale, std::fabs(t.diagonal[i]));
        if (i + 1 < ld) {
            scale = std::fmax(scale, std::fabs(t.offDiagonal[i]));
        }
    }
    if (!(scale > 0.0) || !std::isfinite(scale)) {
        return -1;  // no count: never equal to a rank
    }
    const double shift = sigma / scale;
    const double tiny = std::numeric_limits<double>::min();
    lapack_int below = 0;
    double pivot = 1.0;
    for (std::size_t i = 0; i < ld; ++i) {
        double q = t.diagonal[i] / scale - shift;
        if (i > 0) {
            const double coupling = t.offDiagonal[i - 1] / scale;
            const double square = coupling * coupling;
            const double share = square / pivot;
            q = q - share;
        }
        if (q == 0.0) {
            q = -tiny;
        }
        if (q < 0.0) {
            ++below;
        }
        pivot = q;
    }
    return t.k - below;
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

namespace {

// The share of k up to which the partial solver takes only the pairs in
// range. Measured break-even: about a third at 943 x 1682 on one thread,
// 28% at 6040 x 3706 on 15 (MRRR runs on one thread, divide and conquer
// on all); below a quarter it gained in both.
constexpr double kPartialShare = 0.25;

// What the checks of the pairs found decide.
enum class Verdict {
    kept,        // r pairs are X's, and the rank line is certain
    solveAgain,  // a partial solve is not borne out: solve fully
    svdRoute,    // the Gram route cannot decide this call
};

// What the checks need to know of G beside its pairs.
struct GramFacts {
    const double* T;
    int32_t m;
    int32_t n;
    bool wide;
    lapack_int k;
    double mu2;
    double trace;
    double lowerBound;
    double widestBand;
};

// The checks of the route on the pairs found: every pair (partial false)
// or those in (rangeLow, ...] (partial true). On kept, *r is the rank
// and the kept pairs are the last *r of pairs.
Verdict checkPairs(const GramFacts& g, const Eigenpairs& pairs, bool partial, double rangeLow,
                   lapack_int* r) {
    const double eps = std::numeric_limits<double>::epsilon();
    const Verdict notBorneOut = partial ? Verdict::solveAgain : Verdict::svdRoute;
    const lapack_int found = pairs.count;
    const double* lambda = pairs.values.get();
    double sum = 0.0;
    for (lapack_int i = 0; i < found; ++i) {
        if (!std::isfinite(lambda[i])) {
            return notBorneOut;
        }
        sum += lambda[i];
    }
    // Ascending: the largest comes last. Without any pair in range, every
    // eigenvalue lies at or below rangeLow.
    const double lambda1 = found > 0 ? lambda[found - 1] : 0.0;
    if (eps * lambda1 > kGramErrorLimit * g.mu2) {
        return Verdict::svdRoute;
    }
    const double unit = static_cast<double>(g.m + g.n) * eps * lambda1;
    const double band = 16.0 * unit;
    if (found == 0) {
        // The bound from before must then lie in range's reach too.
        if (!(g.lowerBound <= rangeLow + g.widestBand)) {
            return notBorneOut;
        }
    } else if (!(lambda1 >= g.lowerBound - band)) {
        return notBorneOut;
    }
    // The trace: all of it for every pair; for the pairs in range, no more
    // than it (the others are at least about 0).
    if (partial ? !(sum <= g.trace + 64.0 * unit) : !(std::fabs(sum - g.trace) <= 64.0 * unit)) {
        return notBorneOut;
    }
    // Inside the band around mu^2 the side of mu, and so the rank line, is
    // not certain.
    lapack_int above = 0;
    for (lapack_int i = 0; i < found; ++i) {
        if (std::fabs(lambda[i] - g.mu2) <= band) {
            return Verdict::svdRoute;
        }
        if (lambda[i] > g.mu2) {
            ++above;
        }
    }
    const lapack_int first = found - above;
    const double* U = pairs.vectors.get() + static_cast<std::size_t>(first) * g.k;
    if (above > 0 && !eigenpairsHoldUp(g.T, g.m, g.n, g.wide, U, lambda + first, g.k, above, band,
                                       16.0 * static_cast<double>(g.m + g.n) * eps)) {
        return notBorneOut;
    }
    *r = above;
    return Verdict::kept;
}

}  // namespace

bool shrinkThroughLapackGram(const double* T, int32_t m, int32_t n, double shrinkAmount, double* X,
                             GramSolver solver) {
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
    const GramFacts facts{T, m, n, wide, k, mu2, trace, lowerBound, widestBand};
    // Every eigenvalue inside the band around mu^2, or above it, lies in
    // (rangeLow, rangeHigh]: twice the widest band below mu^2, and well
    // above lambda1 <= trace.
    const double rangeLow = mu2 - 2.0 * widestBand;
    const double rangeHigh = 2.0 * trace + mu2;
    Eigenpairs pairs;
    lapack_int r = 0;
    Verdict verdict = Verdict::svdRoute;
    if (solver == GramSolver::lapackPartial) {
        Tridiagonal t;
        t.k = k;
        if (!reduceToTridiagonal(std::move(G), k, &t)) {
            return false;
        }
        // MRRR and the back-transformation of the pairs in range cost less
        // than divide and conquer and the back-transformation of every
        // vector only while the pairs are a small share of k (bench/README.md):
        // beyond it, every pair from the same reduction.
        const lapack_int inRange = eigenvaluesAbove(t, rangeLow);
        const bool fewInRange =
            inRange >= 0 && static_cast<double>(inRange) <= kPartialShare * static_cast<double>(k);
        if (!fewInRange) {
            verdict = Verdict::solveAgain;
        } else if (partialPairs(t, rangeLow, rangeHigh, &pairs)) {
            verdict = checkPairs(facts, pairs, true, rangeLow, &r);
            // None above mu^2 missed: the Sturm count of the tridiagonal
            // at mu^2 (clear of every eigenvalue by the band) is the rank.
            if (verdict == Verdict::kept && eigenvaluesAbove(t, mu2) != r) {
                verdict = Verdict::solveAgain;
            }
        } else {
            verdict = Verdict::solveAgain;
        }
        if (verdict == Verdict::solveAgain) {
            pairs = Eigenpairs();
            if (!allPairsFromTridiagonal(t, &pairs)) {
                return false;
            }
            verdict = checkPairs(facts, pairs, false, rangeLow, &r);
        }
    } else if (solver == GramSolver::lapackAbove) {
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
        verdict = checkPairs(facts, pairs, true, rangeLow, &r);
    } else {
        if (!allPairs(std::move(G), k, &pairs)) {
            return false;
        }
        verdict = checkPairs(facts, pairs, false, rangeLow, &r);
    }
    if (verdict != Verdict::kept) {
        return false;
    }
    // The kept pairs are the last r.
    const lapack_int first = pairs.count - r;
    double* U = pairs.vectors.get() + static_cast<std::size_t>(first) * ld;
    const double* kept = pairs.values.get() + first;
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
