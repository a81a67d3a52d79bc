/*
 * Tests the planning of a sweep against its output file: which grid points still need a run, and
 * when an existing file is refused. The fixture gives each test its own temporary folder, and its
 * plan() passes one SweepOutput through locking, reading and planning, in that order. runAll()
 * carries a plan out, so a later plan() in the same test meets a file with real rows. Refusals
 * arrive as SweepPlanError, and the tests compare the text because it tells the user which option
 * to change.
 */
#include "workflow/sweeps/sweep_plan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "workflow/rating_files/data_identity.h"
#include "workflow/synthetic/synthetic_ratings.h"

namespace vek {
namespace {

// Only the seed varies, so a test gets other ratings of the same shape by asking for another seed
// (3 and 4 below).
RatingData smallData(uint64_t seed) {
    SyntheticRatingsSpec spec;
    spec.users = 40;
    spec.items = 30;
    spec.density = 0.2;
    spec.seed = seed;
    return syntheticRatings(spec);
}

// Popularity jobs only: rows in no time, each key its own.
SweepGrid smallGrid() {
    SweepGrid grid;
    // 1 detector x 2 models x 2 attack sizes x 1 filler size x 2 seeds = 8 points, the number the
    // tests count on.
    grid.detectors = {"popularity"};
    grid.models = {AttackModel::Random, AttackModel::Bandwagon};
    grid.attackSizes = {0.05, 0.15};
    grid.fillerSizes = {0.2};
    grid.seeds = 2;
    grid.fast = true;
    return grid;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SweepPlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/vek-sweep-plan-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        path_ = folder_ + "/sweep.csv";
        names_.ratings = "r.data";
    }
    void TearDown() override {
        // The file goes first because rmdir removes only an empty folder. In a test that wrote no
        // file, remove just fails and the result is ignored.
        std::remove(path_.c_str());
        rmdir(folder_.c_str());
    }

    // What a front end does: lock, read, plan.
    SweepPlan plan(const RatingData& data, const SweepGrid& grid, const Shard& shard = {}) {
        SweepOutput output = lockSweepOutput(path_, names_);
        readSweepOutput(&output, data, names_);
        // The default shard keeps the whole grid. The 2 is the number of workers asked for, which
        // the plan may lower but not exceed.
        return planSweep(std::move(output), data, grid, shardPoints(gridPoints(grid), shard), 2,
                         names_);
    }
    void runAll(const RatingData& data, const SweepGrid& grid, const Shard& shard = {}) {
        // The plan is local, so the file it holds is let go on return and the next plan() can lock
        // it again.
        SweepPlan planned = plan(data, grid, shard);
        const SweepRunResult result = runPlannedSweep(planned, data, SweepRunOptions());
        // A failed ASSERT returns from this helper only; the calling test goes on to its next
        // line.
        ASSERT_TRUE(result.error.empty()) << result.error;
        ASSERT_EQ(result.finished, static_cast<int64_t>(planned.pending.size()));
    }
    // The refusal plan() throws, or "" when it plans.
    std::string refusal(const RatingData& data, const SweepGrid& grid) {
        try {
            plan(data, grid);
        } catch (const SweepPlanError& error) {
            // Other exception types pass through and fail the test, so a crash in planning is not
            // taken for a refusal.
            return error.what();
        }
        return "";
    }

