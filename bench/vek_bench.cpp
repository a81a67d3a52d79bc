// Timing harness for VEK: seconds per solver iteration and the share of an
// iteration spent outside the singular value decomposition, on rating-like
// data, through the module's real entry point.
//
//   vek_bench [--sizes 200x300,943x1682,2000x1500] [--iterations 5] [--repeats 5]
//             [--no-locations]   (no malicious locations: the metrics are not run)
//   vek_bench --memory 943x1682 [--iterations 5]   (one call only, for heaptrack etc.)
//
// Each figure is the median over the repeats. Run it single-threaded on a
// quiet core (e.g. taskset -c 2); Eigen is built without threads anyway.

#include <Eigen/Dense>
#include <Eigen/SVD>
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
#include "solver/shrink_singular_values.h"
#include "standalone_host.h"

namespace {

struct Size {
    int32_t m;
    int32_t n;
};

struct Options {
    std::vector<Size> sizes{{200, 300}, {943, 1682}, {2000, 1500}};
    int iterations = 5;
    int repeats = 5;
    bool memoryOnly = false;
    bool locations = true;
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

// Uniform in [0, 1) from the top 53 bits, the same on every compiler.
double uniform(std::mt19937_64& engine) {
    return static_cast<double>(engine() >> 11) * (1.0 / 9007199254740992.0);
}

double normal(std::mt19937_64& engine) {
    const double u = 1.0 - uniform(engine);
    const double v = uniform(engine);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
}

// About 6% of the entries observed, each a rating 1..5 from user and item
// biases plus a rank-5 taste and noise; the rest 0 (missing), as a user would
// pass them to VEK.
std::vector<double> ratingLikeData(int32_t m, int32_t n) {
    std::mt19937_64 engine(20240501u + static_cast<uint64_t>(m) * 7919u + static_cast<uint64_t>(n));
    const int rank = 5;
    std::vector<double> userBias(m), itemBias(n), userTaste(m * rank), itemTaste(n * rank);
    for (auto& b : userBias)
        b = 0.5 * normal(engine);
    for (auto& b : itemBias)
        b = 0.7 * normal(engine);
    for (auto& t : userTaste)
        t = 0.4 * normal(engine);
    for (auto& t : itemTaste)
        t = 0.4 * normal(engine);
    std::vector<double> ratings(static_cast<size_t>(m) * n, 0.0);
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i < m; ++i) {
            if (uniform(engine) >= 0.06)
                continue;
            double r = 3.5 + userBias[i] + itemBias[j] + 0.5 * normal(engine);
            for (int q = 0; q < rank; ++q)
                r += userTaste[i * rank + q] * itemTaste[j * rank + q];
            ratings[i + static_cast<size_t>(j) * m] = std::min(5.0, std::max(1.0, std::round(r)));
        }
    }
    return ratings;
}

