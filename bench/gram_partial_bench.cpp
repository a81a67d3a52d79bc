// Whether a partial symmetric eigensolver pays in the Gram route of the
// low-rank step. On rating-like data only a share of the singular values
// of T lie above the shrink amount mu (a tenth or so late in a call), so
// the leading eigenpairs of G (T*T' or T'*T, the smaller) from Lanczos
// (Spectra's SymEigsSolver) might beat the full BDCSVD of G that the
// module's Gram route uses.
//
//   gram_partial_bench [--size 6040x3706] [--iterations 3] [--pick 1,3]
//                      [--record-gram] [--save FOLDER] [--skewed]
//   gram_partial_bench --load FILE,FILE...
//   gram_partial_bench [--size MxN] [--iterations K] [--skewed] --ranks-only
//   and with any of them: [--tol 1e-10] [--ncv-factor 2] [--guess-factor 1.1]
//                         [--guess-extra 8] [--no-blind] [--oracle]
//                         [--no-dense-copies] [--repeats 1]
//
// One call of the module (default hyper-parameters, params =
// [0 0 0 iterations], with --record-gram [0 0 0 iterations 1]) on the
// synthetic ratings of vek_bench, or with --skewed on data whose user
// activity and item popularity are heavy-tailed, keeps the targets T and
// the shrink amount of the picked iterations (--save writes them to files
// that --load reads back, so that a late iteration is recorded once).
// Then, on each T, side by side:
//   svd      the module's svd route (the reference X and rank line);
//   gram     the module's dense Gram route (BDCSVD of G);
//   bdc      a copy of that route here, timed in parts;
//   saes     the same with Eigen's SelfAdjointEigenSolver on G instead;
//   lanczos  the partial route: Spectra's Lanczos for the leading pairs,
//            grown until the smallest one found lies below mu^2, then a
//            Cholesky certificate that no other eigenvalue lies above it;
//            its first request guessed from the rank of the iteration
//            before (from the second on), from a fixed share of the smaller
//            side ("blind"), or with --oracle from this iteration's own rank
//            (the best case, which the module could not know).
// Each prints seconds, the rank r, and max|X - X_svd| / max|X_svd|; with
// --repeats R all but the svd route run R times, interleaved, and the
// medians and their ratios to the module's Gram route close the list.
// --ranks-only makes the call and prints its ranks, nothing else (for the
// rank share over a whole run). Pin it to one core (taskset -c N); at
// 6040 x 3706 a run takes many minutes.

#include <Spectra/MatOp/DenseSymMatProd.h>
#include <Spectra/SymEigsSolver.h>

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "shrink_hook.h"
#include "module/solver/bdcsvd.h"
#include "module/solver/shrink_singular_values.h"
#include "hosts/standalone/standalone_host.h"
#include "synthetic_matrix.h"

namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

double now() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// The synthetic ratings of vek_bench: the same matrix at the same size.
using benchdata::syntheticMatrix;

// The draws of the heavy-tailed data below, kept as they were so that its
// matrices (and the figures measured on them) stay the same.
double uniform(std::mt19937_64& engine) {
    return static_cast<double>(engine() >> 11) * (1.0 / 9007199254740992.0);
}

double normal(std::mt19937_64& engine) {
    const double u = 1.0 - uniform(engine);
    const double v = uniform(engine);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
}

// Closer to real rating data in one respect: user activity and item
// popularity are heavy-tailed (Pareto weights of index 2 and 1.25, mean 1),
// and an entry is observed with probability 0.045 * a_i * b_j (at most 1),
// about the 4.5% of MovieLens-1M. The ratings: user and item biases, a
// rank-5 taste and noise, rounded to 1..5.
std::vector<double> skewedRatingData(int32_t m, int32_t n) {
    std::mt19937_64 engine(20240601u + static_cast<uint64_t>(m) * 7919u + static_cast<uint64_t>(n));
    const int rank = 5;
    std::vector<double> userBias(m), itemBias(n), userTaste(m * rank), itemTaste(n * rank);
    std::vector<double> activity(m), popularity(n);
    for (auto& b : userBias)
        b = 0.5 * normal(engine);
    for (auto& b : itemBias)
        b = 0.7 * normal(engine);
    for (auto& t : userTaste)
        t = 0.4 * normal(engine);
    for (auto& t : itemTaste)
        t = 0.4 * normal(engine);
    double sum = 0.0;
    for (auto& a : activity)
        sum += a = std::pow(1.0 - uniform(engine), -0.5);
    for (auto& a : activity)
        a *= m / sum;
    sum = 0.0;
    for (auto& b : popularity)
        sum += b = std::pow(1.0 - uniform(engine), -0.8);
    for (auto& b : popularity)
        b *= n / sum;
    std::vector<double> ratings(static_cast<size_t>(m) * n, 0.0);
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i < m; ++i) {
            if (uniform(engine) >= 0.045 * activity[i] * popularity[j])
                continue;
            double r = 3.5 + userBias[i] + itemBias[j] + 0.5 * normal(engine);
            for (int q = 0; q < rank; ++q)
                r += userTaste[i * rank + q] * itemTaste[j * rank + q];
            ratings[i + static_cast<size_t>(j) * m] = std::min(5.0, std::max(1.0, std::round(r)));
        }
    }
    return ratings;
}

