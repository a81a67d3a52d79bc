// Timing harness for VEK: seconds per solver iteration and the share of an
// iteration spent outside the singular value decomposition, on the
// project's synthetic ratings (workflow/synthetic/), through the module's real entry
// point.
//
//   vek_bench [--sizes 200x300,943x1682,2000x1500] [--iterations 5] [--repeats 5]
//             [--no-locations]   (no malicious locations: the metrics are not run)
//             [--route svd|gram|both]   (low-rank step: thin SVD of T, the default;
//                                        Gram matrix, params(5) = 1; or both side by side)
//   vek_bench --memory 943x1682 [--iterations 5] [--route svd|gram]
//             [--data-only]   (one call only, for heaptrack etc.; --data-only
//                              builds the same data and makes no call)
//
// Each figure is the median over the repeats. Run it single-threaded on a
// quiet core (e.g. taskset -c 2); Eigen is built without threads anyway.

#include <Eigen/Dense>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shrink_hook.h"
#include "module/solver/bdcsvd.h"
#include "module/solver/shrink_singular_values.h"
#include "hosts/standalone/standalone_host.h"
#include "synthetic_matrix.h"

namespace {

struct Size {
    int32_t m;
    int32_t n;
};

// Which low-rank routes a run times.
enum class Routes { svd, gram, both };

struct Options {
    std::vector<Size> sizes{{200, 300}, {943, 1682}, {2000, 1500}};
    int iterations = 5;
    int repeats = 5;
    bool memoryOnly = false;
    bool dataOnly = false;
    bool locations = true;
    Routes routes = Routes::svd;
};

double now() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t h = values.size() / 2;
    return values.size() % 2 == 1 ? values[h] : 0.5 * (values[h - 1] + values[h]);
}

using benchdata::syntheticMatrix;

// FNV-1a over the bits of the outputs: equal checksums mean bit-identical
// results (compare builds with the same flags before and after an edit).
uint64_t checksum(const std::vector<const mxArray*>& arrays) {
    uint64_t h = 1469598103934665603ull;
    for (const mxArray* a : arrays) {
        for (double v : vek::standalone::Host::values(a)) {
            uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            for (int b = 0; b < 8; ++b) {
                h ^= (bits >> (8 * b)) & 0xffu;
                h *= 1099511628211ull;
            }
        }
    }
    return h;
}

struct CallFigures {
    double seconds = 0.0;
    uint64_t sum = 0;
    std::string console;
    // X, S and E, kept only when asked for (to compare the routes).
    std::vector<double> X, S, E;
};

// Marks about one observed rating in fifty as malicious, so that the
// per-iteration metrics run as they do for a user who passes locations.
std::vector<double> locationsFor(const std::vector<double>& ratings) {
    std::vector<double> locations = ratings;
    size_t observed = 0;
    for (double& v : locations) {
        v = (v > 0.0 && observed++ % 50 == 0) ? 1.0 : 0.0;
    }
    return locations;
}

// The caller's data of one size; locations empty passes [].
struct Problem {
    Size size;
    std::vector<double> ratings;
    std::vector<double> locations;
};

Problem problemFor(const Size& size, bool withLocations) {
    Problem problem;
    problem.size = size;
    problem.ratings = syntheticMatrix(size.m, size.n);
    if (withLocations)
        problem.locations = locationsFor(problem.ratings);
    return problem;
}

