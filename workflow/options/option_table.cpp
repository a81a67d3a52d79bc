/*
 * Looks up command-line options in one table, checks the values given for them, and writes both
 * the terminal help and a Markdown page from that table. A command is a bit and a declaration
 * carries masks of such bits, so whether an option belongs to a command is tested with &.
 * checkOptionValue turns one argument into an OptionValue or throws OptionError, building its
 * default messages from the same words and bounds it tests against. optionsHelp goes through the
 * sections of a command, resolves each name with findOption and has optionHelpLines lay it out,
 * while optionsMarkdown walks the table directly, so table order is row order.
 */
#include "option_table.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vek {
namespace {

// The commands in the order the docs and the messages list them.
const std::pair<unsigned, const char*> kCommandNames[] = {
    {kDetect, "detect"}, {kCalibrate, "calibrate"}, {kSynth, "synth"},
    {kInject, "inject"}, {kSweep, "sweep"},         {kReport, "report"}};

bool isWord(const OptionDeclaration& decl, const std::string& text) {
    for (const std::string& word : decl.words) {
        if (word == text)
            return true;
    }
    return false;
}

// "%s" in a refusal stands for the value as given.
std::string refusalFor(const OptionDeclaration& decl, const std::string& text) {
    // Only the first "%s" is replaced, by plain text search and not by printf, so a percent sign
    // in the user's value is copied as it stands. A refusal without "%s" comes back unchanged.
    std::string message = decl.refusal;
    const size_t at = message.find("%s");
    if (at != std::string::npos)
        message.replace(at, 2, text);
    return message;
}

// Fifteen significant digits keep a decimal bound as it was written: 0.1 prints as "0.1", where
// seventeen digits would show the binary rounding. Infinity is spelled out here because rangeText
// passes it for a missing bound.
std::string numberText(double value) {
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

// A bound counts only when its has flag is set, and an open bound excludes its own value: with low
// 0 and lowOpen, 0 fails and 0.001 passes. NaN needs its own test because an option without bounds
// would otherwise let it through.
bool inRange(const OptionDeclaration& decl, double value) {
    if (std::isnan(value))
        return false;
    if (decl.hasLow && (decl.lowOpen ? !(value > decl.low) : !(value >= decl.low)))
        return false;
    if (decl.hasHigh && (decl.highOpen ? !(value < decl.high) : !(value <= decl.high)))
        return false;
    return true;
}

}  // namespace

// The match is exact, so a mask of two or more commands gives the empty string, as an unknown bit
// does.
const char* commandName(unsigned bit) {
    for (const auto& entry : kCommandNames) {
        if (bit == entry.first)
            return entry.second;
    }
    return "";
}

// The first wording whose mask shares a bit with the command wins, so the order of the entries in
// help matters when their masks overlap. A null result means that the option has no help for this
// command.
const OptionHelp* OptionDeclaration::helpFor(unsigned command) const {
    for (const OptionHelp& wording : help) {
        if (wording.commands & command)
            return &wording;
    }
    return nullptr;
}

// The command is part of the key: two declarations may share a name if they serve different
// commands, and a name known only to another command gives null.
const OptionDeclaration* findOption(const std::string& name, unsigned command) {
    for (const OptionDeclaration& decl : optionTable()) {
        if (decl.name == name && (decl.commands & command) != 0)
            return &decl;
    }
    return nullptr;
}

std::vector<std::string> octaveNames(unsigned command) {
    std::vector<std::string> names;
    for (const OptionDeclaration& decl : optionTable()) {
        if ((decl.commands & command) == 0 || decl.octave.empty())
            continue;
        // Several declarations may carry the same Octave name, so each name is added once, at the
        // place where it first appears in the table.
        bool seen = false;
        for (const std::string& name : names)
            seen = seen || name == decl.octave;
        if (!seen)
            names.push_back(decl.octave);
    }
    return names;
}

// Three words give "a, b or c", two give "a or b". The test for the first word comes before the
// test for the last, so a single word gets no " or " in front.
std::string wordsText(const std::vector<std::string>& words) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    }
    return text;
}