std::vector<int> ranksIn(const std::string& console) {
    std::vector<int> out;
    const std::string key = "Rank of X = ";
    for (size_t p = console.find(key); p != std::string::npos; p = console.find(key, p + 1))
        out.push_back(std::atoi(console.c_str() + p + key.size()));
    return out;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t h = values.size() / 2;
    return values.size() % 2 == 1 ? values[h] : 0.5 * (values[h - 1] + values[h]);
}

double relativeDifference(const std::vector<double>& X, const std::vector<double>& reference) {
    double diff = 0.0, size = 0.0;
    for (size_t q = 0; q < X.size(); ++q) {
        diff = std::max(diff, std::fabs(X[q] - reference[q]));
        size = std::max(size, std::fabs(reference[q]));
    }
    return size > 0.0 ? diff / size : diff;
}

// What one variant did on one T.
struct Figures {
    double seconds = 0.0;  // the whole step, copy in to copy out
    double gram = 0.0;     // forming G
    double decompose = 0.0;
    double check = 0.0;        // checks of the pairs (and the certificate)
    double certificate = 0.0;  // the Cholesky certificate alone
    double rebuild = 0.0;      // X from the kept pairs
    long rank = -1;
    bool fellBack = false;
    std::string why;      // why it fell back
    std::string rounds;   // Lanczos: requested/converged per round
};

MatrixXd denseOf(const RecordedTargets& t) {
    MatrixXd dense(t.m, t.n);
    for (int32_t j = 0; j < t.n; ++j)
        for (int32_t i = 0; i < t.m; ++i)
            dense(i, j) = t.T[i + static_cast<size_t>(j) * t.m];
    return dense;
}

void copyOut(const MatrixXd& result, std::vector<double>& X) {
    const Index m = result.rows();
    for (Index j = 0; j < result.cols(); ++j)
        for (Index i = 0; i < m; ++i)
            X[i + j * m] = result(i, j);
}

// The module's constants and checks (shrink_singular_values.cpp), here on
// a G of which only the lower triangle is formed.
constexpr double kGramErrorLimit = 1e-10;
constexpr double kGramSmallest = 1e-100;
constexpr double kGramLargest = 1e100;

double largestEigenvalueLowerBound(const MatrixXd& G) {
    Index j = 0;
    const double diagonal = G.diagonal().maxCoeff(&j);
    const VectorXd y = G.selfadjointView<Eigen::Lower>() * VectorXd::Unit(G.rows(), j);
    const double norm2 = y.squaredNorm();
    if (!(norm2 > 0.0))
        return diagonal;
    const VectorXd Gy = G.selfadjointView<Eigen::Lower>() * y;
    const double quotient = y.dot(Gy) / norm2;
    return quotient > diagonal ? quotient : diagonal;
}

MatrixXd checkCoefficients(Index rows, Index columns) {
    MatrixXd C(rows, columns);
    uint32_t state = 12345u;
    for (Index q = 0; q < C.size(); ++q) {
        state = state * 1664525u + 1013904223u;
        C(q) = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    }
    return C;
}

