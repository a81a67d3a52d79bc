// Every option of the vek command and of its Python and Octave twins,
// declared once: its names in each front end, kind, default, range or
// choices and help lines. The command line's parser, the help pages'
// option sections, Python's and Octave's checks and docs/options.md are
// all read from here, so that a name, a default or a range is written in
// one place.

#ifndef VEK_WORKFLOW_OPTIONS_OPTION_TABLE_H
#define VEK_WORKFLOW_OPTIONS_OPTION_TABLE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "workflow/common/errors.h"

namespace vek {

// The commands of the vek program, as bits: an option names those that take it.
enum CommandBit : unsigned {
    kDetect = 1u << 0,
    kCalibrate = 1u << 1,
    kSynth = 1u << 2,
    kInject = 1u << 3,
    kSweep = 1u << 4,
    kReport = 1u << 5,
};
constexpr unsigned kEveryCommand = kDetect | kCalibrate | kSynth | kInject | kSweep | kReport;

// A command's name ("detect") for its bit.
const char* commandName(unsigned bit);

enum class OptionKind {
    Flag,     // takes no value
    Integer,  // a whole number, or one of the words
    Real,     // a number, or one of the words
    Text,     // any text, checked where it is read (a file name, LO,HI, I/N)
    Choice,   // one of the words
    List,     // comma-separated entries
};

// One wording of an option's help, on the commands it is shown for:
// "--probe-size S" and the lines after it.
struct OptionHelp {
    unsigned commands = 0;
    std::string metavar;  // "S", "auto|size|T"; empty for a flag
    std::vector<std::string> lines;
};

// Cells of the option's row in docs/options.md that its names do not give.
struct OptionDocCells {
    std::string cli, python, octave, where;
};

struct OptionDeclaration {
    std::string name;  // on the command line, without "--"
    char letter = 0;   // its short option, or 0
    OptionKind kind = OptionKind::Text;
    unsigned commands = 0;    // 0: no command takes it (a Python or Octave option only)
    std::string defaultText;  // as the help says it; empty: none, or computed at run time
    // The range of an Integer or Real: [low, high], an end open where said.
    bool hasLow = false, hasHigh = false;
    double low = 0.0, high = 0.0;
    bool lowOpen = false, highOpen = false;
    // The choices of a Choice; the words an Integer or Real also takes ("auto").
    std::vector<std::string> words;
    // The message for a value out of range, "%s" standing for the value
    // as given; empty: the usual one (see checkOptionValue).
    std::string refusal;
    std::string python;                      // the Python keyword; empty: none
    std::vector<std::string> pythonAliases;  // older Python keywords
    std::string pythonDefault;               // the Python default as a Python literal; empty: none
    std::string octave;                      // the Octave/MATLAB name; empty: none
    std::string summary;                     // one line, the docs' "meaning"
    bool inDocs = true;                      // false: described in another option's row
    // The commands whose short help page leaves it out (--help-all shows it).
    unsigned advanced = 0;
    OptionDocCells doc;
    std::vector<OptionHelp> help;

    bool takesValue() const {
        return kind != OptionKind::Flag;
    }
    // The help of this option on that command; nullptr when it has none.
    const OptionHelp* helpFor(unsigned command) const;
};

// Every declaration, in the order of docs/options.md.
const std::vector<OptionDeclaration>& optionTable();

// The declaration of name on command (one bit); nullptr when command does
// not take it. Two options may share a name on different commands (--tau
// of detect and of report).
const OptionDeclaration* findOption(const std::string& name, unsigned command);

// The Octave/MATLAB names of a command's options, in the table's order,
// each once.
std::vector<std::string> octaveNames(unsigned command);

// A value refused by its declaration: the message names the option.
class OptionError : public InputError {
public:
    using InputError::InputError;
};

// A value of an option, as checkOptionValue reads it.
struct OptionValue {
    std::string word;     // one of the declaration's words, else empty
    double number = 0.0;  // a Real or Integer
    int64_t integer = 0;  // an Integer
};

// text checked against decl, as the command line gives it: an Integer's
// "--jobs expects a whole number, not 'x'" and "--jobs must be a whole
// number from 1 to 1000000, not 0"; a Real's "--filler expects a number,
// not 'x'" and "--probe-size must lie in (0, 1], not '2'"; a Choice's
// "--layout must be auto, tab, dat or csv, not 'x'"; a declaration's own
// refusal instead where it has one. Throws OptionError.
OptionValue checkOptionValue(const OptionDeclaration& decl, const std::string& text);

// "(0, 1]", "[0, 1000000]", "[0, inf)"; empty without a range.
std::string rangeText(const OptionDeclaration& decl);
// "auto, tab, dat or csv".
std::string wordsText(const std::vector<std::string>& words);

// --target-band LOW,HIGH (or "LOW," for no upper bound: high -1).
// Throws OptionError with today's messages.
void parseTargetBand(const std::string& text, int64_t* low, int64_t* high);

// One section of a help page's options: its title line (none when empty),
// the column the help starts at, and the options in their order.
struct HelpSection {
    std::string title;
    size_t column = 24;
    std::vector<std::string> options;
};
// The sections of a command's page, in order.
const std::vector<HelpSection>& helpSections(unsigned command);
// Those sections as the page prints them, each line ending in "\n":
// every option, or (every false) only those not advanced on command, a
// section left out whole when none of its options is left.
std::string optionsHelp(unsigned command, bool every = true);
// True when command's page leaves some option to --help-all.
bool hasAdvancedOptions(unsigned command);
// One option's lines: "  --probe-size S        probe profiles per job..."
std::string optionHelpLines(const OptionDeclaration& decl, unsigned command, size_t column);

// docs/options.md, whole.
std::string optionsMarkdown();

}  // namespace vek

#endif
