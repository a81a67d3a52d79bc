// Attack injection on rating data built in code: the shape of each model's
// profiles, the distribution of drawn ratings on large draws, the bytes a
// seed gives, the new ids, the lines in the file's layout and every refusal.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "workflow/attacks/inject_attack.h"
#include "workflow/common/mixing.h"
#include "workflow/rating_files/read_ratings.h"

namespace {

using vek::AttackError;
using vek::AttackIntent;
using vek::AttackModel;
using vek::AttackSpec;
using vek::FileFormat;
using vek::fnv1a64;
using vek::Injection;
using vek::Rating;
using vek::RatingData;
using vek::RatingLayout;
using vek::RatingScale;

// Ids are text even where they look like numbers, so a fixture can hold ids such as 007 or +8
// exactly as a file would spell them. makeData turns them into indices, and the tests compare by
// id text again afterwards.
struct Triple {
    std::string user;
    std::string item;
    double value;
};

// Ratings in file order, one per line from firstLine on, ids numbered as
// the reader would number them.
RatingData makeData(const std::vector<Triple>& rows, FileFormat format = FileFormat(),
                    int64_t firstLine = 1) {
    // Indices are first handed out by first appearance, and orderIds then runs over the finished
    // data, so a caller should look an id up instead of counting rows to find its index. No rows
    // give data without ids or ratings.
    RatingData data;
    data.path = "fixture";
    data.format = format;
    std::map<std::string, int32_t> users, items;
    auto indexOf = [](std::map<std::string, int32_t>* seen, std::vector<std::string>* ids,
                      const std::string& id) {
        auto it = seen->find(id);
        if (it != seen->end())
            return it->second;
        // The new index is the list's length before the push, so map and list stay in step: users
        // b, a, b get 0, 1, 0 and the list holds b, a. Taking the size after push_back would point
        // one past the id.
        const int32_t index = static_cast<int32_t>(ids->size());
        seen->emplace(id, index);
        ids->push_back(id);
        return index;
    };
    int64_t line = firstLine;
    for (const Triple& t : rows) {
        const int32_t u = indexOf(&users, &data.userIds, t.user);
        const int32_t i = indexOf(&items, &data.itemIds, t.item);
        data.ratings.push_back(Rating{u, i, t.value, line++});
    }
    vek::orderIds(&data);
    return data;
}

// Padding makes text order agree with number order, i02 before i10, which the fixtures and the
// checks on id order rely on. It holds for 0 to 99; 100 would come out as three digits and sort
// before 11.
std::string twoDigits(int k) {
    return (k < 10 ? "0" : "") + std::to_string(k);
}

// 20 users u01..u20 and 12 items i01..i12; user u rates item j (both from
// 0) when u < 20 - j, so i01 has 20 ratings, i02 19, ..., i12 9, and the 9
// users who rated i12 rated every item. Ratings cover 1 to 5.
RatingData popularityData() {
    // User sizes fall along with the item counts: u01 to u09 rate 12 items, u10 rates 11 and u20
    // rates i01 alone. No two items share a count, so popularity has no ties here. Values follow a
    // formula: u01 gives i02 a 1 + 7 % 5 = 3.
    std::vector<Triple> rows;
    for (int u = 0; u < 20; ++u) {
        for (int j = 0; j < 12; ++j) {
            if (u < 20 - j) {
                rows.push_back(
                    {"u" + twoDigits(u + 1), "i" + twoDigits(j + 1), 1.0 + (u * 3 + j * 7) % 5});
            }
        }
    }
    return makeData(rows);
}

// A deterministic stream for fixtures, unrelated to the one under test.
struct FixtureStream {
    // A linear congruential state whose unsigned product wraps at 64 bits, so equal starting
    // states give equal fixtures on each platform. next returns the high 31 bits, because the low
    // bits of such a generator repeat with short periods and the callers take small remainders.
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(state >> 33);
    }
};

// 4000 users (ids 1..4000) rating 5 of the 60 items m00..m59 each; item j's
// ratings lie around 40 + j % 21 with a spread of 2 + j % 7, so items differ
// in mean and deviation. User 4001 rates m01 at 1 and m02 at 100, which
// fixes the scale at 1..100; user 4002 rates "solo", whose only rating is 95.
// The global mean is near 50 with a deviation near 7: clamping to 1..100 is
// out of reach.
RatingData wideScaleData() {
    std::vector<Triple> rows;
    FixtureStream stream{42};
    for (int u = 0; u < 4000; ++u) {
        for (int k = 0; k < 5; ++k) {
            // The five steps 0, 13, 26, 39 and 52 differ by less than 60, so a user's five items
            // are distinct and no cell is filled twice. Over 4000 users this gives each item about
            // 4000 x 5 / 60 = 333 ratings.
            const int j = (u * 7 + k * 13) % 60;
            const int spread = 2 + j % 7;
            // The remainder becomes an int before the spread is taken off; in unsigned arithmetic
            // a negative offset would wrap to a huge number. For j = 6 the spread is 8, the
            // remainder lies in 0 to 16 and the rating in 38 to 54.
            const int offset = static_cast<int>(stream.next() % (2 * spread + 1)) - spread;
            rows.push_back({std::to_string(u + 1), "m" + twoDigits(j), 40.0 + j % 21 + offset});
        }
    }
    rows.push_back({"4001", "m01", 1.0});
    rows.push_back({"4001", "m02", 100.0});
    rows.push_back({"4002", "solo", 95.0});
    return makeData(rows);
}

struct Profile {
    std::string user;
    std::vector<std::pair<std::string, double>> ratings;  // (item id, value) in file order
};

// Splits the injected tail of the ratings into profiles, starting a new one wherever the user
// changes. It relies on a profile's ratings standing together: interleaved users would come out as
// several short profiles and fail the tests on counts and sizes. With nothing appended the result
// is empty.
std::vector<Profile> profilesOf(const Injection& injection) {
    const RatingData& data = injection.attacked;
    std::vector<Profile> profiles;
    for (size_t k = static_cast<size_t>(injection.firstInjected); k < data.ratings.size(); ++k) {
        const Rating& r = data.ratings[k];
        if (profiles.empty() || profiles.back().user != data.userIds[r.user]) {
            profiles.push_back(Profile{data.userIds[r.user], {}});
        }
        profiles.back().ratings.emplace_back(data.itemIds[r.item], r.value);
    }
    return profiles;
}

struct Moments {
    double mean = 0.0, deviation = 0.0;
    int64_t count = 0;
};

// The mean has to be complete before squared distances from it are summed. The divisor is n - 1:
// for 2 and 4 the squares sum to 2 and the deviation is sqrt(2 / 1), about 1.414. At least two
// values are needed, since a single one gives 0 / 0.
Moments momentsOf(const std::vector<double>& values) {
    Moments m;
    m.count = static_cast<int64_t>(values.size());
    for (double v : values)
        m.mean += v;
    m.mean /= static_cast<double>(values.size());
    for (double v : values)
        m.deviation += (v - m.mean) * (v - m.mean);
    m.deviation = std::sqrt(m.deviation / static_cast<double>(values.size() - 1));
    return m;
}

// Drawn values against normal(mean, deviation) rounded to whole numbers:
// rounding adds 1/12 to the variance (Sheppard). Five standard errors.
void expectDrawnFrom(const std::vector<double>& drawn, const Moments& source,
                     const std::string& what) {
    // An ASSERT inside a helper leaves the helper but not the calling test, so a loop over items
    // goes on and reports the others as well. The lower bound keeps the large-sample error
    // formulas below meaningful.
    ASSERT_GT(drawn.size(), 100u) << what;
    const Moments got = momentsOf(drawn);
    const double n = static_cast<double>(got.count);
    const double deviation = std::sqrt(source.deviation * source.deviation + 1.0 / 12.0);
    // The standard error of a mean is deviation / sqrt(n), that of a normal sample's deviation is
    // deviation / sqrt(2n). With 220110 draws and a deviation of 7 the mean may be off by 5 x 7 /
    // 469 = 0.075. Clamped draws would break the variance formula, so sources near the ends of the
    // scale do not suit this helper.
    EXPECT_NEAR(got.mean, source.mean, 5.0 * deviation / std::sqrt(n) + 1e-9) << what;
    EXPECT_NEAR(got.deviation, deviation, 5.0 * deviation / std::sqrt(2.0 * n) + 1e-9) << what;
}

// ---- Names and the rating scale.

TEST(AttackNamesTest, ParseAndNameRoundTrip) {
    const std::pair<const char*, AttackModel> models[] = {
        {"random", AttackModel::Random},       {"average", AttackModel::Average},
        {"bandwagon", AttackModel::Bandwagon}, {"segment", AttackModel::Segment},
        {"lovehate", AttackModel::LoveHate},   {"love/hate", AttackModel::LoveHate},
        {"love-hate", AttackModel::LoveHate},  {"Average", AttackModel::Average},
        {"reverse-bandwagon", AttackModel::ReverseBandwagon},
        {"reversebandwagon", AttackModel::ReverseBandwagon},
        {"Reverse_Bandwagon", AttackModel::ReverseBandwagon},
        {"mixed", AttackModel::Mixed},
    };
    for (const auto& [name, model] : models) {
        AttackModel parsed = AttackModel::Random;
        ASSERT_TRUE(vek::parseAttackModel(name, &parsed)) << name;
        EXPECT_EQ(parsed, model) << name;
        ASSERT_TRUE(vek::parseAttackModel(vek::attackModelName(model), &parsed));
        EXPECT_EQ(parsed, model);
    }
    for (const char* bad : {"", "rand", "love hate", "nuke", "reverse", "mixed,random"}) {
        EXPECT_FALSE(vek::parseAttackModel(bad, nullptr)) << bad;
    }
    AttackIntent intent = AttackIntent::Push;
    ASSERT_TRUE(vek::parseAttackIntent("nuke", &intent));
    EXPECT_EQ(intent, AttackIntent::Nuke);
    EXPECT_STREQ(vek::attackIntentName(intent), "nuke");
    ASSERT_TRUE(vek::parseAttackIntent(vek::attackIntentName(AttackIntent::Push), &intent));
    EXPECT_EQ(intent, AttackIntent::Push);
    EXPECT_FALSE(vek::parseAttackIntent("pull", nullptr));
}

struct ScaleCase {
    const char* name;
    std::vector<double> ratings;
    RatingScale scale;
};

// GoogleTest finds this function through the type's namespace and uses it in failure messages;
// otherwise the parameter would be shown as raw bytes. The later PrintTo functions do the same.
void PrintTo(const ScaleCase& c, std::ostream* os) {
    *os << c.name;
}

// The fixture is empty and carries just the parameter type: TEST_P reads a case through GetParam,
// and INSTANTIATE_TEST_SUITE_P runs the body once per case.
class RatingScaleTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(RatingScaleTest, FollowsTheRatings) {
    const ScaleCase& c = GetParam();
    std::vector<Triple> rows;
    for (size_t k = 0; k < c.ratings.size(); ++k) {
        rows.push_back({"u" + std::to_string(k), "i", c.ratings[k]});
    }
    const RatingScale scale = vek::ratingScale(makeData(rows));
    EXPECT_EQ(scale.minimum, c.scale.minimum);
    EXPECT_EQ(scale.maximum, c.scale.maximum);
    EXPECT_EQ(scale.step, c.scale.step);
}

