/*
 * Checks how a grid of sweep settings becomes an ordered list of points, each with a key, an index
 * and a job seed, and how that list is cut into shards. Key and seed follow from a point's
 * settings and not from its place in the list, which lets shards and resumed runs agree on what is
 * done. The tests start from smallGrid, change an axis or two and look at what gridPoints returns;
 * pointParams and pointAttack then turn a single point into what its job uses. Grids that cannot
 * run throw from gridPoints, while limits that depend on the ratings are left to checkGridAttacks.
 */
#include "workflow/sweeps/sweep_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include "workflow/synthetic/synthetic_ratings.h"
#include "workflow/rating_files/number_text.h"

namespace vek {
namespace {

// Two models x two attack sizes x one filler size x two seeds make 8 points. The fields left alone
// keep their defaults, which show up in the keys as push and tau=default.
SweepGrid smallGrid() {
    SweepGrid grid;
    grid.models = {AttackModel::Random, AttackModel::Average};
    grid.attackSizes = {0.05, 0.1};
    grid.fillerSizes = {0.1};
    grid.seeds = 2;
    return grid;
}

std::vector<std::string> keysOf(const std::vector<GridPoint>& points) {
    std::vector<std::string> keys;
    for (const GridPoint& point : points) keys.push_back(point.key);
    return keys;
}

TEST(SweepGrid, PointsComeInAFixedOrderWithTheSeedFastest) {
    const std::vector<GridPoint> points = gridPoints(smallGrid());
    // The keys read like nested loops, with the model outermost, then the attack size, and the
    // seed innermost. The exact spelling matters: a resumed sweep finds its finished points by
    // key, so another spelling would make old rows look undone.
    const std::vector<std::string> expected = {
        "random;push;attack=0.05;filler=0.1;tau=default;seed=1",
        "random;push;attack=0.05;filler=0.1;tau=default;seed=2",
        "random;push;attack=0.1;filler=0.1;tau=default;seed=1",
        "random;push;attack=0.1;filler=0.1;tau=default;seed=2",
        "average;push;attack=0.05;filler=0.1;tau=default;seed=1",
        "average;push;attack=0.05;filler=0.1;tau=default;seed=2",
        "average;push;attack=0.1;filler=0.1;tau=default;seed=1",
        "average;push;attack=0.1;filler=0.1;tau=default;seed=2",
    };
    EXPECT_EQ(keysOf(points), expected);
    // The index counts from 0 in the same order.
    for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i].index, static_cast<int64_t>(i));
}

TEST(SweepGrid, JobSeedFollowsTheAttackNotThePlaceOrTheTau) {
    SweepGrid grid = smallGrid();
    grid.taus = {0.1, 0.2};
    std::map<std::string, uint64_t> seedOfAttack;  // key without tau -> seed
    std::set<uint64_t> distinct;
    for (const GridPoint& point : gridPoints(grid)) {
        std::string attack = point.key;
        // Cuts from ";tau=" up to ";seed=", so that
        // random;push;attack=0.05;filler=0.1;tau=0.2;seed=1 becomes
        // random;push;attack=0.05;filler=0.1;seed=1, and points that differ only in tau fall
        // together.
        attack.erase(attack.find(";tau="), attack.find(";seed=") - attack.find(";tau="));
        // emplace leaves an entry that is already there as it is, so the second tau of an attack
        // is compared with the seed stored for the first.
        const auto inserted = seedOfAttack.emplace(attack, point.jobSeed);
        if (!inserted.second) {
            EXPECT_EQ(inserted.first->second, point.jobSeed) << point.key;
        }
        distinct.insert(point.jobSeed);
    }
    // The 16 points are 8 attacks at two taus each, so 8 different seeds are expected.
    EXPECT_EQ(distinct.size(), seedOfAttack.size()) << "different attacks share a seed";

    // The same point in a grid listed another way keeps its key and seed.
    SweepGrid reordered = grid;
    // With two values on each axis, reversing moves the points to other places while their
    // settings stay the same.
    std::reverse(reordered.models.begin(), reordered.models.end());
    std::reverse(reordered.attackSizes.begin(), reordered.attackSizes.end());
    reordered.taus = {0.2};
    std::map<std::string, uint64_t> before;
    for (const GridPoint& point : gridPoints(grid)) before[point.key] = point.jobSeed;
    for (const GridPoint& point : gridPoints(reordered)) {
        // This check has to stop the test: for an unknown key the operator[] below would add an
        // entry with seed 0 and compare with that.
        ASSERT_EQ(before.count(point.key), 1u) << point.key;
        EXPECT_EQ(before[point.key], point.jobSeed) << point.key;
    }
}

