/*
 * Runs the points of a sweep on worker threads, or hands them to options.runJobs, and estimates
 * the time left. In the threaded route, workers take points in order from one SweepShared, run
 * each job without the lock and settle its outcome under the lock, while the calling thread
 * reports progress. A job injects its attack, detects, and turns the metrics into one SweepRecord.
 * The first failure or an interruption sets a stop flag: no new job starts after it, but jobs
 * already running are still settled and their rows, if they succeed, handed on.
 */
#include "sweep_runner.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "workflow/attacks/inject_attack.h"
#include "hosts/embedded/blas_threads.h"
#include "workflow/detection/detect_suspects.h"
#include "job_memory.h"

namespace vek {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string joinIds(const std::vector<std::string>& ids) {
    std::string text;
    for (const std::string& id : ids) {
        text += text.empty() ? "" : " ";
        text += id;
    }
    return text;
}

// The estimate is for the ratings after the attack, whose added profiles make the matrix larger
// than the one passed in. runWorker compares it with the memory budget.
int64_t pointBytes(const RatingData& data, const GridPoint& point) {
    return estimatedJobBytes(attackedUsers(data.users(), point.attackSize), data.items());
}

// runSweep through options.runJobs: each row once, by its point's key.
SweepRunResult runElsewhere(const RatingData& data, const SweepGrid& grid,
                            const std::vector<GridPoint>& points, const SweepRunOptions& options) {
    const Clock::time_point start = Clock::now();
    SweepRunResult result;
    // Keys still without a row. A key leaves the set once its row has been handed on, so what
    // remains at the end are the jobs that gave nothing.
    std::set<std::string> waiting;
    std::map<std::string, std::string> detectorOf;  // by key
    std::map<std::string, JobKindProgress> kinds;
    for (const GridPoint& point : points) {
        waiting.insert(point.key);
        detectorOf[point.key] = point.detector;
        kinds[point.detector].name = point.detector;
        ++kinds[point.detector].total;
    }
    // Hands the row on before its key leaves the waiting set. If onRecord throws, the key stays
    // waiting and the row is not counted as finished.
    const auto record = [&](const SweepRecord& row) {
        if (waiting.count(row.key) == 0) {
            // A key that is not waiting is either a repeat or belongs to no point of this run. The
            // scan over the points tells the two apart: a repeat is dropped, a foreign row is an
            // error.
            if (std::any_of(points.begin(), points.end(),
                            [&row](const GridPoint& point) { return point.key == row.key; })) {
                return;  // its job ran twice; the first row stands
            }
            throw std::runtime_error("job " + row.key + ": a row of no job of this run");
        }
        if (options.onRecord) {
            options.onRecord(row);
        }
        waiting.erase(row.key);
        ++result.finished;
        result.jobSeconds += row.seconds;
        JobKindProgress& kind = kinds[detectorOf[row.key]];
        ++kind.done;
        kind.jobSeconds += row.seconds;
        if (options.onProgress) {
            SweepProgress progress;
            // The kinds are listed only when there are at least two; estimatedSecondsLeft reads an
            // empty list as a single kind and uses the overall totals instead.
            if (kinds.size() > 1) {
                for (const auto& entry : kinds) progress.kinds.push_back(entry.second);
            }
            progress.done = result.finished;
            progress.total = static_cast<int64_t>(points.size());
            progress.workers = std::max<int32_t>(1, options.workers);
            progress.elapsedSeconds = secondsSince(start);
            progress.jobSeconds = result.jobSeconds;
            options.onProgress(progress);
        }
    };
    try {
        // An exception that leaves runJobs becomes the result's error, including one that record
        // threw and runJobs let through. Rows handed on before it stay counted.
        options.runJobs(data, grid, points, options.keepDivergedJobs, record);
    } catch (const std::exception& error) {
        result.error = error.what();
    }
    // Missing rows alone do not say why they are missing: if the caller's interrupted check holds,
    // the run counts as interrupted, otherwise as failed. An interruption that comes after the
    // last row leaves the run complete.
    if (result.error.empty() && !waiting.empty()) {
        if (options.interrupted && options.interrupted()) {
            result.interrupted = true;
        } else {
            result.error = std::to_string(waiting.size()) + " of " +
                           std::to_string(points.size()) + " jobs gave no row (job " +
                           *waiting.begin() + " among them)";
        }
    }
    result.wallSeconds = secondsSince(start);
    return result;
}

}  // namespace

