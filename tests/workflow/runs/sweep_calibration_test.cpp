/*
 * Runs calibrateSweepTaus on a small synthetic matrix with its rows kept in a real file. The
 * fixture gives each test a temporary folder of its own, so a test begins with no file at the
 * path. One test calls twice with the same arguments and compares taus, file text and watcher
 * counts; the other puts foreign text at the path first and expects an InputError that leaves it
 * as it was.
 */
#include "workflow/runs/sweep_calibration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "workflow/common/errors.h"
#include "workflow/synthetic/synthetic_ratings.h"

namespace vek {
namespace {

// Never asks for an interruption, so a calibration is free to run to its end.
class CountingWatcher : public SweepCalibrationWatcher {
public:
    void starting(int32_t, size_t earlier) override {
        ++starts;
        earlierRows = earlier;
    }
    void progress(const SweepProgress&) override {}
    bool interrupted() override { return false; }
    void finished() override { ++finishes; }
    int starts = 0;
    int finishes = 0;
    size_t earlierRows = 0;
};

// A file that can't be opened reads as an empty string, just like an empty one.
std::string textOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SweepCalibrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, since mkdtemp replaces the X's in place.
        char folder[] = "/tmp/vek-sweep-calibration-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        path_ = folder_ + "/sweep.csv.calibration.csv";
        SyntheticRatingsSpec recipe;
        recipe.users = 150;
        recipe.items = 200;
        recipe.density = 0.1;
        recipe.seed = 3;
        data_ = syntheticRatings(recipe);
        grid_.params = {0, 0, 0, 8};
    }
    void TearDown() override {
        // The file goes first because rmdir removes only an empty folder.
        std::remove(path_.c_str());
        rmdir(folder_.c_str());
    }
    std::string folder_;
    std::string path_;
    RatingData data_;
    SweepGrid grid_;
};

TEST_F(SweepCalibrationTest, RowsGoToTheFileAndARerunReadsThemBackForTheSameTaus) {
    CountingWatcher first;
    const SweepCalibration chosen =
        calibrateSweepTaus(data_, grid_, path_, "r.data", 4, 1, first);
    ASSERT_TRUE(chosen.result.error.empty()) << chosen.result.error;
    ASSERT_FALSE(chosen.taus.empty());
    EXPECT_TRUE(std::is_sorted(chosen.taus.begin(), chosen.taus.end()));
    EXPECT_EQ(first.starts, 1);
    EXPECT_EQ(first.finishes, 1);
    EXPECT_EQ(first.earlierRows, 0u);
    const std::string rows = textOf(path_);
    // Without this, two missing files would compare equal below.
    ASSERT_FALSE(rows.empty());

    CountingWatcher again;
    const SweepCalibration resumed =
        calibrateSweepTaus(data_, grid_, path_, "r.data", 4, 1, again);
    EXPECT_EQ(resumed.taus, chosen.taus);
    EXPECT_GT(again.earlierRows, 0u);
    EXPECT_EQ(textOf(path_), rows);  // no job ran again
}

TEST_F(SweepCalibrationTest, AFileThatIsNoSweepFileIsRefusedNamingHowToGoOn) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // call reads it.
    std::ofstream(path_) << "thesis notes\n";
    CountingWatcher watcher;
    try {
        calibrateSweepTaus(data_, grid_, path_, "r.data", 2, 1, watcher);
        ADD_FAILURE() << "no InputError";
    } catch (const InputError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("; remove it or give --taus"), std::string::npos) << message;
    }
    EXPECT_EQ(watcher.starts, 0);
    EXPECT_EQ(textOf(path_), "thesis notes\n");
}

}  // namespace
}  // namespace vek