// FNV-1a over the bits of the outputs: equal checksums mean bit-identical
// results (compare builds with the same flags before and after an edit).
uint64_t checksum(const std::vector<const mxArray*>& arrays) {
    uint64_t h = 1469598103934665603ull;
    for (const mxArray* a : arrays) {
        for (double v : vekhost::Host::values(a)) {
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
};

// Marks about one observed rating in fifty as malicious, so that the
// per-iteration metrics run as they do for a user who passes locations.
std::vector<double> locationsFor(const mxArray* ratings) {
    std::vector<double> locations = vekhost::Host::values(ratings);
    size_t observed = 0;
    for (double& v : locations) {
        v = (v > 0.0 && observed++ % 50 == 0) ? 1.0 : 0.0;
    }
    return locations;
}

// One whole call [X, S, E] = VEK(ratings, locations, [0 0 0 iterations]);
// locations null passes [].
CallFigures timeCall(vekhost::Host& host, mxArray* ratings, mxArray* locations, int iterations) {
    if (locations == nullptr) {
        locations = host.matrix(0, 0);
    }
    mxArray* params = host.matrix(1, 4, {0.0, 0.0, 0.0, static_cast<double>(iterations)});
    const double start = now();
    vekhost::CallResult result = host.call(3, {ratings, locations, params});
    CallFigures figures;
    figures.seconds = now() - start;
    if (result.failed) {
        std::fprintf(stderr, "VEK failed: %s\n", result.errorMessage.c_str());
        std::exit(1);
    }
    figures.sum = checksum({result.outputs[0], result.outputs[1], result.outputs[2]});
    figures.console = result.console;
    return figures;
}

struct StepParts {
    double copyIn = 0.0;
    double decomposition = 0.0;
    double product = 0.0;
    double copyOut = 0.0;
};

// The low-rank step taken apart as the module builds it: the dense copy,
// the decomposition alone, the reconstruction product and the copy into X.
StepParts timeStepParts(const RecordedTargets& targets, double* X) {
    StepParts parts;
    double start = now();
    Eigen::MatrixXd dense(targets.m, targets.n);
    for (int32_t j = 0; j < targets.n; ++j) {
        for (int32_t i = 0; i < targets.m; ++i) {
            dense(i, j) = targets.T[i + static_cast<size_t>(j) * targets.m];
        }
    }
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
    for (Eigen::Index j = 0; j < shrunk.size(); ++j) {
        shrunk(j) = std::max(0.0, shrunk(j) - targets.shrinkAmount);
    }
    start = now();
    Eigen::MatrixXd reconstruction =
        svd.matrixU() * shrunk.asDiagonal() * svd.matrixV().transpose();
    end = now();
    parts.product = end - start;
    start = end;
    for (int32_t j = 0; j < targets.n; ++j) {
        for (int32_t i = 0; i < targets.m; ++i) {
            X[i + static_cast<size_t>(j) * targets.m] = reconstruction(i, j);
        }
    }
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

void benchSize(const Size& size, const Options& options) {
    vekhost::Host host;
    mxArray* ratings = host.matrix(size.m, size.n, ratingLikeData(size.m, size.n));
    const double elements = static_cast<double>(size.m) * size.n;
    size_t observed = 0;
    for (double v : vekhost::Host::values(ratings))
        observed += v > 0.0 ? 1 : 0;
    const int it = options.iterations;
    mxArray* locations =
        options.locations ? host.matrix(size.m, size.n, locationsFor(ratings)) : nullptr;

    // The targets of every iteration, recorded in one extra call.
    std::vector<RecordedTargets> targets;
    setTargetRecorder(&targets);
    const CallFigures recorded = timeCall(host, ratings, locations, it);
    setTargetRecorder(nullptr);

    std::vector<double> call, step, decomposition, copyIn, product, copyOut, stepInCall;
    uint64_t sum = recorded.sum;
    bool identical = true;
    std::vector<double> X(static_cast<size_t>(size.m) * size.n);
    for (int r = 0; r < options.repeats; ++r) {
        resetStepSeconds();
        const CallFigures figures = timeCall(host, ratings, locations, it);
        stepInCall.push_back(stepSecondsInCalls() / it);
        identical = identical && figures.sum == sum;
        call.push_back(figures.seconds / it);

        double stepSeconds = 0.0;
        StepParts parts_sum;
        for (const RecordedTargets& t : targets) {
            const double start = now();
            vekBenchRealShrinkSingularValues(t.T.data(), t.m, t.n, t.shrinkAmount, X.data());
            stepSeconds += now() - start;
            const StepParts parts = timeStepParts(t, X.data());
            parts_sum.copyIn += parts.copyIn;
            parts_sum.decomposition += parts.decomposition;
            parts_sum.product += parts.product;
            parts_sum.copyOut += parts.copyOut;
        }
        step.push_back(stepSeconds / it);
        decomposition.push_back(parts_sum.decomposition / it);
        copyIn.push_back(parts_sum.copyIn / it);
        product.push_back(parts_sum.product / it);
        copyOut.push_back(parts_sum.copyOut / it);
    }

    const double perIteration = median(call);
    const double svd = median(decomposition);
    const double shrink = median(step);
    std::printf("%d x %d, %.1f%% observed, %d iterations, %s, median of %d\n", size.m, size.n,
                100.0 * observed / elements, it,
                options.locations ? "with locations (metrics on)" : "no locations",
                options.repeats);
    // Outside the decomposition and its product: what the call spends beyond
    // the low-rank step, plus the step's two copies.
    const double copies = median(copyIn) + median(copyOut);
    const double outsideStep = perIteration - median(stepInCall);
    std::printf("  whole call (mexFunction)      %9.4f s/iteration\n", perIteration);
    std::printf("  shrinkSingularValues alone    %9.4f s/iteration\n", shrink);
    std::printf("    BDCSVD                      %9.4f s/iteration\n", svd);
    std::printf("    U * diag * V' product       %9.4f s/iteration\n", median(product));
    std::printf("    copies of T in and X out    %9.4f s/iteration\n", copies);
    std::printf("  shrinkSingularValues in call  %9.4f s/iteration\n", median(stepInCall));
    std::printf("  element steps, metrics, gateway %7.4f s/iteration (whole call - step in call)\n",
                outsideStep);
    std::printf("  element steps, copies, metrics %8.1f %% of an iteration (%.4f s)\n",
                100.0 * (outsideStep + copies) / perIteration, outsideStep + copies);
    std::printf("  all but BDCSVD alone          %9.1f %% of an iteration (%.4f s)\n",
                100.0 * (perIteration - svd) / perIteration, perIteration - svd);
    std::printf("  call min/max                  %9.4f / %.4f s/iteration\n",
                *std::min_element(call.begin(), call.end()),
                *std::max_element(call.begin(), call.end()));
    std::printf("  rank of X per iteration       %s\n", ranks(recorded.console).c_str());
    std::printf("  checksum of X, S, E           %016llx%s\n", static_cast<unsigned long long>(sum),
                identical ? "" : " (NOT repeatable!)");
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
        } else {
            std::fprintf(stderr,
                         "usage: vek_bench [--sizes MxN,...] [--iterations K] [--repeats R]"
                         " [--no-locations]\n"
                         "       vek_bench --memory MxN [--iterations K]\n");
            std::exit(2);
        }
    }
    if (options.iterations < 1 || options.repeats < 1) {
        std::fprintf(stderr, "iterations and repeats must be at least 1\n");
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
        const Size size = options.sizes.front();
        vekhost::Host host;
        mxArray* ratings = host.matrix(size.m, size.n, ratingLikeData(size.m, size.n));
        mxArray* locations =
            options.locations ? host.matrix(size.m, size.n, locationsFor(ratings)) : nullptr;
        const CallFigures figures = timeCall(host, ratings, locations, options.iterations);
        std::printf("%d x %d, %d iterations: %.3f s, checksum %016llx\n", size.m, size.n,
                    options.iterations, figures.seconds,
                    static_cast<unsigned long long>(figures.sum));
        return 0;
    }
    for (const Size& size : options.sizes)
        benchSize(size, options);
    return 0;
}
