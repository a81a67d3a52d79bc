/*
 * Runs the command-line parser on lists of words and checks both what it accepts and what it
 * refuses. The tests are tables of cases: parse turns a row's words into an argv and constructs an
 * Arguments from it. For accepted rows optionsOf gathers the options into a map, so that a row can
 * be compared whole. Refused rows expect an OptionError from that same construction, and the tests
 * search its message for parts that must be there or for a suggestion that must not.
 */
#include "workflow/options/command_arguments.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vek {
namespace {

using Strings = std::vector<std::string>;
using Options = std::map<std::string, std::string>;

// Parses words as the arguments of a command like vek detect (argv[0] is
// the command's name).
Arguments parse(const Strings& words, const Strings& valueOptions = {"out", "jobs", "tau", "seed"},
                const Strings& flags = {"quiet", "verbose"}) {
    std::vector<std::string> storage = {"detect"};
    storage.insert(storage.end(), words.begin(), words.end());
    // Pointers are taken only once storage has all its words: growing it afterwards could move the
    // strings and leave argv dangling.
    std::vector<char*> argv;
    for (std::string& word : storage) {
        argv.push_back(&word[0]);
    }
    // The count includes the command's name, so {"--out", "run"} gives 3. There is no null pointer
    // after the last word, so the count alone marks the end. storage and argv end with this call;
    // what the tests read from the result must not point into them.
    return Arguments(static_cast<int>(argv.size()), argv.data(), valueOptions, flags);
}

// Only the listed names are looked up, and an absent option gets no key at all. A flag that was
// given appears with an empty value, the same as an option given an empty one: both {"quiet", ""}
// and {"out", ""} mean present.
Options optionsOf(const Arguments& args, const Strings& names) {
    Options found;
    for (const std::string& name : names) {
        if (args.has(name)) {
            found[name] = args.value(name);
        }
    }
    return found;
}

TEST(Arguments, ShortAndLongFormsAndNegativeNumbers) {
    const struct {
        Strings words;
        Strings positional;
        Options options;
        bool help;
    } cases[] = {
        {{"u.data", "--out", "run", "--quiet"}, {"u.data"}, {{"out", "run"}, {"quiet", ""}}, false},
        {{"--out=run", "u.data"}, {"u.data"}, {{"out", "run"}}, false},
        // The short options are their long names.
        {{"-o", "run", "-j", "4", "-q", "-v"}, {}, {{"out", "run"}, {"jobs", "4"}, {"quiet", ""},
                                                  {"verbose", ""}}, false},
        {{"-o=run", "-j4"}, {}, {{"out", "run"}, {"jobs", "4"}}, false},
        {{"-orun"}, {}, {{"out", "run"}}, false},
        {{"-o="}, {}, {{"out", ""}}, false},
        {{"-h"}, {}, {}, true},
        {{"u.data", "--help"}, {"u.data"}, {}, true},
        // Negative numbers are values, after an option or alone.
        {{"--tau", "-1", "--seed", "-3"}, {}, {{"tau", "-1"}, {"seed", "-3"}}, false},
        {{"--tau=-0.5", "-j", "-2"}, {}, {{"tau", "-0.5"}, {"jobs", "-2"}}, false},
        {{"-1", "-0.5", "-.5", "-2e-3"}, {"-1", "-0.5", "-.5", "-2e-3"}, {}, false},
        // A value that looks like an option is still the value.
        {{"--out", "-q"}, {}, {{"out", "-q"}}, false},
        {{"-o", "--tau"}, {}, {{"out", "--tau"}}, false},
        // "-" (standard input) and anything after "--" are positional.
        {{"-", "--", "-o", "--out"}, {"-", "-o", "--out"}, {}, false},
    };
    // These are all the names parse accepts by default. An option added there but not here could
    // be set wrongly without any row noticing.
    const Strings names = {"out", "jobs", "tau", "seed", "quiet", "verbose"};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        // No row here may be refused: an exception would end the test and leave the later rows
        // unchecked.
        const Arguments args = parse(c.words);
        EXPECT_EQ(args.positional(), c.positional);
        // The maps must match exactly, so an option set by mistake fails a row just as a missing
        // one does.
        EXPECT_EQ(optionsOf(args, names), c.options);
        EXPECT_EQ(args.wantsHelp(), c.help);
    }
}