// Square brackets mark a bound that is itself allowed, round ones a bound that is not. A missing
// side is shown as an infinity with a round bracket: low 0, closed, and no high gives "[0, inf)".
// With neither bound the text is empty.
std::string rangeText(const OptionDeclaration& decl) {
    if (!decl.hasLow && !decl.hasHigh)
        return "";
    const double inf = std::numeric_limits<double>::infinity();
    return std::string(decl.hasLow && !decl.lowOpen ? "[" : "(") +
           numberText(decl.hasLow ? decl.low : -inf) + ", " +
           numberText(decl.hasHigh ? decl.high : inf) +
           (decl.hasHigh && !decl.highOpen ? "]" : ")");
}

OptionValue checkOptionValue(const OptionDeclaration& decl, const std::string& text) {
    const std::string option = "--" + decl.name;
    OptionValue value;
    // Listed words are tried before any number is parsed, so a numeric option can also accept a
    // word. In that case only value.word is set and the range is not checked.
    if (isWord(decl, text)) {
        value.word = text;
        return value;
    }
    switch (decl.kind) {
        case OptionKind::Choice:
            throw OptionError(decl.refusal.empty() ? option + " must be " + wordsText(decl.words) +
                                                         ", not '" + text + "'"
                                                   : refusalFor(decl, text));
        case OptionKind::Integer: {
            const char* last = text.data() + text.size();
            const auto parsed = std::from_chars(text.data(), last, value.integer);
            // from_chars stops at the first character it can't use and still reports success, so
            // the end pointer must be compared too: "12x" and "5.0" are refused here. A number too
            // large for the type sets ec and gets the same message.
            if (text.empty() || parsed.ec != std::errc() || parsed.ptr != last) {
                throw OptionError(option + " expects a whole number, not '" + text + "'");
            }
            // The integer is also stored as a double, so inRange serves both numeric kinds and
            // callers can read either field.
            value.number = static_cast<double>(value.integer);
            if (!inRange(decl, value.number)) {
                if (!decl.refusal.empty())
                    throw OptionError(refusalFor(decl, text));
                throw OptionError(option + " must be a whole number from " + numberText(decl.low) +
                                  " to " + numberText(decl.high) + ", not " + text);
            }
            return value;
        }
        case OptionKind::Real: {
            const char* first = text.data();
            const char* last = first + text.size();
            // from_chars does not accept a leading plus sign, so it is stepped over to let "+0.5"
            // through.
            if (first != last && *first == '+')
                ++first;
            const auto parsed = std::from_chars(first, last, value.number);
            if (text.empty() || parsed.ec != std::errc() || parsed.ptr != last) {
                throw OptionError(option + " expects a number, not '" + text + "'");
            }
            // from_chars reads "inf" as a valid number, and an option without bounds would pass it
            // through inRange, hence the separate test for finite values. An option that wants to
            // allow "inf" has to list it among its words, which are matched earlier.
            if (!inRange(decl, value.number) || !std::isfinite(value.number)) {
                if (!decl.refusal.empty())
                    throw OptionError(refusalFor(decl, text));
                throw OptionError(option + " must lie in " + rangeText(decl) + ", not '" + text +
                                  "'");
            }
            return value;
        }
        default:
            return value;
    }
}

