// How honest the time left is: simulated runs (a sweep of VEK beside quick
// peers, a calibration's rounds), sampled each second, with the estimate
// vek prints (estimatedSecondsLeft) beside the one it printed before
// (finished jobs' mean, running jobs counted as if they ended now, every
// job spread over the workers at once). Prints, per run and estimator: the
// seconds it said "?", the seconds it said "~0:00" while at least 10 s
// were left, and how far off it was (median and worst factor, over the
// seconds it gave a number). No test: figures to compare.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "workflow/sweeps/sweep_runner.h"

namespace {

using vek::JobKindProgress;
using vek::SweepProgress;

// The estimate before: one mean for every job, no rounds.
double previousEstimate(const SweepProgress& p) {
    if (p.done <= 0) return -1.0;
    const int64_t unfinished = p.total - p.done;
    if (unfinished <= 0) return 0.0;
    const double finished = p.jobSeconds / static_cast<double>(p.done);
    const double sofar = (p.jobSeconds + p.runningSeconds) / static_cast<double>(p.done + p.running);
    const double mean = std::max(finished, sofar);
    const double work = std::max(0.0, mean * static_cast<double>(unfinished) - p.runningSeconds);
    const int64_t lanes = std::max<int64_t>(1, std::min<int64_t>(p.workers, unfinished));
    return work / static_cast<double>(lanes);
}

struct Job {
    std::string kind;
    double seconds;
    int round;  // jobs of a round start once every job of the rounds before has ended
    double start = -1.0;
    double end = -1.0;
};

// Greedy in order on workers, a round after the one before.
double schedule(std::vector<Job>& jobs, int workers) {
    std::vector<double> free(static_cast<size_t>(workers), 0.0);
    double roundEnd = 0.0, makespan = 0.0;
    int round = 0;
    for (Job& job : jobs) {
        if (job.round != round) {
            round = job.round;
            roundEnd = makespan;
        }
        auto lane = std::min_element(free.begin(), free.end());
        job.start = std::max(*lane, roundEnd);
        job.end = job.start + job.seconds;
        *lane = job.end;
        makespan = std::max(makespan, job.end);
    }
    return makespan;
}

// The progress a run reports at time t; calibration: total the budget,
// later rounds beyond the current one as vek's calibration counts them.
SweepProgress snapshot(const std::vector<Job>& jobs, int workers, double t, int64_t budget,
                       int64_t roundJobs) {
    SweepProgress p;
    p.workers = workers;
    std::vector<JobKindProgress> kinds;
    int current = 0;
    for (const Job& job : jobs) {
        if (job.start <= t) current = std::max(current, job.round);
    }
    int64_t roundTotal = 0, roundDone = 0;
    for (const Job& job : jobs) {
        auto kind = std::find_if(kinds.begin(), kinds.end(),
                                 [&](const JobKindProgress& k) { return k.name == job.kind; });
        if (kind == kinds.end()) {
            kinds.push_back(JobKindProgress());
            kind = kinds.end() - 1;
            kind->name = job.kind;
        }
        if (budget == 0 || job.round == current) ++kind->total;
        if (job.round == current) ++roundTotal;
        if (job.end <= t) {
            ++p.done;
            ++kind->done;
            p.jobSeconds += job.seconds;
            kind->jobSeconds += job.seconds;
            if (job.round == current) ++roundDone;
        } else if (job.start <= t) {
            ++p.running;
            p.runningSeconds += t - job.start;
            p.runningJobSeconds.push_back(t - job.start);
            kind->runningJobSeconds.push_back(t - job.start);
        }
    }
    if (budget == 0) {
        p.total = static_cast<int64_t>(jobs.size());
        if (kinds.size() > 1) p.kinds = kinds;
    } else {
        p.total = std::max<int64_t>(p.done + p.running, budget);
        p.laterJobs = p.total - p.done - (roundTotal - roundDone);
        p.laterRoundJobs = roundJobs;
    }
    return p;
}

struct Figures {
    int unknown = 0;
    int falseZero = 0;
    std::vector<double> ratios;  // estimate / truth
};

void report(const char* name, std::vector<Job> jobs, int workers, int64_t budget,
            int64_t roundJobs) {
    const double makespan = schedule(jobs, workers);
    Figures before, now;
    for (double t = 1.0; t < makespan; t += 1.0) {
        const SweepProgress p = snapshot(jobs, workers, t, budget, roundJobs);
        const double truth = makespan - t;
        const double estimates[] = {previousEstimate(p), vek::estimatedSecondsLeft(p)};
        Figures* figures[] = {&before, &now};
        for (int e = 0; e < 2; ++e) {
            Figures& f = *figures[e];
            if (estimates[e] < 0) {
                ++f.unknown;
                continue;
            }
            if (estimates[e] < 0.5 && truth >= 10.0) ++f.falseZero;
            if (truth >= 10.0) f.ratios.push_back(estimates[e] / truth);
        }
    }
    std::printf("%s: %zu jobs on %d workers, %.0f s\n", name, jobs.size(), workers, makespan);
    std::printf("  %-9s %8s %16s %14s %12s %12s\n", "estimate", "'?' s", "'~0:00' s (>=10 left)",
                "median factor", "lowest", "highest");
    const char* names[] = {"before", "now"};
    Figures* figures[] = {&before, &now};
    for (int e = 0; e < 2; ++e) {
        std::vector<double>& r = figures[e]->ratios;
        std::sort(r.begin(), r.end());
        const double median = r.empty() ? NAN : r[r.size() / 2];
        std::printf("  %-9s %8d %22d %14.2f %12.2f %12.2f\n", names[e], figures[e]->unknown,
                    figures[e]->falseZero, median, r.empty() ? NAN : r.front(),
                    r.empty() ? NAN : r.back());
    }
}

// A deterministic spread of +-25% around a job's time.
double wobble(int i) {
    return 1.0 + 0.25 * std::sin(i * 2.39996);
}

}  // namespace

int main() {
    // 18 attack settings (3 models x 3 sizes x 2 seeds), each 5 VEK taus
    // then 2 quick peers: the 126 jobs of a sweep with peers, 15 workers.
    std::vector<Job> sweep;
    int i = 0;
    for (int setting = 0; setting < 18; ++setting) {
        const double size = 1.0 + 0.5 * (setting / 2 % 3);
        for (int tau = 0; tau < 5; ++tau) sweep.push_back({"vek", 60.0 * size * wobble(i++), 0});
        sweep.push_back({"rdma", 0.05, 0});
        sweep.push_back({"popularity", 0.01, 0});
    }
    report("sweep with peers", sweep, 15, 0, 0);

    // A calibration of 8 probe settings: the coarse grid's 11 taus (88
    // jobs), then rounds of two taus (16 jobs) until the search stops at
    // 136 of its budget of 152; small taus run longer.
    std::vector<Job> calibration;
    i = 0;
    for (int tau = 0; tau < 11; ++tau) {
        for (int probe = 0; probe < 8; ++probe)
            calibration.push_back({"vek", 20.0 * (1.0 + 0.08 * (10 - tau)) * wobble(i++), 0});
    }
    for (int round = 1; round <= 3; ++round) {
        for (int job = 0; job < 16; ++job) calibration.push_back({"vek", 24.0 * wobble(i++), round});
    }
    report("calibration", calibration, 15, 152, 16);
    // The same on more cores than a round has jobs: each round is one job
    // time whatever the workers, which spreading the budget over them hid.
    report("calibration, 32 workers", calibration, 32, 152, 16);
    return 0;
}