// U holds the r kept eigenvectors (leading first), lambda their values.
bool eigenpairsHoldUp(const MatrixXd& G, const MatrixXd& U, const VectorXd& lambda,
                      double residualTolerance, double orthogonalityTolerance) {
    const Index r = U.cols();
    const MatrixXd C = checkCoefficients(r, 2);
    const MatrixXd W = U * C;
    const MatrixXd GW = G.selfadjointView<Eigen::Lower>() * W;
    const MatrixXd residual = GW - U * (lambda.head(r).asDiagonal() * C);
    const MatrixXd overlap = U.transpose() * W - C;
    for (Index q = 0; q < C.cols(); ++q) {
        const double size = C.col(q).norm();
        if (!(residual.col(q).norm() <= residualTolerance * size) ||
            !(overlap.col(q).norm() <= orthogonalityTolerance * size))
            return false;
    }
    return true;
}

// The parts every Gram variant shares: the screening of mu and T, and G.
struct GramStart {
    bool ok = false;
    bool wide = true;
    MatrixXd G;  // lower triangle only
    double lowerBound = 0.0;
    std::string why;
};

GramStart startGram(const MatrixXd& dense, double mu, Figures& f) {
    GramStart s;
    const double largest = dense.cwiseAbs().maxCoeff<Eigen::PropagateNaN>();
    if (!(mu >= kGramSmallest && mu <= kGramLargest) || !(largest <= kGramLargest) ||
        (largest != 0.0 && largest < kGramSmallest)) {
        s.why = "range";
        return s;
    }
    const double start = now();
    s.wide = dense.rows() <= dense.cols();
    const Index k = s.wide ? dense.rows() : dense.cols();
    s.G = MatrixXd::Zero(k, k);
    if (s.wide)
        s.G.selfadjointView<Eigen::Lower>().rankUpdate(dense);
    else
        s.G.selfadjointView<Eigen::Lower>().rankUpdate(dense.transpose());
    f.gram = now() - start;
    s.lowerBound = largestEigenvalueLowerBound(s.G);
    if (std::numeric_limits<double>::epsilon() * s.lowerBound > kGramErrorLimit * mu * mu) {
        s.why = "error bound";
        return s;
    }
    s.ok = true;
    return s;
}

// X from the kept eigenvectors, as the module rebuilds it.
void rebuild(const MatrixXd& dense, bool wide, const MatrixXd& vectors, const VectorXd& lambda,
             double mu, std::vector<double>& X, Figures& f) {
    const double start = now();
    const Index r = vectors.cols();
    VectorXd factors(r);
    for (Index i = 0; i < r; ++i)
        factors(i) = 1.0 - mu / std::sqrt(lambda(i));
    MatrixXd reconstruction(dense.rows(), dense.cols());
    if (r == 0) {
        reconstruction.setZero();
    } else if (wide) {
        const MatrixXd projected = vectors.transpose() * dense;
        reconstruction.noalias() = (vectors * factors.asDiagonal()) * projected;
    } else {
        const MatrixXd projected = dense * vectors;
        reconstruction.noalias() = (projected * factors.asDiagonal()) * vectors.transpose();
    }
    copyOut(reconstruction, X);
    f.rebuild = now() - start;
}

// The dense Gram route with all eigenpairs of G: by BDCSVD (the module's
// choice) or by SelfAdjointEigenSolver. Returns false where the module
// would fall back (the caller then runs the svd route).
bool denseGram(const MatrixXd& dense, double mu, bool selfAdjoint, std::vector<double>& X,
               Figures& f) {
    GramStart s = startGram(dense, mu, f);
    if (!s.ok) {
        f.why = s.why;
        return false;
    }
    const Index m = dense.rows(), n = dense.cols();
    const Index k = s.G.rows();
    const double eps = std::numeric_limits<double>::epsilon();
    const double mu2 = mu * mu;
    VectorXd lambda(k);
    MatrixXd U;  // leading eigenvectors first
    double start = now();
    if (selfAdjoint) {
        Eigen::SelfAdjointEigenSolver<MatrixXd> es(s.G);  // reads the lower triangle
        if (es.info() != Eigen::Success) {
            f.why = "decomposition";
            return false;
        }
        lambda = es.eigenvalues().reverse();
        U = es.eigenvectors().rowwise().reverse();
    } else {
        s.G.triangularView<Eigen::StrictlyUpper>() = s.G.transpose();
        Eigen::BDCSVD<MatrixXd> svd(s.G, Eigen::ComputeThinU);
        if (svd.info() != Eigen::Success || !svd.singularValues().allFinite()) {
            f.why = "decomposition";
            return false;
        }
        lambda = svd.singularValues();
        U = svd.matrixU();
    }
    f.decompose = now() - start;
    start = now();
    const double lambda1 = lambda(0);
    const double unit = static_cast<double>(m + n) * eps * lambda1;
    const double band = 16.0 * unit;
    if (eps * lambda1 > kGramErrorLimit * mu2 ||
        !(std::fabs(lambda.sum() - s.G.trace()) <= 64.0 * unit) ||
        !(lambda1 >= s.lowerBound - band)) {
        f.why = "bound or trace";
        return false;
    }
    Index r = 0;
    for (Index i = 0; i < k; ++i) {
        if (std::fabs(lambda(i) - mu2) <= band) {
            f.why = "value near mu";
            return false;
        }
        if (lambda(i) > mu2)
            r = i + 1;
    }
    const MatrixXd vectors = U.leftCols(r);
    if (r > 0 && !eigenpairsHoldUp(s.G, vectors, lambda, band,
                                   16.0 * static_cast<double>(m + n) * eps)) {
        f.why = "pairs";
        return false;
    }
    f.check = now() - start;
    f.rank = r;
    s.G.resize(0, 0);
    U.resize(0, 0);
    rebuild(dense, s.wide, vectors, lambda, mu, X, f);
    return true;
}