TEST(SweepGrid, JobSeedsAreFixedNumbersAndMoveWithTheBaseSeed) {
    // Pinned: a sweep resumed on another machine or build must draw the
    // same attacks as the rows already in its file.
    SweepGrid grid = smallGrid();
    grid.fillerSizes = {0.05};
    EXPECT_EQ(gridPoints(grid)[0].key, "random;push;attack=0.05;filler=0.05;tau=default;seed=1");
    EXPECT_EQ(gridPoints(grid)[0].jobSeed, 3654260882683305377ull);
    // The base seed enters the job seed, so another base draws other attacks for the same
    // settings.
    grid.baseSeed = 2;
    EXPECT_NE(gridPoints(grid)[0].jobSeed, 3654260882683305377ull);
}

TEST(SweepGrid, TauAxisComesFromTausOrParams) {
    SweepGrid grid = smallGrid();
    // The first of the four params is the tau. With taus left empty, it becomes the one value on
    // the tau axis.
    grid.params = {0.3, 0, 0, 20};
    EXPECT_EQ(gridPoints(grid)[0].key, "random;push;attack=0.05;filler=0.1;tau=0.3;seed=1");
    EXPECT_EQ(pointParams(grid, gridPoints(grid)[0]), (std::vector<double>{0.3, 0, 0, 20}));

    // A listed tau takes the place of the first param and the rest stay: {0.3, 0, 0, 20} gives
    // {0.05, 0, 0, 20}.
    grid.taus = {0.05};
    const GridPoint point = gridPoints(grid)[0];
    EXPECT_EQ(point.key, "random;push;attack=0.05;filler=0.1;tau=0.05;seed=1");
    EXPECT_EQ(pointParams(grid, point), (std::vector<double>{0.05, 0, 0, 20}));

    grid.params.clear();
    // With no params to start from, the other three places are filled with zeros, so that the tau
    // still comes first of four.
    EXPECT_EQ(pointParams(grid, gridPoints(grid)[0]), (std::vector<double>{0.05, 0, 0, 0}));
    grid.taus.clear();
    // With neither given the result is empty, not four zeros.
    EXPECT_TRUE(pointParams(grid, gridPoints(grid)[0]).empty());
}

TEST(SweepGrid, LoveHatePairsWithNukeOnly) {
    SweepGrid grid = smallGrid();
    grid.models = {AttackModel::LoveHate, AttackModel::Random};
    grid.intents = {AttackIntent::Push, AttackIntent::Nuke};
    for (const GridPoint& point : gridPoints(grid)) {
        // The pair is left out of the product without an error, as long as love/hate has another
        // intent to go with.
        EXPECT_FALSE(point.model == AttackModel::LoveHate && point.intent == AttackIntent::Push);
    }
    EXPECT_EQ(gridPoints(grid).size(), 12u);  // love/hate nuke 4, random push and nuke 8
    grid.intents = {AttackIntent::Push};
    // Push alone would leave love/hate without a single point. The grid is refused, although
    // random could still fill it, so that a model asked for does not vanish from the results
    // unnoticed.
    EXPECT_THROW(gridPoints(grid), std::invalid_argument);
}

// Peers have no tau: one point per attack and seed after that setting's
// taus, keyed apart from VEK's, on VEK's attacked ratings (same job seed).
TEST(SweepGrid, PeerDetectorsRunOncePerAttackAndSeed) {
    SweepGrid grid = smallGrid();
    grid.models = {AttackModel::Random};
    grid.attackSizes = {0.05};
    grid.taus = {0.1, 0.2};
    // RDMA in capitals comes back as rdma in the key and in the point. One spelling per detector
    // is needed, or the same job could have two keys.
    grid.detectors = {"vek", "RDMA", "popularity"};
    const std::vector<GridPoint> points = gridPoints(grid);
    EXPECT_EQ(keysOf(points),
              (std::vector<std::string>{
                  "random;push;attack=0.05;filler=0.1;tau=0.1;seed=1",
                  "random;push;attack=0.05;filler=0.1;tau=0.1;seed=2",
                  "random;push;attack=0.05;filler=0.1;tau=0.2;seed=1",
                  "random;push;attack=0.05;filler=0.1;tau=0.2;seed=2",
                  "random;push;attack=0.05;filler=0.1;tau=default;seed=1;detector=rdma",
                  "random;push;attack=0.05;filler=0.1;tau=default;seed=2;detector=rdma",
                  "random;push;attack=0.05;filler=0.1;tau=default;seed=1;detector=popularity",
                  "random;push;attack=0.05;filler=0.1;tau=default;seed=2;detector=popularity"}));
    EXPECT_EQ(points[4].detector, "rdma");
    EXPECT_EQ(points[4].tau, 0.0);
    // Points 0 and 4 are both seed=1, points 3 and 5 both seed=2. Neither the tau nor the detector
    // enters the job seed, so detectors are compared on the same draw.
    EXPECT_EQ(points[4].jobSeed, points[0].jobSeed);
    EXPECT_EQ(points[5].jobSeed, points[3].jobSeed);
    // Without VEK, the peers alone; the default is VEK alone, keys as ever.
    grid.detectors = {"degsim"};
    EXPECT_EQ(gridPoints(grid).size(), 2u);
    grid.detectors = SweepGrid().detectors;
    // Back to two taus x two seeds, which makes 4.
    EXPECT_EQ(gridPoints(grid).size(), 4u);
}

