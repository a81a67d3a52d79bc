/*
 * Turns a subcommand's argv into positional words and options stored under their long names, then
 * hands out those values as checked or parsed results. The option table decides which names a
 * command accepts and which of them take a value. Reading happens entirely inside the
 * constructors, so an Arguments object exists only if the whole command line was accepted. The
 * query functions come afterwards: they look an option up in the stored list, fall back to a
 * default, and pass the text to the table's check. The number parsers stand apart from this and
 * work on any text.
 */
#include "workflow/options/command_arguments.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace vek {
namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// "-1", "-0.5", "-1e-3": a value (a positional one here), not an option, so
// that no number is ever mistaken for a short option.
bool isNegativeNumber(const std::string& argument) {
    // std::from_chars would also read "-inf" and "-nan", so a digit or point must follow the minus
    // sign. A lone "-" fails the length test.
    if (argument.size() < 2 || argument[0] != '-' ||
        !(std::isdigit(static_cast<unsigned char>(argument[1])) || argument[1] == '.')) {
        return false;
    }
    double value = 0.0;
    const char* last = argument.data() + argument.size();
    const auto result = std::from_chars(argument.data(), last, value);
    // The number has to fill the whole word: "-1x" stops at the x and is then read as an option.
    return result.ec == std::errc() && result.ptr == last;
}

}  // namespace

// Built on the first call and kept. The names are pointers into the option table's own strings, so
// the table must stay in place unchanged while this list is in use.
const std::vector<ShortOption>& shortOptions() {
    static const std::vector<ShortOption> table = [] {
        // -h last: the messages list it after the command's own.
        std::vector<ShortOption> letters;
        for (const OptionDeclaration& decl : optionTable()) {
            if (decl.letter != 0 && decl.name != "help") {
                letters.push_back({decl.letter, decl.name.c_str()});
            }
        }
        letters.push_back({'h', "help"});
        return letters;
    }();
    return table;
}

std::vector<std::string> declaredValueOptions(unsigned command) {
    std::vector<std::string> names;
    for (const OptionDeclaration& decl : optionTable()) {
        // commands is a bit mask, so one declaration can serve several commands; command 0 matches
        // none and gives an empty list.
        if ((decl.commands & command) != 0 && decl.takesValue()) names.push_back(decl.name);
    }
    return names;
}

// help is left out because read() handles it before it consults these lists.
std::vector<std::string> declaredFlags(unsigned command) {
    std::vector<std::string> names;
    for (const OptionDeclaration& decl : optionTable()) {
        if ((decl.commands & command) != 0 && !decl.takesValue() && decl.name != "help") {
            names.push_back(decl.name);
        }
    }
    return names;
}

// Throws logic_error instead of OptionError: asking for an undeclared name is a mistake in the
// calling code, not in what the user typed.
const OptionDeclaration& declaredOption(const Arguments& args, const std::string& name) {
    const OptionDeclaration* decl = findOption(name, args.command());
    if (decl == nullptr) {
        throw std::logic_error("the option table has no --" + name + " for vek " +
                               commandName(args.command()));
    }
    return *decl;
}

GivenOptions givenOptions(const Arguments& args) {
    GivenOptions given;
    given.command = args.command();
    // nullopt means the option was not given. A flag, or an option given as "--name=", yields an
    // empty string instead.
    given.text = [&args](const std::string& name) -> std::optional<std::string> {
        if (!args.has(name)) {
            return std::nullopt;
        }
        return args.value(name);
    };
    return given;
}

// The declaration is looked up even when the option was given, so an undeclared name throws either
// way.
std::string valueOrDefault(const Arguments& args, const std::string& name) {
    return args.value(name, declaredOption(args, name).defaultText);
}

// The table's default passes the same check as typed text. The cast checks nothing itself, so the
// declared range has to fit int32_t.
int32_t checkedCount(const Arguments& args, const std::string& name) {
    return static_cast<int32_t>(checkedOption(args, name, valueOrDefault(args, name)).integer);
}

OptionValue checkedOption(const Arguments& args, const std::string& name,
                          const std::string& fallback) {
    return checkOptionValue(declaredOption(args, name), args.value(name, fallback));
}

