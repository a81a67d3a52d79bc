// The Gram route (params(5) = 1) through the host's LAPACK against the
// default route, side by side: whole calls in interleaved rounds (medians,
// ratios per round), the step alone through each solver of the Gram matrix
// on the targets of a recorded call, and the peak memory of one call.
//
//   vek_lapack_bench [--size MxN] [--iterations N] [--repeats R] [--threads T]
//                    [--no-default] [--solvers] [--memory default|fast|data]
//   vek_lapack_bench --whole [--size MxN] [--iterations N] [--threads T]
//                    [--solver all|partial] [--compare all|partial]
//
// --whole makes one fast call and prints every iteration: the rank, the
// iteration's seconds and its low-rank step's, then the whole call's time
// taken apart. --solver picks the Gram solver of that call (the module's
// own by default); --compare also runs another solver on every step's
// targets, side by side, printing its seconds and its X's distance (its
// time is left out of the iteration's).
// --threads sets the BLAS threads of the fast route (OpenBLAS; found at
// run time). The default route is single-threaded whatever it says.
// --solvers also times the step through Eigen's BDCSVD, dsyevr over a value
// range, dsyevd and the partial solver on each recorded target. --memory
// makes one call (or, with data, none) and prints nothing else: for
// /usr/bin/time -v.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hosts/embedded/blas_threads.h"
#include "shrink_hook.h"
#include "module/solver/gram_route.h"
#include "hosts/standalone/standalone_host.h"
#include "synthetic_matrix.h"

namespace {

// Reads the steady clock, which never jumps back, so only differences between two readings mean
// anything. wholeCall sets these readings against the hook's startedAt, which works because both
// read the same clock in seconds.
double now() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Takes its argument by value because it sorts it. An even count gives the mean of the two middle
// values, so {4, 1, 3, 2} gives 2.5. The vector must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t c = values.size();
    return c % 2 == 1 ? values[c / 2] : (values[c / 2 - 1] + values[c / 2]) / 2.0;
}

// An empty string in memory, solver or compare means that the option was not given; main and
// wholeCall branch on that.
struct Options {
    int m = 943;
    int n = 1682;
    int iterations = 5;
    int repeats = 5;
    int threads = 1;
    bool withDefault = true;
    bool solvers = false;
    std::string memory;
    bool whole = false;
    std::string solver;
    std::string compare;
};

// Exits with 2, which keeps a wrong command line apart from a failed VEK call, which exits with 1.
[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: vek_lapack_bench [--size MxN] [--iterations N] [--repeats R] "
                 "[--threads T] [--no-default] [--solvers] [--memory default|fast|data]\n"
                 "       vek_lapack_bench --whole [--size MxN] [--iterations N] [--threads T] "
                 "[--solver all|partial] [--compare all|partial]\n");
    std::exit(2);
}

// An option that needs a value but stands last fails its hasValue test, falls through to the final
// else and ends in usage().
Options parse(int argc, char** argv) {
    Options o;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        const bool hasValue = a + 1 < argc;
        if (arg == "--size" && hasValue) {
            // Both numbers must be read and be positive: 943x1682 gives m = 943 and n = 1682,
            // while 943 alone reads one number and is refused.
            if (std::sscanf(argv[++a], "%dx%d", &o.m, &o.n) != 2 || o.m < 1 || o.n < 1) {
                usage();
            }
        } else if (arg == "--iterations" && hasValue) {
            o.iterations = std::atoi(argv[++a]);
        } else if (arg == "--repeats" && hasValue) {
            o.repeats = std::atoi(argv[++a]);
        } else if (arg == "--threads" && hasValue) {
            o.threads = std::atoi(argv[++a]);
        } else if (arg == "--no-default") {
            o.withDefault = false;
        } else if (arg == "--solvers") {
            o.solvers = true;
        } else if (arg == "--memory" && hasValue) {
            o.memory = argv[++a];
        } else if (arg == "--whole") {
            o.whole = true;
        } else if (arg == "--solver" && hasValue) {
            o.solver = argv[++a];
        } else if (arg == "--compare" && hasValue) {
            o.compare = argv[++a];
        } else {
            usage();
        }
    }
    const auto known = [](const std::string& name) {
        return name.empty() || name == "all" || name == "partial";
    };
    // atoi gives 0 for text that is no number, so "--repeats abc" is refused here too. At least
    // one repeat also guarantees that the medians have a value to work on.
    if (o.iterations < 1 || o.repeats < 1 || o.threads < 1 || !known(o.solver) ||
        !known(o.compare)) {
        usage();
    }
    return o;
}