// One whole call [X, S, E] = VEK(ratings, locations, params) with params
// [0 0 0 iterations] for the svd route and [0 0 0 iterations 1] for the
// Gram route. Each call has a Host of its own, so that its outputs are
// reclaimed before the next one: at 6040 x 3706 a run of repeats would
// otherwise hold every call's X, S and E.
CallFigures timeCall(const Problem& problem, LowRankRoute route, int iterations,
                     bool keepOutputs = false) {
    vek::standalone::Host host;
    const Size size = problem.size;
    mxArray* ratings = host.matrix(size.m, size.n, problem.ratings);
    mxArray* locations = problem.locations.empty() ? host.matrix(0, 0)
                                                   : host.matrix(size.m, size.n, problem.locations);
    mxArray* params = route == LowRankRoute::gram
                          ? host.matrix(1, 5, {0.0, 0.0, 0.0, static_cast<double>(iterations), 1.0})
                          : host.matrix(1, 4, {0.0, 0.0, 0.0, static_cast<double>(iterations)});
    const double start = now();
    vek::standalone::CallResult result = host.call(3, {ratings, locations, params});
    CallFigures figures;
    figures.seconds = now() - start;
    if (result.failed) {
        std::fprintf(stderr, "VEK failed: %s\n", result.errorMessage.c_str());
        std::exit(1);
    }
    figures.sum = checksum({result.outputs[0], result.outputs[1], result.outputs[2]});
    figures.console = result.console;
    if (keepOutputs) {
        figures.X = vek::standalone::Host::values(result.outputs[0]);
        figures.S = vek::standalone::Host::values(result.outputs[1]);
        figures.E = vek::standalone::Host::values(result.outputs[2]);
    }
    return figures;
}

struct StepParts {
    double copyIn = 0.0;
    double formation = 0.0;  // the Gram matrix (Gram route only)
    double decomposition = 0.0;
    double product = 0.0;
    double copyOut = 0.0;
};

void copyTargetsIn(const RecordedTargets& targets, Eigen::MatrixXd* dense) {
    dense->resize(targets.m, targets.n);
    for (int32_t j = 0; j < targets.n; ++j) {
        for (int32_t i = 0; i < targets.m; ++i) {
            (*dense)(i, j) = targets.T[i + static_cast<size_t>(j) * targets.m];
        }
    }
}

void copyResultOut(const Eigen::MatrixXd& reconstruction, double* X) {
    for (Eigen::Index j = 0; j < reconstruction.cols(); ++j) {
        for (Eigen::Index i = 0; i < reconstruction.rows(); ++i) {
            X[i + j * reconstruction.rows()] = reconstruction(i, j);
        }
    }
}

// The low-rank step taken apart as the module builds it: the dense copy,
// the decomposition alone, the reconstruction product and the copy into X.
StepParts timeStepParts(const RecordedTargets& targets, double* X) {
    StepParts parts;
    double start = now();
    Eigen::MatrixXd dense;
    copyTargetsIn(targets, &dense);
    double end = now();
    parts.copyIn = end - start;
    start = end;
    Eigen::BDCSVD<Eigen::MatrixXd> svd(dense, Eigen::ComputeThinU | Eigen::ComputeThinV);
    end = now();
    parts.decomposition = end - start;
    if (!svd.singularValues().allFinite()) {
        std::fprintf(stderr, "decomposition failed\n");
        std::exit(1);
    }
    Eigen::VectorXd shrunk = svd.singularValues();
    Eigen::Index kept = 0;
    for (Eigen::Index j = 0; j < shrunk.size(); ++j) {
        shrunk(j) = std::max(0.0, shrunk(j) - targets.shrinkAmount);
        if (shrunk(j) > 0.0)
            kept = j + 1;
    }
    // Over the kept columns only, as the module multiplies.
    start = now();
    Eigen::MatrixXd reconstruction(targets.m, targets.n);
    if (kept == 0) {
        reconstruction.setZero();
    } else {
        reconstruction.noalias() = svd.matrixU().leftCols(kept) * shrunk.head(kept).asDiagonal() *
                                   svd.matrixV().leftCols(kept).transpose();
    }
    end = now();
    parts.product = end - start;
    start = end;
    copyResultOut(reconstruction, X);
    parts.copyOut = now() - start;
    if (!std::isfinite(X[0]))
        std::exit(1);
    return parts;
}