// Stops a detection from within: the exception thrown here unwinds the job, runSweepJobOrFailure
// passes it on, and runJob marks the outcome as stopped. An empty interrupted_ function means the
// job cannot be stopped this way.
void InterruptibleConsole::flush() {
    if (interrupted_ && interrupted_()) {
        throw DetectionInterrupted();
    }
}

namespace {

// A running job past its kind's mean is taken to have this share of the
// mean still to go: it has not ended, so "0:00 left" would be untrue.
constexpr double kOverdueShare = 0.25;

struct KindEstimate {
    // False when jobs of this kind remain but none has finished, so that there is no time to
    // estimate from.
    bool known = true;
    double work = 0.0;     // job seconds left
    double longest = 0.0;  // of a running job
    double mean = 0.0;     // a whole job's expected time
};

// Estimates one kind from its finished and running jobs. With 4 done in 40 s, 5 unfinished and two
// running for 3 s and 12 s, the mean is 10 s: the 3 waiting jobs give 30 s, the first running one
// 7 s, and the overdue one 2.5 s instead of less than nothing. Work is then 39.5 s and the longest
// remainder 7 s.
KindEstimate estimateKind(int64_t done, int64_t unfinished, double jobSeconds,
                          const std::vector<double>& running) {
    KindEstimate estimate;
    if (done <= 0) {
        estimate.known = unfinished <= 0;
        return estimate;
    }
    double runningSum = 0.0;
    for (double seconds : running) runningSum += seconds;
    const double runningMean =
        running.empty() ? 0.0 : runningSum / static_cast<double>(running.size());
    // Running jobs can only raise the mean: when they have already run longer on average than the
    // finished ones took, the finished ones are too low a guide.
    estimate.mean = std::max(jobSeconds / static_cast<double>(done), runningMean);
    if (unfinished <= 0) {
        return estimate;
    }
    // Unfinished includes the running jobs, so they are taken off here and added one by one below.
    // The floor at 0 covers a caller that reports more running jobs than unfinished ones.
    const int64_t waiting =
        std::max<int64_t>(0, unfinished - static_cast<int64_t>(running.size()));
    estimate.work = estimate.mean * static_cast<double>(waiting);
    for (double seconds : running) {
        const double left = std::max(estimate.mean - seconds, kOverdueShare * estimate.mean);
        estimate.work += left;
        estimate.longest = std::max(estimate.longest, left);
    }
    return estimate;
}

// Gives each running job's time. When the caller knows only their number and sum, the sum is
// shared equally: 3 jobs with 12 s together count as 4 s each.
std::vector<double> runningTimes(const SweepProgress& progress) {
    if (!progress.runningJobSeconds.empty() || progress.running <= 0) {
        return progress.runningJobSeconds;
    }
    return std::vector<double>(static_cast<size_t>(progress.running),
                               progress.runningSeconds / progress.running);
}

}  // namespace