struct Call {
    double seconds = 0.0;
    std::string console;
    std::vector<double> X;
};

// Makes one VEK call on a host of its own, so no call sees another's console or matrices. The
// fifth parameter, 1.0, asks for the Gram route; the default route gets only four. A failed call
// ends the program, so callers need no check of their own.
Call call(const std::vector<double>& ratings, const Options& o, bool fast, bool keep) {
    vek::standalone::Host host;
    const double it = static_cast<double>(o.iterations);
    mxArray* params = fast ? host.matrix(1, 5, {0.0, 0.0, 0.0, it, 1.0})
                           : host.matrix(1, 4, {0.0, 0.0, 0.0, it});
    mxArray* data = host.matrix(o.m, o.n, ratings);
    const double start = now();
    vek::standalone::CallResult result = host.call(3, {data, host.matrix(0, 0), params});
    Call c;
    // The clock stops before the console and X are copied out, so keep does not change the
    // measured time.
    c.seconds = now() - start;
    if (result.failed) {
        std::fprintf(stderr, "VEK failed: %s\n", result.errorMessage.c_str());
        std::exit(1);
    }
    c.console = result.console;
    if (keep) {
        c.X = vek::standalone::Host::values(result.outputs[0]);
    }
    return c;
}

// Collects the text after each "Rank of X = " up to the line's end, so lines with 12 and 9 give
// "12 9 ". main compares two such strings to see whether both routes went through the same ranks.
std::string rankLines(const std::string& console) {
    std::string ranks;
    std::size_t at = 0;
    while ((at = console.find("Rank of X = ", at)) != std::string::npos) {
        const std::size_t end = console.find('\n', at);
        // 12 is the length of "Rank of X = ". On a last line without a newline, end is npos:
        // substr then takes the rest of the text and the next find ends the loop.
        ranks += console.substr(at + 12, end - at - 12) + " ";
        at = end;
    }
    return ranks;
}

// Largest absolute difference over the largest absolute entry of b, the reference. For a = {1,
// 2.1} and b = {1, 2} that is 0.1 / 2 = 0.05. An all-zero b would divide by zero, so the plain
// difference is returned instead. b must be at least as long as a.
double relativeDistance(const std::vector<double>& a, const std::vector<double>& b) {
    double largest = 0.0;
    double worst = 0.0;
    for (std::size_t q = 0; q < a.size(); ++q) {
        largest = std::max(largest, std::fabs(b[q]));
        worst = std::max(worst, std::fabs(a[q] - b[q]));
    }
    return largest == 0.0 ? worst : worst / largest;
}

// Makes one fast call with the recorder on, then replays each recorded target through every
// available solver, so that all of them get identical input.
void timeSolvers(const std::vector<double>& ratings, const Options& o) {
    std::vector<RecordedTargets> targets;
    setTargetRecorder(&targets);
    {
        const vek::blas::ScopedThreads threads(o.threads);
        call(ratings, o, true, false);
    }
    // The recorder holds the address of a local vector, and it must be off before the timing below
    // and before this function returns.
    setTargetRecorder(nullptr);
    const GramSolver solvers[] = {GramSolver::eigenBdcsvd, GramSolver::lapackAbove,
                                  GramSolver::lapackAll, GramSolver::lapackPartial};
    // Runs parallel to solvers: the same index picks the solver, its label and its row in seconds,
    // so all of them and kSolvers must change together.
    const char* names[] = {"Eigen BDCSVD of G", "dsyevr above mu^2", "dsyevd (all pairs)",
                           "partial (dstemr)"};
    constexpr int kSolvers = 4;
    std::vector<std::vector<double>> seconds(kSolvers);
    // The solvers take turns within each round, so a slow spell of the machine falls on all of
    // them and not on one solver's samples alone.
    for (int round = 0; round < o.repeats; ++round) {
        for (int s = 0; s < kSolvers; ++s) {
            // An unavailable solver leaves its row in seconds empty, and the printing loop skips
            // that row, since median needs a value.
            if (!gramSolverAvailable(solvers[s])) {
                continue;
            }
            const vek::blas::ScopedThreads threads(o.threads);
            double total = 0.0;
            for (const RecordedTargets& t : targets) {
                vek::standalone::Host host;
                std::vector<double> X(t.T.size());
                // The host and X are set up before the clock starts, so only the solver's own work
                // is counted.
                const double start = now();
                const bool through = shrinkThroughGram(t.T.data(), t.m, t.n, t.shrinkAmount,
                                                       X.data(), solvers[s]);
                total += now() - start;
                if (!through) {
                    std::printf("  (%s fell back on one step)\n", names[s]);
                }
            }
            // One sample per round, the mean over the targets: 5 targets taking 2.0 s together
            // give 0.4 s/step.
            seconds[s].push_back(total / static_cast<double>(targets.size()));
        }
    }
    std::printf("Gram step alone on the %zu recorded targets, s/step (median of %d), BLAS "
                "threads %d:\n",
                targets.size(), o.repeats, o.threads);
    for (int s = 0; s < kSolvers; ++s) {
        if (!seconds[s].empty()) {
            std::printf("  %-20s %8.3f\n", names[s], median(seconds[s]));
        }
    }
}