// A model's hiding form is a model of its own on the grid: keyed and named
// apart, drawn from the popular fifth with real sizes, on the same seeds.
TEST(SweepGrid, HiddenModelsFollowTheModels) {
    SweepGrid grid = smallGrid();
    grid.models = {AttackModel::Random};
    grid.hiddenModels = {AttackModel::Average};
    grid.attackSizes = {0.05};
    grid.seeds = 1;
    const std::vector<GridPoint> points = gridPoints(grid);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].key, "average-hidden;push;attack=0.05;filler=0.1;tau=default;seed=1");
    EXPECT_EQ(pointModelName(points[1]), "average-hidden");
    const AttackSpec hidden = pointAttack(grid, points[1]);
    EXPECT_EQ(hidden.fillerPool, FillerPool::Popular);
    EXPECT_EQ(hidden.popularShare, kHiddenPopularShare);
    EXPECT_EQ(hidden.profileSizes, ProfileSizes::Real);
    EXPECT_EQ(pointAttack(grid, points[0]).fillerPool, FillerPool::Uniform);
    struct Name {
        const char* text;
        bool known;
        AttackModel model;
        bool hidden;
    };
    // The ending "-hidden" is taken off and the rest read as a model name, in capitals or not. The
    // ending alone has no model before it, and a letter after it makes the whole an unknown name.
    for (const Name& c : {Name{"average-hidden", true, AttackModel::Average, true},
                          Name{"Bandwagon-hidden", true, AttackModel::Bandwagon, true},
                          Name{"random", true, AttackModel::Random, false},
                          Name{"-hidden", false, AttackModel::Random, false},
                          Name{"average-hiddenx", false, AttackModel::Random, false}}) {
        AttackModel model = AttackModel::Random;
        bool isHidden = false;
        EXPECT_EQ(parsePointModel(c.text, &model, &isHidden), c.known) << c.text;
        // The outputs are compared only for known names; what a refused name leaves in them is not
        // tested.
        if (c.known) {
            EXPECT_EQ(model, c.model) << c.text;
            EXPECT_EQ(isHidden, c.hidden) << c.text;
        }
    }
    grid.models.clear();  // hidden models alone are a grid
    EXPECT_EQ(gridPoints(grid).size(), 1u);
    // A repeated model would give two points the same key, and a key stands for one row.
    grid.hiddenModels = {AttackModel::Average, AttackModel::Average};
    EXPECT_THROW(gridPoints(grid), std::invalid_argument);
}

TEST(SweepGrid, RefusesGridsThatCannotRun) {
    struct Case {
        const char* name;
        // A lambda without captures converts to this plain function pointer. Each one spoils a
        // single field of a fresh smallGrid, so a throw can be put down to that field.
        void (*spoil)(SweepGrid*);
    };
    // NaN has a case of its own because it compares false with everything, so a check for "0 or
    // less, or above 1" alone would let it through. The last case shows that repeats are looked
    // for after the names are resolved: pca and pca-varselect are one detector.
    const Case cases[] = {
        {"no model", [](SweepGrid* g) { g->models.clear(); }},
        {"no intent", [](SweepGrid* g) { g->intents.clear(); }},
        {"no attack size", [](SweepGrid* g) { g->attackSizes.clear(); }},
        {"attack size 0", [](SweepGrid* g) { g->attackSizes = {0.0}; }},
        {"attack size above 1", [](SweepGrid* g) { g->attackSizes = {1.5}; }},
        {"attack size NaN", [](SweepGrid* g) { g->attackSizes = {std::nan("")}; }},
        {"negative filler", [](SweepGrid* g) { g->fillerSizes = {-0.1}; }},
        {"repeated filler", [](SweepGrid* g) { g->fillerSizes = {0.1, 0.1}; }},
        {"repeated model", [](SweepGrid* g) { g->models = {AttackModel::Random, AttackModel::Random}; }},
        {"no seed", [](SweepGrid* g) { g->seeds = 0; }},
        {"three params", [](SweepGrid* g) { g->params = {0.1, 0, 0}; }},
        {"tau 0", [](SweepGrid* g) { g->taus = {0.0}; }},
        {"tau infinite", [](SweepGrid* g) { g->taus = {HUGE_VAL}; }},
        {"repeated tau", [](SweepGrid* g) { g->taus = {0.1, 0.1}; }},
        {"no detector", [](SweepGrid* g) { g->detectors.clear(); }},
        {"unknown detector", [](SweepGrid* g) { g->detectors = {"vek", "lof"}; }},
        {"detector twice by two names",
         [](SweepGrid* g) { g->detectors = {"pca", "pca-varselect"}; }},
    };
    for (const Case& c : cases) {
        SweepGrid grid = smallGrid();
        c.spoil(&grid);
        EXPECT_THROW(gridPoints(grid), std::invalid_argument) << c.name;
    }
    // The upper end belongs to the range, so 1.0 passes where 1.5 did not. gridPoints looks at the
    // numbers alone; whether such an attack fits the ratings is asked by checkGridAttacks.
    SweepGrid whole = smallGrid();
    whole.attackSizes = {1.0};
    whole.fillerSizes = {1.0};
    EXPECT_NO_THROW(gridPoints(whole)) << "1 is a valid share";
}