// Returns -1 while no estimate is possible, which lasts until every kind that still has jobs has
// finished at least one, and 0 when nothing is left. Otherwise it adds the time for this round's
// jobs to that for the later rounds.
double estimatedSecondsLeft(const SweepProgress& progress) {
    const int64_t unfinished = progress.total - progress.done;
    if (progress.done <= 0 && unfinished > 0) {
        return -1.0;
    }
    if (unfinished <= 0) {
        return 0.0;
    }
    // The total includes the later jobs, so they are separated from this round's here. The bounds
    // keep both parts from going negative whatever laterJobs says.
    const int64_t later = std::min(std::max<int64_t>(0, progress.laterJobs), unfinished);
    const int64_t thisRound = unfinished - later;
    std::vector<KindEstimate> kinds;
    if (progress.kinds.empty()) {
        kinds.push_back(estimateKind(progress.done, thisRound, progress.jobSeconds,
                                     runningTimes(progress)));
    } else {
        for (const JobKindProgress& kind : progress.kinds) {
            kinds.push_back(estimateKind(kind.done, kind.total - kind.done, kind.jobSeconds,
                                         kind.runningJobSeconds));
        }
    }
    double work = 0.0, longest = 0.0, mean = 0.0;
    for (const KindEstimate& kind : kinds) {
        if (!kind.known) {
            return -1.0;
        }
        work += kind.work;
        longest = std::max(longest, kind.longest);
        mean = std::max(mean, kind.mean);
    }
    const int64_t workers = std::max<int64_t>(1, progress.workers);
    // No more lanes than jobs: with 8 workers and 2 jobs left, dividing the work by 8 would
    // promise an end that two lanes cannot reach.
    const int64_t lanes = std::max<int64_t>(1, std::min<int64_t>(workers, thisRound));
    // A running job cannot be split among workers, so the round lasts at least as long as the
    // longest remainder. Work of 39.5 s on 2 lanes gives 19.75 s, but a single job with 30 s to go
    // would make it 30 s.
    double seconds = thisRound > 0 ? std::max(work / static_cast<double>(lanes), longest) : 0.0;
    // Later rounds one after another, each as many whole job times as its
    // jobs need turns of the workers.
    const int64_t round = progress.laterRoundJobs > 0 ? progress.laterRoundJobs : later;
    // With 10 later jobs in rounds of 5 and 4 workers, each round needs (5 + 3) / 4 = 2 turns, so
    // the two rounds add 4 mean job times. The mean is that of the slowest kind. Without a round
    // size, all later jobs form one round, so the step is above 0 whenever the loop runs.
    for (int64_t left = later; left > 0; left -= round) {
        const int64_t jobs = std::min(left, round);
        seconds += mean * static_cast<double>((jobs + workers - 1) / workers);
    }
    return seconds;
}

namespace {

// The columns that come from the point and its attack.
SweepRecord pointRecord(const SweepGrid& grid, const GridPoint& point,
                        const Injection& injection) {
    SweepRecord r;
    r.key = point.key;
    r.model = pointModelName(point);
    r.intent = attackIntentName(point.intent);
    r.attackSize = point.attackSize;
    r.fillerSize = point.fillerSize;
    r.tau = tauText(point.tau);
    r.seed = point.seed;
    r.settings = gridSettings(grid);
    r.jobSeed = point.jobSeed;
    r.users = injection.attacked.users();
    r.items = injection.attacked.items();
    r.attackers = static_cast<int32_t>(injection.attackerIds.size());
    r.targets = joinIds(injection.targetIds);
    // Worked out for the size after the attack, since the defaults depend on the matrix size. The
    // row thus shows the values used even where its tau reads "default".
    const HyperParameters used = adoptedHyperParameters(r.users, r.items, pointParams(grid, point));
    r.tauUsed = used.tau;
    r.alphaUsed = used.alpha;
    r.etaUsed = used.eta;
    r.iterationsUsed = used.num_iterations;
    return r;
}

}  // namespace

// An empty failure text on return means that the record is a real row; otherwise the record is a
// blank one and must not be used. Interruption is neither and leaves as an exception.
SweepRecord runSweepJobOrFailure(const RatingData& data, const SweepGrid& grid,
                                 const GridPoint& point, DetectionConsole& console,
                                 bool keepDiverged, std::string* failure) {
    failure->clear();
    const Clock::time_point jobStart = Clock::now();
    try {
        return runSweepJob(data, grid, point, console);
    } catch (const DetectionInterrupted&) {
        throw;
    } catch (const DetectionError& error) {
        // Only these two identifiers count as divergence. Other detection errors fail the job even
        // when diverged jobs are kept.
        if (keepDiverged && (error.identifier() == "VEK:decompositionFailed" ||
                             error.identifier() == kDivergedIdentifier)) {
            // Needs its own try: building the row injects the attack again, which can throw, and
            // the handlers further down do not catch what is thrown inside this one.
            try {
                return divergedRecord(data, grid, point, secondsSince(jobStart));
            } catch (const std::exception& again) {
                *failure = "job " + point.key + ": " + again.what();
            }
        } else {
            *failure = "job " + point.key + ": " + error.what();
        }
    } catch (const std::bad_alloc&) {
        *failure = "job " + point.key + ": out of memory";
    } catch (const std::exception& error) {
        *failure = "job " + point.key + ": " + error.what();
    } catch (...) {
        *failure = "job " + point.key + ": unknown failure";
    }
    return SweepRecord();
}