// Exactly one comma is required and LOW can't be left out: "3,8" gives 3 and 8, "3," gives 3 and
// -1, where -1 means no upper bound. Both outputs are written before they are compared, so after a
// refusal such as "8,3" they already hold the refused numbers.
void parseTargetBand(const std::string& text, int64_t* low, int64_t* high) {
    const size_t comma = text.find(',');
    const bool twoParts =
        comma != std::string::npos && text.find(',', comma + 1) == std::string::npos;
    if (!twoParts || comma == 0) {
        throw OptionError("--target-band is written LOW,HIGH (or LOW, for no upper bound), not '" +
                          text + "'");
    }
    // The whole part must be used up, and from_chars skips no spaces, so "3, 8" is refused because
    // of the blank before the 8.
    const auto whole = [&](const std::string& part) {
        int64_t number = 0;
        const char* last = part.data() + part.size();
        const auto parsed = std::from_chars(part.data(), last, number);
        if (parsed.ec != std::errc() || parsed.ptr != last) {
            throw OptionError("--target-band expects a whole number, not '" + part + "'");
        }
        return number;
    };
    *low = whole(text.substr(0, comma));
    const std::string upper = text.substr(comma + 1);
    *high = upper.empty() ? -1 : whole(upper);
    if (*low < 0 || (*high >= 0 && *high < *low)) {
        throw OptionError("--target-band needs 0 <= LOW <= HIGH, not '" + text + "'");
    }
}

// Help text starts at the given column, counted from the start of the line, and later lines are
// indented to match. With column 24, a label of 23 characters gets one space, while one of 24 gets
// two and pushes its first line to the right. No wording, or a wording without lines, gives an
// empty string, which optionsHelp relies on to drop empty sections.
std::string optionHelpLines(const OptionDeclaration& decl, unsigned command, size_t column) {
    const OptionHelp* wording = decl.helpFor(command);
    if (wording == nullptr || wording->lines.empty())
        return "";
    std::string label = "  ";
    if (decl.letter != 0)
        label += std::string("-") + decl.letter + ", ";
    label += "--" + decl.name;
    if (!wording->metavar.empty())
        label += " " + wording->metavar;
    // A label too long for the column is followed by two spaces instead.
    std::string text =
        label.size() + 1 <= column ? label + std::string(column - label.size(), ' ') : label + "  ";
    text += wording->lines[0] + "\n";
    for (size_t i = 1; i < wording->lines.size(); ++i) {
        text += std::string(column, ' ') + wording->lines[i] + "\n";
    }
    return text;
}

std::string optionsHelp(unsigned command, bool every) {
    std::string text;
    for (const HelpSection& section : helpSections(command)) {
        std::string lines;
        for (const std::string& name : section.options) {
            const OptionDeclaration* decl = findOption(name, command);
            // A section may name an option that this command lacks; it is skipped. Advanced
            // options are marked per command, so one can be hidden here and shown under another
            // command unless every is set.
            if (decl != nullptr && (every || (decl->advanced & command) == 0)) {
                lines += optionHelpLines(*decl, command, section.column);
            }
        }
        // The title is written only after the lines are known, so a section whose options are all
        // hidden leaves no bare heading.
        if (lines.empty())
            continue;
        if (!section.title.empty())
            text += section.title + "\n";
        text += lines;
    }
    return text;
}

bool hasAdvancedOptions(unsigned command) {
    for (const OptionDeclaration& decl : optionTable()) {
        // All three masks must share a bit: an advanced mark for a command that the option does
        // not serve does not count.
        if ((decl.commands & decl.advanced & command) != 0)
            return true;
    }
    return false;
}