INSTANTIATE_TEST_SUITE_P(
    Scales, RatingScaleTest,
    ::testing::Values(ScaleCase{"WholeStars", {3, 1, 5, 2}, {1, 5, 1}},
                      ScaleCase{"HalfStars", {0.5, 3, 5, 4.5}, {0.5, 5, 0.5}},
                      ScaleCase{"NarrowWholeRange", {2, 4, 3}, {2, 4, 1}},
                      ScaleCase{"OffGridRatingsSnapToHalves", {1.2, 4.9, 3}, {1, 5, 0.5}},
                      ScaleCase{"MinimumAtLeastOneStep", {0.1, 3}, {0.5, 3, 0.5}},
                      ScaleCase{"WideWholeRange", {1, 100, 37}, {1, 100, 1}},
                      ScaleCase{"NoRatings", {}, {1, 5, 1}}),
    [](const ::testing::TestParamInfo<ScaleCase>& info) { return info.param.name; });

TEST(ToScaleTest, RoundsHalvesAwayAndClamps) {
    const RatingScale stars{1, 5, 1};
    const RatingScale halves{0.5, 5, 0.5};
    struct Case {
        double value;
        const RatingScale* scale;
        double expected;
    };
    const Case cases[] = {
        {2.5, &stars, 3},
        {3.49, &stars, 3},
        {1.5, &stars, 2},
        {0.2, &stars, 1},
        {-4, &stars, 1},
        {7.2, &stars, 5},
        {2.25, &halves, 2.5},
        {2.24, &halves, 2},
        {0.2, &halves, 0.5},
        {5.3, &halves, 5},
        {4.75, &halves, 5},
        {std::numeric_limits<double>::quiet_NaN(), &stars, 1},
        {std::numeric_limits<double>::infinity(), &stars, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vek::toScale(c.value, *c.scale), c.expected)
            << c.value << " on step " << c.scale->step;
    }
}

// ---- The shape of each model's profiles.

enum class Filler { Drawn, AtMinimum, AtMaximum };

// One attack and what its profiles must look like. chosen leaves out the targets, and an empty
// segment under the segment model means that the items are found from the ratings.
struct ShapeCase {
    const char* name;
    AttackModel model;
    AttackIntent intent;
    std::vector<std::string> targets;
    std::vector<std::string> segment;  // given to the spec
    std::set<std::string> chosen;      // items every profile rates at the maximum
    double targetValue;
    Filler filler;
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.name;
}

class ProfileShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ProfileShapeTest, ProfilesHoldTheModelsRatings) {
    const ShapeCase& c = GetParam();
    const RatingData data = popularityData();
    AttackSpec spec;
    spec.model = c.model;
    spec.intent = c.intent;
    spec.targets = c.targets;
    spec.segment = c.segment;
    spec.attackSize = 0.5;   // 10 profiles
    spec.fillerSize = 0.25;  // 3 filler items
    spec.seed = 3;
    const Injection injection = vek::injectAttack(data, spec);

    const std::set<std::string> targets(c.targets.begin(), c.targets.end());
    const std::vector<Profile> profiles = profilesOf(injection);
    ASSERT_EQ(profiles.size(), 10u);
    std::set<std::set<std::string>> fillerSets;
    for (const Profile& profile : profiles) {
        // Filler items come on top of targets and chosen items, not out of a shared total:
        // BandwagonPush has 1 target, 3 popular items and 3 fillers, 7 ratings per profile.
        ASSERT_EQ(profile.ratings.size(), targets.size() + c.chosen.size() + 3) << profile.user;
        std::set<std::string> seen, fillers;
        std::string previous;
        for (const auto& [item, value] : profile.ratings) {
            EXPECT_TRUE(seen.insert(item).second) << "repeated " << item;
            EXPECT_LT(previous, item) << "items out of id order";
            previous = item;
            if (targets.count(item)) {
                EXPECT_EQ(value, c.targetValue) << item;
            } else if (c.chosen.count(item)) {
                EXPECT_EQ(value, 5.0) << item;
            } else {
                fillers.insert(item);
                switch (c.filler) {
                    case Filler::AtMinimum:
                        EXPECT_EQ(value, 1.0) << item;
                        break;
                    case Filler::AtMaximum:
                        EXPECT_EQ(value, 5.0) << item;
                        break;
                    case Filler::Drawn:
                        EXPECT_TRUE(value >= 1 && value <= 5 && value == std::floor(value))
                            << item << " " << value;
                        break;
                }
            }
        }
        for (const std::string& item : targets)
            EXPECT_EQ(seen.count(item), 1u) << item;
        for (const std::string& item : c.chosen)
            EXPECT_EQ(seen.count(item), 1u) << item;
        fillerSets.insert(fillers);
    }
    // Filler items are drawn anew for every profile.
    EXPECT_GT(fillerSets.size(), 1u);
    // Targets that the spec names keep the order they were given in, as RandomTwoTargets shows
    // with i12 before i03; targets drawn from a band come sorted instead.
    EXPECT_EQ(injection.targetIds, c.targets);
}

