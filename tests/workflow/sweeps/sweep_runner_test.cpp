#include "workflow/sweeps/sweep_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "workflow/sweeps/job_memory.h"
#include "workflow/synthetic/synthetic_ratings.h"

namespace vek {
namespace {

// 60 users x 40 items; small tau so that the detections flag something and
// the metrics differ between jobs.
const RatingData& smallData() {
    // Built on first use and then shared by the tests, which only read it. The seed is fixed, so
    // the data is the same in each run of the tests.
    static const RatingData data = [] {
        SyntheticRatingsSpec spec;
        spec.users = 60;
        spec.items = 40;
        spec.density = 0.15;
        spec.seed = 5;
        return syntheticRatings(spec);
    }();
    return data;
}

SweepGrid smallGrid() {
    SweepGrid grid;
    grid.models = {AttackModel::Random, AttackModel::Average, AttackModel::Bandwagon};
    grid.attackSizes = {0.05, 0.1};
    grid.fillerSizes = {0.1, 0.25};
    grid.seeds = 2;
    grid.params = {0.2, 0, 0, 8};
    return grid;
}

// Rows by key, each as its CSV text without the seconds (the one column
// that depends on the run).
std::map<std::string, std::string> rowsByKey(const std::vector<SweepRecord>& records) {
    std::map<std::string, std::string> rows;
    // Taken by value, so that clearing the seconds leaves the caller's records alone; the resume
    // test still needs them.
    for (SweepRecord record : records) {
        record.seconds = 0.0;
        // emplace does not insert a key that is already there, so a repeated row fails right here.
        // Comparing two of these maps therefore also checks that each row came once.
        EXPECT_TRUE(rows.emplace(record.key, formatSweepRecord(record)).second)
            << "repeated " << record.key;
    }
    return rows;
}

// Runs the points and returns the rows in the order they arrived, which with several workers need
// not be the order of the points. It is meant for runs that should succeed; tests of failed or
// interrupted runs call runSweep themselves.
std::vector<SweepRecord> run(const std::vector<GridPoint>& points, int32_t workers,
                             SweepRunResult* result = nullptr) {
    std::vector<SweepRecord> records;
    SweepRunOptions options;
    options.workers = workers;
    // The vector grows without a lock, so this relies on runSweep calling onRecord one at a time,
    // however many workers there are.
    options.onRecord = [&records](const SweepRecord& record) { records.push_back(record); };
    const SweepRunResult outcome = runSweep(smallData(), smallGrid(), points, options);
    EXPECT_TRUE(outcome.error.empty()) << outcome.error;
    EXPECT_FALSE(outcome.interrupted);
    EXPECT_EQ(outcome.finished, static_cast<int64_t>(records.size()));
    if (result != nullptr) *result = outcome;
    return records;
}

// The 24 jobs run on the first call and the rows are kept, so the tests that share them pay only
// once. An expectation that fails inside run is reported under whichever test asked first.
const std::vector<SweepRecord>& serialRun() {
    static const std::vector<SweepRecord> records = run(gridPoints(smallGrid()), 1);
    return records;
}

// A VEK row scores both ways; a peer's row holds its ranking metrics only,
// never looks like a diverged job, and is the same on every run.
TEST(SweepRunner, RowsOfVekAndOfPeers) {
    SweepGrid grid = smallGrid();
    grid.models = {AttackModel::Random};
    grid.attackSizes = {0.1};
    grid.fillerSizes = {0.25};
    grid.seeds = 1;
    grid.detectors = {"vek", "rdma", "degsim", "pca-varselect", "popularity"};
    // VEK has one point here, as one tau and one seed are set, and it comes before the peers. So
    // points[0] is VEK's and the four after it are one peer each.
    const std::vector<GridPoint> points = gridPoints(grid);
    SilentConsole console;
    // A single job is called directly here, without workers or callbacks.
    const SweepRecord vekRow = runSweepJob(smallData(), grid, points[0], console);
    EXPECT_EQ(vekRow.detector, "vek");
    EXPECT_FALSE(std::isnan(vekRow.residualPrecisionAtK));
    EXPECT_GE(vekRow.residualAuc, 0.0);
    EXPECT_GT(vekRow.tasteRank, 0);
    for (size_t i = 1; i < points.size(); ++i) {
        const SweepRecord row = runSweepJob(smallData(), grid, points[i], console);
        EXPECT_EQ(row.detector, points[i].detector);
        // The targets are drawn from the job seed, which all detectors share for one attack, so
        // equal targets show that a peer saw the ratings VEK saw.
        EXPECT_EQ(row.targets, vekRow.targets) << "the same attacked ratings";
        EXPECT_EQ(row.attackers, vekRow.attackers);
        EXPECT_FALSE(std::isnan(row.auc)) << row.detector;
        // A peer ranks users without flagging them, so it has an AUC, while the metrics that need
        // flags, such as f1, are NaN.
        EXPECT_TRUE(std::isnan(row.f1) && std::isnan(row.residualAuc)) << row.detector;
        // NaN metrics are normal in a peer's row, so they must not by themselves mark a job as
        // diverged.
        EXPECT_FALSE(isDivergedRecord(row)) << row.detector;
        SweepRecord again = runSweepJob(smallData(), grid, points[i], console);
        // The time is the one value that differs between two runs of a job. With it copied over,
        // the texts must match in full.
        again.seconds = row.seconds;
        EXPECT_EQ(formatSweepRecord(again), formatSweepRecord(row));
    }
}

TEST(SweepRunner, SeveralWorkersGiveTheRowsOfOne) {
    const std::vector<GridPoint> points = gridPoints(smallGrid());
    ASSERT_EQ(serialRun().size(), points.size());
    SweepRunResult result;
    const std::vector<SweepRecord> parallel = run(points, 5, &result);
    // Rows from five workers may arrive in another order, so they are compared by key.
    EXPECT_EQ(rowsByKey(parallel), rowsByKey(serialRun()));
    // Shows that jobs really overlapped; had they run one after another, the comparison above
    // would say nothing about parallel runs.
    EXPECT_GT(result.mostAtOnce, 1);

    // The rows say something: the attacks differ, and so do the results.
    std::set<std::string> targets;
    std::set<double> aucs;
    for (const SweepRecord& record : serialRun()) {
        targets.insert(record.targets);
        aucs.insert(record.auc);
        // 0.05 x 60 gives 3 added users and 0.1 x 60 gives 6, so the rows count 63 or 66 users.
        EXPECT_EQ(record.attackers, record.attackSize == 0.05 ? 3 : 6) << record.key;
        EXPECT_EQ(record.users, 60 + record.attackers);
        EXPECT_EQ(record.tauUsed, 0.2);
        EXPECT_EQ(record.iterationsUsed, 8);
        EXPECT_EQ(record.settings, gridSettings(smallGrid()));
    }
    // If all rows were alike, a mix-up between jobs could pass the comparison above, so both the
    // targets and the scores have to vary.
    EXPECT_GT(targets.size(), 1u);
    EXPECT_GT(aucs.size(), 1u);
}

TEST(SweepRunner, AJobsRowDoesNotDependOnItsNeighbours) {
    // One point run on its own gives the row it got inside the grid.
    const std::vector<GridPoint> points = gridPoints(smallGrid());
    // Point 7 is the last one of the random model: attack 0.1, filler 0.25, seed 2. In the serial
    // run seven jobs went before it, so anything they left behind would show as a difference.
    const std::vector<SweepRecord> alone = run({points[7]}, 1);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(rowsByKey(alone).begin()->second, rowsByKey(serialRun())[points[7].key]);
}

// Gives each test a fresh folder and the path of a file that does not exist yet. TearDown removes
// only that one file, so a test that writes others has to delete them itself, or rmdir fails and
// the folder stays behind.
class ResumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/vek-sweep-resume-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        path_ = folder_ + "/sweep.csv";
    }
    void TearDown() override {
        std::remove(path_.c_str());
        rmdir(folder_.c_str());
    }
    std::string folder_;
    std::string path_;
};