namespace {

const char kMarkdownHead[] =
    "# Options in the three front ends\n"
    "\n"
    "Every option has one name, written the way each front end writes names:\n"
    "\n"
    "- **Command line:** `--name-with-dashes`.\n"
    "- **Python:** the same name with `-` written `_`, as a keyword argument.\n"
    "  There are two additions from scikit-learn's conventions: `n_jobs` for\n"
    "  `--jobs` and, on `vek.Detector`, `random_state` for the seed. The\n"
    "  functions keep `seed`.\n"
    "- **Octave and MATLAB:** the Python name as a name/value pair (`'attack_size',\n"
    "  0.05`). The module's own call takes its hyper-parameters as one vector,\n"
    "  `params = [tau alpha eta num_iterations fast]`.\n"
    "\n";

// Ends with the header and delimiter rows of the table, so the rows that optionsMarkdown adds must
// follow at once, with the same five columns in this order.
const char kMarkdownMiddle[] =
    "A dash (—) means the front end has no such option, usually because it\n"
    "returns the result instead of writing or printing it. The \"where\" column\n"
    "names the commands; the Python and Octave functions that match them are in\n"
    "[command-line.md](command-line.md), [python.md](python.md) and\n"
    "[octave-matlab.md](octave-matlab.md).\n"
    "\n"
    "| command line | Python | Octave / MATLAB | where | meaning |\n"
    "|---|---|---|---|---|\n";

// The blank line at the start closes the table; without it Markdown would read the next sentence
// as another row.
const char kMarkdownTail[] =
    "\n"
    "Two Octave names differ from the rule, in `vek_calibrate` only: `'seed'` is\n"
    "`--base-seed`, and `'iterations'` is `--calibration-iterations`.\n"
    "\n"
    "This page is made from the option table (`workflow/options/`):\n"
    "`vek help options --markdown > docs/options.md` writes it again.\n";

// Words filled into lines of at most 76 characters, each ending in "\n".
std::string wrapped(const std::string& text) {
    std::string out, line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        // The 1 is the space before the word: a line of 70 takes a word of 5, making 76, but a
        // word of 6 starts a new line. A word longer than 76 is not split and stands alone on its
        // line. Lengths are counted in bytes.
        if (!line.empty() && line.size() + 1 + word.size() > 76) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    return out + line + "\n";
}

std::string code(const std::string& text) {
    return "`" + text + "`";
}

}  // namespace

std::string optionsMarkdown() {
    std::string older;
    for (const OptionDeclaration& decl : optionTable()) {
        for (const std::string& alias : decl.pythonAliases) {
            older += (older.empty() ? "" : ", ") + code(alias);
        }
    }
    std::string news;
    // An option with several aliases is named once here, though each of its aliases is in the
    // older list.
    for (const OptionDeclaration& decl : optionTable()) {
        if (decl.pythonAliases.empty())
            continue;
        news += (news.empty() ? "" : ", ") + code(decl.python);
    }
    std::string text = kMarkdownHead;
    // "The older Python names a, b and c are still accepted for x, y and z."
    const auto lastAnd = [](std::string list) {
        // Only the last separator changes, so "a, b, c" becomes "a, b and c", and a list of one
        // name stays as it is.
        const size_t comma = list.rfind(", ");
        if (comma != std::string::npos)
            list.replace(comma, 2, " and ");
        return list;
    };
    text += wrapped("The older Python names " + lastAnd(older) + " are still accepted for " +
                    lastAnd(news) + ".") +
            "\n";
    text += kMarkdownMiddle;
    for (const OptionDeclaration& decl : optionTable()) {
        if (!decl.inDocs)
            continue;
        // Text in decl.doc replaces the generated cell for that column alone; the other columns
        // are still derived from the declaration.
        std::string cli = decl.doc.cli;
        if (cli.empty()) {
            cli = (decl.letter != 0 ? code(std::string("-") + decl.letter) + ", " : "") +
                  code("--" + decl.name);
        }
        std::string python = decl.doc.python;
        if (python.empty()) {
            python = decl.python.empty() ? "—" : code(decl.python);
            for (const std::string& alias : decl.pythonAliases) {
                python += " (old " + code(alias) + ")";
            }
        }
        std::string octave = decl.doc.octave;
        if (octave.empty())
            octave = decl.octave.empty() ? "—" : code("'" + decl.octave + "'");
        std::string where = decl.doc.where;
        if (where.empty()) {
            // Walking kCommandNames and not the bits keeps the commands in the documented order in
            // each row.
            for (const auto& entry : kCommandNames) {
                if (decl.commands & entry.first) {
                    where += (where.empty() ? "" : ", ") + std::string(entry.second);
                }
            }
        }
        text += "| " + cli + " | " + python + " | " + octave + " | " + where + " | " +
                decl.summary + " |\n";
    }
    text += kMarkdownTail;
    return text;
}

}  // namespace vek
