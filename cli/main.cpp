// vek: rating files in, ranked suspects and metrics out.

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "workflow/options/option_table.h"
#include "workflow/records/version.h"
#include "workflow/results/refused_output.h"

namespace {

// One line of the overview and what runs it.
struct CommandEntry {
    // Matched exactly against the word typed after vek, and listed in the unknown-command
    // messages.
    const char* name;
    // Padded to 18 columns by printUsage; a longer text would push its summary out of line.
    // "calibrate RATINGS" takes 17.
    const char* synopsis;  // "detect RATINGS"
    const char* summary;   // what it does, in one line
    // Gets the arguments with the command's name as argv[0], not the program's. Returns the
    // process exit status, or throws for main to report.
    int (*run)(int argc, char** argv);
};

// Every command, in the overview's order.
const CommandEntry kCommands[] = {
    {"detect", "detect RATINGS", "rank the users by suspicion; write suspects and metrics",
     vek::cli::runDetectCommand},
    {"synth", "synth", "write seeded synthetic ratings of honest users",
     vek::cli::runSynthCommand},
    {"inject", "inject RATINGS", "add attack profiles of a known model and size",
     vek::cli::runInjectCommand},
    {"sweep", "sweep RATINGS", "run detections over a grid of attacks, a CSV row each",
     vek::cli::runSweepCommand},
    {"calibrate", "calibrate RATINGS", "choose tau for these ratings without labels",
     vek::cli::runCalibrateCommand},
    {"report", "report FILE", "the table (and a chart: SVG, PNG or PDF) of a sweep's results",
     vek::cli::runReportCommand},
};

// Ends at "commands:" because printUsage adds the lines below it from kCommands, so a new table
// entry shows up without editing this text.
const char kUsage[] =
    "vek: find shilling (malicious) ratings in a rating file\n"
    "\n"
    "usage: vek COMMAND [options]\n"
    "\n"
    "Example: vek synth --users 943 --items 1682 --seed 1 -o u.data\n"
    "         vek inject u.data --model average --seed 7 -o attacked.data \\\n"
    "             --labels-out labels.txt\n"
    "         vek detect attacked.data --labels labels.txt -o run1\n"
    "\n"
    "commands:\n";

const char kUsageTail[] =
    "\n"
    "Short options stand for long ones wherever a command has the long one:\n"
    "-o --out, -j --jobs, -q --quiet, -v --verbose, -h --help.\n"
    "\n"
    "Exit status: 0 success; 1 failure other than bad input (e.g. out of memory);\n"
    "2 bad usage or bad input (nothing is written); 130 interrupted by Ctrl-C.\n"
    "\n"
    "vek help options --markdown   every option in every front end (docs/options.md)\n"
    "vek help CMD     a command's page, as vek CMD --help (--help-all: every option)\n"
    "vek --version    the version of vek (also vek version)\n";

// The caller picks the stream: stdout when help was asked for, stderr when the command is missing.
void printUsage(std::FILE* stream) {
    std::fputs(kUsage, stream);
    for (const CommandEntry& entry : kCommands) {
        std::fprintf(stream, "  %-18s %s\n", entry.synopsis, entry.summary);
    }
    std::fputs(kUsageTail, stream);
}

// Builds the list from the table for error messages: "detect, synth, inject, sweep, calibrate,
// report".
std::string commandNames() {
    std::string names;
    for (const CommandEntry& entry : kCommands) {
        names += std::string(names.empty() ? "" : ", ") + entry.name;
    }
    return names;
}

// Returns a pointer into the static table, valid for the whole run, or nullptr for an unknown
// name. Case matters and abbreviations do not match.
const CommandEntry* findCommand(const std::string& name) {
    for (const CommandEntry& entry : kCommands) {
        if (name == entry.name) {
            return &entry;
        }
    }
    return nullptr;
}

// True when argument equals a, or b if one is given. argument must not be null, so main checks
// argc before passing an element of argv.
bool is(const char* argument, const char* a, const char* b = nullptr) {
    return std::strcmp(argument, a) == 0 || (b != nullptr && std::strcmp(argument, b) == 0);
}

}  // namespace