// What vek sweep does on each run: read what is there, run the rest, append.
void runOrResume(const std::string& path, const std::vector<GridPoint>& points, int32_t workers) {
    SweepFile existing;
    // For a path with no file, existing keeps its defaults and the writer starts a new file;
    // readSweepFile would throw instead.
    if (access(path.c_str(), F_OK) == 0) existing = readSweepFile(path);
    // This comes before the writer is opened, so if the rows there were made with other settings
    // the throw leaves the file untouched.
    const std::vector<GridPoint> pending =
        pendingPoints(points, existing, gridSettings(smallGrid()), path);
    // Writing goes on from the end of the last whole line, which drops a torn one. The writer has
    // to outlive runSweep, as onRecord holds a reference to it.
    SweepCsvWriter writer(path, existing.completeBytes);
    SweepRunOptions options;
    options.workers = workers;
    options.onRecord = [&writer](const SweepRecord& record) { writer.append(record); };
    const SweepRunResult result = runSweep(smallData(), smallGrid(), pending, options);
    // In a helper a failed ASSERT returns from the helper only; the calling test goes on to its
    // own checks.
    ASSERT_TRUE(result.error.empty()) << result.error;
    ASSERT_EQ(result.finished, static_cast<int64_t>(pending.size()));
}

TEST_F(ResumeTest, AKilledSweepResumesWithoutRepeatingOrLosingARow) {
    // The file of a sweep killed after five rows, in the middle of writing
    // the sixth.
    const std::vector<SweepRecord>& full = serialRun();
    std::string text = sweepCsvHeader() + "\n";
    // Five whole rows and then half of the sixth without a line ending: reading keeps five records
    // and ends completeBytes after the fifth, so the sixth point is run again with the remaining
    // 18.
    for (size_t i = 0; i < 5; ++i) text += formatSweepRecord(full[i]);
    const std::string sixth = formatSweepRecord(full[5]);
    text += sixth.substr(0, sixth.size() / 2);
    std::ofstream(path_, std::ios::binary) << text;

    runOrResume(path_, gridPoints(smallGrid()), 3);

    const SweepFile resumed = readSweepFile(path_);
    EXPECT_FALSE(resumed.tornLastLine);
    EXPECT_EQ(rowsByKey(resumed.records), rowsByKey(full));  // also fails on a repeated key
    // The rows kept from the first run are untouched.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(resumed.records[i].seconds, full[i].seconds);

    // A run over a complete file has nothing to do and changes nothing.
    std::ifstream before(path_, std::ios::binary);
    std::stringstream bytes;
    bytes << before.rdbuf();
    // No point is pending now, but the writer is still opened, at the file's full length, and must
    // neither cut nor add a byte.
    runOrResume(path_, gridPoints(smallGrid()), 3);
    std::ifstream after(path_, std::ios::binary);
    std::stringstream again;
    again << after.rdbuf();
    EXPECT_EQ(bytes.str(), again.str());
}

