/*
 * Feeds small maps of option texts through the readers that build an AttackSpec, a CalibrationSpec
 * or a list of models, and checks what comes out. The helper given() wraps a map as the
 * GivenOptions the two spec readers take, so no command line is parsed here. Accepted texts are
 * checked by a predicate on the resulting spec, refused ones by the exact message of the
 * OptionError thrown. The cases share no state: each builds its own options and its own spec, so
 * table rows can be added or reordered freely.
 */
#include "workflow/specs/option_specs.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "workflow/options/option_table.h"

namespace vek {
namespace {

using Options = std::map<std::string, std::string>;

// Stands in for a parsed command line. An option missing from the map comes back as nullopt, which
// keeps "not given" apart from "given as an empty text".
GivenOptions given(unsigned command, const Options& options) {
    GivenOptions result;
    result.command = command;
    // The map is captured by copy because the returned lookup outlives this call; a reference
    // would tie it to the caller's map.
    result.text = [options](const std::string& name) -> std::optional<std::string> {
        const auto found = options.find(name);
        if (found == options.end()) {
            return std::nullopt;
        }
        return found->second;
    };
    return result;
}

// Each predicate looks just at the fields its options should set, so a case says nothing about the
// rest of the spec. For "5," the band has no upper bound, which the spec holds as bandHigh == -1,
// while "5,20" gives both ends.
TEST(OptionSpecs, AttackOptionsFillTheSpec) {
    const struct {
        Options options;
        std::function<bool(const AttackSpec&)> holds;
    } cases[] = {
        {{}, [](const AttackSpec& s) { return s.targets.empty() && s.segment.empty(); }},
        {{{"target", "i1,i2"}},
         [](const AttackSpec& s) { return s.targets == std::vector<std::string>{"i1", "i2"}; }},
        {{{"target-band", "5,20"}},
         [](const AttackSpec& s) { return s.bandLow == 5 && s.bandHigh == 20; }},
        {{{"target-band", "5,"}, {"target-count", "3"}},
         [](const AttackSpec& s) { return s.bandLow == 5 && s.bandHigh == -1 && s.targetCount == 3; }},
        {{{"popular", "4"}}, [](const AttackSpec& s) { return s.popularCount == 4; }},
        {{{"segment", "a,b"}},
         [](const AttackSpec& s) { return s.segment == std::vector<std::string>{"a", "b"}; }},
        {{{"segment-size", "7"}}, [](const AttackSpec& s) { return s.segmentSize == 7; }},
        {{{"filler-pool", "popular:0.5"}},
         [](const AttackSpec& s) {
             return s.fillerPool == FillerPool::Popular && s.popularShare == 0.5;
         }},
        {{{"profile-size", "real"}},
         [](const AttackSpec& s) { return s.profileSizes == ProfileSizes::Real; }},
        {{{"filler-noise", "0.25"}, {"target-shift", "0.5"}},
         [](const AttackSpec& s) { return s.fillerNoise == 0.25 && s.targetShift == 0.5; }},
    };
    for (const auto& c : cases) {
        // A fresh spec for each case, since readAttackOptions fills the one it is handed and
        // values from the case before could otherwise satisfy a predicate.
        AttackSpec spec;
        readAttackOptions(given(kInject, c.options), &spec);
        // The first case has no options, so begin() may not be dereferenced there. The map is
        // sorted, so the name printed is the alphabetically first one, not the first written in
        // the table.
        EXPECT_TRUE(c.holds(spec)) << c.options.size() << " options, first "
                                   << (c.options.empty() ? "" : c.options.begin()->first);
    }
}

TEST(OptionSpecs, CalibrationOptionsFillTheSpec) {
    const struct {
        Options options;
        std::function<bool(const CalibrationSpec&)> holds;
    } cases[] = {
        {{{"models", "random,average-hidden"}},
         [](const CalibrationSpec& s) {
             // The -hidden suffix decides which list a model lands in: average-hidden goes to
             // hiddenModels as Average and does not appear in models.
             return s.models == std::vector<AttackModel>{AttackModel::Random} &&
                    s.hiddenModels == std::vector<AttackModel>{AttackModel::Average};
         }},
        {{{"intent", "nuke"}},
         [](const CalibrationSpec& s) { return s.intent == AttackIntent::Nuke; }},
        {{{"probe-size", "0.05"}, {"filler", "0.1"}},
         [](const CalibrationSpec& s) { return s.probeSize == 0.05 && s.fillerSize == 0.1; }},
        {{{"seeds", "3"}, {"calibration-iterations", "2"}},
         [](const CalibrationSpec& s) { return s.seeds == 3 && s.iterations == 2; }},
        {{{"sample-users", "all"}},
         [](const CalibrationSpec& s) { return s.sampleUsers == kAllUsers; }},
        {{{"sample-users", "300"}, {"base-seed", "9"}},
         [](const CalibrationSpec& s) { return s.sampleUsers == 300 && s.baseSeed == 9u; }},
        {{{"target", "i3"}},
         [](const CalibrationSpec& s) {
             // Attack options are accepted by the calibration command too and end up in the nested
             // attack spec.
             return s.attack.targets == std::vector<std::string>{"i3"};
         }},
    };
    for (const auto& c : cases) {
        // begin() needs no check for an empty map here, as each case in this table gives at least
        // one option; a case without options would need the guard used above.
        EXPECT_TRUE(c.holds(calibrationSpecOfOptions(given(kCalibrate, c.options))))
            << c.options.begin()->first;
    }
}

// The messages are compared whole, so any rewording in the readers has to be repeated here. The
// job budget case gives neither models nor seeds, so its 88 jobs come from the defaults: 11 x 4 x
// 2. Changing a default changes that text.
TEST(OptionSpecs, EachRefusalNamesTheOption) {
    const struct {
        unsigned command;
        Options options;
        std::string message;
    } cases[] = {
        {kInject, {{"target", "a"}, {"target-band", "1,2"}},
         "give --target or --target-band, not both"},
        {kInject, {{"target", "a,,b"}}, "--target has an empty entry in 'a,,b'"},
        {kInject, {{"target-band", "5"}},
         "--target-band is written LOW,HIGH (or LOW, for no upper bound), not '5'"},
        {kInject, {{"popular", "x"}}, "--popular expects a whole number, not 'x'"},
        {kInject, {{"segment", "a"}, {"segment-size", "2"}},
         "give --segment or --segment-size, not both"},
        {kInject, {{"segment", ","}}, "--segment has an empty entry in ','"},
        {kInject, {{"segment-size", "0"}},
         "--segment-size must be a whole number from 1 to 1000000, not 0"},
        {kInject, {{"target", "a"}, {"target-count", "2"}},
         "give --target or --target-count, not both: the count is of targets drawn from the band"},
        {kInject, {{"target-count", "-1"}},
         "--target-count must be a whole number from 1 to 1000000, not -1"},
        {kInject, {{"filler-pool", "all"}},
         "--filler-pool must be uniform, popular or popular:SHARE, not 'all'"},
        {kInject, {{"filler-pool", "popular:2"}},
         "--filler-pool popular:SHARE needs a SHARE in (0, 1], not 'popular:2'"},
        {kInject, {{"profile-size", "big"}}, "--profile-size must be fixed or real, not 'big'"},
        {kInject, {{"target-shift", "x"}}, "--target-shift expects a number, not 'x'"},
        {kCalibrate, {{"models", "random,bogus"}},
         "unknown attack model 'bogus' in --models (random, average, bandwagon, segment, "
         "lovehate, reverse-bandwagon, mixed, copy, each also as MODEL-hidden)"},
        {kCalibrate, {{"intent", "x"}}, "--intent must be push or nuke, not 'x'"},
        {kCalibrate, {{"probe-size", "x"}}, "--probe-size expects a number, not 'x'"},
        {kCalibrate, {{"seeds", "0"}},
         "--seeds must be a whole number from 1 to 1000000, not 0"},
        {kCalibrate, {{"sample-users", "x"}}, "--sample-users expects a whole number, not 'x'"},
        {kCalibrate, {{"max-jobs", "1"}},
         "the job budget must hold at least the coarse grid: 88 jobs (11 taus x 4 models x 2 "
         "seeds), not 1"},
        {kCalibrate, {{"filler-pool", "all"}},
         "--filler-pool must be uniform, popular or popular:SHARE, not 'all'"},
    };
    for (const auto& c : cases) {
        try {
            // The command picks the reader as well as being passed on in the options: calibration
            // returns its spec, the attack reader fills one. Both specs are dropped, since these
            // cases are about the throw.
            if (c.command == kCalibrate) {
                calibrationSpecOfOptions(given(c.command, c.options));
            } else {
                AttackSpec spec;
                readAttackOptions(given(c.command, c.options), &spec);
            }
            // Reached when nothing was thrown. It records the failure without leaving the loop, so
            // the remaining cases still run.
            ADD_FAILURE() << "no refusal: " << c.message;
        } catch (const OptionError& error) {
            // The expected message is a std::string, so this compares characters and not pointers.
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

// Called with just an option name and a text, parseModelList has nowhere to put hidden models. It
// therefore refuses average-hidden as unknown, and its list of valid names lacks the note about
// MODEL-hidden that the calibration message carries.
TEST(OptionSpecs, ModelListsWithoutHiding) {
    EXPECT_EQ(parseModelList("models", "random,segment"),
              (std::vector<AttackModel>{AttackModel::Random, AttackModel::Segment}));
    const struct {
        std::string text, message;
    } refusals[] = {
        {"random,", "--models has an empty entry in 'random,'"},
        {"average-hidden",
         "unknown attack model 'average-hidden' in --models (random, average, bandwagon, "
         "segment, lovehate, reverse-bandwagon, mixed, copy)"},
    };
    for (const auto& r : refusals) {
        try {
            parseModelList("models", r.text);
            ADD_FAILURE() << "no refusal: " << r.text;
        } catch (const OptionError& error) {
            EXPECT_EQ(error.what(), r.message);
        }
    }
}

}  // namespace
}  // namespace vek