// The test leaves popularCount and segmentSize at the spec's defaults, which is where the 3
// popular items and the 5 found segment items come from. Under Segment the filler sits at the
// minimum for both intents: in SegmentGivenNuke target and filler both get 1, and just the segment
// items stand at 5.
INSTANTIATE_TEST_SUITE_P(
    Models, ProfileShapeTest,
    ::testing::Values(ShapeCase{"RandomPush",
                                AttackModel::Random,
                                AttackIntent::Push,
                                {"i12"},
                                {},
                                {},
                                5,
                                Filler::Drawn},
                      ShapeCase{"RandomNuke",
                                AttackModel::Random,
                                AttackIntent::Nuke,
                                {"i12"},
                                {},
                                {},
                                1,
                                Filler::Drawn},
                      ShapeCase{"AveragePush",
                                AttackModel::Average,
                                AttackIntent::Push,
                                {"i05"},
                                {},
                                {},
                                5,
                                Filler::Drawn},
                      ShapeCase{"RandomTwoTargets",
                                AttackModel::Random,
                                AttackIntent::Push,
                                {"i12", "i03"},
                                {},
                                {},
                                5,
                                Filler::Drawn},
                      // The target i02 is the second most rated: the popular items skip it.
                      ShapeCase{"BandwagonPush",
                                AttackModel::Bandwagon,
                                AttackIntent::Push,
                                {"i02"},
                                {},
                                {"i01", "i03", "i04"},
                                5,
                                Filler::Drawn},
                      ShapeCase{"BandwagonNuke",
                                AttackModel::Bandwagon,
                                AttackIntent::Nuke,
                                {"i02"},
                                {},
                                {"i01", "i03", "i04"},
                                1,
                                Filler::Drawn},
                      ShapeCase{"SegmentGivenPush",
                                AttackModel::Segment,
                                AttackIntent::Push,
                                {"i12"},
                                {"i07", "i05"},
                                {"i05", "i07"},
                                5,
                                Filler::AtMinimum},
                      ShapeCase{"SegmentGivenNuke",
                                AttackModel::Segment,
                                AttackIntent::Nuke,
                                {"i12"},
                                {"i07", "i05"},
                                {"i05", "i07"},
                                1,
                                Filler::AtMinimum},
                      // Every rater of i12 rated every item: the tie goes to the most rated.
                      ShapeCase{"SegmentFoundPush",
                                AttackModel::Segment,
                                AttackIntent::Push,
                                {"i12"},
                                {},
                                {"i01", "i02", "i03", "i04", "i05"},
                                5,
                                Filler::AtMinimum},
                      ShapeCase{"LoveHateNuke",
                                AttackModel::LoveHate,
                                AttackIntent::Nuke,
                                {"i03"},
                                {},
                                {},
                                1,
                                Filler::AtMaximum}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

// ---- Families whose profiles are not all alike: reverse bandwagon's
// disliked items at the minimum, a mixed group's three kinds in turn.

struct FamilyCase {
    const char* name;
    AttackModel model;
    AttackIntent intent;
    std::string target;
    // Items the profiles of kind p % 3 rate besides target and filler, and
    // at what value; an empty list for a kind that rates none.
    std::vector<std::set<std::string>> chosenByTurn;
    double chosenValue;
    double targetValue;
};

void PrintTo(const FamilyCase& c, std::ostream* os) {
    *os << c.name;
}

class AttackFamilyTest : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(AttackFamilyTest, ProfilesLabelsAndTargets) {
    const FamilyCase& c = GetParam();
    const RatingData data = popularityData();
    AttackSpec spec;
    spec.model = c.model;
    spec.intent = c.intent;
    spec.targets = {c.target};
    spec.attackSize = 0.5;   // 10 profiles
    spec.fillerSize = 0.25;  // 3 filler items
    spec.seed = 5;
    const Injection injection = vek::injectAttack(data, spec);
    EXPECT_EQ(injection.targetIds, std::vector<std::string>{c.target});

    const std::vector<Profile> profiles = profilesOf(injection);
    ASSERT_EQ(profiles.size(), 10u);
    ASSERT_EQ(injection.labels.attackers.size(), 10u);
    EXPECT_EQ(injection.labels.maliciousRatings.size(),
              injection.attacked.ratings.size() - data.ratings.size());
    std::set<std::string> everyChosen;
    for (const auto& turn : c.chosenByTurn)
        everyChosen.insert(turn.begin(), turn.end());
    for (size_t p = 0; p < profiles.size(); ++p) {
        const std::set<std::string>& chosen = c.chosenByTurn[p % c.chosenByTurn.size()];
        const Profile& profile = profiles[p];
        ASSERT_EQ(profile.ratings.size(), 1 + chosen.size() + 3) << profile.user;
        std::set<std::string> seen;
        for (const auto& [item, value] : profile.ratings) {
            seen.insert(item);
            if (item == c.target) {
                EXPECT_EQ(value, c.targetValue) << profile.user;
            } else if (chosen.count(item)) {
                EXPECT_EQ(value, c.chosenValue) << profile.user << " " << item;
            } else {
                // Chosen items are never filler, not even in a profile that
                // leaves them out.
                EXPECT_EQ(everyChosen.count(item), 0u) << profile.user << " " << item;
            }
        }
        EXPECT_EQ(seen.count(c.target), 1u) << profile.user;
        for (const std::string& item : chosen)
            EXPECT_EQ(seen.count(item), 1u) << profile.user << " " << item;
    }
}

// popularityData's items i01..i06 have at least the median 15 ratings; of
// them i02 has the lowest mean (2.89), then i01, i03 and i06 tie at 3.0 and
// go by more ratings. i07's mean 2.86 is lower still, but from 14 ratings.
INSTANTIATE_TEST_SUITE_P(
    Families, AttackFamilyTest,
    ::testing::Values(
        FamilyCase{"ReverseBandwagonNuke", AttackModel::ReverseBandwagon, AttackIntent::Nuke,
                   "i12", {{"i01", "i02", "i03"}}, 1, 1},
        FamilyCase{"ReverseBandwagonSkipsTheTarget", AttackModel::ReverseBandwagon,
                   AttackIntent::Nuke, "i02", {{"i01", "i03", "i06"}}, 1, 1},
        FamilyCase{"MixedPush", AttackModel::Mixed, AttackIntent::Push, "i12",
                   {{}, {}, {"i01", "i02", "i03"}}, 5, 5},
        FamilyCase{"MixedNuke", AttackModel::Mixed, AttackIntent::Nuke, "i01",
                   {{}, {}, {"i02", "i03", "i04"}}, 5, 1}),
    [](const ::testing::TestParamInfo<FamilyCase>& info) { return info.param.name; });

TEST(AttackFamilyTest, CopyProfilesAreRealUsersRatingsPlusTheTarget) {
    // Attackers that hide best: each profile is some real user's ratings,
    // the target's aside, so only the target tells it apart.
    const RatingData data = popularityData();
    for (const AttackIntent intent : {AttackIntent::Push, AttackIntent::Nuke}) {
        AttackSpec spec;
        spec.model = AttackModel::Copy;
        spec.intent = intent;
        spec.targets = {"i03"};
        spec.attackSize = 0.5;
        spec.seed = 4;
        const Injection injection = vek::injectAttack(data, spec);
        std::vector<std::map<std::string, double>> real(static_cast<size_t>(data.users()));
        for (const Rating& r : data.ratings)
            real[static_cast<size_t>(r.user)][data.itemIds[static_cast<size_t>(r.item)]] = r.value;
        const std::vector<Profile> profiles = profilesOf(injection);
        ASSERT_EQ(profiles.size(), 10u);
        const double extreme = intent == AttackIntent::Push ? 5.0 : 1.0;
        for (const Profile& profile : profiles) {
            std::map<std::string, double> rest(profile.ratings.begin(), profile.ratings.end());
            ASSERT_EQ(rest.count("i03"), 1u) << profile.user;
            EXPECT_EQ(rest["i03"], extreme) << profile.user;
            rest.erase("i03");
            bool copiesOne = false;
            for (std::map<std::string, double> user : real) {
                user.erase("i03");
                copiesOne = copiesOne || user == rest;
            }
            EXPECT_TRUE(copiesOne) << profile.user;
        }
        EXPECT_EQ(injection.labels.maliciousRatings.size(),
                  injection.attacked.ratings.size() - data.ratings.size());
    }
}

TEST(AttackFamilyTest, MixedFillerFollowsEachProfilesKind) {
    // Average profiles draw around each item's mean, random ones around the
    // global mean: on wideScaleData item m20 sits near 60, the whole near 50.
    const RatingData data = wideScaleData();
    AttackSpec spec;
    spec.model = AttackModel::Mixed;
    spec.targets = {"m00"};
    spec.attackSize = 0.3;
    spec.fillerSize = 0.9;
    spec.seed = 9;
    const std::vector<Profile> profiles = profilesOf(vek::injectAttack(data, spec));
    std::vector<double> randomKind, averageKind;
    for (size_t p = 0; p < profiles.size(); ++p) {
        for (const auto& [item, value] : profiles[p].ratings) {
            if (item != "m20") continue;
            if (p % 3 == 0) randomKind.push_back(value);
            if (p % 3 == 1) averageKind.push_back(value);
        }
    }
    ASSERT_GT(randomKind.size(), 100u);
    ASSERT_GT(averageKind.size(), 100u);
    EXPECT_LT(momentsOf(randomKind).mean, 53.0);
    EXPECT_GT(momentsOf(averageKind).mean, 57.0);
}

TEST(AttackFamilyTest, GroupAndFillerSizesFromOneToFifteenPercent) {
    // 4002 users and 61 items: a group of 1% is 40 profiles, of 15% 600;
    // filler of 1% is 1 item, of 15% 9.
    const RatingData data = wideScaleData();
    const struct {
        AttackModel model;
        AttackIntent intent;
        double attackSize, fillerSize;
        size_t profiles, fillers;
    } cases[] = {
        {AttackModel::ReverseBandwagon, AttackIntent::Nuke, 0.01, 0.01, 40, 1},
        {AttackModel::ReverseBandwagon, AttackIntent::Nuke, 0.15, 0.15, 600, 9},
        {AttackModel::Mixed, AttackIntent::Push, 0.01, 0.15, 40, 9},
        {AttackModel::Mixed, AttackIntent::Nuke, 0.15, 0.01, 600, 1},
        {AttackModel::Segment, AttackIntent::Push, 0.1, 0.01, 400, 1},
        {AttackModel::LoveHate, AttackIntent::Nuke, 0.1, 0.01, 400, 1},
    };
    for (const auto& c : cases) {
        AttackSpec spec;
        spec.model = c.model;
        spec.intent = c.intent;
        spec.targets = {"m00"};
        spec.attackSize = c.attackSize;
        spec.fillerSize = c.fillerSize;
        const std::string what = std::string(vek::attackModelName(c.model)) + " " +
                                 std::to_string(c.attackSize) + " " + std::to_string(c.fillerSize);
        const Injection injection = vek::injectAttack(data, spec);
        const std::vector<Profile> profiles = profilesOf(injection);
        EXPECT_EQ(profiles.size(), c.profiles) << what;
        EXPECT_EQ(injection.labels.attackers.size(), c.profiles) << what;
        size_t fewest = SIZE_MAX, most = 0;
        for (const Profile& profile : profiles) {
            fewest = std::min(fewest, profile.ratings.size());
            most = std::max(most, profile.ratings.size());
        }
        // Besides the filler: the target, and 3 popular or 5 segment items
        // (a mixed group's bandwagon profiles only).
        const size_t extra = c.model == AttackModel::Segment ? 5
                             : c.model == AttackModel::ReverseBandwagon ? 3 : 0;
        EXPECT_EQ(fewest, c.fillers + 1 + extra) << what;
        EXPECT_EQ(most, c.fillers + 1 + extra + (c.model == AttackModel::Mixed ? 3 : 0)) << what;
    }
}

// Declared with TEST, so it belongs to the plain suite ProfileShapeTest while the cases above run
// as Models/ProfileShapeTest; a filter on one name does not select the other. The second i04 is
// dropped and the order of first mention kept.
TEST(ProfileShapeTest, RepeatedTargetCountsOnce) {
    AttackSpec spec;
    spec.targets = {"i04", "i09", "i04"};
    const Injection injection = vek::injectAttack(popularityData(), spec);
    EXPECT_EQ(injection.targetIds, (std::vector<std::string>{"i04", "i09"}));
    for (const Profile& profile : profilesOf(injection)) {
        EXPECT_EQ(profile.ratings.size(), 3u);  // two targets, round(0.05 * 12) = 1 filler
    }
}

// Target i12's raters (u1, u2, u3) rated s1 and s2, u1 also s3; s2 has one
// more rater outside them. p is the most rated item but none of them rated it.
RatingData segmentData() {
    // The target is the item t. Rating counts are t 3, s1 3, s2 4, s3 1, p 4 and 1 for each of f1
    // to f4; the raters of t account for 3 of s1, 3 of s2, 1 of s3 and none of p. SegmentTest can
    // thus tell overall popularity from ratings shared with t.
    std::vector<Triple> rows;
    for (const char* u : {"u1", "u2", "u3"}) {
        rows.push_back({u, "t", 4});
        rows.push_back({u, "s1", 5});
        rows.push_back({u, "s2", 3});
    }
    rows.push_back({"u1", "s3", 2});
    rows.push_back({"u5", "s2", 4});
    for (const char* u : {"u4", "u5", "u6", "u7"})
        rows.push_back({u, "p", 1});
    for (int f = 1; f <= 4; ++f)
        rows.push_back({"u4", "f" + std::to_string(f), 3});
    return makeData(rows);
}

TEST(SegmentTest, FoundSegmentIsTheItemsRatedWithTheTarget) {
    const struct {
        int32_t size;
        std::set<std::string> segment;
    } cases[] = {
        {1, {"s2"}},  // s1 and s2 share 3 raters with t; s2 has more ratings
        {2, {"s1", "s2"}},
        {3, {"s1", "s2", "s3"}},  // s3 before p: p is more rated but never with t
    };
    for (const auto& c : cases) {
        AttackSpec spec;
        spec.model = AttackModel::Segment;
        spec.targets = {"t"};
        spec.segmentSize = c.size;
        // 9 items x 0.1 = 0.9 rounds to one filler item. Segment filler sits at the minimum 1, so
        // it cannot slip into the set of items at the maximum.
        spec.fillerSize = 0.1;
        const Injection injection = vek::injectAttack(segmentData(), spec);
        for (const Profile& profile : profilesOf(injection)) {
            std::set<std::string> atMaximum;
            for (const auto& [item, value] : profile.ratings) {
                // The target is skipped by name because the push intent, the default, puts it at 5
                // as well.
                if (item != "t" && value == 5.0)
                    atMaximum.insert(item);
            }
            EXPECT_EQ(atMaximum, c.segment) << "segment size " << c.size;
        }
    }
}

// ---- Sizes.

TEST(AttackSizeTest, ProfilesAndFillersAreRoundedSharesOfAtLeastOne) {
    // 20 users and 12 items; halves round away from zero.
    const struct {
        double attackSize, fillerSize;
        size_t profiles, fillers;
    } cases[] = {
        {0.05, 0.25, 1, 3}, {0.01, 0.01, 1, 1},       {0.125, 0.125, 3, 2},  // 2.5 -> 3, 1.5 -> 2
        {0.1, 0.5, 2, 6},   {1.0, 11.0 / 12, 20, 11},
    };
    // 0.125 is exact in binary, so 20 x 0.125 and 12 x 0.125 are true halves and really test the
    // rounding. With 0.01 both products round to 0 and are lifted to 1. The last row takes 11 of
    // the 12 items, the upper limit with one target.
    for (const auto& c : cases) {
        AttackSpec spec;
        spec.targets = {"i12"};
        spec.attackSize = c.attackSize;
        spec.fillerSize = c.fillerSize;
        const Injection injection = vek::injectAttack(popularityData(), spec);
        const std::vector<Profile> profiles = profilesOf(injection);
        EXPECT_EQ(profiles.size(), c.profiles) << "attack size " << c.attackSize;
        for (const Profile& profile : profiles) {
            EXPECT_EQ(profile.ratings.size(), c.fillers + 1) << "filler size " << c.fillerSize;
        }
    }
}

// ---- Targets from a popularity band.

TEST(TargetBandTest, DrawnTargetHasItsRatingCountInTheBand) {
    // i07, i08 and i09 have 14, 13 and 12 ratings.
    const RatingData data = popularityData();
    // No target is named in the spec, and that makes injectAttack draw one from the band. Both
    // ends are inclusive: the items with exactly 12 and exactly 14 ratings have to turn up. Seeds
    // 1 to 30 are fixed, so the set is the same in each run.
    std::set<std::string> drawn;
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        AttackSpec spec;
        spec.bandLow = 12;
        spec.bandHigh = 14;
        spec.seed = seed;
        const Injection injection = vek::injectAttack(data, spec);
        ASSERT_EQ(injection.targetIds.size(), 1u);
        drawn.insert(injection.targetIds[0]);
    }
    EXPECT_EQ(drawn, (std::set<std::string>{"i07", "i08", "i09"}));

    AttackSpec open;
    open.bandLow = 20;  // no upper bound: only i01 has 20
    EXPECT_EQ(vek::injectAttack(data, open).targetIds, (std::vector<std::string>{"i01"}));
}

// ---- Distributions on large draws.

std::map<std::string, std::vector<double>> fillerValuesByItem(const Injection& injection) {
    // Groups filler values by item over the whole injection. It skips the first target alone, so
    // it suits attacks with one target and no popular or segment items; with those models the
    // chosen items would be counted as filler.
    std::map<std::string, std::vector<double>> values;
    for (const Profile& profile : profilesOf(injection)) {
        for (const auto& [item, value] : profile.ratings) {
            if (item != injection.targetIds[0])
                values[item].push_back(value);
        }
    }
    return values;
}

// An empty item id selects the ratings of all items, which gives the global figures. An item with
// a single rating has no deviation, and the result would then hold NaN.
Moments realMoments(const RatingData& data, const std::string& item) {
    std::vector<double> values;
    for (const Rating& r : data.ratings) {
        if (item.empty() || data.itemIds[r.item] == item)
            values.push_back(r.value);
    }
    return momentsOf(values);
}

// Meant for wideScaleData with its 4002 users and 61 items: 55.0 / 61 makes the filler product
// land on 55, and the target takes the item left over from 60. The constant seed makes the
// statistical checks pass or fail the same way in each run.
AttackSpec largeDraw(AttackModel model) {
    AttackSpec spec;
    spec.model = model;
    spec.targets = {"m00"};
    spec.attackSize = 1.0;        // 4002 profiles
    spec.fillerSize = 55.0 / 61;  // 55 of the 60 other items each
    spec.seed = 2024;
    return spec;
}

TEST(FillerDistributionTest, RandomFillerFollowsTheGlobalMeanAndDeviation) {
    const RatingData data = wideScaleData();
    const Injection injection = vek::injectAttack(data, largeDraw(AttackModel::Random));
    const std::map<std::string, std::vector<double>> byItem = fillerValuesByItem(injection);
    std::vector<double> all;
    for (const auto& entry : byItem)
        all.insert(all.end(), entry.second.begin(), entry.second.end());
    ASSERT_EQ(all.size(), 4002u * 55u);
    expectDrawnFrom(all, realMoments(data, ""), "all filler");

    // Every other item is equally likely to be a filler: 4002 * 55 / 60 each,
    // binomial standard deviation 17.5.
    ASSERT_EQ(byItem.size(), 60u);
    for (const auto& [item, values] : byItem) {
        EXPECT_NEAR(static_cast<double>(values.size()), 4002.0 * 55 / 60, 88.0) << item;
    }
}

TEST(FillerDistributionTest, AverageFillerFollowsEachItemsMeanAndDeviation) {
    const RatingData data = wideScaleData();
    const Injection injection = vek::injectAttack(data, largeDraw(AttackModel::Average));
    const Moments global = realMoments(data, "");
    for (const auto& [item, values] : fillerValuesByItem(injection)) {
        // One rating gives no deviation: the item takes the global figures.
        const Moments source = item == "solo" ? global : realMoments(data, item);
        expectDrawnFrom(values, source, item);
    }
}

// The normal CDF, for the expected share of each star.
double phi(double z) {
    // Written with erfc of -z / sqrt(2) so that small values in the lower tail keep their
    // precision; 0.5 * (1 + erf) would lose them by cancellation. For z = 0 it gives 0.5.
    return 0.5 * std::erfc(-z / std::sqrt(2.0));
}

TEST(FillerDistributionTest, RandomFillerOnFiveStarsMatchesTheRoundedClampedNormal) {
    // Ratings skewed towards 4, so both ends of the scale collect clamped draws.
    std::vector<Triple> rows;
    FixtureStream stream{7};
    const double stars[] = {1, 2, 3, 3, 4, 4, 4, 4, 5, 5};
    for (int u = 0; u < 4000; ++u) {
        for (int j = 0; j < 4; ++j) {
            // The steps 0, 5, 10 and 15 stay distinct modulo 20, so a user's four items differ.
            // Each of the 20 items gets 4000 x 4 / 20 = 800 ratings. The ten stars average 3.5
            // with a deviation of about 1.2.
            rows.push_back({std::to_string(u), "i" + std::to_string((u + j * 5) % 20),
                            stars[stream.next() % 10]});
        }
    }
    const RatingData data = makeData(rows);
    AttackSpec spec;
    spec.targets = {"i0"};
    spec.attackSize = 1.0;
    spec.fillerSize = 0.9;  // 18 of the 19 other items
    spec.seed = 99;
    const Injection injection = vek::injectAttack(data, spec);
    const Moments global = realMoments(data, "");

    std::map<double, double> share;
    double drawn = 0;
    for (const auto& entry : fillerValuesByItem(injection)) {
        for (double v : entry.second) {
            share[v] += 1;
            drawn += 1;
        }
    }
    ASSERT_EQ(drawn, 4000.0 * 18);
    ASSERT_EQ(share.size(), 5u) << "a value off the five stars";
    for (int star = 1; star <= 5; ++star) {
        // Rounding gives a star the draws within half a step of it, and clamping gives the end
        // stars the whole tail as well. With mean 3.5 and deviation 1.2, star 3 expects phi(0) -
        // phi(-0.83) = 0.50 - 0.20 = 0.30, and star 5 expects 1 - phi(0.83) = 0.20. Without the
        // two special cases the tails would be missing from the expected shares.
        const double above = star == 5 ? 1.0 : phi((star + 0.5 - global.mean) / global.deviation);
        const double below = star == 1 ? 0.0 : phi((star - 0.5 - global.mean) / global.deviation);
        // Standard error under 0.002; the sum of 12 uniforms departs from
        // the normal CDF by less than 0.002.
        EXPECT_NEAR(share[star] / drawn, above - below, 0.01) << star << " stars";
    }
}

TEST(HalfStarTest, DrawnRatingsLieOnTheHalfStarScale) {
    std::vector<Triple> rows;
    const double values[] = {0.5, 1.5, 2, 2.5, 3, 3.5, 3.5, 4, 4.5, 5};
    for (int u = 0; u < 40; ++u) {
        for (int j = 0; j < 10; ++j) {
            // Each user goes once through the ten values, shifted by one from user to user, so
            // each item averages 3 and leaves room for draws on both sides.
            rows.push_back(
                {"u" + std::to_string(u), "i" + std::to_string(j), values[(u + j) % 10]});
        }
    }
    const RatingData data = makeData(rows);
    for (AttackIntent intent : {AttackIntent::Push, AttackIntent::Nuke}) {
        AttackSpec spec;
        spec.intent = intent;
        spec.model = AttackModel::Average;
        spec.targets = {"i3"};
        spec.attackSize = 1.0;
        spec.fillerSize = 0.8;
        const Injection injection = vek::injectAttack(data, spec);
        std::set<double> seen;
        for (const Profile& profile : profilesOf(injection)) {
            for (const auto& [item, value] : profile.ratings) {
                if (item == "i3") {
                    EXPECT_EQ(value, intent == AttackIntent::Push ? 5.0 : 0.5);
                } else {
                    seen.insert(value);
                }
            }
        }
        for (double v : seen) {
            // Twice a half-star value is whole, and doubling a double is exact, so this tests the
            // grid without a tolerance.
            EXPECT_TRUE(v >= 0.5 && v <= 5 && v * 2 == std::floor(v * 2)) << v;
        }
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double v) {
            return v != std::floor(v);
        })) << "no half star drawn";
        // Written back as the file writes halves.
        const std::string text = vek::formatInjectedLines(injection);
        // The value ends the line in this three-field tab layout, so the pattern matches a rating
        // and not an id. Whole values are written bare, 5 and not 5.0, as the search for .0
        // checks.
        EXPECT_NE(text.find("\t4.5\n"), std::string::npos);
        EXPECT_EQ(text.find(".0"), std::string::npos);
    }
}