// Builds the row of a job whose decomposition gave no result. The attack is injected again because
// the failed job left nothing behind, and the columns for attackers, targets and parameters come
// from it.
SweepRecord divergedRecord(const RatingData& data, const SweepGrid& grid, const GridPoint& point,
                           double seconds) {
    const Injection injection = injectAttack(data, pointAttack(grid, point));
    SweepRecord r = pointRecord(grid, point, injection);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    r.precisionAtK = r.recallAtK = r.auc = nan;
    r.precision = r.recall = r.f1 = nan;
    r.ratingPrecision = r.ratingRecall = r.ratingF1 = nan;
    r.residualPrecisionAtK = r.residualRecallAtK = r.residualAuc = nan;
    r.k = r.attackers;
    // The two -1 counts are the mark that isDivergedRecord looks for; real counts are never below
    // 0.
    r.flaggedUsers = -1;
    r.flaggedRatings = -1;
    r.seconds = seconds;
    return r;
}

// Tests the counts and not the measures, because rows of peer detectors hold NaN measures too
// without having diverged.
bool isDivergedRecord(const SweepRecord& record) {
    return record.flaggedUsers < 0 && record.flaggedRatings < 0;
}

// Runs one job from injection to row. Peer detectors take the short branch and return early; "vek"
// goes on to the decomposition and to two further scores computed from its outputs. The labels of
// the injection say which users are attackers and so are the truth for all the metrics.
SweepRecord runSweepJob(const RatingData& data, const SweepGrid& grid, const GridPoint& point,
                        DetectionConsole& console) {
    const Clock::time_point start = Clock::now();
    const Injection injection = injectAttack(data, pointAttack(grid, point));
    if (point.detector != "vek") {
        PeerDetector peer = PeerDetector::Rdma;
        parsePeerDetector(point.detector, &peer);
        const SuspectReport report =
            detectWithPeer(injection.attacked, &injection.labels, peer, grid.k);
        SweepRecord r = pointRecord(grid, point, injection);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        r.detector = report.detector;
        // Overwrites what pointRecord filled in: those parameters belong to the decomposition,
        // which a peer detector does not run.
        r.tauUsed = r.alphaUsed = r.etaUsed = r.iterationsUsed = nan;
        r.k = report.metrics.atK.kUsed;
        r.precisionAtK = report.metrics.atK.precision;
        r.recallAtK = report.metrics.atK.recall;
        r.auc = report.metrics.auc;
        r.precision = r.recall = r.f1 = nan;
        r.ratingPrecision = r.ratingRecall = r.ratingF1 = nan;
        r.seconds = secondsSince(start);
        return r;
    }
    DetectOptions options;
    options.params = pointParams(grid, point);
    options.fast = grid.fast;
    options.k = grid.k;
    const SuspectReport report = detectSuspects(injection.attacked, &injection.labels, options,
                                                console);

    SweepRecord r = pointRecord(grid, point, injection);
    r.k = report.metrics.atK.kUsed;
    r.precisionAtK = report.metrics.atK.precision;
    r.recallAtK = report.metrics.atK.recall;
    r.auc = report.metrics.auc;
    r.precision = report.metrics.module.precision;
    r.recall = report.metrics.module.recall;
    r.f1 = report.metrics.module.f1;
    r.ratingPrecision = report.metrics.perRating.precision;
    r.ratingRecall = report.metrics.perRating.recall;
    r.ratingF1 = report.metrics.perRating.f1;
    // Counts users with at least one flagged rating, not the ratings: per-user counts of 0, 3 and
    // 1 give 2 flagged users.
    r.flaggedUsers = static_cast<int32_t>(
        std::count_if(report.scores.flagged.begin(), report.scores.flagged.end(),
                      [](int32_t count) { return count > 0; }));
    r.flaggedRatings = static_cast<int64_t>(report.flagged.size());

    // The second score of the same decomposition, so that one job compares
    // both and a calibration can choose between them.
    const std::vector<double> ratings = ratingMatrix(injection.attacked);
    const ResidualScores residual =
        residualScores(report.outputs.X.data(), report.outputs.S.data(), ratings.data(),
                       report.users, report.items);
    // One mark per row of the attacked ratings, made from the list of attacker rows, as rankingAtK
    // and rocAuc take it. Both further scores below use it.
    std::vector<char> isAttacker(static_cast<size_t>(report.users), 0);
    for (int32_t row : injection.labels.attackers)
        isAttacker[static_cast<size_t>(row)] = 1;
    // The same k rule for all scores of the row: the grid's k when positive, else the number of
    // attackers. With 50 attackers and k = 0 the top 50 are judged.
    const RankingAtK atK = rankingAtK(residual.scores.ranking, isAttacker, grid.k > 0 ? grid.k
                                                                                   : r.attackers);
    r.residualPrecisionAtK = atK.precision;
    r.residualRecallAtK = atK.recall;
    r.residualAuc = rocAuc(residual.scores.score, isAttacker);
    r.tasteRank = residual.tasteRank;
    // And the third: the users' part in the suspect items' extreme ratings.
    const UserScores items =
        itemEvidenceScores(report.outputs.S.data(), ratings.data(), report.users, report.items,
                           report.suspectItems);
    const RankingAtK itemsAtK =
        rankingAtK(items.ranking, isAttacker, grid.k > 0 ? grid.k : r.attackers);
    r.itemsPrecisionAtK = itemsAtK.precision;
    r.itemsRecallAtK = itemsAtK.recall;
    r.itemsAuc = rocAuc(items.score, isAttacker);
    r.seconds = secondsSince(start);
    return r;
}