namespace {

// An empty result means no command has this letter; a name the current command lacks is still
// returned, so the message can tell the two cases apart.
std::string longNameOf(char letter) {
    for (const ShortOption& option : shortOptions()) {
        if (option.letter == letter) {
            return option.name;
        }
    }
    return "";
}

// Only builds the text; read() throws it. "-j4" where the command has no --jobs says so by name,
// "-hx" says that -h stands alone, and an unknown letter gets just the list.
std::string unknownShortOption(const std::string& command, const std::string& argument,
                               const std::string& name,
                               const std::vector<std::string>& valueOptions,
                               const std::vector<std::string>& flags) {
    const std::string seeHelp = command.empty() ? "--help" : "vek " + command + " --help";
    std::string taken;
    for (const ShortOption& option : shortOptions()) {
        if (std::strcmp(option.name, "help") == 0 || contains(flags, option.name) ||
            contains(valueOptions, option.name)) {
            taken += std::string(taken.empty() ? "" : ", ") + "-" + option.letter + " (--" +
                     option.name + ")";
        }
    }
    std::string message = "unknown option '" + argument + "'";
    if (name == "help") {
        message += ": -h stands alone";
    } else if (!name.empty()) {
        message += ": this command has no --" + name;
    }
    return message + "; its short options are " + taken + " (see " + seeHelp + ")";
}

// Edits from a to b (insertions, deletions, substitutions and swaps of
// neighbours: "--tua" is one from --tau), for a mistyped option.
size_t editDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the cost of turning the first i characters of a into the first j of b. Row and
    // column 0 are pure insertions and deletions.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // For "tua" and "tau" at i = j = 3 the last two letters are crossed, so the cost is
            // d[1][1] + 1 = 1 instead of 2 for two substitutions.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The command's option nearest to a mistyped name: within two edits (one
// for names of three or four letters, none for shorter ones), or the one
// it is a prefix of; empty when none or several are as near.
std::string nearestOption(const std::string& name, const std::vector<std::string>& valueOptions,
                          const std::vector<std::string>& flags) {
    std::vector<std::string> names = valueOptions;
    names.insert(names.end(), flags.begin(), flags.end());
    const size_t allowed = name.size() <= 2 ? 0 : name.size() <= 4 ? 1 : 2;
    std::string best;
    // Starting one above the limit means only a candidate within it can become best. A tie noted
    // at this starting value does no harm, as the final test rejects that distance anyway.
    size_t bestDistance = allowed + 1;
    bool tie = false;
    for (const std::string& candidate : names) {
        // A prefix counts as one edit however much is missing: "verb" finds "verbose", although
        // three letters are lacking and only one edit is allowed. Two options sharing the prefix
        // tie, and neither is suggested.
        const bool prefix = name.size() >= 3 && candidate.compare(0, name.size(), name) == 0;
        const size_t distance = prefix ? 1 : editDistance(name, candidate);
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
            tie = false;
        } else if (distance == bestDistance && candidate != best) {
            tie = true;
        }
    }
    return bestDistance <= allowed && !tie ? best : "";
}

}  // namespace

Arguments::Arguments(int argc, char** argv, const std::vector<std::string>& valueOptions,
                     const std::vector<std::string>& flags) {
    read(argc, argv, valueOptions, flags);
}

Arguments::Arguments(int argc, char** argv, unsigned command) : command_(command) {
    read(argc, argv, declaredValueOptions(command), declaredFlags(command));
}