// ---- Reproducibility.

// A mid-sized data set with a popularity gradient, integer ids.
RatingData checksumData() {
    std::vector<Triple> rows;
    FixtureStream stream{2718};
    for (int u = 1; u <= 60; ++u) {
        for (int j = 1; j <= 40; ++j) {
            // Item j is rated with probability (41 - j) / 40: item 101 by everyone, item 140 by
            // about one user in 40. A second number is drawn just when the first lets the rating
            // in, so a change to this condition or the loops shifts the stream and invalidates the
            // recorded checksums.
            if (stream.next() % 40 < static_cast<uint32_t>(41 - j)) {
                rows.push_back(
                    {std::to_string(u), std::to_string(100 + j), 1.0 + stream.next() % 5});
            }
        }
    }
    return makeData(rows);
}

struct ChecksumCase {
    const char* name;
    AttackModel model;
    AttackIntent intent;
    bool band;  // a drawn target instead of item 120
    uint64_t checksum;
};

void PrintTo(const ChecksumCase& c, std::ostream* os) {
    *os << c.name;
}

class ReproducibilityTest : public ::testing::TestWithParam<ChecksumCase> {};

// 60 users x 0.1 = 6 profiles. In the band case targets stays empty, which makes the attack draw
// its target from the items with 10 to 30 ratings.
AttackSpec checksumSpec(const ChecksumCase& c, uint64_t seed) {
    AttackSpec spec;
    spec.model = c.model;
    spec.intent = c.intent;
    spec.attackSize = 0.1;
    spec.fillerSize = 0.2;
    if (c.band) {
        spec.bandLow = 10;
        spec.bandHigh = 30;
    } else {
        spec.targets = {"120"};
    }
    spec.seed = seed;
    return spec;
}

TEST_P(ReproducibilityTest, SameSeedSameBytesOtherSeedOtherBytes) {
    const ChecksumCase& c = GetParam();
    const RatingData data = checksumData();
    const std::string first = vek::formatInjectedLines(vek::injectAttack(data, checksumSpec(c, 7)));
    const std::string again = vek::formatInjectedLines(vek::injectAttack(data, checksumSpec(c, 7)));
    const std::string other = vek::formatInjectedLines(vek::injectAttack(data, checksumSpec(c, 8)));
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    // Recorded once: a compiler, flag or library that changes one bit of a
    // draw changes this.
    EXPECT_EQ(fnv1a64(first), c.checksum) << std::hex << "0x" << fnv1a64(first) << "\n" << first;
}

INSTANTIATE_TEST_SUITE_P(
    Models, ReproducibilityTest,
    ::testing::Values(ChecksumCase{"Random", AttackModel::Random, AttackIntent::Push, false,
                                   0xcafade17f2efcb4fULL},
                      ChecksumCase{"AverageBandTarget", AttackModel::Average, AttackIntent::Push,
                                   true, 0x85a8a6e4b42e08f1ULL},
                      ChecksumCase{"BandwagonNuke", AttackModel::Bandwagon, AttackIntent::Nuke,
                                   false, 0x18538069cb4c8af7ULL},
                      ChecksumCase{"Segment", AttackModel::Segment, AttackIntent::Push, false,
                                   0xfea29cc05d33b979ULL},
                      ChecksumCase{"LoveHate", AttackModel::LoveHate, AttackIntent::Nuke, false,
                                   0x73f087f7c5cd1936ULL}),
    [](const ::testing::TestParamInfo<ChecksumCase>& info) { return info.param.name; });

// ---- New user ids, labels and the place of the profiles.

struct IdCase {
    const char* name;
    // Each of these becomes a user with ratings of a, b and c. The attack size is 1, so newIds has
    // to be as long as realIds.
    std::vector<std::string> realIds;
    std::vector<std::string> newIds;  // one profile per real user
};

void PrintTo(const IdCase& c, std::ostream* os) {
    *os << c.name;
}

class NewIdTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(NewIdTest, ProfilesGetIdsNoRealUserHas) {
    const IdCase& c = GetParam();
    std::vector<Triple> rows;
    for (const std::string& id : c.realIds) {
        rows.push_back({id, "a", 4});
        rows.push_back({id, "b", 2});
        rows.push_back({id, "c", 3});
    }
    const RatingData data = makeData(rows);
    AttackSpec spec;
    spec.targets = {"a"};
    spec.attackSize = 1.0;
    const Injection injection = vek::injectAttack(data, spec);
    EXPECT_EQ(injection.attackerIds, c.newIds);

    const RatingData& attacked = injection.attacked;
    const std::set<std::string> all(attacked.userIds.begin(), attacked.userIds.end());
    EXPECT_EQ(all.size(), c.realIds.size() + c.newIds.size()) << "an id collided";
    for (const std::string& id : c.realIds)
        EXPECT_EQ(all.count(id), 1u) << id;

    // The labels name exactly the profiles and all of their ratings.
    std::set<std::string> labelled;
    // The labels give rows, that is, indices into the attacked data's userIds, not ids and not
    // profile numbers. Counting from 0 for the first profile, for instance, would name real users
    // here.
    for (int32_t row : injection.labels.attackers)
        labelled.insert(attacked.userIds[row]);
    EXPECT_EQ(labelled, std::set<std::string>(c.newIds.begin(), c.newIds.end()));
    EXPECT_TRUE(
        std::is_sorted(injection.labels.attackers.begin(), injection.labels.attackers.end()));
    std::vector<int64_t> expected;
    // Profiles are appended behind the real ratings, so the malicious positions are one unbroken
    // run from firstInjected to the end.
    for (int64_t k = injection.firstInjected; k < static_cast<int64_t>(attacked.ratings.size());
         ++k) {
        expected.push_back(k);
    }
    EXPECT_EQ(injection.labels.maliciousRatings, expected);
    EXPECT_EQ(injection.labels.kind, vek::Labels::Kind::Users);
    for (int64_t k = 0; k < injection.firstInjected; ++k) {
        EXPECT_EQ(labelled.count(attacked.userIds[attacked.ratings[k].user]), 0u);
    }
}

// IntegersWrittenOddly reads the ids as 7, 8, 9 and 0, so numbering goes on at 10. The 20-digit id
// is above the 64-bit range, so adding one has to work on longer numbers. A prefix is given up
// when a real id starts with it: vek-attack- blocks the first and vek-attack2-z the second, but
// vek-attack without the hyphen blocks neither. Twelve profiles are padded to two digits, so that
// text order matches profile order.
INSTANTIATE_TEST_SUITE_P(
    Ids, NewIdTest,
    ::testing::Values(
        IdCase{"IntegersAfterTheLargest", {"3", "10", "7"}, {"11", "12", "13"}},
        IdCase{"NegativeIntegersCrossZero", {"-3", "-2", "-4"}, {"-1", "0", "1"}},
        IdCase{"IntegersWrittenOddly", {"007", "+8", "0009", "-0"}, {"10", "11", "12", "13"}},
        IdCase{"IntegersLongerThan64Bits",
               {"99999999999999999999", "1"},
               {"100000000000000000000", "100000000000000000001"}},
        IdCase{"Strings", {"alice", "bob"}, {"vek-attack-1", "vek-attack-2"}},
        IdCase{"MixedIdsAreStrings", {"a", "1"}, {"vek-attack-1", "vek-attack-2"}},
        IdCase{"PrefixTakenByARealId", {"vek-attack-1", "x"}, {"vek-attack2-1", "vek-attack2-2"}},
        IdCase{"TwoPrefixesTaken",
               {"vek-attack-", "vek-attack2-z", "vek-attack"},
               {"vek-attack3-1", "vek-attack3-2", "vek-attack3-3"}},
        IdCase{"NumbersPaddedToOneWidth",
               {"u01", "u02", "u03", "u04", "u05", "u06", "u07", "u08", "u09", "u10", "u11", "u12"},
               {"vek-attack-01", "vek-attack-02", "vek-attack-03", "vek-attack-04", "vek-attack-05",
                "vek-attack-06", "vek-attack-07", "vek-attack-08", "vek-attack-09", "vek-attack-10",
                "vek-attack-11", "vek-attack-12"}}),
    [](const ::testing::TestParamInfo<IdCase>& info) { return info.param.name; });

TEST(InjectionTest, RealRatingsComeFirstAndProfileLinesNumberOn) {
    FileFormat format;
    format.layout = RatingLayout::Comma;
    format.header = true;
    // Lines 2 to 6 hold ratings; the last one sits after a skipped line.
    RatingData data =
        makeData({{"b", "x", 4}, {"a", "y", 2}, {"c", "x", 5}, {"a", "x", 1}}, format, 2);
    data.ratings.back().line = 7;
    AttackSpec spec;
    spec.targets = {"y"};
    spec.attackSize = 0.5;  // round(1.5) = 2 profiles
    const Injection injection = vek::injectAttack(data, spec);

    ASSERT_EQ(injection.firstInjected, 4);
    const RatingData& attacked = injection.attacked;
    ASSERT_EQ(attacked.ratings.size(), 4u + 2 * 2);  // target and one filler each
    for (size_t k = 0; k < data.ratings.size(); ++k) {
        const Rating& before = data.ratings[k];
        const Rating& after = attacked.ratings[k];
        // Compared through ids because added users can shift the rows of real ones when ids are
        // sorted; equal indices are not promised. File order, values and line numbers of the real
        // ratings must stay.
        EXPECT_EQ(attacked.userIds[after.user], data.userIds[before.user]);
        EXPECT_EQ(attacked.itemIds[after.item], data.itemIds[before.item]);
        EXPECT_EQ(after.value, before.value);
        EXPECT_EQ(after.line, before.line);
    }
    for (size_t k = 4; k < attacked.ratings.size(); ++k) {
        EXPECT_EQ(attacked.ratings[k].line, static_cast<int64_t>(k) + 4);  // 8, 9, ...
    }
    EXPECT_EQ(attacked.itemIds, data.itemIds);
    EXPECT_EQ(attacked.path, data.path);
    EXPECT_TRUE(attacked.format.header);
    // Rows follow the id order a reader would give the attacked file.
    EXPECT_TRUE(std::is_sorted(attacked.userIds.begin(), attacked.userIds.end()));
}

// ---- Lines in the file's own layout.

struct LinesCase {
    const char* name;
    RatingLayout layout;
    // Used by the whitespace layout. The double-colon and comma cases leave a tab here, and their
    // expected lines show that it is not written.
    char separator;
    // Fields past the third are written as 0, so 5 fields give 3,10,5,0,0 and an appended line has
    // as many fields as the file's own.
    int fieldCount;
    bool crlf;
    bool endsWithNewline;
    std::string expected;
};

void PrintTo(const LinesCase& c, std::ostream* os) {
    *os << c.name;
}

class InjectedLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(InjectedLinesTest, WrittenInTheFilesLayout) {
    const LinesCase& c = GetParam();
    FileFormat format;
    format.layout = c.layout;
    format.separator = c.separator;
    format.fieldCount = c.fieldCount;
    format.crlf = c.crlf;
    format.endsWithNewline = c.endsWithNewline;
    format.header = c.layout == RatingLayout::Comma;
    const RatingData data =
        makeData({{"1", "10", 5}, {"1", "20", 3}, {"2", "30", 1}, {"2", "10", 2}}, format);
    // Love/hate with every other item as filler: nothing left to chance.
    AttackSpec spec;
    // 2 users x 0.5 give one profile with id 3, and 3 items x 0.67 = 2.01 give 2 fillers, both
    // items besides the target. Filler gets the maximum 5, target 20 the minimum 1, and items
    // follow in id order.
    spec.model = AttackModel::LoveHate;
    spec.intent = AttackIntent::Nuke;
    spec.targets = {"20"};
    spec.attackSize = 0.5;
    spec.fillerSize = 0.67;
    EXPECT_EQ(vek::formatInjectedLines(vek::injectAttack(data, spec)), c.expected);
}

// Where the file does not end in a newline, the text starts with one, in the file's own style;
// without it the first new rating would be glued to the last old line. The crlf cases end each
// line in \r\n, including that leading one.
INSTANTIATE_TEST_SUITE_P(
    Layouts, InjectedLinesTest,
    ::testing::Values(LinesCase{"Tab", RatingLayout::Whitespace, '\t', 3, false, true,
                                "3\t10\t5\n3\t20\t1\n3\t30\t5\n"},
                      LinesCase{"SpaceWithTimestamp", RatingLayout::Whitespace, ' ', 4, false, true,
                                "3 10 5 0\n3 20 1 0\n3 30 5 0\n"},
                      LinesCase{"DoubleColonCrlf", RatingLayout::DoubleColon, '\t', 4, true, true,
                                "3::10::5::0\r\n3::20::1::0\r\n3::30::5::0\r\n"},
                      LinesCase{"CommaWithoutFinalNewline", RatingLayout::Comma, '\t', 3, false,
                                false, "\n3,10,5\n3,20,1\n3,30,5\n"},
                      LinesCase{"CommaCrlfWithoutFinalNewline", RatingLayout::Comma, '\t', 5, true,
                                false, "\r\n3,10,5,0,0\r\n3,20,1,0,0\r\n3,30,5,0,0\r\n"}),
    [](const ::testing::TestParamInfo<LinesCase>& info) { return info.param.name; });