// The Gram route taken apart the same way: the copy, G of T's smaller side
// (lower triangle, mirrored), the BDCSVD of G, the product through the kept
// eigenvectors and the copy into X. The route's checks (a power step, the
// trace, a few matrix-vector products) are not repeated here; they are in
// the step alone less these parts.
StepParts timeGramParts(const RecordedTargets& targets, double* X) {
    StepParts parts;
    double start = now();
    Eigen::MatrixXd dense;
    copyTargetsIn(targets, &dense);
    double end = now();
    parts.copyIn = end - start;
    const bool wide = targets.m <= targets.n;
    const Eigen::Index k = wide ? targets.m : targets.n;
    start = end;
    Eigen::MatrixXd G = Eigen::MatrixXd::Zero(k, k);
    if (wide) {
        G.selfadjointView<Eigen::Lower>().rankUpdate(dense);
    } else {
        G.selfadjointView<Eigen::Lower>().rankUpdate(dense.transpose());
    }
    G.triangularView<Eigen::StrictlyUpper>() = G.transpose();
    end = now();
    parts.formation = end - start;
    start = end;
    Eigen::BDCSVD<Eigen::MatrixXd> svd(G, Eigen::ComputeThinU);
    end = now();
    parts.decomposition = end - start;
    const Eigen::VectorXd& lambda = svd.singularValues();
    if (!lambda.allFinite()) {
        std::fprintf(stderr, "decomposition failed\n");
        std::exit(1);
    }
    const double mu = targets.shrinkAmount;
    Eigen::Index r = 0;
    for (Eigen::Index i = 0; i < k; ++i) {
        if (lambda(i) > mu * mu)
            r = i + 1;
    }
    Eigen::VectorXd factors(r);
    for (Eigen::Index i = 0; i < r; ++i) {
        factors(i) = 1.0 - mu / std::sqrt(lambda(i));
    }
    start = now();
    const Eigen::MatrixXd vectors = svd.matrixU().leftCols(r);
    Eigen::MatrixXd reconstruction(targets.m, targets.n);
    if (r == 0) {
        reconstruction.setZero();
    } else if (wide) {
        const Eigen::MatrixXd projected = vectors.transpose() * dense;
        reconstruction.noalias() = (vectors * factors.asDiagonal()) * projected;
    } else {
        const Eigen::MatrixXd projected = dense * vectors;
        reconstruction.noalias() = (projected * factors.asDiagonal()) * vectors.transpose();
    }
    end = now();
    parts.product = end - start;
    start = end;
    copyResultOut(reconstruction, X);
    parts.copyOut = now() - start;
    if (!std::isfinite(X[0]))
        std::exit(1);
    return parts;
}

std::string ranks(const std::string& console) {
    std::string out;
    const std::string key = "Rank of X = ";
    for (size_t p = console.find(key); p != std::string::npos; p = console.find(key, p + 1)) {
        const size_t e = console.find('\n', p);
        if (!out.empty())
            out += ' ';
        out += console.substr(p + key.size(), e - p - key.size());
    }
    return out;
}

const char* routeName(LowRankRoute route) {
    return route == LowRankRoute::gram ? "Gram route (params(5) = 1)" : "svd route";
}

// Everything timed for one route at one size, over the repeats.
struct RouteRun {
    LowRankRoute route = LowRankRoute::svd;
    std::vector<RecordedTargets> targets;  // of every iteration, from one extra call
    CallFigures recorded;
    std::vector<double> call, step, formation, decomposition, copyIn, product, copyOut, stepInCall;
    bool identical = true;
};

RouteRun recordRoute(const Problem& problem, LowRankRoute route, int iterations, bool keepOutputs) {
    RouteRun run;
    run.route = route;
    setTargetRecorder(&run.targets);
    run.recorded = timeCall(problem, route, iterations, keepOutputs);
    setTargetRecorder(nullptr);
    return run;
}