struct LanczosOptions {
    double tol = 1e-10;
    double ncvFactor = 2.0;
    // The first request from a known rank r: ceil(guessFactor * r) + guessExtra.
    double guessFactor = 1.1;
    int guessExtra = 8;
};

// The partial Gram route. Asks Lanczos for `guess` leading eigenpairs of G
// (grown, doubling, until the smallest one found lies clearly below mu^2),
// keeps the r above mu^2, and then proves that G has no other eigenvalue
// above mu^2 - band: by Weyl, lambda_{r+1}(G) <= lambda_1(G - P) for the
// positive semi-definite rank-r P = U_r diag(lambda_r) U_r', so a
// successful Cholesky factorisation of (mu^2 - band) I - G + P shows it.
// (Ritz values alone bound the eigenvalues from below only: Lanczos could
// miss one above mu^2 and no residual would show it.) The r kept pairs
// pass the module's checks. Returns false where it cannot be sure; the
// caller then takes the module's dense Gram route.
bool partialGram(const MatrixXd& dense, double mu, Index guess, const LanczosOptions& options,
                 std::vector<double>& X, Figures& f) {
    // Beyond a third of k, the dense decomposition is the cheaper one.
    const Index largestRequest = std::min(dense.rows(), dense.cols()) / 3;
    if (guess > largestRequest) {
        f.why = "guess above k/3";
        return false;
    }
    GramStart s = startGram(dense, mu, f);
    if (!s.ok) {
        f.why = s.why;
        return false;
    }
    const Index m = dense.rows(), n = dense.cols();
    const Index k = s.G.rows();
    const double eps = std::numeric_limits<double>::epsilon();
    const double mu2 = mu * mu;
    Index nev = std::max<Index>(8, guess);
    VectorXd lambda;
    MatrixXd U;
    double start = now();
    for (;;) {
        const Index ncv =
            std::min(k, std::max(nev + 20, static_cast<Index>(options.ncvFactor * nev) + 1));
        const double roundStart = now();
        Spectra::DenseSymMatProd<double, Eigen::Lower> op(s.G);
        Spectra::SymEigsSolver<Spectra::DenseSymMatProd<double, Eigen::Lower>> eigs(op, nev, ncv);
        eigs.init();
        const Index converged = eigs.compute(Spectra::SortRule::LargestAlge, 1000, options.tol,
                                             Spectra::SortRule::LargestAlge);
        char text[128];
        std::snprintf(text, sizeof text, "%s%ld/%ld (ncv %ld, %ld products, %.2f s)",
                      f.rounds.empty() ? "" : ", ", static_cast<long>(nev),
                      static_cast<long>(converged), static_cast<long>(ncv),
                      static_cast<long>(eigs.num_operations()), now() - roundStart);
        f.rounds += text;
        if (eigs.info() != Spectra::CompInfo::Successful) {
            f.why = "Lanczos did not converge";
            f.decompose = now() - start;
            return false;
        }
        lambda = eigs.eigenvalues();
        const double lambda1 = lambda(0);
        const double band = 16.0 * static_cast<double>(m + n) * eps * lambda1;
        if (lambda(nev - 1) < mu2 - band) {
            U = eigs.eigenvectors();
            break;
        }
        if (nev >= largestRequest) {
            f.why = "too many above mu";
            f.decompose = now() - start;
            return false;
        }
        nev = std::min(2 * nev, largestRequest);
    }
    f.decompose = now() - start;

    start = now();
    const double lambda1 = lambda(0);
    const double unit = static_cast<double>(m + n) * eps * lambda1;
    const double band = 16.0 * unit;
    if (eps * lambda1 > kGramErrorLimit * mu2 || !(lambda1 >= s.lowerBound - band)) {
        f.why = "bound";
        return false;
    }
    Index r = 0;
    for (Index i = 0; i < lambda.size(); ++i) {
        if (std::fabs(lambda(i) - mu2) <= band) {
            f.why = "value near mu";
            return false;
        }
        if (lambda(i) > mu2)
            r = i + 1;
    }
    const MatrixXd vectors = U.leftCols(r);
    U.resize(0, 0);
    if (r > 0 && !eigenpairsHoldUp(s.G, vectors, lambda, band,
                                   16.0 * static_cast<double>(m + n) * eps)) {
        f.why = "pairs";
        return false;
    }
    // The certificate, in place of G (not needed after it).
    const double certificateStart = now();
    {
        MatrixXd& A = s.G;
        A.triangularView<Eigen::Lower>() = -A;
        A.diagonal().array() += mu2 - band;
        if (r > 0) {
            const MatrixXd scaled = vectors * lambda.head(r).cwiseSqrt().asDiagonal();
            A.selfadjointView<Eigen::Lower>().rankUpdate(scaled, 1.0);
        }
        Eigen::LLT<Eigen::Ref<MatrixXd>, Eigen::Lower> llt(A);
        if (llt.info() != Eigen::Success) {
            f.why = "certificate";
            f.certificate = now() - certificateStart;
            return false;
        }
    }
    f.certificate = now() - certificateStart;
    f.check = now() - start;
    f.rank = r;
    s.G.resize(0, 0);
    rebuild(dense, s.wide, vectors, lambda, mu, X, f);
    return true;
}