// Any name but "all" gives the partial solver, the empty one included. Callers therefore test for
// an empty name themselves before they use the result.
GramSolver solverNamed(const std::string& name) {
    return name == "all" ? GramSolver::lapackAll : GramSolver::lapackPartial;
}

// One fast call, every iteration printed, and the call taken apart.
void wholeCall(const std::vector<double>& ratings, const Options& o) {
    std::vector<StepRecord> log;
    // Room for one record per iteration up front, so that appending them does not reallocate while
    // the call is being timed.
    log.reserve(static_cast<std::size_t>(o.iterations));
    std::string transcript;
    // The setters below keep the addresses of chosen and other, so both must stay alive until the
    // hooks are cleared at the end.
    const GramSolver chosen = o.solver.empty() ? defaultGramSolver() : solverNamed(o.solver);
    const GramSolver other = solverNamed(o.compare);
    vek::standalone::Host host;
    // The hook takes each step's console text from this very host to read the rank, so the log
    // must be set with the host that makes the call.
    setStepLog(&log, &host, &transcript);
    setGramSolverOverride(&chosen);
    setSecondGramSolver(o.compare.empty() ? nullptr : &other);
    const double it = static_cast<double>(o.iterations);
    mxArray* params = host.matrix(1, 5, {0.0, 0.0, 0.0, it, 1.0});
    mxArray* data = host.matrix(o.m, o.n, ratings);
    double seconds = 0.0;
    {
        const vek::blas::ScopedThreads threads(o.threads);
        const double start = now();
        vek::standalone::CallResult result = host.call(3, {data, host.matrix(0, 0), params});
        seconds = now() - start;
        if (result.failed) {
            std::fprintf(stderr, "VEK failed: %s\n", result.errorMessage.c_str());
            std::exit(1);
        }
        // The last iteration has no next step to end it, so it ends with the call.
        const double end = start + seconds;
        std::printf("%d x %d, one fast call of %d iterations on %d BLAS thread(s), solver %s%s%s\n",
                    o.m, o.n, o.iterations, o.threads, chosen == GramSolver::lapackAll ? "all" : "partial",
                    o.compare.empty() ? "" : ", beside it ", o.compare.c_str());
        std::printf("iteration  rank  iteration_s  step_s%s\n",
                    o.compare.empty() ? "" : "  other_s  other/step  other_rank  max|dX|/max|X|");
        double steps = 0.0;
        double others = 0.0;
        double worst = 0.0;
        for (std::size_t i = 0; i < log.size(); ++i) {
            const StepRecord& r = log[i];
            // An iteration runs from its step's start to the next step's,
            // less the other solver's time spent before that one.
            const double next = i + 1 < log.size() ? log[i + 1].startedAt - log[i + 1].otherSeconds
                                                   : end;
            // With steps starting at 10.0 and 14.0 s and 1.5 s of the other solver before the
            // second, the first iteration took 12.5 - 10.0 = 2.5 s. Work before the first step
            // belongs to no row.
            const double iteration = next - r.startedAt;
            steps += r.seconds;
            std::printf("%9zu  %4d  %11.3f  %6.3f", i + 1, r.rank, iteration, r.seconds);
            if (!o.compare.empty()) {
                others += r.otherSeconds;
                worst = std::max(worst, r.otherDistance);
                std::printf("  %7.3f  %10.3f  %10d  %.1e", r.otherSeconds,
                            r.otherSeconds / r.seconds, r.otherRank, r.otherDistance);
            }
            std::printf("%s\n", r.taken == LowRankRoute::gram ? "" : "  (svd route)");
        }
        double otherTotal = 0.0;
        for (const StepRecord& r : log) {
            otherTotal += r.otherSeconds;
        }
        // The comparison ran inside the timed call and is taken out here. A call of 12.0 s with
        // 2.0 s of it leaves 10.0 s; steps of 4.0 s are then 40%, and the rest is 6.0 s.
        const double own = seconds - otherTotal;
        std::printf("whole call: %.1f s (%.1f min), %.3f s per iteration; low-rank steps %.1f s "
                    "(%.0f%%), the rest %.1f s\n",
                    own, own / 60.0, own / it, steps, 100.0 * steps / own, own - steps);
        if (!o.compare.empty()) {
            std::printf("other solver on the same steps: %.1f s, other/step %.3f; largest X "
                        "distance %.1e\n",
                        others, others / steps, worst);
        }
    }
    // log, host, transcript and both solver choices are locals of this function, so the hook must
    // let go of them before it returns.
    setStepLog(nullptr, nullptr, nullptr);
    setGramSolverOverride(nullptr);
    setSecondGramSolver(nullptr);
}

}  // namespace