// One repeat: the whole call, then the step alone and its parts on the
// recorded targets.
void repeatRoute(const Problem& problem, int iterations, RouteRun* run, std::vector<double>* X) {
    resetStepSeconds();
    const CallFigures figures = timeCall(problem, run->route, iterations);
    run->stepInCall.push_back(stepSecondsInCalls() / iterations);
    run->identical = run->identical && figures.sum == run->recorded.sum;
    run->call.push_back(figures.seconds / iterations);

    // The step prints its rank line, so a Host must be alive; the call's
    // own has gone by now (only one may exist at a time).
    vek::standalone::Host console;
    double stepSeconds = 0.0;
    StepParts parts_sum;
    for (const RecordedTargets& t : run->targets) {
        const double start = now();
        vekBenchRealShrinkSingularValues(t.T.data(), t.m, t.n, t.shrinkAmount, X->data(),
                                         run->route);
        stepSeconds += now() - start;
        const StepParts parts = run->route == LowRankRoute::gram ? timeGramParts(t, X->data())
                                                                 : timeStepParts(t, X->data());
        parts_sum.copyIn += parts.copyIn;
        parts_sum.formation += parts.formation;
        parts_sum.decomposition += parts.decomposition;
        parts_sum.product += parts.product;
        parts_sum.copyOut += parts.copyOut;
    }
    run->step.push_back(stepSeconds / iterations);
    run->formation.push_back(parts_sum.formation / iterations);
    run->decomposition.push_back(parts_sum.decomposition / iterations);
    run->copyIn.push_back(parts_sum.copyIn / iterations);
    run->product.push_back(parts_sum.product / iterations);
    run->copyOut.push_back(parts_sum.copyOut / iterations);
}

void printRoute(const Problem& problem, const Options& options, const RouteRun& run, bool named) {
    const Size size = problem.size;
    const double elements = static_cast<double>(size.m) * size.n;
    size_t observed = 0;
    for (double v : problem.ratings)
        observed += v > 0.0 ? 1 : 0;
    const bool gram = run.route == LowRankRoute::gram;
    const double perIteration = median(run.call);
    const double svd = median(run.decomposition);
    const double shrink = median(run.step);
    std::printf("%d x %d, %.1f%% observed, %d iterations, %s, median of %d%s%s\n", size.m, size.n,
                100.0 * observed / elements, options.iterations,
                options.locations ? "with locations (metrics on)" : "no locations", options.repeats,
                named ? ", " : "", named ? routeName(run.route) : "");
    // Outside the decomposition and its product: what the call spends beyond
    // the low-rank step, plus the step's two copies.
    const double copies = median(run.copyIn) + median(run.copyOut);
    const double outsideStep = perIteration - median(run.stepInCall);
    std::printf("  whole call (mexFunction)      %9.4f s/iteration\n", perIteration);
    std::printf("  shrinkSingularValues alone    %9.4f s/iteration\n", shrink);
    if (gram) {
        const double parts = median(run.formation) + svd + median(run.product) + copies;
        std::printf("    G of T's smaller side       %9.4f s/iteration\n", median(run.formation));
        std::printf("    BDCSVD of G                 %9.4f s/iteration\n", svd);
        std::printf("    product through U_r' * T    %9.4f s/iteration\n", median(run.product));
        std::printf("    copies of T in and X out    %9.4f s/iteration\n", copies);
        std::printf("    checks, rest (alone - parts) %8.4f s/iteration\n", shrink - parts);
    } else {
        std::printf("    BDCSVD                      %9.4f s/iteration\n", svd);
        std::printf("    U * diag * V' product       %9.4f s/iteration\n", median(run.product));
        std::printf("    copies of T in and X out    %9.4f s/iteration\n", copies);
    }
    std::printf("  shrinkSingularValues in call  %9.4f s/iteration\n", median(run.stepInCall));
    std::printf("  element steps, metrics, gateway %7.4f s/iteration (whole call - step in call)\n",
                outsideStep);
    std::printf("  element steps, copies, metrics %8.1f %% of an iteration (%.4f s)\n",
                100.0 * (outsideStep + copies) / perIteration, outsideStep + copies);
    std::printf("  all but BDCSVD alone          %9.1f %% of an iteration (%.4f s)\n",
                100.0 * (perIteration - svd) / perIteration, perIteration - svd);
    std::printf("  call min/max                  %9.4f / %.4f s/iteration\n",
                *std::min_element(run.call.begin(), run.call.end()),
                *std::max_element(run.call.begin(), run.call.end()));
    std::printf("  rank of X per iteration       %s\n", ranks(run.recorded.console).c_str());
    if (gram) {
        size_t through = 0;
        for (const RecordedTargets& t : run.targets)
            through += t.taken == LowRankRoute::gram ? 1 : 0;
        std::printf("  steps through the Gram matrix %9zu of %zu (others fell back to the svd)\n",
                    through, run.targets.size());
    }
    std::printf("  checksum of X, S, E           %016llx%s\n",
                static_cast<unsigned long long>(run.recorded.sum),
                run.identical ? "" : " (NOT repeatable!)");
}