struct Options {
    int32_t m = 6040;
    int32_t n = 3706;
    int iterations = 3;
    std::vector<int> pick{1, 3};
    bool recordGram = false;
    std::string saveFolder;
    std::vector<std::string> load;
    LanczosOptions lanczos;
    bool blind = true;
    bool oracle = false;
    bool skewed = false;
    bool ranksOnly = false;
    bool denseCopies = true;
    int repeats = 1;
};

// The targets of one picked iteration, with the ranks the call printed.
struct Picked {
    int iteration = 0;
    int rank = -1;          // this iteration's rank line
    int previousRank = -1;  // the iteration before's, -1 for the first
    RecordedTargets targets;
};

// The module's low-rank step is reached through the pass-through below
// (this program links the module without its own shrink_singular_values.cpp,
// as the other benchmarks do), which keeps the targets of the picked calls
// only: at 6040 x 3706 every T is 179 MB, and a late iteration of a
// 200-iteration call is as interesting as an early one.
struct TargetKeeper {
    std::vector<int> pick;
    int calls = 0;
    std::vector<Picked> kept;
};
TargetKeeper* keeper = nullptr;

}  // namespace

LowRankRoute shrinkSingularValues(const double* T, int32_t m, int32_t n, double shrinkAmount,
                                  double* X, LowRankRoute route) {
    if (keeper != nullptr) {
        ++keeper->calls;
        if (std::find(keeper->pick.begin(), keeper->pick.end(), keeper->calls) !=
            keeper->pick.end()) {
            Picked p;
            p.iteration = keeper->calls;
            p.targets.m = m;
            p.targets.n = n;
            p.targets.shrinkAmount = shrinkAmount;
            p.targets.T.assign(T, T + static_cast<size_t>(m) * static_cast<size_t>(n));
            keeper->kept.push_back(std::move(p));
        }
    }
    return vekBenchRealShrinkSingularValues(T, m, n, shrinkAmount, X, route);
}

