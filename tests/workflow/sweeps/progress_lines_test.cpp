#include "workflow/sweeps/progress_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vek {
namespace {

JobKindProgress kind(const std::string& name, int64_t done, int64_t total, double jobSeconds,
                     std::vector<double> running = {}) {
    JobKindProgress k;
    k.name = name;
    k.done = done;
    k.total = total;
    k.jobSeconds = jobSeconds;
    k.runningJobSeconds = std::move(running);
    return k;
}

// A snapshot with its counts summed from its kinds.
SweepProgress ofKinds(std::vector<JobKindProgress> kinds, int32_t workers) {
    SweepProgress p;
    p.workers = workers;
    for (const JobKindProgress& k : kinds) {
        p.done += k.done;
        p.total += k.total;
        p.jobSeconds += k.jobSeconds;
        p.running += static_cast<int32_t>(k.runningJobSeconds.size());
        for (double s : k.runningJobSeconds) {
            p.runningSeconds += s;
            p.runningJobSeconds.push_back(s);
        }
    }
    if (kinds.size() > 1) p.kinds = std::move(kinds);
    return p;
}

TEST(EstimatedSecondsLeft, HonestForMixedKindsLateJobsAndRounds) {
    struct Case {
        const char* what;
        SweepProgress progress;
        double expected;  // negative: unknown
    };
    SweepProgress rounds = ofKinds({kind("vek", 10, 26, 100.0, {5.0, 5.0, 5.0, 5.0})}, 4);
    // Of the 16 left, 8 in this round (4 running, 4 waiting) and 8 in
    // later rounds of at most 4 (a calibration's
    // refinement), each round a whole job time on the 4 workers.
    rounds.laterJobs = 8;
    rounds.laterRoundJobs = 4;
    SweepProgress wide = rounds;
    wide.workers = 3;  // a round of 4 then takes two turns
    const Case cases[] = {
        {"nothing finished", ofKinds({kind("vek", 0, 10, 0.0, {30.0})}, 4), -1.0},
        // 12 quick peers done while VEK's first jobs still run: VEK's pace is
        // unknown, not "~0:00".
        {"peers done, VEK running",
         ofKinds({kind("vek", 0, 100, 0.0, {60.0, 60.0, 60.0, 60.0}),
                  kind("rdma", 12, 26, 0.12)},
                 4),
         -1.0},
        // Each kind at its own pace: VEK 60 s a job (96 waiting, 4 running
        // with 20 s to go), rdma 0.01 s (14 waiting).
        {"each kind its pace",
         ofKinds({kind("vek", 0 + 1, 101, 60.0, {40.0, 40.0, 40.0, 40.0}),
                  kind("rdma", 12, 26, 0.12)},
                 4),
         (96 * 60.0 + 4 * 20.0 + 14 * 0.01) / 4.0},
        // The last job, past the mean: a quarter of the mean still to go.
        {"last job late", ofKinds({kind("vek", 125, 126, 125 * 40.0, {70.0})}, 4),
         0.25 * 70.0},
        // Running jobs count their time so far: one just begun, one nearly done.
        {"running jobs' time", ofKinds({kind("vek", 4, 6, 40.0, {1.0, 9.0})}, 2),
         std::max((9.0 + 2.5) / 2.0, 9.0)},
        {"rounds after this one", rounds, (4 * 10.0 + 4 * 5.0) / 4.0 + 2 * 10.0},
        {"a round wider than the workers", wide, (4 * 10.0 + 4 * 5.0) / 3.0 + 2 * 2 * 10.0},
        {"all done", ofKinds({kind("vek", 6, 6, 60.0)}, 2), 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(estimatedSecondsLeft(c.progress), c.expected) << c.what;
    }
}

TEST(ProgressLines, UnknownUntilAJobEndsAndAtMostOnlyOnABound) {
    double clock = 1000.0;
    const auto fake = [&clock] { return clock; };
    struct Case {
        bool atMost;
        SweepProgress progress;
        double elapsed;  // on the fake clock since construction
        const char* line;
    };
    SweepProgress bounded = ofKinds({kind("vek", 10, 152, 100.0, {5.0, 5.0})}, 2);
    SweepProgress reached = ofKinds({kind("vek", 136, 136, 1360.0)}, 2);
    const Case cases[] = {
        {false, ofKinds({kind("vek", 0, 126, 0.0, {30.0, 30.0})}, 2), 76.0,
         "vek sweep: 0/126 jobs done, 2 running, elapsed 1:16, left ?"},
        {false, ofKinds({kind("vek", 2, 4, 20.0, {5.0, 5.0})}, 2), 15.0,
         "vek sweep: 2/4 jobs done, 2 running, elapsed 0:15, left ~0:05"},
        // The total is a bound: the count says so, and the time is that of
        // every job of it, no bound.
        {true, bounded, 60.0,
         "vek sweep: 10/at most 152 jobs done, 2 running, elapsed 1:00, left ~11:45 if all run"},
        {true, reached, 60.0, "vek sweep: 136/136 jobs done, 0 running, elapsed 1:00, left ~0:00"},
    };
    for (const Case& c : cases) {
        clock = 1000.0;
        ProgressLines lines("vek sweep", 0, c.atMost, 30.0, fake);
        clock += c.elapsed;
        EXPECT_EQ(lines.line(c.progress, false), c.line);
    }
    clock = 0.0;
    ProgressLines lines("vek calibrate", 3, true, 30.0, fake);
    clock = 125.0;
    EXPECT_EQ(lines.line(reached, true), "vek calibrate: 136/136 jobs done (+3 earlier), elapsed "
                                         "2:05 in all");
}

TEST(ProgressLines, ALogLineWhenJobsEndedAndTheIntervalPassedOrAfterSilence) {
    double clock = 0.0;
    ProgressLines lines("vek sweep", 0, false, 30.0, [&clock] { return clock; });
    SweepProgress progress;
    progress.total = 100;
    const struct {
        double at;
        int64_t done;
        bool due;
    } steps[] = {
        {1.0, 1, false},    // a job ended, but too soon after the start
        {10.0, 2, true},    // the interval passed with news
        {15.0, 5, false},   // news within the interval
        {21.0, 5, true},    // the interval passed; jobs ended since the last line
        {40.0, 5, false},   // nothing new, silence not yet long
        {51.0, 5, true},    // 30 s of silence
        {52.0, 5, false},
    };
    for (const auto& step : steps) {
        clock = step.at;
        progress.done = step.done;
        EXPECT_EQ(lines.logLineDue(progress), step.due) << step.at;
    }
    EXPECT_EQ(durationText(-1.0), "?");
    EXPECT_EQ(durationText(3725.0), "1:02:05");
}

}  // namespace
}  // namespace vek