// Answers version and general help itself. Otherwise it reduces argv to the command and its
// arguments, looks the command up and runs it, turning exceptions into one line on stderr and an
// exit status.
int main(int argc, char** argv) {
    using namespace vek::cli;
    // Must precede every use of argv[1].
    if (argc < 2) {
        printUsage(stderr);
        return kExitBadInput;
    }
    if (is(argv[1], "--version", "version")) {
        if (argc > 2) {
            std::fprintf(stderr, "vek %s: takes nothing more, not '%s'\n", argv[1], argv[2]);
            return kExitBadInput;
        }
        std::printf("vek %s\n", vek::vekVersion());
        return kExitOk;
    }
    // "vek help CMD" is "vek CMD --help": the command prints its own page.
    char helpOption[] = "--help";
    // Declared at function level because argv may point to it while the command runs. Slot 0 is
    // filled in below, and the closing nullptr keeps the usual form of argv.
    char* helpArgv[] = {nullptr, helpOption, nullptr};
    // Tells "vek help X" from "vek --help X": only the first form accepts a further word.
    const bool helpCommand = is(argv[1], "help");
    if (helpCommand || is(argv[1], "--help", "-h")) {
        if (argc == 2) {
            printUsage(stdout);
            return kExitOk;
        }
        // The cross-front-end table of names, as docs/options.md holds it.
        if (helpCommand && std::strcmp(argv[2], "options") == 0) {
            // argc is tested first, so argv[3] is read only when it exists.
            if (argc != 4 || !is(argv[3], "--markdown")) {
                std::fprintf(stderr, "vek help options: expects --markdown, as in vek help "
                                     "options --markdown > docs/options.md\n");
                return kExitBadInput;
            }
            std::fputs(vek::optionsMarkdown().c_str(), stdout);
            return kExitOk;
        }
        // Reached by "vek --help detect" as well as by "vek help detect synth".
        if (!helpCommand || argc > 3) {
            std::fprintf(stderr, "vek %s: expects at most one command, as in vek help detect\n",
                         argv[1]);
            return kExitBadInput;
        }
        // Looked up here, ahead of the general lookup below, so that the message speaks for vek
        // help.
        if (findCommand(argv[2]) == nullptr) {
            std::fprintf(stderr, "vek help: unknown command '%s' (commands: %s)\n", argv[2],
                         commandNames().c_str());
            return kExitBadInput;
        }
        // "vek help detect" becomes {"detect", "--help"} with argc 2, just as if "vek detect
        // --help" had been typed.
        helpArgv[0] = argv[2];
        argc = 2;
        argv = helpArgv;
    } else {
        // Drops the program's name: "vek detect u.data -o run1" goes from argc 5 to 4, with
        // "detect" as argv[0].
        ++argv;
        --argc;
    }
    const std::string command = argv[0];
    const CommandEntry* entry = findCommand(command);
    if (entry == nullptr) {
        std::fprintf(stderr, "vek: unknown command '%s' (commands: %s; see vek help)\n",
                     command.c_str(), commandNames().c_str());
        return kExitBadInput;
    }
    try {
        return entry->run(argc, argv);
    } catch (const vek::InputError& error) {  // UsageError, OptionError, ...
        std::fprintf(stderr, "vek %s: %s\n", command.c_str(), error.what());
        return kExitBadInput;
    } catch (const vek::RefusedOutput& error) {
        std::fprintf(stderr, "vek %s: %s\n", command.c_str(), error.what());
        return kExitBadInput;
    } catch (const std::bad_alloc&) {
        // Uses the name copied before the try block, so no new string is built once memory has run
        // out. This handler must stay above the one for std::exception, the base class of
        // std::bad_alloc, which would otherwise catch it.
        std::fprintf(stderr, "vek %s: out of memory\n", command.c_str());
        return kExitFailure;
    } catch (const std::exception& error) {
        // Last, as the widest handler: whatever standard exception is not caught above counts as a
        // failure other than bad input.
        std::fprintf(stderr, "vek %s: %s\n", command.c_str(), error.what());
        return kExitFailure;
    }
}