namespace {

// What the threads of one runSweep share; every field below mutex is
// guarded by it.
struct SweepShared {
    // Fills the totals per detector before any thread starts. The live worker count starts at the
    // full number, so that reportProgress does not take a sweep whose threads are only just
    // starting for one that has ended.
    SweepShared(const RatingData& data, const SweepGrid& grid,
                const std::vector<GridPoint>& points, const SweepRunOptions& options,
                SweepRunResult* result)
        : data(data), grid(grid), points(points), options(options), result(*result),
          liveWorkers(result->workers) {
        for (const GridPoint& point : points) {
            JobKindProgress& kind = kinds[point.detector];
            kind.name = point.detector;
            ++kind.total;
        }
    }

    bool interrupted() const {
        return options.interrupted && options.interrupted();
    }

    // These references are read without the lock and point to runSweep's arguments, so all threads
    // must be joined before runSweep returns.
    const RatingData& data;
    const SweepGrid& grid;
    const std::vector<GridPoint>& points;
    const SweepRunOptions& options;

    std::mutex mutex;
    std::condition_variable changed;
    SweepRunResult& result;
    // Place of the next point to take. It only moves forward under the lock, so no point is run
    // twice.
    size_t next = 0;
    int32_t running = 0;
    std::map<size_t, Clock::time_point> started;  // running jobs by place
    std::map<std::string, JobKindProgress> kinds;  // by detector, running times unset
    int32_t liveWorkers;
    // Sum of the estimates of the running jobs: added when a job is taken and given back by
    // settleJob with the same figure.
    int64_t heldBytes = 0;
    bool stop = false;
};

// One job's end, as its worker brings it back under the lock.
struct JobOutcome {
    SweepRecord record;
    std::string failure;
    bool stopped = false;  // interrupted
};

// Runs without the lock, so it may touch only the fields above the mutex.
JobOutcome runJob(const SweepShared& shared, const GridPoint& point,
                  InterruptibleConsole& console) {
    JobOutcome outcome;
    try {
        outcome.record = runSweepJobOrFailure(shared.data, shared.grid, point, console,
                                              shared.options.keepDivergedJobs, &outcome.failure);
    } catch (const DetectionInterrupted&) {
        outcome.stopped = true;
    }
    return outcome;
}

// Under the lock: the job's memory and place freed, its row handed on, or
// the sweep stopped by its failure or interruption.
void settleJob(SweepShared& shared, size_t place, int64_t need, const JobOutcome& outcome) {
    // The memory is given back whatever the outcome, before anything that can throw; otherwise
    // waiting workers would keep counting a job that has ended.
    SweepRunResult& result = shared.result;
    shared.heldBytes -= need;
    --shared.running;
    shared.started.erase(place);
    if (outcome.stopped) {
        result.interrupted = true;
        shared.stop = true;
    } else if (!outcome.failure.empty()) {
        // The first failure stands; jobs that were still running may fail later without replacing
        // it.
        if (result.error.empty()) {
            result.error = outcome.failure;
        }
        shared.stop = true;
    } else {
        // The caller's callback runs under the lock, so rows are handed on one at a time and need
        // no lock of their own there. A row counts as finished only once the callback has
        // returned; if it throws, for example because the row could not be written, the sweep
        // stops.
        try {
            if (shared.options.onRecord) {
                shared.options.onRecord(outcome.record);
            }
            ++result.finished;
            result.jobSeconds += outcome.record.seconds;
            JobKindProgress& kind = shared.kinds[shared.points[place].detector];
            ++kind.done;
            kind.jobSeconds += outcome.record.seconds;
        } catch (const std::exception& error) {
            if (result.error.empty()) {
                result.error = error.what();
            }
            shared.stop = true;
        }
    }
}

// A worker thread: takes the next point whenever the memory budget allows,
// until the points run out or the sweep stops.
void runWorker(SweepShared& shared) {
    InterruptibleConsole console(shared.options.interrupted);
    // Held for the whole loop except while a job runs or the worker waits for memory.
    std::unique_lock<std::mutex> lock(shared.mutex);
    while (!shared.stop && shared.next < shared.points.size()) {
        if (shared.interrupted()) {
            shared.result.interrupted = true;
            shared.stop = true;
            break;
        }
        // Looks at the next point without taking it. While this worker waits, another may take
        // that point, so the need is worked out afresh on every pass.
        const int64_t need = pointBytes(shared.data, shared.points[shared.next]);
        // A budget of 0 or less sets no limit. When nothing is running, the job starts whatever
        // its size, since waiting could never free enough. With a budget of 10 GB and 6 GB held, a
        // 5 GB job waits until another job ends.
        if (shared.options.memoryBudget > 0 && shared.running > 0 &&
            shared.heldBytes + need > shared.options.memoryBudget) {
            // Woken when a job ends; the timeout keeps Ctrl-C responsive.
            shared.changed.wait_for(lock, std::chrono::milliseconds(100));
            continue;
        }
        const size_t place = shared.next++;
        const GridPoint& point = shared.points[place];
        shared.started[place] = Clock::now();
        shared.heldBytes += need;
        ++shared.running;
        shared.result.mostAtOnce = std::max(shared.result.mostAtOnce, shared.running);
        lock.unlock();

        const JobOutcome outcome = runJob(shared, point, console);

        lock.lock();
        settleJob(shared, place, need, outcome);
        shared.changed.notify_all();
    }
    // Still under the lock, and after the last job was settled, so once reportProgress sees 0 live
    // workers no further row can come.
    --shared.liveWorkers;
    shared.changed.notify_all();
}

// Up to result.workers threads; fewer when the system refuses more, none
// (the error thrown) when it refuses the first.
std::vector<std::thread> startWorkers(SweepShared& shared) {
    const int32_t workers = shared.result.workers;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(workers));
    for (int32_t i = 0; i < workers; ++i) {
        try {
            threads.emplace_back(runWorker, std::ref(shared));
        } catch (const std::system_error&) {
            // Fewer threads than asked for: run with those that started.
            std::lock_guard<std::mutex> lock(shared.mutex);
            // Takes off the threads that will never run, or reportProgress would wait for them
            // without end. If the third of 4 fails, i is 2 and 4 - 2 = 2 are taken off.
            shared.liveWorkers -= workers - i;
            if (i == 0) {
                throw;
            }
            break;
        }
    }
    return threads;
}