    std::string folder_;
    std::string path_;
    SweepPlanNames names_;
};

TEST_F(SweepPlanTest, ANewFilePlansEveryPointAndRecordsTheRatings) {
    const RatingData data = smallData(3);
    const SweepPlan planned = plan(data, smallGrid());
    EXPECT_EQ(planned.points.size(), 8u);
    EXPECT_EQ(planned.pending.size(), 8u);
    EXPECT_EQ(planned.earlier, 0);
    EXPECT_GE(planned.workers, 1);
    EXPECT_LE(planned.workers, 2);
    EXPECT_NE(planned.writer, nullptr);
    // smallGrid() sets no identity, so planning filled it in. It becomes part of the settings
    // text, which is how a later run can tell whose ratings the rows came from.
    EXPECT_FALSE(planned.grid.dataIdentity.empty());
    EXPECT_NE(gridSettings(planned.grid).find(";data=" + planned.grid.dataIdentity),
              std::string::npos);
}

TEST_F(SweepPlanTest, AResumePlansOnlyThePendingPoints) {
    const RatingData data = smallData(3);
    const SweepGrid grid = smallGrid();
    Shard first;
    first.index = 1;
    first.count = 2;
    runAll(data, grid, first);
    const std::vector<GridPoint> done = shardPoints(gridPoints(grid), first);

    const SweepPlan resumed = plan(data, grid);
    EXPECT_EQ(resumed.earlier, static_cast<int64_t>(done.size()));
    std::set<std::string> doneKeys;
    for (const GridPoint& point : done) doneKeys.insert(point.key);
    // The sizes alone could agree with the wrong points pending, so the keys are compared as well.
    EXPECT_EQ(resumed.pending.size(), resumed.points.size() - done.size());
    for (const GridPoint& point : resumed.pending) EXPECT_EQ(doneKeys.count(point.key), 0u);
}

TEST_F(SweepPlanTest, ATornLastRowIsDroppedAndItsJobPlannedAgain) {
    const RatingData data = smallData(3);
    runAll(data, smallGrid());
    const std::string whole = readText(path_);
    // Cutting 10 bytes takes the newline and the end of the eighth row, leaving seven whole rows.
    // The unnamed stream closes at the end of the statement, so the text is on disk before plan()
    // reads it.
    std::ofstream(path_, std::ios::binary) << whole.substr(0, whole.size() - 10);
    SweepPlan planned = plan(data, smallGrid());
    EXPECT_TRUE(planned.output.existing.tornLastLine);
    EXPECT_EQ(planned.pending.size(), 1u);
    runPlannedSweep(planned, data, SweepRunOptions());
    // Seven kept rows and the one run again make 8; a leftover piece of the torn row would spoil
    // the count.
    EXPECT_EQ(readSweepFile(path_).records.size(), 8u);
}

TEST_F(SweepPlanTest, RowsOfOtherSettingsAreRefused) {
    const RatingData data = smallData(3);
    runAll(data, smallGrid());
    const std::string before = readText(path_);
    SweepGrid other = smallGrid();
    other.baseSeed = 2;
    const std::string message = refusal(data, other);
    // rfind with position 0 can match only at the start, so this checks how the message begins.
    EXPECT_EQ(message.rfind("--out " + path_ + " holds rows of a sweep with other settings", 0),
              0u) << message;
    EXPECT_NE(message.find("; give --out another file"), std::string::npos) << message;
    // A refusal must leave the earlier rows as they were, byte for byte.
    EXPECT_EQ(readText(path_), before);
}

TEST_F(SweepPlanTest, RowsOfTheExactRouteSayHowToGoOnWithThem) {
    const RatingData data = smallData(3);
    SweepGrid exact = smallGrid();
    exact.fast = false;
    runAll(data, exact);
    // The front end supplies its own wording for the option, and the message must repeat it as
    // given.
    names_.exact = "fast=False";
    EXPECT_NE(refusal(data, smallGrid())
                  .find("; its rows ran on the exact route: add fast=False to go on with them, "
                        "or give --out another file"),
              std::string::npos);
}

TEST_F(SweepPlanTest, RowsOfOtherRatingsAreRefused) {
    runAll(smallData(3), smallGrid());
    const RatingData other = smallData(4);
    // This replaces the default "--out" at the head of the message.
    names_.out = "out";
    const std::string message = refusal(other, smallGrid());
    EXPECT_EQ(message.rfind("out " + path_ + " holds rows of other ratings (data ", 0), 0u)
        << message;
    EXPECT_NE(message.find("; r.data is " + dataIdentity(other)), std::string::npos)
        << message;
}

TEST_F(SweepPlanTest, RowsThatDoNotRecordTheRatingsAreRefused) {
    const RatingData data = smallData(3);
    runAll(data, smallGrid());
    std::string text = readText(path_);
    // Both tags are 6 characters, so the rows keep their length, and the new one does not match
    // the search, so the loop ends.
    for (size_t at = text.find(";data="); at != std::string::npos; at = text.find(";data=", at)) {
        text.replace(at, 6, ";old=");
    }
    std::ofstream(path_, std::ios::binary) << text;
    EXPECT_EQ(refusal(data, smallGrid()),
              "--out " + path_ + " holds rows that do not record the ratings they ran on "
              "(written by an older vek), so they cannot be resumed on r.data; give --out a "
              "new file");
}

TEST_F(SweepPlanTest, AFileThatIsNotASweepsIsRefused) {
    std::ofstream(path_, std::ios::binary) << "not,a,sweep\n";
    const std::string message = refusal(smallData(3), smallGrid());
    EXPECT_NE(message.find("; give --out a new file or an earlier run's sweep file"),
              std::string::npos) << message;
}

TEST_F(SweepPlanTest, ASecondWriterIsRefusedWhileTheFirstHoldsTheFile) {
    // The result needs a name: the lock lasts as long as this object, and a discarded one would
    // leave the file free for the second call.
    const SweepOutput first = lockSweepOutput(path_, names_);
    try {
        lockSweepOutput(path_, names_);
        FAIL() << "a second lock was taken";
    } catch (const SweepPlanError& error) {
        EXPECT_NE(std::string(error.what()).find("--out"), std::string::npos) << error.what();
    }
}

TEST_F(SweepPlanTest, WithoutAFileNothingIsLockedOrWritten) {
    const RatingData data = smallData(3);
    SweepOutput output = lockSweepOutput("", names_);
    readSweepOutput(&output, data, names_);
    const SweepGrid grid = smallGrid();
    SweepPlan planned = planSweep(std::move(output), data, grid, gridPoints(grid), 1, names_);
    // Without a writer the rows reach the caller through onRecord alone.
    EXPECT_EQ(planned.writer, nullptr);
    int64_t rows = 0;
    SweepRunOptions options;
    options.onRecord = [&rows](const SweepRecord&) { ++rows; };
    runPlannedSweep(planned, data, options);
    EXPECT_EQ(rows, 8);
    EXPECT_NE(access(path_.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace vek
