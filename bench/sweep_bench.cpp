// A sweep on every core: 36 jobs (random, average and bandwagon attacks of
// three sizes and two filler sizes, two seeds each) at 943 x 1682 with 30
// iterations each, on seeded synthetic ratings. Prints the wall time against
// the sum of the jobs' own times, the speed-up over one job run alone, the
// peak memory, and each job's measured peak against the estimate the sweep
// schedules by.
//
//   vek_sweep_bench [--size 943x1682] [--iterations 30] [--workers N] [--fast]
//   vek_sweep_bench --memory-only [--size MxN]   (one job, its peak against the estimate)
//   vek_sweep_bench --write-ratings FILE [--size MxN]   (the data, u.data layout, for vek sweep:
//                                                        what vek synth --users M --items N writes)
//
// Run it on a quiet machine: other load shows up as lost efficiency.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "workflow/sweeps/job_memory.h"
#include "workflow/sweeps/sweep_grid.h"
#include "workflow/sweeps/sweep_runner.h"
#include "workflow/synthetic/synthetic_ratings.h"

namespace {

using namespace vek;

// A field of /proc/self/status in bytes (VmRSS, VmHWM).
int64_t statusBytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
            return std::atoll(line.c_str() + length + 1) * 1024;
        }
    }
    return -1;
}

// Resets the high-water mark to the current resident size (Linux 4.0+), so
// that one job's peak can be read apart from what came before.
bool resetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

double megabytes(int64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    int32_t m = 943;
    int32_t n = 1682;
    int32_t iterations = 30;
    int32_t workers = 0;
    bool memoryOnly = false;
    bool fast = false;
    std::string ratingsPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &m, &n) != 2) {
                std::fprintf(stderr, "--size expects MxN\n");
                return 2;
            }
        } else if (arg == "--iterations" && i + 1 < argc) {
            iterations = std::atoi(argv[++i]);
        } else if (arg == "--workers" && i + 1 < argc) {
            workers = std::atoi(argv[++i]);
        } else if (arg == "--fast") {
            fast = true;
        } else if (arg == "--write-ratings" && i + 1 < argc) {
            ratingsPath = argv[++i];
        } else if (arg == "--memory-only") {
            memoryOnly = true;
        } else {
            std::fprintf(stderr, "usage: vek_sweep_bench [--size MxN] [--iterations N] "
                                 "[--workers N] [--fast] [--memory-only] [--write-ratings FILE]\n");
            return 2;
        }
    }

    SyntheticRatingsSpec spec;
    spec.users = m;
    spec.items = n;
    const RatingData data = syntheticRatings(spec);
    if (!ratingsPath.empty()) {
        std::ofstream out(ratingsPath, std::ios::binary);
        out << formatRatings(data, RatingLayout::Whitespace);
        if (!out.flush()) {
            std::fprintf(stderr, "cannot write %s\n", ratingsPath.c_str());
            return 1;
        }
        std::printf("wrote %s: %d users x %d items, %zu ratings\n", ratingsPath.c_str(),
                    data.users(), data.items(), data.ratings.size());
        return 0;
    }
    std::printf("synthetic ratings: %d users x %d items, %zu ratings (%.1f%%)\n", data.users(),
                data.items(), data.ratings.size(),
                100.0 * static_cast<double>(data.ratings.size()) / (double(m) * n));

    SweepGrid grid;
    grid.models = {AttackModel::Random, AttackModel::Average, AttackModel::Bandwagon};
    grid.attackSizes = {0.03, 0.05, 0.1};
    grid.fillerSizes = {0.03, 0.05};
    grid.seeds = 2;
    grid.params = {0.0, 0.0, 0.0, static_cast<double>(iterations)};
    grid.fast = fast;
    const std::vector<GridPoint> points = gridPoints(grid);

    // One job alone: its own time without neighbours and its memory peak.
    const GridPoint& largest = points[8];  // random, attack 0.1, filler 0.03, seed 1
    SilentConsole console;
    const int64_t before = statusBytes("VmRSS");
    const bool peakReset = resetPeak();
    const double start = now();
    const SweepRecord alone = runSweepJob(data, grid, largest, console);
    const double aloneSeconds = now() - start;
    const int64_t peak = statusBytes("VmHWM") - (peakReset ? before : 0);
    const double entries = static_cast<double>(alone.users) * alone.items;
    const int64_t estimate = estimatedJobBytes(attackedUsers(m, largest.attackSize), n);
    std::printf("one job alone (%s): %.2f s, peak %.0f MB above the %.0f MB before = %.1f "
                "doubles per matrix entry (%d x %d); estimate %.0f MB%s\n",
                largest.key.c_str(), aloneSeconds, megabytes(peak), megabytes(before),
                static_cast<double>(peak) / (entries * 8.0), alone.users, alone.items,
                megabytes(estimate), peakReset ? "" : " (peak not reset: includes start-up)");
    if (memoryOnly) {
        return 0;
    }

    const int64_t available = availableMemoryBytes();
    const int64_t budget = sweepMemoryBudget(available);
    const int32_t chosen = sweepWorkerCount(workers, estimate, budget,
                                            static_cast<int64_t>(points.size()));
    std::printf("sweep: %zu jobs, %d iterations each, %d workers (%d cores, %.1f GB "
                "available)\n",
                points.size(), iterations, chosen, availableCores(),
                static_cast<double>(available) / 1e9);
    std::fflush(stdout);

    SweepRunOptions options;
    options.workers = chosen;
    options.memoryBudget = budget;
    double slowest = 0.0;
    double fastest = 1e300;
    options.onRecord = [&](const SweepRecord& record) {
        slowest = std::max(slowest, record.seconds);
        fastest = std::min(fastest, record.seconds);
    };
    const SweepRunResult result = runSweep(data, grid, points, options);
    if (!result.error.empty()) {
        std::fprintf(stderr, "sweep failed: %s\n", result.error.c_str());
        return 1;
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("wall time                      %8.1f s\n", result.wallSeconds);
    std::printf("sum of the jobs' own times     %8.1f s  (each %.1f..%.1f s; %.1f s alone)\n",
                result.jobSeconds, fastest, slowest, aloneSeconds);
    std::printf("parallel efficiency            %8.1f %%  (sum / (wall x %d workers))\n",
                100.0 * result.jobSeconds / (result.wallSeconds * result.workers),
                result.workers);
    // Equal jobs in rounds of one per worker leave the last round part idle.
    const double rounds = std::ceil(static_cast<double>(points.size()) / result.workers);
    std::printf("  best for %zu equal jobs          %8.1f %%  (%.0f rounds of %d)\n", points.size(),
                100.0 * static_cast<double>(points.size()) / (rounds * result.workers), rounds,
                result.workers);
    std::printf("speed-up over jobs run alone   %8.1f x  (%zu x %.1f s / wall)\n",
                static_cast<double>(points.size()) * aloneSeconds / result.wallSeconds,
                points.size(), aloneSeconds);
    std::printf("jobs at once, at most          %8d\n", result.mostAtOnce);
    std::printf("peak memory (VmHWM)            %8.0f MB  (getrusage maxrss %.0f MB; estimate "
                "%d x %.0f MB)\n",
                megabytes(statusBytes("VmHWM")), static_cast<double>(usage.ru_maxrss) / 1024.0,
                result.mostAtOnce, megabytes(estimate));
    return 0;
}