// max|a - b| / max|b|; max|a - b| itself when b is all zero.
double relativeDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double difference = 0.0, scale = 0.0;
    for (size_t q = 0; q < b.size(); ++q) {
        difference = std::max(difference, std::fabs(a[q] - b[q]));
        scale = std::max(scale, std::fabs(b[q]));
    }
    return scale > 0.0 ? difference / scale : difference;
}

void benchSize(const Size& size, const Options& options) {
    const Problem problem = problemFor(size, options.locations);
    const int it = options.iterations;
    const bool both = options.routes == Routes::both;
    std::vector<RouteRun> runs;
    if (options.routes != Routes::gram)
        runs.push_back(recordRoute(problem, LowRankRoute::svd, it, both));
    if (options.routes != Routes::svd)
        runs.push_back(recordRoute(problem, LowRankRoute::gram, it, both));

    // With both routes, each repeat times one after the other, the order
    // alternating, so that a slow spell of the machine falls on both.
    std::vector<double> X(static_cast<size_t>(size.m) * size.n);
    std::vector<double> ratio;
    for (int r = 0; r < options.repeats; ++r) {
        for (size_t q = 0; q < runs.size(); ++q) {
            const size_t which = r % 2 == 0 ? q : runs.size() - 1 - q;
            repeatRoute(problem, it, &runs[which], &X);
        }
        if (both)
            ratio.push_back(runs[1].call.back() / runs[0].call.back());
    }

    for (const RouteRun& run : runs)
        printRoute(problem, options, run, options.routes != Routes::svd);
    if (both) {
        const CallFigures& svd = runs[0].recorded;
        const CallFigures& gram = runs[1].recorded;
        std::printf("%d x %d, Gram route against svd route, side by side, median of %d\n", size.m,
                    size.n, options.repeats);
        std::printf("  svd route call                %9.4f s/iteration\n", median(runs[0].call));
        std::printf("  Gram route call               %9.4f s/iteration\n", median(runs[1].call));
        std::printf("  ratio Gram / svd              %9.3f (per repeat %.3f .. %.3f)\n",
                    median(ratio), *std::min_element(ratio.begin(), ratio.end()),
                    *std::max_element(ratio.begin(), ratio.end()));
        std::printf("  max|X_gram - X_svd| / max|X_svd| %.2e\n", relativeDifference(gram.X, svd.X));
        std::printf("  max|S_gram - S_svd| / max|S_svd| %.2e\n", relativeDifference(gram.S, svd.S));
        std::printf("  max|E_gram - E_svd| / max|E_svd| %.2e\n", relativeDifference(gram.E, svd.E));
        std::printf("  rank lines                    %s\n",
                    ranks(gram.console) == ranks(svd.console) ? "match" : "DIFFER");
    }
    std::fflush(stdout);
}

