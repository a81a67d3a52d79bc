#ifndef VEK_BENCH_SHRINK_HOOK_H
#define VEK_BENCH_SHRINK_HOOK_H

#include <cstdint>
#include <vector>

#include "solver/low_rank_route.h"

// The targets T of one iteration, as runDetection handed them to the
// low-rank step, and the route that step took (the Gram route can fall
// back to the svd route).
struct RecordedTargets {
    int32_t m = 0;
    int32_t n = 0;
    double shrinkAmount = 0.0;
    std::vector<double> T;
    LowRankRoute taken = LowRankRoute::svd;
};

// While a recorder is set, every call of shrinkSingularValues appends its
// targets to it before running the real step. Null (the default) passes
// straight through.
void setTargetRecorder(std::vector<RecordedTargets>* recorder);

// Seconds spent in shrinkSingularValues since the last reset.
double stepSecondsInCalls();
void resetStepSeconds();

// The module's own low-rank step under its benchmark name.
LowRankRoute vekBenchRealShrinkSingularValues(const double* T, int32_t m, int32_t n,
                                              double shrinkAmount, double* X,
                                              LowRankRoute route = LowRankRoute::svd);

#endif