TEST_F(ResumeTest, ShardFilesConcatenateIntoTheWholeGrid) {
    const std::vector<GridPoint> points = gridPoints(smallGrid());
    std::string all;
    for (int32_t index = 1; index <= 3; ++index) {
        // The shard files sit beside path_, as sweep.csv1 to sweep.csv3. TearDown does not know
        // them, so each is removed once it has been read.
        const std::string shardPath = path_ + std::to_string(index);
        runOrResume(shardPath, shardPoints(points, Shard{index, 3}), 2);
        std::ifstream in(shardPath, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
        std::remove(shardPath.c_str());
    }
    // The joined text holds three headers, one from each shard; the parser skips the later two,
    // and no point may turn up in two shards.
    EXPECT_EQ(rowsByKey(parseSweepCsv(all, "all").records), rowsByKey(serialRun()));
}

TEST(SweepRunner, InterruptionStopsStartingAndStopsTheRunningJob) {
    const std::vector<GridPoint> points = gridPoints(smallGrid());
    // Before anything starts: nothing runs.
    {
        SweepRunOptions options;
        options.workers = 4;
        options.interrupted = [] { return true; };
        // The rows are counted apart from result.finished, so that a row handed over but not
        // counted would show.
        int64_t rows = 0;
        options.onRecord = [&rows](const SweepRecord&) { ++rows; };
        const SweepRunResult result = runSweep(smallData(), smallGrid(), points, options);
        EXPECT_TRUE(result.interrupted);
        EXPECT_EQ(result.finished, 0);
        EXPECT_EQ(rows, 0);
        EXPECT_TRUE(result.error.empty());
    }
    // During the one job, at an iteration: the job gives no row. The flag
    // is asked once before the job starts, then at each iteration.
    {
        std::atomic<int> asked{0};
        SweepRunOptions options;
        options.workers = 1;
        // Calls 1 to 3 give false and the fourth gives true: the job starts, gets past two
        // iterations and is stopped at the third.
        options.interrupted = [&asked] { return ++asked > 3; };
        int64_t rows = 0;
        options.onRecord = [&rows](const SweepRecord&) { ++rows; };
        const SweepRunResult result = runSweep(smallData(), smallGrid(), {points[0]}, options);
        EXPECT_TRUE(result.interrupted);
        EXPECT_EQ(rows, 0);
        EXPECT_EQ(asked.load(), 4) << "stopped at the third iteration of eight";
    }
    // After the first row: the rows written so far are kept, no new job starts.
    {
        std::atomic<bool> stop{false};
        SweepRunOptions options;
        options.workers = 1;
        options.interrupted = [&stop] { return stop.load(); };
        std::vector<SweepRecord> rows;
        // The flag is set inside onRecord, before the one worker looks for its next job. With more
        // workers other jobs would be under way at that moment, and exactly one row could not be
        // expected.
        options.onRecord = [&](const SweepRecord& record) {
            rows.push_back(record);
            stop = true;
        };
        const SweepRunResult result = runSweep(smallData(), smallGrid(), points, options);
        EXPECT_TRUE(result.interrupted);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(result.finished, 1);
        EXPECT_EQ(rows[0].key, points[0].key);
    }
}

TEST(SweepRunner, AFailedJobOrRowStopsTheSweepWithItsMessage) {
    SweepGrid grid = smallGrid();
    // gridPoints never sees the ratings and accepts the name, so the failure comes up inside a
    // job, on a worker.
    grid.attack.targets = {"no-such-item"};
    SweepRunOptions options;
    options.workers = 3;
    // onRecord is left unset here, which runSweep allows.
    const SweepRunResult failed = runSweep(smallData(), grid, gridPoints(grid), options);
    EXPECT_NE(failed.error.find("no-such-item"), std::string::npos) << failed.error;
    // The message must carry the key of the job as well as the reason, or nobody could tell which
    // of the 24 points failed.
    EXPECT_NE(failed.error.find("job random;push;"), std::string::npos) << failed.error;
    EXPECT_LT(failed.finished, static_cast<int64_t>(gridPoints(grid).size()));

    options.workers = 1;
    // An exception from the callback has to come back as result.error rather than leave runSweep.
    // A row that could not be handed over does not count as finished, and the message stays bare,
    // as the job itself did not fail.
    options.onRecord = [](const SweepRecord&) { throw std::runtime_error("disk full"); };
    const SweepRunResult unwritten =
        runSweep(smallData(), smallGrid(), gridPoints(smallGrid()), options);
    EXPECT_EQ(unwritten.error, "disk full");
    EXPECT_EQ(unwritten.finished, 0);
}

TEST(SweepRunner, MemoryBudgetBoundsTheJobsAtOnce) {
    const std::vector<GridPoint> points = gridPoints(smallGrid());
    // Sized by the grid's largest attack, 60 users and 6 added ones on 40 items. An estimate from
    // the 0.05 attack would be too small to hold one of the larger jobs.
    const int64_t oneJob = estimatedJobBytes(attackedUsers(60, 0.1), 40);
    for (int32_t fit : {1, 2}) {
        SweepRunOptions options;
        // Six workers are asked for and 24 jobs are waiting, so the budget is the limit that
        // bites.
        options.workers = 6;
        options.memoryBudget = fit * oneJob;
        int64_t rows = 0;
        options.onRecord = [&rows](const SweepRecord&) { ++rows; };
        const SweepRunResult result = runSweep(smallData(), smallGrid(), points, options);
        // A tight budget may slow the sweep down but must not lose a job.
        EXPECT_EQ(rows, static_cast<int64_t>(points.size()));
        // This is an upper bound and not an equality, because how many jobs really overlap depends
        // on timing.
        EXPECT_LE(result.mostAtOnce, fit);
    }
}

TEST(SweepRunner, ReportsProgressUpToTheTotal) {
    const std::vector<GridPoint> points = gridPoints(smallGrid());
    SweepRunOptions options;
    options.workers = 4;
    std::vector<SweepProgress> seen;
    // As with onRecord, the vector has no lock, so the reports have to come one at a time.
    options.onProgress = [&seen](const SweepProgress& progress) { seen.push_back(progress); };
    runSweep(smallData(), smallGrid(), points, options);
    ASSERT_FALSE(seen.empty());
    // Two reports may show the same count, but it must not go back, even with four workers
    // finishing in any order.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].done, seen[i - 1].done);
    // The last report has to come after the last job, or a display fed by it would stop short of
    // 24 of 24.
    EXPECT_EQ(seen.back().done, static_cast<int64_t>(points.size()));
    EXPECT_EQ(seen.back().total, static_cast<int64_t>(points.size()));
    EXPECT_GT(seen.back().jobSeconds, 0.0);
}

}  // namespace
}  // namespace vek