bool parseSize(const char* text, Size* size) {
    int m = 0, n = 0;
    if (std::sscanf(text, "%dx%d", &m, &n) != 2 || m < 1 || n < 1)
        return false;
    *size = {m, n};
    return true;
}

Options parse(int argc, char** argv) {
    Options options;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        const char* value = a + 1 < argc ? argv[a + 1] : nullptr;
        if ((arg == "--sizes" || arg == "--memory") && value != nullptr) {
            options.sizes.clear();
            std::string list = value;
            for (size_t p = 0; p <= list.size();) {
                size_t e = list.find(',', p);
                if (e == std::string::npos)
                    e = list.size();
                Size size;
                if (!parseSize(list.substr(p, e - p).c_str(), &size)) {
                    std::fprintf(stderr, "bad size list: %s\n", value);
                    std::exit(2);
                }
                options.sizes.push_back(size);
                p = e + 1;
            }
            options.memoryOnly = arg == "--memory";
            ++a;
        } else if (arg == "--iterations" && value != nullptr) {
            options.iterations = std::atoi(value);
            ++a;
        } else if (arg == "--no-locations") {
            options.locations = false;
        } else if (arg == "--repeats" && value != nullptr) {
            options.repeats = std::atoi(value);
            ++a;
        } else if (arg == "--route" && value != nullptr &&
                   (std::strcmp(value, "svd") == 0 || std::strcmp(value, "gram") == 0 ||
                    std::strcmp(value, "both") == 0)) {
            options.routes = std::strcmp(value, "svd") == 0    ? Routes::svd
                             : std::strcmp(value, "gram") == 0 ? Routes::gram
                                                               : Routes::both;
            ++a;
        } else if (arg == "--data-only") {
            options.dataOnly = true;
        } else {
            std::fprintf(stderr,
                         "usage: vek_bench [--sizes MxN,...] [--iterations K] [--repeats R]"
                         " [--no-locations] [--route svd|gram|both]\n"
                         "       vek_bench --memory MxN [--iterations K] [--no-locations]"
                         " [--route svd|gram] [--data-only]\n");
            std::exit(2);
        }
    }
    if (options.iterations < 1 || options.repeats < 1) {
        std::fprintf(stderr, "iterations and repeats must be at least 1\n");
        std::exit(2);
    }
    if (options.memoryOnly && options.routes == Routes::both) {
        std::fprintf(stderr, "--memory makes one call: --route svd or gram\n");
        std::exit(2);
    }
    if (options.dataOnly && !options.memoryOnly) {
        std::fprintf(stderr, "--data-only goes with --memory\n");
        std::exit(2);
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    if (options.memoryOnly) {
        // One call and nothing else, so that a memory profiler sees the
        // caller's ratings, the call's own arrays and Eigen's workspace.
        // --data-only holds the same data in a Host and stops there: the
        // baseline to take from the call's peak.
        const Size size = options.sizes.front();
        const Problem problem = problemFor(size, options.locations);
        if (options.dataOnly) {
            vek::standalone::Host host;
            mxArray* ratings = host.matrix(size.m, size.n, problem.ratings);
            if (!problem.locations.empty())
                host.matrix(size.m, size.n, problem.locations);
            std::printf("%d x %d, data only: %zu elements, first %g\n", size.m, size.n,
                        problem.ratings.size(), mxGetPr(ratings)[0]);
            return 0;
        }
        const LowRankRoute route =
            options.routes == Routes::gram ? LowRankRoute::gram : LowRankRoute::svd;
        const CallFigures figures = timeCall(problem, route, options.iterations);
        std::printf("%d x %d, %d iterations, %s: %.3f s, checksum %016llx\n", size.m, size.n,
                    options.iterations, routeName(route), figures.seconds,
                    static_cast<unsigned long long>(figures.sum));
        return 0;
    }
    for (const Size& size : options.sizes)
        benchSize(size, options);
    return 0;
}
