#ifndef VEK_BENCH_SHRINK_HOOK_H
#define VEK_BENCH_SHRINK_HOOK_H

#include <cstdint>
#include <string>
#include <vector>

#include "module/solver/gram_route.h"
#include "module/solver/low_rank_route.h"
#include "hosts/standalone/standalone_host.h"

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

// One low-rank step of a call, as a step log keeps it: when it started
// (steady clock seconds), how long it took, the rank line it printed and
// the route it took; with a second solver set, also that solver's seconds
// on the same targets and its distance to the step's X.
struct StepRecord {
    double startedAt = 0.0;
    double seconds = 0.0;
    int rank = -1;
    LowRankRoute taken = LowRankRoute::svd;
    double otherSeconds = 0.0;
    int otherRank = -1;
    double otherDistance = 0.0;
};

// While a log is set, every step appends a record to it, reading the rank
// lines from the console of the host making the call (whose text printed
// during the steps then goes to the log's transcript, not to the call's
// result). A Gram solver set here replaces the module's own in the Gram
// route's steps (falling back as the module does); a second one also runs
// on each step's targets, timed, its X compared and dropped, its rank line
// kept out of the transcript.
void setStepLog(std::vector<StepRecord>* log, vek::standalone::Host* host, std::string* transcript);
void setGramSolverOverride(const GramSolver* solver);
void setSecondGramSolver(const GramSolver* solver);

// The module's own low-rank step under its benchmark name.
LowRankRoute vekBenchRealShrinkSingularValues(const double* T, int32_t m, int32_t n,
                                              double shrinkAmount, double* X,
                                              LowRankRoute route = LowRankRoute::svd);

#endif