// Must be called under the lock; the result is a copy that can be used after unlocking. The
// running times go into a copy of the kinds, so they do not pile up in the shared ones from one
// report to the next.
SweepProgress progressSnapshot(const SweepShared& shared, Clock::time_point start) {
    SweepProgress progress;
    progress.done = shared.result.finished;
    progress.total = static_cast<int64_t>(shared.points.size());
    progress.running = shared.running;
    progress.workers = shared.result.workers;
    progress.elapsedSeconds = secondsSince(start);
    progress.jobSeconds = shared.result.jobSeconds;
    std::map<std::string, JobKindProgress> kinds = shared.kinds;
    for (const auto& job : shared.started) {
        const double seconds = secondsSince(job.second);
        progress.runningSeconds += seconds;
        progress.runningJobSeconds.push_back(seconds);
        kinds[shared.points[job.first].detector].runningJobSeconds.push_back(seconds);
    }
    if (kinds.size() > 1) {
        for (auto& kind : kinds) progress.kinds.push_back(std::move(kind.second));
    }
    return progress;
}

// Reports progress after each finished job, and at least once a second,
// until the last worker has ended and its job has been reported.
void reportProgress(SweepShared& shared, Clock::time_point start) {
    std::unique_lock<std::mutex> lock(shared.mutex);
    // Differs from any real count, so the loop reports at least once, even when no job ever
    // finishes.
    int64_t reported = -1;
    Clock::time_point lastReport = Clock::now();
    // The second condition catches a job that finished while the lock was released for the
    // callback: even with all workers gone, it gets one more report.
    while (shared.liveWorkers > 0 || shared.result.finished != reported) {
        if (shared.liveWorkers > 0) {
            shared.changed.wait_for(lock, std::chrono::milliseconds(200));
        }
        const bool newJob = shared.result.finished != reported;
        if (!newJob && secondsSince(lastReport) < 1.0) {
            continue;
        }
        reported = shared.result.finished;
        lastReport = Clock::now();
        if (shared.options.onProgress) {
            const SweepProgress progress = progressSnapshot(shared, start);
            // Unlocked, so workers can go on while the caller prints.
            lock.unlock();
            shared.options.onProgress(progress);
            lock.lock();
        }
    }
}

}  // namespace