namespace vek {
namespace {

// A hook that runs the jobs elsewhere replaces the threads: it gets every
// point, and the rows it hands back reach onRecord once each, as a local
// run would give them, whatever order or repeats they come in.
TEST(SweepRunner, JobsRunElsewhereThroughTheHook) {
    const std::vector<GridPoint> points = gridPoints(smallGrid());
    struct Case {
        const char* name;
        bool repeat;       // hand one row back twice
        size_t drop;       // rows left out at the end
        bool stopAfter;    // interrupted() is true once the hook returns
        bool foreignRow;   // one row of no point
        bool fails;        // the hook throws after some rows
    };
    const Case cases[] = {
        {"every row, one repeated", true, 0, false, false, false},
        {"rows missing, interrupted", false, 3, true, false, false},
        {"rows missing, not interrupted", false, 2, false, false, false},
        {"a row of no point", false, 0, false, true, false},
        {"the hook throws", false, 0, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SweepRecord> records;
        bool stopped = false;
        size_t given = 0;
        SweepRunOptions options;
        options.workers = 3;
        options.keepDivergedJobs = true;
        options.interrupted = [&stopped] { return stopped; };
        options.onRecord = [&records](const SweepRecord& record) { records.push_back(record); };
        options.runJobs = [&](const RatingData& data, const SweepGrid& grid,
                              const std::vector<GridPoint>& asked, bool keepDiverged,
                              const std::function<void(const SweepRecord&)>& record) {
            EXPECT_TRUE(keepDiverged);
            EXPECT_EQ(data.userIds, smallData().userIds);
            given = asked.size();
            SilentConsole console;
            // Last point first: the hook's order is its own.
            for (size_t i = asked.size(); i-- > c.drop;) {
                const SweepRecord row = runSweepJob(smallData(), grid, asked[i], console);
                record(row);
                // Gives the row of the last point a second time. onRecord must still see it once;
                // rowsByKey below fails on a repeated key.
                if (c.repeat && i == asked.size() - 1) record(row);
                // With 24 points the throw comes after the rows of points 23 down to 12, so twelve
                // have been handed over by then.
                if (c.fails && i == asked.size() / 2) throw std::runtime_error("worker lost");
            }
            if (c.foreignRow) {
                // A genuine row with only its key changed, so the key alone must be what gets it
                // refused.
                SweepRecord row = runSweepJob(smallData(), grid, asked[0], console);
                row.key = "elsewhere";
                record(row);
            }
            // Set as the last step, after the rows are handed over. The two cases with rows left
            // out differ in this flag and in how many are dropped, and only the flag decides
            // whether that is an error.
            stopped = c.stopAfter;
        };
        const SweepRunResult result = runSweep(smallData(), smallGrid(), points, options);
        EXPECT_EQ(given, points.size());
        // This holds in the failing cases too: rows that reached onRecord before the error stay
        // counted.
        EXPECT_EQ(result.finished, static_cast<int64_t>(records.size()));
        std::map<std::string, std::string> expected = rowsByKey(serialRun());
        const std::map<std::string, std::string> got = rowsByKey(records);
        // at() throws for a key that serialRun does not have, so a row of no point that slipped
        // through to onRecord would fail the test here.
        for (const auto& row : got) EXPECT_EQ(row.second, expected.at(row.first));
        if (c.fails) {
            EXPECT_EQ(result.error, "worker lost");
            continue;
        }
        if (c.foreignRow) {
            EXPECT_NE(result.error.find("job elsewhere: a row of no job"), std::string::npos)
                << result.error;
            continue;
        }
        // The hook's loop goes from 23 down to c.drop, so a drop of 3 leaves out points 0 to 2 and
        // 21 rows arrive.
        EXPECT_EQ(got.size(), points.size() - c.drop);
        EXPECT_EQ(result.interrupted, c.stopAfter);
        // Without an interruption each point owes a row, so a hook that returns early is an error,
        // such as "2 of 24 jobs gave no row". After an interruption the gap is expected and the
        // error stays empty.
        if (c.drop > 0 && !c.stopAfter) {
            const std::string missing = std::to_string(c.drop) + " of " +
                                        std::to_string(points.size()) + " jobs gave no row";
            EXPECT_NE(result.error.find(missing), std::string::npos)
                << result.error;
        } else {
            EXPECT_TRUE(result.error.empty()) << result.error;
        }
    }
}

TEST(SweepProgress, TimeLeftSpreadsTheRemainingWorkOverTheWorkers) {
    struct Case {
        int64_t done, total;
        int32_t running, workers;
        double jobSeconds, runningSeconds, expected;
    };
    const Case cases[] = {
        {0, 10, 4, 4, 0.0, 30.0, -1.0},   // nothing finished: unknown
        {5, 10, 2, 2, 50.0, 8.0, 21.0},   // (5 x 10 - 8) / 2
        {9, 10, 1, 4, 90.0, 4.0, 6.0},    // one left, on one worker
        // Quick jobs done, slow ones running past their mean: they take at
        // least the 50 s they have had, so the 4 waiting take 50 each and
        // the running ones a quarter of that more, never "0 left".
        {2, 10, 4, 4, 20.0, 200.0, (4 * 50.0 + 4 * 12.5) / 4.0},
        {10, 10, 0, 4, 100.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SweepProgress progress;
        progress.done = c.done;
        progress.total = c.total;
        progress.running = c.running;
        progress.workers = c.workers;
        progress.jobSeconds = c.jobSeconds;
        progress.runningSeconds = c.runningSeconds;
        EXPECT_DOUBLE_EQ(estimatedSecondsLeft(progress), c.expected) << c.done << "/" << c.total;
    }
}

}  // namespace
}  // namespace vek