namespace {

void print(const char* name, const Figures& f, double difference) {
    std::printf("  %-22s %8.3f s  r %5ld  diff %.2e", name, f.seconds, f.rank, difference);
    if (f.fellBack)
        std::printf("  FELL BACK (%s)", f.why.c_str());
    std::printf("\n");
    if (f.gram > 0.0 || f.decompose > 0.0)
        std::printf("  %-22s gram %.3f, decomposition %.3f, checks %.3f (certificate %.3f), "
                    "rebuild %.3f\n",
                    "", f.gram, f.decompose, f.check, f.certificate, f.rebuild);
    if (!f.rounds.empty())
        std::printf("  %-22s requested/converged: %s\n", "", f.rounds.c_str());
    std::fflush(stdout);
}

// The module's step by the given route; r from its rank line.
Figures moduleRoute(vek::standalone::Host& host, const RecordedTargets& t, LowRankRoute route,
                    std::vector<double>& X) {
    Figures f;
    host.takeConsole();
    const double start = now();
    const LowRankRoute taken =
        vekBenchRealShrinkSingularValues(t.T.data(), t.m, t.n, t.shrinkAmount, X.data(), route);
    f.seconds = now() - start;
    const std::vector<int> r = ranksIn(host.takeConsole());
    f.rank = r.empty() ? -1 : r.back();
    f.fellBack = taken != route;
    if (f.fellBack)
        f.why = "module";
    return f;
}

// One of the variants here, with the module's fall-back timed in when it
// gives up.
template <typename Variant>
Figures variant(vek::standalone::Host& host, const RecordedTargets& t, LowRankRoute fallBack,
                std::vector<double>& X, Variant&& run) {
    Figures f;
    const double start = now();
    const MatrixXd dense = denseOf(t);
    if (!run(dense, f)) {
        f.fellBack = true;
        const Figures g = moduleRoute(host, t, fallBack, X);
        f.rank = g.rank;
    }
    f.seconds = now() - start;
    return f;
}

// Saved targets: "VEKT", m, n, iteration, rank, previous rank (int32),
// shrink amount, then T column-major (doubles), in the machine's order.
bool save(const Picked& p, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const int32_t header[5] = {p.targets.m, p.targets.n, p.iteration, p.rank, p.previousRank};
    bool ok = std::fwrite("VEKT", 1, 4, file) == 4 && std::fwrite(header, 4, 5, file) == 5 &&
              std::fwrite(&p.targets.shrinkAmount, 8, 1, file) == 1 &&
              std::fwrite(p.targets.T.data(), 8, p.targets.T.size(), file) == p.targets.T.size();
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

bool load(const std::string& path, Picked& p) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    char magic[4];
    int32_t header[5];
    bool ok = std::fread(magic, 1, 4, file) == 4 && std::memcmp(magic, "VEKT", 4) == 0 &&
              std::fread(header, 4, 5, file) == 5 && header[0] > 0 && header[1] > 0 &&
              std::fread(&p.targets.shrinkAmount, 8, 1, file) == 1;
    if (ok) {
        p.targets.m = header[0];
        p.targets.n = header[1];
        p.iteration = header[2];
        p.rank = header[3];
        p.previousRank = header[4];
        p.targets.T.resize(static_cast<size_t>(header[0]) * static_cast<size_t>(header[1]));
        ok = std::fread(p.targets.T.data(), 8, p.targets.T.size(), file) == p.targets.T.size();
    }
    std::fclose(file);
    return ok;
}

std::vector<Picked> recordTargets(const Options& options) {
    vek::standalone::Host host;
    const std::vector<double> data = options.skewed ? skewedRatingData(options.m, options.n)
                                                    : syntheticMatrix(options.m, options.n);
    size_t observed = 0;
    for (double v : data)
        observed += v > 0.0 ? 1 : 0;
    mxArray* ratings = host.matrix(options.m, options.n, data);
    mxArray* params = host.matrix(1, 5, {0.0, 0.0, 0.0, static_cast<double>(options.iterations),
                                         options.recordGram ? 1.0 : 0.0});
    TargetKeeper kept;
    if (!options.ranksOnly)
        kept.pick = options.pick;
    keeper = &kept;
    const double start = now();
    const vek::standalone::CallResult call = host.call(3, {ratings, host.matrix(0, 0), params});
    const double callSeconds = now() - start;
    keeper = nullptr;
    if (call.failed) {
        std::fprintf(stderr, "VEK failed: %s\n", call.errorMessage.c_str());
        std::exit(1);
    }
    const std::vector<int> ranks = ranksIn(call.console);
    std::printf("%d x %d, %s data, %.2f%% observed, %d iterations (%s route): %.1f s; rank per "
                "iteration:",
                options.m, options.n, options.skewed ? "skewed" : "synthetic",
                100.0 * static_cast<double>(observed) / static_cast<double>(data.size()),
                options.iterations, options.recordGram ? "gram" : "svd", callSeconds);
    for (int r : ranks)
        std::printf(" %d", r);
    std::printf("\n");
    std::fflush(stdout);
    for (Picked& p : kept.kept) {
        p.rank = p.iteration <= static_cast<int>(ranks.size()) ? ranks[p.iteration - 1] : -1;
        p.previousRank = p.iteration >= 2 && p.iteration - 1 <= static_cast<int>(ranks.size())
                             ? ranks[p.iteration - 2]
                             : -1;
        if (!options.saveFolder.empty()) {
            char name[128];
            std::snprintf(name, sizeof name, "/T_%dx%d_%s_it%d.bin", p.targets.m, p.targets.n,
                          options.skewed ? "skewed" : "synthetic", p.iteration);
            const std::string path = options.saveFolder + name;
            if (!save(p, path)) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                std::exit(1);
            }
            std::printf("saved %s\n", path.c_str());
        }
    }
    return std::move(kept.kept);
}