// Validates nothing about the points; they are run as given. Failures of jobs come back in the
// result's error, while a refusal to start even one thread is thrown.
SweepRunResult runSweep(const RatingData& data, const SweepGrid& grid,
                        const std::vector<GridPoint>& points, const SweepRunOptions& options) {
    const Clock::time_point start = Clock::now();
    SweepRunResult result;
    // Between 1 and the number of points: 8 workers asked for 3 points become 3, and 0 becomes 1.
    result.workers = std::max<int32_t>(1, std::min<int64_t>(options.workers,
                                                            static_cast<int64_t>(points.size())));
    if (points.empty()) {
        return result;
    }
    if (options.runJobs) {
        SweepRunResult elsewhere = runElsewhere(data, grid, points, options);
        elsewhere.workers = result.workers;
        return elsewhere;
    }
    SweepShared shared(data, grid, points, options, &result);
    // Restored when the sweep returns or throws, after its threads are joined.
    const vek::blas::ScopedThreads blasThreads(options.blasThreads);
    // Threads are started only after the shared state is complete, and joined below before it goes
    // out of scope.
    std::vector<std::thread> threads = startWorkers(shared);
    reportProgress(shared, start);
    for (std::thread& thread : threads) {
        thread.join();
    }
    result.wallSeconds = secondsSince(start);
    return result;
}

}  // namespace vek
