#include "job_memory.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace vek {
namespace {

// Doubles held per matrix entry at a job's peak. The module keeps nine
// m x n arrays (the ratings, the malicious locations, the mask, the
// centred ratings, X, S, E and two work arrays) and the decomposition
// several more (its own copy, the bidiagonal workspace, the thin factors,
// the product). vek_sweep_bench --memory-only measured 18.7 at 1037 x 1682,
// 19.2 at 2200 x 1500 and 14.3 at 330 x 3000; 22 leaves room for the
// allocator's slack when many threads allocate at once.
constexpr double kDoublesPerEntry = 22.0;
// The program, the rating data and the allocator's slack.
constexpr int64_t kFixedBytes = 48ll << 20;

}  // namespace

int64_t estimatedJobBytes(int64_t users, int64_t items) {
    const double entries = static_cast<double>(users) * static_cast<double>(items);
    return kFixedBytes + static_cast<int64_t>(std::ceil(entries * kDoublesPerEntry * 8.0));
}

int64_t attackedUsers(int64_t users, double attackSize) {
    return users + static_cast<int64_t>(std::ceil(static_cast<double>(users) * attackSize)) + 1;
}

int64_t parseMemAvailable(std::string_view meminfo) {
    const std::string_view name = "MemAvailable:";
    size_t at = 0;
    while ((at = meminfo.find(name, at)) != std::string_view::npos) {
        if (at == 0 || meminfo[at - 1] == '\n') {
            break;
        }
        at += name.size();
    }
    if (at == std::string_view::npos) {
        return -1;
    }
    size_t p = at + name.size();
    while (p < meminfo.size() && meminfo[p] == ' ') {
        ++p;
    }
    int64_t kilobytes = 0;
    const auto result = std::from_chars(meminfo.data() + p, meminfo.data() + meminfo.size(),
                                        kilobytes);
    if (result.ec != std::errc() || result.ptr == meminfo.data() + p) {
        return -1;
    }
    return kilobytes * 1024;
}

int64_t availableMemoryBytes() {
    std::ifstream in("/proc/meminfo");
    if (!in) {
        return -1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parseMemAvailable(text.str());
}

int64_t sweepMemoryBudget(int64_t availableBytes) {
    if (availableBytes <= 0) {
        return -1;
    }
    return availableBytes / 10 * 8;
}

int32_t availableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return count;
        }
    }
    return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

int32_t sweepWorkerCount(int32_t requested, int64_t jobBytes, int64_t budgetBytes,
                         int64_t jobCount) {
    int64_t workers = requested;
    if (workers <= 0) {
        workers = availableCores();
    }
    if (budgetBytes > 0 && jobBytes > 0) {
        workers = std::min(workers, std::max<int64_t>(1, budgetBytes / jobBytes));
    }
    workers = std::min(workers, jobCount);
    return static_cast<int32_t>(std::max<int64_t>(workers, 1));
}

}  // namespace vek