void timeVariants(const Options& options, const Picked& p) {
    vek::standalone::Host host;  // receives the rank lines of the module's step
    const RecordedTargets& t = p.targets;
    std::printf("iteration %d: mu %.6g, m %d, n %d, rank %d (iteration before: %d)\n", p.iteration,
                t.shrinkAmount, t.m, t.n, p.rank, p.previousRank);
    const size_t size = static_cast<size_t>(t.m) * static_cast<size_t>(t.n);
    std::vector<double> reference(size), X(size);
    const Figures svd = moduleRoute(host, t, LowRankRoute::svd, reference);
    print("svd (module)", svd, 0.0);
    // Seconds of each variant over the repeats, by name, in order of first run.
    std::vector<std::pair<std::string, std::vector<double>>> seconds;
    const auto note = [&](const std::string& name, const Figures& f) {
        for (auto& entry : seconds) {
            if (entry.first == name) {
                entry.second.push_back(f.seconds);
                return;
            }
        }
        seconds.push_back({name, {f.seconds}});
    };
    const auto lanczos = [&](const char* label, Index guess) {
        Figures f = variant(host, t, LowRankRoute::gram, X, [&](const MatrixXd& d, Figures& g) {
            return partialGram(d, t.shrinkAmount, guess, options.lanczos, X, g);
        });
        char name[64];
        std::snprintf(name, sizeof name, "lanczos, %s %ld", label, static_cast<long>(guess));
        print(name, f, relativeDifference(X, reference));
        note(name, f);
    };
    const auto guessFrom = [&](int rank) {
        return static_cast<Index>(std::ceil(options.lanczos.guessFactor * rank)) +
               options.lanczos.guessExtra;
    };
    for (int repeat = 0; repeat < options.repeats; ++repeat) {
        const Figures gram = moduleRoute(host, t, LowRankRoute::gram, X);
        print("gram, BDCSVD (module)", gram, relativeDifference(X, reference));
        note("gram, BDCSVD (module)", gram);
        if (options.denseCopies) {
            Figures f = variant(host, t, LowRankRoute::svd, X, [&](const MatrixXd& d, Figures& g) {
                return denseGram(d, t.shrinkAmount, false, X, g);
            });
            print("gram, BDCSVD (here)", f, relativeDifference(X, reference));
            note("gram, BDCSVD (here)", f);
            f = variant(host, t, LowRankRoute::svd, X, [&](const MatrixXd& d, Figures& g) {
                return denseGram(d, t.shrinkAmount, true, X, g);
            });
            print("gram, SelfAdjointEigen", f, relativeDifference(X, reference));
            note("gram, SelfAdjointEigen", f);
        }
        // Guessed from the rank of the iteration before, as runDetection
        // could pass it on; the first iteration has none.
        if (p.previousRank >= 0)
            lanczos("guess", guessFrom(p.previousRank));
        // The best case, which the module cannot know: this iteration's rank.
        if (options.oracle && p.rank >= 0)
            lanczos("oracle", guessFrom(p.rank));
        if (options.blind)
            lanczos("blind", std::max<Index>(16, std::min(t.m, t.n) / 32));
    }
    if (options.repeats > 1) {
        const double base = median(seconds.front().second);
        std::printf("  median of %d, and its ratio to the module's Gram route:\n", options.repeats);
        for (const auto& entry : seconds)
            std::printf("  %-22s %8.3f s  %.2f\n", entry.first.c_str(), median(entry.second),
                        median(entry.second) / base);
        std::fflush(stdout);
    }
}

