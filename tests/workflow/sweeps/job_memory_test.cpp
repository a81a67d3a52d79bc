/*
 * Checks the arithmetic that decides how many sweep jobs may run side by side: free memory read
 * from meminfo text, one job's bytes estimated from the matrix size, and both turned into a worker
 * count. Fixed texts and numbers feed the parsing and capping checks, so those give the same
 * answer on any machine, while availableMemoryBytes and availableCores ask the host.
 */
#include "workflow/sweeps/job_memory.h"

#include <gtest/gtest.h>

#include <thread>

namespace vek {
namespace {

TEST(JobMemory, ReadsMemAvailableFromMeminfo) {
    const char meminfo[] =
        "MemTotal:       24576000 kB\n"
        "MemFree:        20000000 kB\n"
        "MemAvailable:   23100000 kB\n"
        "Buffers:           12345 kB\n";
    EXPECT_EQ(parseMemAvailable(meminfo), 23100000ll * 1024);
    // Without a MemAvailable line the answer is -1, the value sweepWorkerCount takes as memory
    // unknown; MemFree is no substitute.
    EXPECT_EQ(parseMemAvailable("MemTotal: 10 kB\nMemFree: 5 kB\n"), -1);
    // The name has to match from the start of the line.
    EXPECT_EQ(parseMemAvailable("XMemAvailable: 5 kB\n"), -1);
    EXPECT_GT(availableMemoryBytes(), 0) << "this machine's /proc/meminfo";
}

TEST(JobMemory, WorkersAreCappedByMemoryAndJobs) {
    const int64_t gb = 1ll << 30;
    struct Case {
        int32_t requested;
        int64_t jobBytes;
        int64_t budget;
        int64_t jobs;
        int32_t expected;
    };
    // Each expected count is the smallest of the request, budget / jobBytes and the jobs, but at
    // least 1, even with zero jobs.
    const Case cases[] = {
        {8, gb, 100 * gb, 36, 8},   // memory to spare
        {8, gb, 3 * gb + 1, 36, 3}, // memory holds three
        {8, 4 * gb, gb, 36, 1},     // not even one fits: it still runs, alone
        {8, gb, 100 * gb, 2, 2},    // fewer jobs than workers
        {8, gb, -1, 36, 8},         // memory unknown
        {8, gb, 100 * gb, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sweepWorkerCount(c.requested, c.jobBytes, c.budget, c.jobs), c.expected)
            << c.requested << " " << c.jobBytes << " " << c.budget << " " << c.jobs;
    }
    // A request of 0 means one worker per available core.
    EXPECT_EQ(sweepWorkerCount(0, gb, 1000 * gb, 100000), availableCores());
    EXPECT_GE(availableCores(), 1);
    EXPECT_LE(availableCores(), static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency())));
}

TEST(JobMemory, EstimateGrowsWithTheMatrixAndCoversTheAttackers) {
    EXPECT_GT(estimatedJobBytes(943, 1682), 943ll * 1682 * 8 * 18);
    EXPECT_GT(estimatedJobBytes(2000, 1682), estimatedJobBytes(1000, 1682));
    // Never below round(size x users), whatever the rounding of the attack.
    EXPECT_GE(attackedUsers(943, 0.05), 943 + 47);
    // 0.01 x 10 rounds to 0, yet one user is still added: 11.
    EXPECT_GE(attackedUsers(10, 0.01), 11);
}

}  // namespace
}  // namespace vek