// Builds the matrix once for all calls, then runs a single mode: --whole wins over --memory, and
// without either the interleaved rounds run.
int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const std::vector<double> ratings = benchdata::syntheticMatrix(o.m, o.n);
    if (o.whole) {
        wholeCall(ratings, o);
        return 0;
    }
    if (!o.memory.empty()) {
        // Stops once the matrix exists, which gives the memory of the data alone to set against a
        // run that also makes a call.
        if (o.memory == "data") {
            return ratings.empty() ? 1 : 0;
        }
        const bool fast = o.memory == "fast";
        const vek::blas::ScopedThreads threads(fast ? o.threads : 0);
        call(ratings, o, fast, false);
        return 0;
    }
    std::printf("%d x %d, %d iterations per call, %d interleaved rounds; fast route on %d BLAS "
                "thread(s) (OpenBLAS reports %d; 0: no setting), default route single-threaded\n",
                o.m, o.n, o.iterations, o.repeats, o.threads, vek::blas::threads());
    std::vector<double> fastSeconds;
    std::vector<double> defaultSeconds;
    std::vector<double> ratios;
    std::string fastRanks;
    std::string defaultRanks;
    double distance = 0.0;
    for (int round = 0; round < o.repeats; ++round) {
        // The order alternates, so that neither route always runs first.
        const bool fastFirst = round % 2 == 0;
        Call fast;
        Call plain;
        // The ranks and X are compared in the first round only, so later rounds need not copy X.
        const bool keep = round == 0;
        for (int turn = 0; turn < 2; ++turn) {
            // In round 0 turn 0 is the fast route; in round 1 turn 0 is the default route and turn
            // 1 the fast one.
            if ((turn == 0) == fastFirst) {
                const vek::blas::ScopedThreads threads(o.threads);
                fast = call(ratings, o, true, keep);
            } else if (o.withDefault) {
                plain = call(ratings, o, false, keep);
            }
        }
        fastSeconds.push_back(fast.seconds / o.iterations);
        if (o.withDefault) {
            defaultSeconds.push_back(plain.seconds / o.iterations);
            // The ratio pairs two calls of the same round, made back to back, so drift between
            // rounds largely cancels out.
            ratios.push_back(fast.seconds / plain.seconds);
        }
        if (keep) {
            fastRanks = rankLines(fast.console);
            if (o.withDefault) {
                defaultRanks = rankLines(plain.console);
                distance = relativeDistance(fast.X, plain.X);
            }
        }
        std::printf("round %d: fast %.3f s/iteration", round + 1, fast.seconds / o.iterations);
        if (o.withDefault) {
            std::printf(", default %.3f, fast/default %.3f", plain.seconds / o.iterations,
                        fast.seconds / plain.seconds);
        }
        std::printf("\n");
        // Shows each round as it ends, even when the output goes to a pipe or a file.
        std::fflush(stdout);
    }
    std::printf("fast route:    median %.3f s/iteration, ranks %s\n", median(fastSeconds),
                fastRanks.c_str());
    if (o.withDefault) {
        std::printf("default route: median %.3f s/iteration, ranks %s\n", median(defaultSeconds),
                    defaultRanks.c_str());
        std::printf("fast / default: median %.3f (rounds %.3f-%.3f); rank lines %s; "
                    "max|X_fast - X_default| / max|X_default| = %.2e\n",
                    median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()),
                    fastRanks == defaultRanks ? "identical" : "DIFFER", distance);
    }
    if (o.solvers) {
        timeSolvers(ratings, o);
    }
    return 0;
}