std::vector<std::string> splitList(const char* text) {
    std::vector<std::string> out;
    std::string list = text;
    for (size_t p = 0; p <= list.size();) {
        size_t e = list.find(',', p);
        if (e == std::string::npos)
            e = list.size();
        if (e > p)
            out.push_back(list.substr(p, e - p));
        p = e + 1;
    }
    return out;
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: gram_partial_bench [--size MxN] [--iterations K] [--pick 1,3]\n"
                 "         [--record-gram] [--save FOLDER] [--skewed] [--ranks-only]\n"
                 "       gram_partial_bench --load FILE,FILE...\n"
                 "       either with [--tol T] [--ncv-factor F] [--guess-factor G]"
                 " [--guess-extra E]\n"
                 "                   [--no-blind] [--oracle] [--no-dense-copies] [--repeats R]\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        const char* value = a + 1 < argc ? argv[a + 1] : nullptr;
        const bool takesValue = arg == "--size" || arg == "--iterations" || arg == "--pick" ||
                                arg == "--save" || arg == "--load" || arg == "--tol" ||
                                arg == "--ncv-factor" || arg == "--guess-factor" ||
                                arg == "--guess-extra" || arg == "--repeats";
        if (takesValue && value == nullptr)
            usage();
        if (arg == "--size") {
            if (std::sscanf(value, "%dx%d", &options.m, &options.n) != 2)
                usage();
        } else if (arg == "--iterations") {
            options.iterations = std::atoi(value);
        } else if (arg == "--pick") {
            options.pick.clear();
            for (const std::string& item : splitList(value))
                options.pick.push_back(std::atoi(item.c_str()));
        } else if (arg == "--save") {
            options.saveFolder = value;
        } else if (arg == "--load") {
            options.load = splitList(value);
        } else if (arg == "--tol") {
            options.lanczos.tol = std::atof(value);
        } else if (arg == "--ncv-factor") {
            options.lanczos.ncvFactor = std::atof(value);
        } else if (arg == "--guess-factor") {
            options.lanczos.guessFactor = std::atof(value);
        } else if (arg == "--guess-extra") {
            options.lanczos.guessExtra = std::atoi(value);
        } else if (arg == "--repeats") {
            options.repeats = std::atoi(value);
        } else if (arg == "--record-gram") {
            options.recordGram = true;
        } else if (arg == "--ranks-only") {
            options.ranksOnly = true;
        } else if (arg == "--skewed") {
            options.skewed = true;
        } else if (arg == "--oracle") {
            options.oracle = true;
        } else if (arg == "--no-blind") {
            options.blind = false;
        } else if (arg == "--no-dense-copies") {
            options.denseCopies = false;
        } else {
            usage();
        }
        if (takesValue)
            ++a;
    }
    if (options.m < 1 || options.n < 1 || options.iterations < 1 || options.repeats < 1 ||
        !(options.lanczos.tol > 0.0) || !(options.lanczos.ncvFactor > 1.0) ||
        !(options.lanczos.guessFactor > 0.0) || options.lanczos.guessExtra < 0) {
        std::fprintf(stderr, "bad options\n");
        std::exit(2);
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    std::vector<Picked> picked;
    if (options.load.empty()) {
        picked = recordTargets(options);
    } else {
        for (const std::string& path : options.load) {
            Picked p;
            if (!load(path, p)) {
                std::fprintf(stderr, "cannot read %s\n", path.c_str());
                return 1;
            }
            picked.push_back(std::move(p));
        }
    }
    if (options.ranksOnly)
        return 0;
    std::printf("Lanczos tol %.0e, ncv = max(nev + 20, %.2f nev + 1), at most k/3 pairs; "
                "first request %.2f r + %d from a known rank r\n",
                options.lanczos.tol, options.lanczos.ncvFactor, options.lanczos.guessFactor,
                options.lanczos.guessExtra);
    for (const Picked& p : picked)
        timeVariants(options, p);
    return 0;
}
