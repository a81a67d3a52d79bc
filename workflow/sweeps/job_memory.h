// How many sweep jobs the memory holds at once.

#ifndef VEK_SWEEPS_JOB_MEMORY_H
#define VEK_SWEEPS_JOB_MEMORY_H

#include <cstdint>
#include <string_view>

namespace vek {

// Peak bytes of one job whose attacked matrix is users x items: the
// module's working matrices, the decomposition's workspace and the
// detection's own copies, measured (bench/sweep_bench prints the measured
// peak beside this estimate) and rounded up.
int64_t estimatedJobBytes(int64_t users, int64_t items);

// The users of the attacked matrix for an attack of attackSize on users
// real ones, rounded up so the estimate never falls short.
int64_t attackedUsers(int64_t users, double attackSize);

// MemAvailable of /proc/meminfo in bytes; -1 when it cannot be read.
int64_t availableMemoryBytes();
// The same from the text of /proc/meminfo; -1 when the line is missing.
int64_t parseMemAvailable(std::string_view meminfo);

// The bytes a sweep lets its jobs hold at once: most of what is
// available, keeping some for the rest of the machine. -1 when unknown.
int64_t sweepMemoryBudget(int64_t availableBytes);

// The cores this process may run on: its CPU affinity (taskset, cgroup
// cpusets), else std::thread::hardware_concurrency; at least 1.
int32_t availableCores();

// Workers for a sweep: the requested count (availableCores when 0), no more
// than the budget holds jobs of jobBytes (at least one: a job too large
// for the budget still runs, alone), no more than there are jobs.
int32_t sweepWorkerCount(int32_t requested, int64_t jobBytes, int64_t budgetBytes,
                         int64_t jobCount);

}  // namespace vek

#endif
