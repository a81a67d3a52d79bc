/*
 * Stands in front of the module's low-rank step under the step's own name, so that a VEK call
 * passes through here on every step. Each step is timed and then done by the override solver or by
 * the module's real code. Depending on what the setters have installed, its targets are also
 * recorded, a second solver runs beside it, and a record goes to the step log. The setters store
 * bare pointers: install them before the call, keep their targets alive during it, and pass null
 * to switch off.
 */
#include "shrink_hook.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>

#include "module/solver/shrink_singular_values.h"

namespace {
std::vector<RecordedTargets>* recorder = nullptr;
std::vector<StepRecord>* stepLog = nullptr;
vek::standalone::Host* logHost = nullptr;
std::string* logTranscript = nullptr;
const GramSolver* solverOverride = nullptr;
const GramSolver* secondSolver = nullptr;
double stepSeconds = 0.0;

// The rank of the last "Rank of X = r" line in a console text, or -1.
int lastRank(const std::string& console) {
    const std::size_t at = console.rfind("Rank of X = ");
    return at == std::string::npos ? -1 : std::atoi(console.c_str() + at + 12);
}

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

// A log needs both a host and a transcript, since they are used without a null check whenever log
// is set.
void setStepLog(std::vector<StepRecord>* log, vek::standalone::Host* host, std::string* transcript) {
    stepLog = log;
    logHost = host;
    logTranscript = transcript;
}

void setGramSolverOverride(const GramSolver* solver) {
    solverOverride = solver;
}

void setSecondGramSolver(const GramSolver* solver) {
    secondSolver = solver;
}

LowRankRoute shrinkSingularValues(const double* T, int32_t m, int32_t n, double shrinkAmount,
                                  double* X, LowRankRoute route) {
    if (recorder != nullptr) {
        RecordedTargets entry;
        entry.m = m;
        entry.n = n;
        entry.shrinkAmount = shrinkAmount;
        // Copies the targets, because T belongs to the caller and the replay happens after the
        // call.
        entry.T.assign(T, T + static_cast<std::size_t>(m) * static_cast<std::size_t>(n));
        recorder->push_back(std::move(entry));
    }
    StepRecord record;
    // The second solver first, on its own X and console, so that the step
    // proper runs as it would alone.
    const std::size_t count = static_cast<std::size_t>(m) * static_cast<std::size_t>(n);
    std::vector<double> other;
    bool otherThrough = false;
    if (stepLog != nullptr && secondSolver != nullptr && route == LowRankRoute::gram) {
        other.resize(count);
        *logTranscript += logHost->takeConsole();
        const double otherStart = now();
        otherThrough = shrinkThroughGram(T, m, n, shrinkAmount, other.data(), *secondSolver);
        record.otherSeconds = now() - otherStart;
        record.otherRank = otherThrough ? lastRank(logHost->takeConsole()) : -1;
    }
    const double start = now();
    LowRankRoute taken = LowRankRoute::svd;
    // The override applies only when the Gram route is asked for. If it returns false, the
    // module's own step computes X, and the time of both attempts counts.
    if (route == LowRankRoute::gram && solverOverride != nullptr &&
        shrinkThroughGram(T, m, n, shrinkAmount, X, *solverOverride)) {
        taken = LowRankRoute::gram;
    } else {
        taken = vekBenchRealShrinkSingularValues(T, m, n, shrinkAmount, X, route);
    }
    record.seconds = now() - start;
    record.startedAt = start;
    stepSeconds += record.seconds;
    // Compares only if the second solver succeeded; otherwise its buffer holds no result to
    // measure.
    if (otherThrough) {
        double largest = 0.0;
        double worst = 0.0;
        for (std::size_t q = 0; q < count; ++q) {
            largest = std::max(largest, std::fabs(X[q]));
            worst = std::max(worst, std::fabs(other[q] - X[q]));
        }
        record.otherDistance = largest == 0.0 ? worst : worst / largest;
    }
    if (stepLog != nullptr) {
        record.taken = taken;
        // Taking the console at every step leaves only text printed since the last take, and the
        // transcript keeps what was taken.
        const std::string printed = logHost->takeConsole();
        record.rank = lastRank(printed);
        *logTranscript += printed;
        stepLog->push_back(record);
    }
    if (recorder != nullptr) {
        // The entry was added before the step ran, so its route can be filled in only now.
        recorder->back().taken = taken;
    }
    return taken;
}