TEST(Arguments, UsageErrorsNameTheOptionAndWhatTheCommandTakes) {
    const struct {
        Strings words;
        Strings valueOptions;
        Strings flags;
        // Each part must occur somewhere in the message, in any order; the text around the parts
        // is free to change.
        Strings messageParts;
    } cases[] = {
        {{"--bogus"}, {"out"}, {}, {"unknown option '--bogus'"}},
        {{"--out"}, {"out"}, {}, {"option --out needs a value"}},
        {{"-o"}, {"out"}, {}, {"option -o (--out) needs a value"}},
        {{"-o", "a", "--out", "b"}, {"out"}, {}, {"--out is given twice"}},
        {{"--quiet=yes"}, {}, {"quiet"}, {"--quiet takes no value"}},
        {{"-q=yes"}, {}, {"quiet"}, {"'-q=yes'", "-q (--quiet) takes no value"}},
        {{"-qv"}, {}, {"quiet", "verbose"}, {"'-qv'", "one by one"}},
        // A short option only where the command has its long name.
        {{"-j", "4"}, {"out"}, {"quiet"},
         {"unknown option '-j'", "no --jobs", "-o (--out), -q (--quiet), -h (--help)",
          "vek detect --help"}},
        {{"-v"}, {"svg"}, {}, {"unknown option '-v'", "no --verbose", "are -h (--help) ("}},
        {{"-x"}, {"out", "jobs"}, {"verbose"},
         {"unknown option '-x'", "-o (--out), -j (--jobs), -v (--verbose), -h (--help)"}},
        {{"-hq"}, {}, {"quiet"}, {"'-hq'", "-h stands alone"}},
        // Not a number, so an option.
        {{"-1x"}, {"out"}, {}, {"unknown option '-1x'"}},
        // A mistyped name gets the one the command has nearest it.
        {{"--tua", "1"}, {"tau", "top"}, {}, {"'--tua'; did you mean --tau?"}},
        {{"--lables", "f"}, {"labels", "layout"}, {}, {"did you mean --labels?"}},
        {{"--quite"}, {"out"}, {"quiet"}, {"did you mean --quiet?"}},
        {{"--model", "x"}, {"models", "seeds"}, {}, {"did you mean --models?"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        try {
            parse(c.words, c.valueOptions, c.flags);
            // Reached only when the words were accepted. The failure does not stop the loop, so
            // the remaining rows still run.
            ADD_FAILURE() << "no OptionError";
        } catch (const OptionError& error) {
            const std::string message = error.what();
            for (const std::string& part : c.messageParts) {
                EXPECT_NE(message.find(part), std::string::npos) << message;
            }
        }
    }
}

// No guess when nothing is near, or two names are as near.
TEST(Arguments, NoSuggestionForFarOrAmbiguousNames) {
    // A suggestion needs a single nearest name that is near enough. --tax is one letter from both
    // tau and tab, so neither wins, though top is farther off. --x is also one letter from k, but
    // that one letter is the whole name, so a distance of one is not enough by itself.
    const struct {
        Strings words;
        Strings valueOptions;
    } cases[] = {
        {{"--bogus", "1"}, {"tau", "out"}},
        {{"--tax", "1"}, {"top", "tau", "tab"}},  // one edit from two
        {{"--x", "1"}, {"k"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        try {
            parse(c.words, c.valueOptions, {});
            // Without this a row that is wrongly accepted would pass, as there would be no message
            // to search.
            ADD_FAILURE() << "no OptionError";
        } catch (const OptionError& error) {
            EXPECT_EQ(std::string(error.what()).find("did you mean"), std::string::npos)
                << error.what();
        }
    }
}

}  // namespace
}  // namespace vek