// The original file with the lines appended, read back, is the attacked
// data: same ids, rows, ratings, lines and layout.
struct RoundTripCase {
    const char* name;
    std::string text;
    std::string target;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, AppendedFileReadsBackAsTheAttackedData) {
    const RoundTripCase& c = GetParam();
    const RatingData data = vek::parseRatings(c.text, "original");
    AttackSpec spec;
    spec.targets = {c.target};
    spec.attackSize = 0.5;
    spec.fillerSize = 0.67;  // every other item
    spec.seed = 5;
    const Injection injection = vek::injectAttack(data, spec);
    const std::string appended = vek::formatInjectedLines(injection);
    // Plain concatenation also works for files without a final line ending, because the appended
    // text then begins with one.
    const RatingData reread = vek::parseRatings(c.text + appended, "attacked");
    // The appended lines end as the file's own lines do.
    if (data.format.cr) {
        EXPECT_EQ(appended.find('\n'), std::string::npos);
    } else {
        EXPECT_EQ(appended.find("\r\n") != std::string::npos, data.format.crlf);
    }
    const RatingData& attacked = injection.attacked;

    EXPECT_EQ(reread.userIds, attacked.userIds);
    EXPECT_EQ(reread.itemIds, attacked.itemIds);
    ASSERT_EQ(reread.ratings.size(), attacked.ratings.size());
    for (size_t k = 0; k < reread.ratings.size(); ++k) {
        const Rating& a = reread.ratings[k];
        const Rating& b = attacked.ratings[k];
        // The line is compared along with the rest, so blank lines and a header in the original
        // have to be counted the same way by the injection and by the reader.
        EXPECT_TRUE(a.user == b.user && a.item == b.item && a.value == b.value && a.line == b.line)
            << "rating " << k << ": line " << a.line << " against " << b.line;
    }
    const FileFormat& f = reread.format;
    const FileFormat& g = attacked.format;
    EXPECT_EQ(f.layout, g.layout);
    EXPECT_EQ(f.separator, g.separator);
    EXPECT_EQ(f.header, g.header);
    EXPECT_EQ(f.headerLine, g.headerLine);
    EXPECT_EQ(f.fieldCount, g.fieldCount);
    EXPECT_EQ(f.crlf, g.crlf);
    EXPECT_EQ(f.cr, g.cr);
    // Set on both sides even where the original text had no final ending: the appended lines close
    // it, and attacked describes the file after the append.
    EXPECT_TRUE(f.endsWithNewline);
    EXPECT_TRUE(g.endsWithNewline);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RoundTripTest,
    ::testing::Values(
        RoundTripCase{"TabWithTimestamps",
                      "1\t10\t5\t881250949\n2\t10\t3\t891717742\n1\t20\t4\t878887116\n"
                      "3\t30\t2\t880606923\n4\t20\t1\t880606924\n",
                      "20"},
        RoundTripCase{"DoubleColonCrlf",
                      "1::10::5::978300760\r\n2::20::3::978302109\r\n3::10::4::978301968\r\n"
                      "4::30::1::978301969\r\n",
                      "30"},
        RoundTripCase{"CommaHeaderHalfStarsQuotedIdsNoFinalNewline",
                      "userId,movieId,rating,timestamp\n1,\"Heat, 1995\",4.5,1\n"
                      "2,plain,3,2\n3,\"Say \"\"Hi\"\"\",0.5,3\n4,plain,5,4",
                      "plain"},
        RoundTripCase{"SpacesAndBlankLines", "\nann x 3\n\nbob y 4\ncid x 1\n dan z 2\n", "x"},
        // Old Mac exports end lines in a lone \r; appended lines must too,
        // or the whole file would read as one line.
        RoundTripCase{"CrOnlyCommaNoFinalEnding", "u,i,r\r1,x,3\r2,y,4\r3,x,1\r4,Apollo 13,2",
                      "x"},
        RoundTripCase{"CrOnlyTabWithSpaceInItem", "1\tApollo 13\t3\r2\ty\t4\r3\tApollo 13\t1\r",
                      "Apollo 13"}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// ---- Attacks built to hide.

// 10 users; a, b and c rated by all of them, d..h and the target t by 2:
// the popular items stand well apart, and tie among themselves.
RatingData tiedPopularityData() {
    // There are nine items with the target among them, and the shares in PoolCase are taken of all
    // nine. Counts of 10 against 2 put a, b and c in front, and within each group id order has to
    // decide.
    std::vector<Triple> rows;
    for (int u = 0; u < 10; ++u) {
        const std::string user = "u" + twoDigits(u);
        for (const char* item : {"a", "b", "c"})
            rows.push_back({user, item, 1.0 + (u + item[0]) % 5});
        for (const char* item : {"d", "e", "f", "g", "h", "t"}) {
            if (u < 2)
                rows.push_back({user, item, 1.0 + (u * 3 + item[0]) % 5});
        }
    }
    return makeData(rows);
}

// Every filler item a profile holds: neither a target nor a given fixed item.
std::vector<std::set<std::string>> fillerItems(const Injection& injection,
                                               const std::set<std::string>& fixed) {
    std::set<std::string> skip(fixed);
    skip.insert(injection.targetIds.begin(), injection.targetIds.end());
    std::vector<std::set<std::string>> fillers;
    for (const Profile& profile : profilesOf(injection)) {
        // The set is added before the profile's ratings are looked at, so a profile without filler
        // still gets one, empty, and the result keeps one entry per profile.
        fillers.emplace_back();
        for (const auto& entry : profile.ratings) {
            if (!skip.count(entry.first))
                fillers.back().insert(entry.first);
        }
    }
    return fillers;
}

struct PoolCase {
    const char* name;
    AttackModel model;
    AttackIntent intent;
    std::string target;
    std::vector<std::string> segment;
    double share;
    double fillerSize;            // of the 9 items
    std::set<std::string> fixed;  // popular or segment items
    std::set<std::string> pool;   // every filler item drawn, and only those
};

void PrintTo(const PoolCase& c, std::ostream* os) {
    *os << c.name;
}

class PopularPoolTest : public ::testing::TestWithParam<PoolCase> {};

TEST_P(PopularPoolTest, FillerComesOnlyFromTheMostRatedItems) {
    const PoolCase& c = GetParam();
    AttackSpec spec;
    spec.model = c.model;
    spec.intent = c.intent;
    spec.targets = {c.target};
    spec.segment = c.segment;
    spec.popularCount = 1;
    spec.attackSize = 1.0;  // 10 profiles
    spec.fillerSize = c.fillerSize;
    spec.fillerPool = vek::FillerPool::Popular;
    spec.popularShare = c.share;
    spec.seed = 5;
    std::set<std::string> drawn;
    const Injection injection = vek::injectAttack(tiedPopularityData(), spec);
    for (const std::set<std::string>& fillers : fillerItems(injection, c.fixed)) {
        EXPECT_EQ(fillers.size(), static_cast<size_t>(std::round(c.fillerSize * 9)));
        drawn.insert(fillers.begin(), fillers.end());
    }
    // Equality checks both directions: nothing outside the pool was drawn, and the ten profiles
    // together reached the whole of it. The second half depends on the seed set above.
    EXPECT_EQ(drawn, c.pool);
}

// Targets and fixed items are left out before the top items are counted, so they do not use up
// places in the pool: with target b a share of 0.2 still gives two items, a and c. In LoveHate
// round(0.34 x 9) = 3. WholeShareIsEveryOtherItem asks for 9 but holds the 8 there are besides the
// target.
INSTANTIATE_TEST_SUITE_P(
    Pools, PopularPoolTest,
    ::testing::Values(
        // round(0.2 x 9) = 2 of the tied a, b, c: the first two by id.
        PoolCase{"TiesByIdOrder", AttackModel::Random, AttackIntent::Push, "t", {}, 0.2, 0.1,
                 {}, {"a", "b"}},
        PoolCase{"PopularTargetLeftOut", AttackModel::Average, AttackIntent::Nuke, "b", {}, 0.2,
                 0.1, {}, {"a", "c"}},
        PoolCase{"BandwagonItemLeftOut", AttackModel::Bandwagon, AttackIntent::Push, "t", {},
                 0.2, 0.1, {"a"}, {"b", "c"}},
        PoolCase{"SegmentItemLeftOut", AttackModel::Segment, AttackIntent::Nuke, "t", {"c"}, 0.2,
                 0.1, {"c"}, {"a", "b"}},
        PoolCase{"LoveHate", AttackModel::LoveHate, AttackIntent::Nuke, "t", {}, 0.34, 0.2, {},
                 {"a", "b", "c"}},
        // round(0.5 x 9) = 5: past the popular three, d and e by id order.
        PoolCase{"IntoTheObscure", AttackModel::Random, AttackIntent::Push, "t", {}, 0.5, 0.3,
                 {}, {"a", "b", "c", "d", "e"}},
        PoolCase{"WholeShareIsEveryOtherItem", AttackModel::Random, AttackIntent::Push, "t", {},
                 1.0, 0.4, {}, {"a", "b", "c", "d", "e", "f", "g", "h"}}),
    [](const ::testing::TestParamInfo<PoolCase>& info) { return info.param.name; });

TEST(PopularPoolTest, WholeShareDrawsAsTheUniformPool) {
    // The pool keeps column order, so a share of 1 is the uniform pool
    // draw for draw; the share of a uniform pool is never read.
    for (AttackModel model : {AttackModel::Random, AttackModel::Average, AttackModel::Bandwagon}) {
        AttackSpec plain;
        plain.model = model;
        plain.targets = {"i12"};
        plain.attackSize = 0.5;
        plain.fillerSize = 0.25;
        // If the uniform pool did read this, round(0.01 x 12) = 0 would leave far fewer than the 3
        // filler items asked for.
        plain.popularShare = 0.01;
        AttackSpec whole = plain;
        whole.fillerPool = vek::FillerPool::Popular;
        whole.popularShare = 1.0;
        EXPECT_EQ(vek::formatInjectedLines(vek::injectAttack(popularityData(), whole)),
                  vek::formatInjectedLines(vek::injectAttack(popularityData(), plain)))
            << vek::attackModelName(model);
    }
}

// Users s1..s5 rate i01 and i02, users b1..b5 rate i03..i12: real profile
// sizes of 2 and 10.
RatingData twoSizesData() {
    std::vector<Triple> rows;
    for (int u = 1; u <= 5; ++u) {
        for (int j = 1; j <= 12; ++j) {
            // Rating counts are equal, 5 for each of the 12 items, so popularity is decided by id
            // order throughout. No user has a size in between, which makes the drawn sizes
            // readable from the filler counts.
            const bool small = j <= 2;
            rows.push_back({(small ? "s" : "b") + std::to_string(u), "i" + twoDigits(j),
                            1.0 + (u + j) % 5});
        }
    }
    return makeData(rows);
}

struct RealSizeCase {
    const char* name;
    AttackModel model;
    AttackIntent intent;
    std::vector<std::string> targets;
    vek::FillerPool pool;
    std::set<size_t> fillerCounts;  // what the profiles of sizes 2 and 10 keep as filler
};

void PrintTo(const RealSizeCase& c, std::ostream* os) {
    *os << c.name;
}

class RealProfileSizeTest : public ::testing::TestWithParam<RealSizeCase> {};

// A profile takes the size of some real user, and filler is what remains after targets and popular
// items, but at least 1. Sizes 2 and 10 with one target give 1 and 9; with two targets 0, lifted
// to 1, and 8; with one target and two popular items 1 and 7. A popular pool of 3 items cuts the 9
// down to 3.
TEST_P(RealProfileSizeTest, FillerCountsFollowTheRealUsers) {
    const RealSizeCase& c = GetParam();
    AttackSpec spec;
    spec.model = c.model;
    spec.intent = c.intent;
    spec.targets = c.targets;
    spec.popularCount = 2;
    spec.attackSize = 1.0;  // 10 profiles
    spec.fillerSize = 1.0;  // would never fit a fixed size: real sizes do not read it
    spec.profileSizes = vek::ProfileSizes::Real;
    spec.fillerPool = c.pool;
    spec.popularShare = 0.25;  // round(0.25 x 12) = 3 items
    spec.seed = 2;
    const Injection injection = vek::injectAttack(twoSizesData(), spec);
    std::set<std::string> fixed;
    if (c.model == AttackModel::Bandwagon)
        fixed = {"i01", "i02"};  // the most rated, ties by id order
    std::set<size_t> counts;
    for (const std::set<std::string>& fillers : fillerItems(injection, fixed))
        counts.insert(fillers.size());
    // Both sizes turn up among ten profiles drawn from five users of each.
    EXPECT_EQ(counts, c.fillerCounts);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RealProfileSizeTest,
    ::testing::Values(
        RealSizeCase{"OneTarget", AttackModel::Random, AttackIntent::Push, {"i12"},
                     vek::FillerPool::Uniform, {1, 9}},
        RealSizeCase{"TwoTargetsAtLeastOne", AttackModel::Average, AttackIntent::Nuke,
                     {"i12", "i11"}, vek::FillerPool::Uniform, {1, 8}},
        RealSizeCase{"BandwagonItemsCount", AttackModel::Bandwagon, AttackIntent::Push, {"i12"},
                     vek::FillerPool::Uniform, {1, 7}},
        RealSizeCase{"LoveHate", AttackModel::LoveHate, AttackIntent::Nuke, {"i12"},
                     vek::FillerPool::Uniform, {1, 9}},
        RealSizeCase{"AtMostThePopularPool", AttackModel::Random, AttackIntent::Push, {"i12"},
                     vek::FillerPool::Popular, {1, 3}}),
    [](const ::testing::TestParamInfo<RealSizeCase>& info) { return info.param.name; });

// Runs each model twice with one seed, without and with noise, and walks the two results side by
// side. Users, items and their order must match, so noise must not disturb the draws that choose
// the items.
TEST(FillerNoiseTest, MovesFillerValuesButNotTheItemsDrawn) {
    for (AttackModel model : {AttackModel::Random, AttackModel::Average, AttackModel::Segment,
                              AttackModel::LoveHate}) {
        SCOPED_TRACE(vek::attackModelName(model));
        AttackSpec plain;
        plain.model = model;
        plain.intent = model == AttackModel::LoveHate ? AttackIntent::Nuke : AttackIntent::Push;
        plain.targets = {"i12"};
        // Used by the segment model; the other models can still draw i01 as filler, which is why
        // the check below exempts it for Segment only.
        plain.segment = {"i01"};
        plain.attackSize = 0.5;
        plain.fillerSize = 0.25;
        plain.seed = 3;
        AttackSpec noisy = plain;
        noisy.fillerNoise = 1.0;
        const std::vector<Profile> before = profilesOf(vek::injectAttack(popularityData(), plain));
        const std::vector<Profile> after = profilesOf(vek::injectAttack(popularityData(), noisy));
        ASSERT_EQ(before.size(), after.size());
        int moved = 0;
        for (size_t p = 0; p < before.size(); ++p) {
            ASSERT_EQ(before[p].user, after[p].user);
            ASSERT_EQ(before[p].ratings.size(), after[p].ratings.size());
            for (size_t k = 0; k < before[p].ratings.size(); ++k) {
                const auto& [item, value] = after[p].ratings[k];
                ASSERT_EQ(item, before[p].ratings[k].first);
                EXPECT_TRUE(value >= 1 && value <= 5 && value == std::floor(value)) << value;
                if (item == "i12" || (model == AttackModel::Segment && item == "i01")) {
                    EXPECT_EQ(value, before[p].ratings[k].second) << item;  // not filler
                } else if (value != before[p].ratings[k].second) {
                    ++moved;
                }
            }
        }
        // A deviation of a whole star moves a good share of 30 filler ratings.
        EXPECT_GE(moved, 5);
    }
}

// 40 users x 10 items on half stars, 0.5 to 5.
RatingData halfStarData() {
    std::vector<Triple> rows;
    const double values[] = {0.5, 1.5, 2, 2.5, 3, 3.5, 3.5, 4, 4.5, 5};
    for (int u = 0; u < 40; ++u) {
        for (int j = 0; j < 10; ++j)
            rows.push_back({"u" + twoDigits(u), "i" + twoDigits(j + 1), values[(u + j) % 10]});
    }
    return makeData(rows);
}

struct ShiftCase {
    const char* name;
    RatingData (*data)();
    AttackModel model;
    AttackIntent intent;
    double share;
    size_t profiles;
    size_t shifted;        // the first that many profiles
    double shiftedValue;
    double extremeValue;
};

void PrintTo(const ShiftCase& c, std::ostream* os) {
    *os << c.name;
}

class TargetShiftTest : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(TargetShiftTest, FirstShareOfProfilesRateTheTargetOneStepIn) {
    const ShiftCase& c = GetParam();
    AttackSpec plain;
    plain.model = c.model;
    plain.intent = c.intent;
    plain.targets = {"i03", "i10"};
    plain.popularCount = 1;
    // Works back from the wanted number of profiles to the share: 10 of 20 users is 0.5, 8 of 40
    // is 0.2.
    plain.attackSize = static_cast<double>(c.profiles) / c.data().users();
    plain.fillerSize = 0.2;
    AttackSpec shifted = plain;
    shifted.targetShift = c.share;
    const std::vector<Profile> before = profilesOf(vek::injectAttack(c.data(), plain));
    const std::vector<Profile> after = profilesOf(vek::injectAttack(c.data(), shifted));
    ASSERT_EQ(after.size(), c.profiles);
    ASSERT_EQ(before.size(), c.profiles);
    for (size_t p = 0; p < after.size(); ++p) {
        ASSERT_EQ(after[p].ratings.size(), before[p].ratings.size());
        for (size_t k = 0; k < after[p].ratings.size(); ++k) {
            const auto& [item, value] = after[p].ratings[k];
            ASSERT_EQ(item, before[p].ratings[k].first);
            if (item == "i03" || item == "i10") {
                // Which profiles are shifted is decided by position, not by a draw. The value
                // moves one scale step towards the middle: a push from 5 to 4, a half-star push to
                // 4.5, a half-star nuke from 0.5 to 1.
                EXPECT_EQ(value, p < c.shifted ? c.shiftedValue : c.extremeValue)
                    << "profile " << p << " " << item;
            } else {
                // The shift draws nothing: every other rating is as before.
                EXPECT_EQ(value, before[p].ratings[k].second) << item;
            }
        }
    }
}

// The shifted count is round(share x profiles): 0.25 x 10 = 2.5 gives 3 and 0.04 x 10 = 0.4 gives
// 0. Unlike the profile and filler counts it is not lifted to 1, so a small share may shift
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Shares, TargetShiftTest,
    ::testing::Values(
        ShiftCase{"HalfPush", popularityData, AttackModel::Random, AttackIntent::Push, 0.5, 10, 5,
                  4, 5},
        ShiftCase{"HalfNuke", popularityData, AttackModel::Average, AttackIntent::Nuke, 0.5, 10,
                  5, 2, 1},
        ShiftCase{"LoveHateNuke", popularityData, AttackModel::LoveHate, AttackIntent::Nuke, 0.3,
                  10, 3, 2, 1},
        ShiftCase{"AllBandwagon", popularityData, AttackModel::Bandwagon, AttackIntent::Push, 1.0,
                  10, 10, 4, 5},
        ShiftCase{"HalfProfileRoundsAway", popularityData, AttackModel::Random,
                  AttackIntent::Push, 0.25, 10, 3, 4, 5},
        ShiftCase{"BelowHalfAProfile", popularityData, AttackModel::Random, AttackIntent::Push,
                  0.04, 10, 0, 4, 5},
        ShiftCase{"HalfStarPush", halfStarData, AttackModel::Random, AttackIntent::Push, 0.5, 8,
                  4, 4.5, 5},
        ShiftCase{"HalfStarNuke", halfStarData, AttackModel::Segment, AttackIntent::Nuke, 0.5, 8,
                  4, 1, 0.5}),
    [](const ::testing::TestParamInfo<ShiftCase>& info) { return info.param.name; });

TEST(TargetCountTest, DrawsDistinctTargetsFromTheBand) {
    // i09..i12 have 12 to 9 ratings.
    const std::set<std::string> band = {"i09", "i10", "i11", "i12"};
    const struct {
        AttackModel model;
        AttackIntent intent;
        int32_t count;
        double value;
    } cases[] = {
        {AttackModel::Random, AttackIntent::Push, 2, 5},
        {AttackModel::Average, AttackIntent::Nuke, 3, 1},
        {AttackModel::Segment, AttackIntent::Push, 4, 5},
        {AttackModel::LoveHate, AttackIntent::Nuke, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(vek::attackModelName(c.model)) + " " +
                     std::to_string(c.count));
        std::set<std::set<std::string>> drawn;
        for (uint64_t seed = 1; seed <= 8; ++seed) {
            AttackSpec spec;
            spec.model = c.model;
            spec.intent = c.intent;
            spec.bandLow = 9;
            spec.bandHigh = 12;
            spec.targetCount = c.count;
            spec.segmentSize = 2;
            spec.seed = seed;
            const Injection injection = vek::injectAttack(popularityData(), spec);
            const std::set<std::string> targets(injection.targetIds.begin(),
                                                injection.targetIds.end());
            ASSERT_EQ(targets.size(), static_cast<size_t>(c.count));
            EXPECT_TRUE(std::includes(band.begin(), band.end(), targets.begin(), targets.end()));
            EXPECT_TRUE(std::is_sorted(injection.targetIds.begin(), injection.targetIds.end()));
            for (const Profile& profile : profilesOf(injection)) {
                size_t rated = 0;
                for (const auto& [item, value] : profile.ratings) {
                    if (targets.count(item)) {
                        ++rated;
                        EXPECT_EQ(value, c.value) << item;
                    }
                }
                EXPECT_EQ(rated, targets.size());
            }
            drawn.insert(targets);
        }
        // Fewer than the whole band: the seed decides which.
        EXPECT_EQ(drawn.size() > 1, c.count < 4);
    }
}

// Every option on at once, recorded like the plain attacks' bytes.
struct HiddenChecksumCase {
    const char* name;
    AttackModel model;
    AttackIntent intent;
    uint64_t checksum;
};

void PrintTo(const HiddenChecksumCase& c, std::ostream* os) {
    *os << c.name;
}

class HiddenReproducibilityTest : public ::testing::TestWithParam<HiddenChecksumCase> {};

TEST_P(HiddenReproducibilityTest, SameSeedSameBytesOtherSeedOtherBytes) {
    const HiddenChecksumCase& c = GetParam();
    auto spec = [&](uint64_t seed) {
        AttackSpec s;
        s.model = c.model;
        s.intent = c.intent;
        s.attackSize = 0.1;
        s.bandLow = 10;
        s.bandHigh = 30;
        s.targetCount = 2;
        s.fillerPool = vek::FillerPool::Popular;
        s.popularShare = 0.5;
        s.profileSizes = vek::ProfileSizes::Real;
        s.fillerNoise = 0.7;
        s.targetShift = 0.5;
        s.seed = seed;
        return s;
    };
    const RatingData data = checksumData();
    const std::string first = vek::formatInjectedLines(vek::injectAttack(data, spec(7)));
    EXPECT_EQ(first, vek::formatInjectedLines(vek::injectAttack(data, spec(7))));
    EXPECT_NE(first, vek::formatInjectedLines(vek::injectAttack(data, spec(8))));
    EXPECT_EQ(fnv1a64(first), c.checksum) << std::hex << "0x" << fnv1a64(first) << "\n" << first;
}

INSTANTIATE_TEST_SUITE_P(
    Models, HiddenReproducibilityTest,
    ::testing::Values(
        HiddenChecksumCase{"AveragePush", AttackModel::Average, AttackIntent::Push,
                           0x317fc792d242387cULL},
        HiddenChecksumCase{"BandwagonNuke", AttackModel::Bandwagon, AttackIntent::Nuke,
                           0x1500d6ec803aff69ULL},
        HiddenChecksumCase{"LoveHate", AttackModel::LoveHate, AttackIntent::Nuke,
                           0xa619e0bbd94a6aeeULL}),
    [](const ::testing::TestParamInfo<HiddenChecksumCase>& info) { return info.param.name; });

// ---- Refusals.

struct RefusalCase {
    const char* name;
    // Applied to a spec that already has the target i12, so a case changes just what it is about;
    // band cases have to clear targets first.
    std::function<void(AttackSpec*)> change;
    std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

// The message of the refusal, or "accepted".
std::string refusal(const RatingData& data, const AttackSpec& spec) {
    // Other exception types are not caught and fail the test by themselves. The text accepted
    // matches no expected message, so an attack that goes through fails with a readable
    // difference.
    try {
        vek::injectAttack(data, spec);
    } catch (const AttackError& e) {
        return e.what();
    }
    return "accepted";
}

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, SaysWhatDoesNotFit) {
    const RefusalCase& c = GetParam();
    AttackSpec spec;
    spec.targets = {"i12"};
    c.change(&spec);
    EXPECT_EQ(refusal(popularityData(), spec), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Specs, RefusalTest,
    ::testing::Values(
        RefusalCase{"UnknownTarget",
                    [](AttackSpec* s) {
                        s->targets = {"i12", "nope"};
                    },
                    "target item 'nope' is not an item of the ratings"},
        RefusalCase{"AttackSizeZero", [](AttackSpec* s) { s->attackSize = 0; },
                    "attack size 0 is outside (0, 1]: the profiles as a share of the real users"},
        RefusalCase{"AttackSizeAboveOne", [](AttackSpec* s) { s->attackSize = 1.5; },
                    "attack size 1.5 is outside (0, 1]: the profiles as a share of the real "
                    "users"},
        RefusalCase{"AttackSizeNaN",
                    [](AttackSpec* s) { s->attackSize = std::numeric_limits<double>::quiet_NaN(); },
                    "attack size nan is outside (0, 1]: the profiles as a share of the real "
                    "users"},
        RefusalCase{"FillerSizeNegative", [](AttackSpec* s) { s->fillerSize = -0.1; },
                    "filler size -0.1 is outside (0, 1]: the filler items as a share of the "
                    "items"},
        RefusalCase{"MoreFillersThanItems", [](AttackSpec* s) { s->fillerSize = 1; },
                    "filler size 1 asks for 12 filler items per profile, but the ratings have "
                    "only 11 items besides the target (12 items in all): a filler size of at most "
                    "0.916667 fits"},
        RefusalCase{"MoreFillersThanItemsBesidesPopular",
                    [](AttackSpec* s) {
                        s->model = AttackModel::Bandwagon;
                        s->fillerSize = 0.75;
                    },
                    "filler size 0.75 asks for 9 filler items per profile, but the ratings have "
                    "only 8 items besides the target and the 3 popular items (12 items in all): a "
                    "filler size of at most 0.666667 fits"},
        RefusalCase{"MoreFillersThanItemsBesidesSegment",
                    [](AttackSpec* s) {
                        s->model = AttackModel::Segment;
                        s->targets = {"i12", "i11"};
                        s->segment = {"i01"};
                        s->fillerSize = 0.8;
                    },
                    "filler size 0.8 asks for 10 filler items per profile, but the ratings have "
                    "only 9 items besides the 2 targets and the 1 segment item (12 items in "
                    "all): a filler size of at most 0.75 fits"},
        RefusalCase{"EmptyBand",
                    [](AttackSpec* s) {
                        s->targets.clear();
                        s->bandLow = 30;
                        s->bandHigh = 40;
                    },
                    "no item has between 30 and 40 ratings to be the target (the items have 9 to "
                    "20 ratings)"},
        RefusalCase{"BandWithoutUpperBoundAboveAll",
                    [](AttackSpec* s) {
                        s->targets.clear();
                        s->bandLow = 21;
                    },
                    "no item has at least 21 ratings to be the target (the items have 9 to 20 "
                    "ratings)"},
        RefusalCase{"InvertedBand",
                    [](AttackSpec* s) {
                        s->targets.clear();
                        s->bandLow = 15;
                        s->bandHigh = 10;
                    },
                    "no item has between 15 and 10 ratings to be the target (the items have 9 to "
                    "20 ratings)"},
        RefusalCase{"NoPopularItem",
                    [](AttackSpec* s) {
                        s->model = AttackModel::Bandwagon;
                        s->popularCount = 0;
                    },
                    "bandwagon popular count 0 is outside 1..11, the number of items besides the "
                    "target"},
        RefusalCase{"MorePopularItemsThanItems",
                    [](AttackSpec* s) {
                        s->model = AttackModel::Bandwagon;
                        s->popularCount = 12;
                    },
                    "bandwagon popular count 12 is outside 1..11, the number of items besides the "
                    "target"},
        RefusalCase{"UnknownSegmentItem",
                    [](AttackSpec* s) {
                        s->model = AttackModel::Segment;
                        s->segment = {"i01", "zz"};
                    },
                    "segment item 'zz' is not an item of the ratings"},
        RefusalCase{"SegmentItemIsTarget",
                    [](AttackSpec* s) {
                        s->model = AttackModel::Segment;
                        s->segment = {"i01", "i12"};
                    },
                    "segment item 'i12' is also a target"},
        RefusalCase{"SegmentSizeZero",
                    [](AttackSpec* s) {
                        s->model = AttackModel::Segment;
                        s->segmentSize = 0;
                    },
                    "segment size 0 is below 1 and no segment is given"},
        RefusalCase{"SegmentLargerThanTheItemsRatedWithTheTarget",
                    [](AttackSpec* s) {
                        s->model = AttackModel::Segment;
                        s->segmentSize = 12;
                    },
                    "segment size 12 asks for 12 items rated together with the target, but only "
                    "11 are"},
        RefusalCase{"ReverseBandwagonPush",
                    [](AttackSpec* s) { s->model = AttackModel::ReverseBandwagon; },
                    "the reverse bandwagon model only nukes (the most disliked items and the "
                    "target at the minimum): ask for intent nuke"},
        RefusalCase{"ReverseBandwagonDislikedCountTooLarge",
                    [](AttackSpec* s) {
                        s->model = AttackModel::ReverseBandwagon;
                        s->intent = AttackIntent::Nuke;
                        s->popularCount = 12;
                    },
                    "reverse bandwagon disliked count 12 is outside 1..11, the number of items "
                    "besides the target"},
        RefusalCase{"MoreFillersThanItemsBesidesDisliked",
                    [](AttackSpec* s) {
                        s->model = AttackModel::ReverseBandwagon;
                        s->intent = AttackIntent::Nuke;
                        s->fillerSize = 0.75;
                    },
                    "filler size 0.75 asks for 9 filler items per profile, but the ratings have "
                    "only 8 items besides the target and the 3 disliked items (12 items in all): "
                    "a filler size of at most 0.666667 fits"},
        RefusalCase{"LoveHatePush", [](AttackSpec* s) { s->model = AttackModel::LoveHate; },
                    "the love/hate model only nukes (filler at the maximum, target at the "
                    "minimum): ask for intent nuke"},
        RefusalCase{"PopularPoolSmallerThanTheFillers",
                    [](AttackSpec* s) {
                        s->fillerPool = vek::FillerPool::Popular;
                        s->popularShare = 0.25;
                        s->fillerSize = 0.5;
                    },
                    "filler size 0.5 asks for 6 filler items per profile, but the popular filler "
                    "pool of share 0.25 holds only 3 items (the most rated besides the target): "
                    "a larger share or a filler size of at most 0.25 fits"},
        RefusalCase{"PopularShareZero",
                    [](AttackSpec* s) {
                        s->fillerPool = vek::FillerPool::Popular;
                        s->popularShare = 0;
                    },
                    "popular filler pool share 0 is outside (0, 1]: the most rated items that "
                    "filler is drawn from, as a share of the items"},
        RefusalCase{"PopularShareAboveOne",
                    [](AttackSpec* s) {
                        s->fillerPool = vek::FillerPool::Popular;
                        s->popularShare = 1.5;
                    },
                    "popular filler pool share 1.5 is outside (0, 1]: the most rated items that "
                    "filler is drawn from, as a share of the items"},
        RefusalCase{"RealSizesWithNoFillerItemLeft",
                    [](AttackSpec* s) {
                        s->model = AttackModel::Bandwagon;
                        s->popularCount = 11;
                        s->profileSizes = vek::ProfileSizes::Real;
                    },
                    "profile sizes from the real users need at least 1 filler item per profile, "
                    "but the ratings have no item besides the target and the 11 popular items "
                    "(12 items in all)"},
        RefusalCase{"NegativeNoise", [](AttackSpec* s) { s->fillerNoise = -0.5; },
                    "filler noise -0.5 is not a standard deviation: it must be a finite number "
                    "of 0 or more"},
        RefusalCase{"InfiniteNoise",
                    [](AttackSpec* s) {
                        s->fillerNoise = std::numeric_limits<double>::infinity();
                    },
                    "filler noise inf is not a standard deviation: it must be a finite number "
                    "of 0 or more"},
        RefusalCase{"TargetShiftAboveOne", [](AttackSpec* s) { s->targetShift = 1.5; },
                    "target shift 1.5 is outside [0, 1]: the share of the profiles that rate the "
                    "targets one step inside the extreme"},
        RefusalCase{"TargetShiftNegative", [](AttackSpec* s) { s->targetShift = -0.1; },
                    "target shift -0.1 is outside [0, 1]: the share of the profiles that rate "
                    "the targets one step inside the extreme"},
        RefusalCase{"TargetCountZero",
                    [](AttackSpec* s) {
                        s->targets.clear();
                        s->targetCount = 0;
                    },
                    "target count 0 is below 1"},
        RefusalCase{"TargetCountAboveTheBand",
                    [](AttackSpec* s) {
                        s->targets.clear();
                        s->bandLow = 9;
                        s->bandHigh = 12;
                        s->targetCount = 5;
                    },
                    "target count 5 asks for 5 targets from the band, but 4 items have between 9 "
                    "and 12 ratings"},
        RefusalCase{"TargetCountWithTargetsGiven", [](AttackSpec* s) { s->targetCount = 2; },
                    "target count 2 is for targets drawn from the band, but the targets are "
                    "given"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(RefusalTest, NoRatingToDrawFrom) {
    // Both arguments are default-made: there are no users, no items and no target, and the empty
    // ratings are what the message reports.
    EXPECT_EQ(refusal(RatingData(), AttackSpec()),
              "the ratings hold no rating to draw an attack from");
}

TEST(RefusalTest, ProfilesWouldTakeTheMatrixPastTheModulesLimit) {
    // 32767 users x 65536 items is just under 2^31 - 1 entries; two more
    // users are not.
    RatingData data;
    // The id lists are filled by hand because makeData creates an id just for a rating, and this
    // needs 32767 users and 65536 items with three ratings. 32767 x 65536 = 2147418112 is under
    // the limit. The product with two more users does not fit a signed 32-bit int, so it has to be
    // computed in a wider type.
    data.path = "big";
    for (int32_t u = 0; u < 32767; ++u)
        data.userIds.push_back(std::to_string(u));
    for (int32_t j = 0; j < 65536; ++j)
        data.itemIds.push_back(std::to_string(j));
    data.ratings = {{0, 0, 3, 1}, {1, 1, 4, 2}, {2, 2, 1, 3}};
    AttackSpec spec;
    spec.targets = {"0"};
    spec.attackSize = 0.00005;  // round(1.64) = 2 profiles
    // 65536 x 0.00001 = 0.66 rounds to one filler item, so the size of the profiles is no reason
    // to refuse.
    spec.fillerSize = 0.00001;
    EXPECT_EQ(refusal(data, spec),
              "32767 users + 2 attack profiles = 32769 users x 65536 items = 2147549184 matrix "
              "entries, more than the module's limit of 2147483647");
}

}  // namespace
