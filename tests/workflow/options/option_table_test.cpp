/*
 * Holds the table of option declarations to the code and help pages that depend on it. The first
 * tests walk the whole table command by command, matching it with the help sections and looking
 * for duplicates. The others pick declarations with findOption, which needs the command as well as
 * the name, and compare their defaults with default-constructed specs, their value checks with
 * exact refusal texts, and their help lines with exact layouts. A refusal arrives as an
 * OptionError, and the tests turn it into a string that stays empty when the value is accepted.
 */
#include "workflow/options/option_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "workflow/attacks/inject_attack.h"
#include "workflow/calibration/calibrate_tau.h"
#include "workflow/synthetic/synthetic_ratings.h"

namespace vek {
namespace {

// Each value is used as a bit mask against a declaration's commands. A command missing from this
// list is skipped by the tests that loop over it.
const unsigned kCommands[] = {kDetect, kCalibrate, kSynth, kInject, kSweep, kReport};

// What a command's parser takes and what its page describes are one list:
// an option taken but not described (or described but refused) is a fault
// of the table.
TEST(OptionTable, EveryCommandDescribesExactlyTheOptionsItTakes) {
    for (unsigned command : kCommands) {
        // Filled from the help sections first, then used to check the table, so the two loops
        // cover both directions: described but not taken, and taken but not described.
        std::set<std::string> described;
        for (const HelpSection& section : helpSections(command)) {
            for (const std::string& name : section.options) {
                const OptionDeclaration* decl = findOption(name, command);
                // Stops the test on null, because the next line reads through decl.
                ASSERT_NE(decl, nullptr) << commandName(command) << " --" << name;
                EXPECT_NE(decl->helpFor(command), nullptr) << commandName(command) << " --" << name;
                // insert reports false for a name already in the set, which catches an option
                // listed in two sections or twice in one.
                EXPECT_TRUE(described.insert(name).second)
                    << commandName(command) << " describes --" << name << " twice";
            }
        }
        for (const OptionDeclaration& decl : optionTable()) {
            // A nonzero result means the command is among those the declaration serves. help is
            // exempt, so a command may take it without any section listing it.
            if ((decl.commands & command) != 0 && decl.name != "help") {
                EXPECT_EQ(described.count(decl.name), 1u)
                    << commandName(command) << " takes --" << decl.name << " undescribed";
            }
        }
    }
}

// Names and letters need to be unique only within a command: two declarations may share one if no
// command takes both. A clash within a command would leave a lookup by name and command with two
// answers.
TEST(OptionTable, NamesAndLettersAreUniqueOnEachCommand) {
    for (unsigned command : kCommands) {
        std::set<std::string> names;
        std::set<char> letters;
        for (const OptionDeclaration& decl : optionTable()) {
            if ((decl.commands & command) == 0)
                continue;
            EXPECT_TRUE(names.insert(decl.name).second)
                << commandName(command) << " --" << decl.name;
            // Zero means the option has no short form. Without this test, the second such option
            // of a command would count as a duplicate letter.
            if (decl.letter != 0) {
                EXPECT_TRUE(letters.insert(decl.letter).second)
                    << commandName(command) << " -" << decl.letter;
            }
        }
    }
}

// The table's defaults are the ones the workflow applies when an option is
// not given; the two must not drift apart.
TEST(OptionTable, DefaultsAreTheWorkflowsOwn) {
    // Nothing is set on these specs, so their fields hold the values that apply when no option is
    // given.
    const CalibrationSpec calibration;
    const AttackSpec attack;
    const SyntheticRatingsSpec synthetic;
    const struct {
        const char* name;
        unsigned command;
        // Whole-number fields are cast to double so that one column serves every row.
        double expected;
    } cases[] = {
        {"probe-size", kCalibrate, calibration.probeSize},
        {"filler", kCalibrate, calibration.fillerSize},
        {"seeds", kCalibrate, static_cast<double>(calibration.seeds)},
        {"base-seed", kCalibrate, static_cast<double>(calibration.baseSeed)},
        {"attack-size", kInject, attack.attackSize},
        {"filler", kInject, attack.fillerSize},
        {"popular", kInject, static_cast<double>(attack.popularCount)},
        {"segment-size", kInject, static_cast<double>(attack.segmentSize)},
        {"target-count", kInject, static_cast<double>(attack.targetCount)},
        {"filler-noise", kInject, attack.fillerNoise},
        {"target-shift", kInject, attack.targetShift},
        {"seed", kInject, static_cast<double>(attack.seed)},
        {"density", kSynth, synthetic.density},
        {"rank", kSynth, static_cast<double>(synthetic.rank)},
        {"seed", kSynth, static_cast<double>(synthetic.seed)},
    };
    for (const auto& c : cases) {
        const OptionDeclaration* decl = findOption(c.name, c.command);
        ASSERT_NE(decl, nullptr) << c.name;
        // Exact equality works because a text such as 0.02 and the same literal in a double field
        // round to the same value; a float field would not match. std::stod throws on text that
        // does not begin with a number, so these defaults must be numeric.
        EXPECT_EQ(std::stod(decl->defaultText), c.expected) << c.name;
    }
    // The band's default is one text holding two numbers, which the table above has no column for,
    // so it is parsed and both ends are compared as integers.
    int64_t low = 0;
    int64_t high = 0;
    parseTargetBand(findOption("target-band", kInject)->defaultText, &low, &high);
    EXPECT_EQ(low, attack.bandLow);
    EXPECT_EQ(high, attack.bandHigh);
}

TEST(OptionTable, ValuesAreCheckedAgainstTheirDeclaration) {
    const struct {
        const char* name;
        unsigned command;
        const char* text;
        const char* refusal;  // empty: accepted
    } cases[] = {
        {"jobs", kSweep, "4", ""},
        {"jobs", kSweep, "0", "--jobs must be a whole number from 1 to 1000000, not 0"},
        {"jobs", kSweep, "1000001", "--jobs must be a whole number from 1 to 1000000, not 1000001"},
        {"jobs", kSweep, "2.5", "--jobs expects a whole number, not '2.5'"},
        {"sample-users", kCalibrate, "all", ""},
        {"sample-users", kCalibrate, "-3",
         "--sample-users must be a whole number from 1 to 1000000, not -3"},
        {"contamination", kDetect, "auto", ""},
        {"contamination", kDetect, "0.5", ""},
        {"contamination", kDetect, "0",
         "--contamination must be auto or a share in (0, 0.5], not '0'"},
        {"contamination", kDetect, "0.6",
         "--contamination must be auto or a share in (0, 0.5], not '0.6'"},
        {"contamination", kDetect, "many", "--contamination expects a number, not 'many'"},
        {"probe-size", kCalibrate, "1", ""},
        {"probe-size", kCalibrate, "0", "--probe-size must lie in (0, 1], not '0'"},
        {"filler", kInject, "1", "--filler must lie in (0, 1), not '1'"},
        {"tau", kDetect, "size", ""},
        {"tau", kDetect, "inf", "--tau must be auto, size or a finite number > 0, not 'inf'"},
        {"top", kDetect, "0", ""},
        {"top", kDetect, "-1", "--top must be 0 or more"},
        {"target-shift", kInject, "1.5",
         "--target-shift is a share of the profiles in [0, 1], not '1.5'"},
        {"layout", kDetect, "csv", ""},
        {"layout", kDetect, "xml", "--layout must be auto, tab, dat or csv, not 'xml'"},
        {"score", kCalibrate, "best", "--score must be auto, sum, residual or items, not 'best'"},
    };
    for (const auto& c : cases) {
        const OptionDeclaration* decl = findOption(c.name, c.command);
        ASSERT_NE(decl, nullptr) << c.name;
        // Declared inside the loop so that one row's refusal cannot carry over to the next.
        std::string refusal;
        try {
            checkOptionValue(*decl, c.text);
        } catch (const OptionError& error) {
            refusal = error.what();
        }
        // One comparison covers both outcomes: an accepted value must leave the text empty, and a
        // refused one must give the whole message word for word.
        EXPECT_EQ(refusal, c.refusal) << "--" << c.name << " " << c.text;
    }
}

// A high of -1 stands for no upper bound, so "1," gives 1 and -1. The comma is required even then,
// and "5" alone is refused. "0,0" shows that both ends may be equal and zero.
TEST(OptionTable, TargetBands) {
    const struct {
        const char* text;
        // In refused rows these are only fillers and are not compared.
        int64_t low, high;
        const char* refusal;
    } cases[] = {
        {"1,", 1, -1, ""},
        {"5,20", 5, 20, ""},
        {"0,0", 0, 0, ""},
        {"20,5", 0, 0, "--target-band needs 0 <= LOW <= HIGH, not '20,5'"},
        {"-1,5", 0, 0, "--target-band needs 0 <= LOW <= HIGH, not '-1,5'"},
        {"5", 0, 0, "--target-band is written LOW,HIGH (or LOW, for no upper bound), not '5'"},
        {",5", 0, 0, "--target-band is written LOW,HIGH (or LOW, for no upper bound), not ',5'"},
        {"1,2,3", 0, 0,
         "--target-band is written LOW,HIGH (or LOW, for no upper bound), not '1,2,3'"},
        {"a,5", 0, 0, "--target-band expects a whole number, not 'a'"},
    };
    for (const auto& c : cases) {
        int64_t low = 0;
        int64_t high = 0;
        std::string refusal;
        try {
            parseTargetBand(c.text, &low, &high);
        } catch (const OptionError& error) {
            refusal = error.what();
        }
        EXPECT_EQ(refusal, c.refusal) << c.text;
        // The outputs are checked only after success; what they hold after a refusal is left open.
        if (refusal.empty()) {
            EXPECT_EQ(low, c.low) << c.text;
            EXPECT_EQ(high, c.high) << c.text;
        }
    }
}

// The label, its padding to the column (or two spaces past a long one)
// and the continuation lines under the column.
TEST(OptionTable, HelpLinesPadTheLabelToTheColumn) {
    // The label "  --probe-size S" is 16 characters, so 8 spaces bring the text to column 24, and
    // the second line is indented by the same 24.
    EXPECT_EQ(optionHelpLines(*findOption("probe-size", kCalibrate), kCalibrate, 24),
              "  --probe-size S        probe profiles per job as a share of the users\n"
              "                        (default 0.02)\n");
    // Here the label is 16 characters for a column of 17, so a single space is enough when the
    // label ends before the column.
    EXPECT_EQ(optionHelpLines(*findOption("out", kSynth), kSynth, 17),
              "  -o, --out FILE where the ratings go (required)\n");
    // This label is 19 characters, already past column 18, so two spaces follow it. The 27
    // characters compared are those 19, the 2 spaces and the 6 of "auto (", which leaves the rest
    // of the description free to change.
    EXPECT_EQ(optionHelpLines(*findOption("tau", kDetect), kDetect, 18).substr(0, 27),
              "  --tau auto|size|T  auto (");
}

}  // namespace
}  // namespace vek
