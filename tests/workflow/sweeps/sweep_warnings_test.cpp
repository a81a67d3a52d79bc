/*
 * Tests the helpers that choose taus around a calibrated one and that warn when a sweep's flags
 * say little. FlagTally takes rows one by one through add(), and warnings() then turns the counts
 * into one line per kind of trouble, naming the taus concerned.
 */
#include "workflow/sweeps/sweep_warnings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vek {
namespace {

struct TausCase {
    double tau;
    bool bandFound;
    double low;
    double high;
    std::vector<double> expected;
};

TEST(SweepTaus, BandEdgesAndTauToFourDigitsAscendingWithoutRepeats) {
    // Values are rounded to four significant digits, then sorted and stripped of repeats: 0.20001
    // becomes 0.2 and merges with the tau. The last case passes its edges in reverse and still
    // comes out ascending.
    const TausCase cases[] = {
        {0.152173, true, 0.101234, 0.30561, {0.1012, 0.1522, 0.3056}},
        {0.152173, false, 0.1, 0.3, {0.1522}},            // no band: the tau alone
        {0.2, true, 0.2, 0.20001, {0.2}},                  // edges that round onto the tau
        {0.02, true, 0.30561, 0.101234, {0.02, 0.1012, 0.3056}},
    };
    for (const TausCase& c : cases) {
        // The doubles are compared exactly, so a rounded value must equal the literal bit for bit.
        EXPECT_EQ(tausAroundCalibration(c.tau, c.bandFound, c.low, c.high), c.expected)
            << c.tau << " " << c.bandFound;
    }
    EXPECT_EQ(tauListText({0.1012, 0.1522, 1e-05}), "0.1012,0.1522,1e-05");
}

SweepRecord row(const std::string& detector, double tau, int64_t users, int64_t flaggedUsers,
                int64_t flaggedRatings) {
    SweepRecord r;
    r.detector = detector;
    r.tauUsed = tau;
    r.users = users;
    r.flaggedUsers = flaggedUsers;
    r.flaggedRatings = flaggedRatings;
    return r;
}

TEST(FlagTally, OneWarningPerKindNamingItsTausAndPeerRowsUncounted) {
    FlagTally tally;
    tally.add(row("vek", 0.3, 50, 0, 0));       // none
    tally.add(row("vek", 0.5, 50, 0, 0));       // none
    tally.add(row("vek", 0.3, 50, 0, 0));       // none, a tau already named
    tally.add(row("vek", 0.01, 50, 50, 900));   // every user
    tally.add(row("vek", 0.001, 50, -1, -1));   // diverged
    tally.add(row("vek", 0.1, 50, 7, 20));      // fine
    tally.add(row("rdma", 0.0, 50, 0, 0));      // a peer flags nothing by design
    const std::vector<std::string> lines = tally.warnings(false);
    // Six of the seven rows are VEK's. Three of those flag nothing, at 0.3, 0.5 and 0.3 again, so
    // that line counts 3 jobs but names two taus.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("the decomposition diverged in 1 of 6 VEK jobs (tau 0.001)", 0), 0u);
    EXPECT_EQ(lines[1].rfind("S flags no rating in 3 of 6 VEK jobs (tau 0.3,0.5)", 0), 0u);
    EXPECT_NE(lines[1].find("leave --taus out"), std::string::npos);
    EXPECT_EQ(lines[2].rfind("S flags ratings of every user in 1 of 6 VEK jobs (tau 0.01)", 0),
              0u);
    // Calibrated taus: lowering tau means naming them, in the front end's words.
    EXPECT_NE(tally.warnings(true, "taus")[1].find("lower tau with taus"), std::string::npos);
    EXPECT_TRUE(FlagTally().warnings(true).empty());
}

TEST(FlagTally, OneUserFlaggedIsNotEveryUserOfAOneUserMatrix) {
    FlagTally tally;
    // Here flaggedUsers equals users, 1 of 1, which would otherwise count as every user.
    tally.add(row("vek", 0.2, 1, 1, 3));
    EXPECT_TRUE(tally.warnings(false).empty());
}

}  // namespace
}  // namespace vek