// One pass from left to right in which the order of the tests matters: each branch relies on the
// earlier ones having taken their words out.
void Arguments::read(int argc, char** argv, const std::vector<std::string>& valueOptions,
                     const std::vector<std::string>& flags) {
    const std::string command = argc > 0 ? argv[0] : "";
    // One option, by its long name; shown is how the user wrote it, for the
    // messages ("--out", "-o (--out)").
    const auto take = [&](const std::string& name, const std::string& shown, std::string value,
                          bool inlineValue, int* i) {
        if (contains(flags, name)) {
            if (inlineValue) {
                throw OptionError("option " + shown + " takes no value");
            }
            // A flag may be repeated, since it is stored without the check for duplicates that
            // value options get below.
            options_.emplace_back(name, "");
            return;
        }
        if (!inlineValue) {
            if (*i + 1 >= argc) {
                throw OptionError("option " + shown + " needs a value");
            }
            // The next word is taken whatever it looks like, which is how "--name -1" gets its
            // value. Advancing the caller's index keeps the loop from reading that word again.
            value = argv[++*i];
        }
        // Both spellings are stored under the long name, so "-o a --out=b" is refused too.
        if (has(name)) {
            throw OptionError("option --" + name + " is given twice");
        }
        options_.emplace_back(name, value);
    };
    bool onlyPositional = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An empty word and a lone "-" are positional. The number test must come before the short
        // options, or "-1" would be looked up as a letter.
        if (onlyPositional || argument.size() < 2 || argument.compare(0, 1, "-") != 0 ||
            isNegativeNumber(argument)) {
            positional_.push_back(argument);
            continue;
        }
        // Only the first "--" is dropped; a later one is positional like everything after it.
        if (argument == "--") {
            onlyPositional = true;
            continue;
        }
        if (argument == "-h" || argument == "--help") {
            // Reading goes on after a help request, so a bad option later in the line still
            // throws.
            help_ = true;
            continue;
        }
        if (argument == "--help-all") {
            help_ = helpAll_ = true;
            continue;
        }
        if (argument.compare(0, 2, "--") != 0) {
            const std::string shown = argument.substr(0, 2);
            const std::string name = longNameOf(argument[1]);
            if (name.empty() || name == "help" ||
                (!contains(flags, name) && !contains(valueOptions, name))) {
                throw OptionError(unknownShortOption(command, argument, name, valueOptions, flags));
            }
            // "-o FILE", "-o=FILE" and "-oFILE"; a flag stands alone ("-q").
            const std::string rest = argument.substr(2);
            const bool inlineValue = !rest.empty();
            // Caught here and not in take, so that joined flags such as "-qv" get the advice to
            // separate them.
            if (inlineValue && contains(flags, name)) {
                throw OptionError("unknown option '" + argument + "': " + shown + " (--" + name +
                                 ") takes no value; give short options one by one (-q -v)");
            }
            // One leading "=" is dropped: "-o=FILE" and "-oFILE" both give "FILE", and "-o=" gives
            // an empty value without consuming the next word.
            take(name, shown + " (--" + name + ")",
                 rest.compare(0, 1, "=") == 0 ? rest.substr(1) : rest, inlineValue, &i);
            continue;
        }
        std::string name = argument.substr(2);
        std::string value;
        bool inlineValue = false;
        // Splits at the first "=", so the value may contain more of them: "--out=a=b" gives "a=b".
        const size_t equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            inlineValue = true;
        }
        if (!contains(flags, name) && !contains(valueOptions, name)) {
            // The near name only goes into the message; a mistyped or shortened option is never
            // accepted in its place.
            const std::string near = nearestOption(name, valueOptions, flags);
            throw OptionError("unknown option '--" + name + "'" +
                             (near.empty() ? "" : "; did you mean --" + near + "?") +
                             " (see --help)");
        }
        take(name, "--" + name, value, inlineValue, &i);
    }
}

bool Arguments::has(const std::string& name) const {
    for (const auto& option : options_) {
        if (option.first == name) {
            return true;
        }
    }
    return false;
}

// A flag that was given returns its stored empty string, not the fallback, so flags are better
// asked for with has().
std::string Arguments::value(const std::string& name, const std::string& fallback) const {
    for (const auto& option : options_) {
        if (option.first == name) {
            return option.second;
        }
    }
    return fallback;
}

double parseDouble(const std::string& option, const std::string& text) {
    double value = 0.0;
    const char* first = text.data();
    const char* last = first + text.size();
    // std::from_chars does not accept a leading plus sign, so it is skipped here to let "+0.5"
    // through.
    if (first != last && *first == '+') {
        ++first;
    }
    const auto result = std::from_chars(first, last, value);
    // Text left over ("0.5x"), a leading space and a value out of double's range are all refused.
    if (text.empty() || result.ec != std::errc() || result.ptr != last) {
        throw OptionError("--" + option + " expects a number, not '" + text + "'");
    }
    return value;
}

// Decimal digits with an optional minus sign; "+5", "1.5" and anything beyond int64_t are refused.
int64_t parseInteger(const std::string& option, const std::string& text) {
    int64_t value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    const auto result = std::from_chars(first, last, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != last) {
        throw OptionError("--" + option + " expects a whole number, not '" + text + "'");
    }
    return value;
}

// Empty parts are kept, so there is one part more than there are separators: "a,,b" gives "a", "",
// "b", and empty text gives one empty part.
std::vector<std::string> splitList(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos
                                                                    : end - start));
        if (end == std::string::npos) {
            break;
        }
        // After a trailing separator start equals the text's size, where substr still validly
        // returns an empty part.
        start = end + 1;
    }
    return parts;
}

// An empty part is no number, so "0.01," and empty text throw; the message quotes just the part
// that failed.
std::vector<double> parseDoubleList(const std::string& option, const std::string& text) {
    std::vector<double> values;
    for (const std::string& part : splitList(text)) {
        values.push_back(parseDouble(option, part));
    }
    return values;
}

}  // namespace vek
