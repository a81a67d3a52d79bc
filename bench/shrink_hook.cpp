#include "shrink_hook.h"

#include <chrono>
#include <cstddef>
#include <utility>

#include "solver/shrink_singular_values.h"

namespace {
std::vector<RecordedTargets>* recorder = nullptr;
double stepSeconds = 0.0;

double now() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}
}  // namespace

double stepSecondsInCalls() {
    return stepSeconds;
}

void resetStepSeconds() {
    stepSeconds = 0.0;
}

void setTargetRecorder(std::vector<RecordedTargets>* target) {
    recorder = target;
}

LowRankRoute shrinkSingularValues(const double* T, int32_t m, int32_t n, double shrinkAmount,
                                  double* X, LowRankRoute route) {
    if (recorder != nullptr) {
        RecordedTargets entry;
        entry.m = m;
        entry.n = n;
        entry.shrinkAmount = shrinkAmount;
        entry.T.assign(T, T + static_cast<std::size_t>(m) * static_cast<std::size_t>(n));
        recorder->push_back(std::move(entry));
    }
    const double start = now();
    const LowRankRoute taken = vekBenchRealShrinkSingularValues(T, m, n, shrinkAmount, X, route);
    stepSeconds += now() - start;
    if (recorder != nullptr) {
        recorder->back().taken = taken;
    }
    return taken;
}