TEST(SweepShards, CoverTheGridExactlyOnce) {
    SweepGrid grid = smallGrid();
    grid.attackSizes = {0.01, 0.02, 0.03, 0.04, 0.05, 0.06};  // 2 x 6 x 2 = 24 points
    grid.seeds = 1;
    grid.fillerSizes = {0.1, 0.2};
    const std::vector<GridPoint> points = gridPoints(grid);
    ASSERT_EQ(points.size(), 24u);
    // The counts include some that divide 24 evenly, two that do not (5 and 7), and one larger
    // than the grid: with 30 shards at least six come out empty, which is no error.
    for (int32_t count : {1, 2, 5, 7, 24, 30}) {
        // A multiset keeps repeats, so a point given to two shards shows up; a set would hide it.
        std::multiset<std::string> seen;
        for (int32_t index = 1; index <= count; ++index) {
            // Shards count from 1, as in the text "3/8" that parseShard reads.
            const std::vector<GridPoint> slice = shardPoints(points, Shard{index, count});
            // The division is a whole-number one: for 7 shards 24 / 7 + 1 allows 4 points each.
            // The bound keeps one shard from getting most of the work.
            EXPECT_LE(slice.size(), points.size() / count + 1) << index << "/" << count;
            for (const GridPoint& point : slice) seen.insert(point.key);
        }
        const std::vector<std::string> all = keysOf(points);
        EXPECT_EQ(seen, std::multiset<std::string>(all.begin(), all.end())) << count << " shards";
    }
}

TEST(SweepShards, ParsesIOverNAndRefusesTheRest) {
    const Shard shard = parseShard("3/8");
    EXPECT_EQ(shard.index, 3);
    EXPECT_EQ(shard.count, 8);
    EXPECT_EQ(parseShard("1/1").count, 1);
    // The index must lie between 1 and the count, so 0/2 and 3/2 are out. The other texts show
    // that the whole string has to fit: signs, blanks, fractions and trailing parts are not
    // skipped over.
    for (const char* bad : {"0/2", "3/2", "2/0", "-1/2", "1/-2", "2", "/2", "1/", "a/b",
                            "1/2/3", " 1/2", "1.5/2"}) {
        EXPECT_THROW(parseShard(bad), std::invalid_argument) << bad;
    }
}

TEST(SweepGrid, ChecksTheLargestAttackAgainstTheData) {
    SyntheticRatingsSpec spec;
    spec.users = 60;
    spec.items = 40;
    const RatingData data = syntheticRatings(spec);
    SweepGrid grid = smallGrid();
    EXPECT_NO_THROW(checkGridAttacks(data, grid));

    grid.fillerSizes = {0.1, 1.0};  // all 40 items as filler leaves none for the target
    EXPECT_THROW(checkGridAttacks(data, grid), AttackError);

    grid = smallGrid();
    // The grid is well formed here; that the target does not exist can be told only by looking at
    // the ratings.
    grid.attack.targets = {"no-such-item"};
    EXPECT_THROW(checkGridAttacks(data, grid), AttackError);
}

TEST(ShortestNumber, ReadsBackExactly) {
    EXPECT_EQ(shortestNumber(0.05), "0.05");
    EXPECT_EQ(shortestNumber(1.0), "1");
    // The sum 0.1 + 0.2 is a different double from 0.3, so it takes 17 digits to read back as
    // itself, while 0.05 needs one. Rounding it to 0.3 would give two different settings the same
    // text.
    EXPECT_EQ(shortestNumber(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(shortestNumber(std::nan("")), "nan");
    // A tau of 0 marks that none was chosen and is written as a word, the one seen in the keys.
    // This is also why 0 cannot be listed as a tau of its own.
    EXPECT_EQ(tauText(0.0), "default");
}

}  // namespace
}  // namespace vek
