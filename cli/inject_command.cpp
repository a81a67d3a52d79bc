// vek inject RATINGS --model M --intent I --attack-size S --filler F
//                    [--target ID,... | --target-band LO,HI] [--seed N]
//                    -o|--out FILE [--labels-out FILE] [-q|--quiet]

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "workflow/specs/option_specs.h"
#include "workflow/attacks/inject_attack.h"
#include "command_line.h"
#include "workflow/results/file_writes.h"
#include "commands.h"
#include "workflow/results/output_paths.h"
#include "workflow/rating_files/labels_file.h"
#include "workflow/rating_files/read_ratings.h"

namespace vek {
namespace cli {
namespace {

const char kHelp[] =
    "usage: vek inject RATINGS --out FILE [--labels-out FILE] [options]\n"
    "\n"
    "Example: vek inject u.data --model average --intent push --attack-size 0.05 \\\n"
    "             --filler 0.05 --seed 7 -o attacked.data --labels-out labels.txt\n"
    "\n"
    "Adds attack profiles to a rating file: FILE is RATINGS as it is, byte for\n"
    "byte, followed by the profiles' ratings in the same layout (separator,\n"
    "fields, line endings), under new user ids that no real user has (the\n"
    "integers after the largest id when every id is an integer, else\n"
    "vek-attack-N). The labels file lists the profiles, one user id per line,\n"
    "as vek detect --labels reads it. The same options and seed give the same\n"
    "bytes on every machine.\n"
    "\n";

const char kHelpTail[] =
    "\n"
    "Ratings are rounded and clamped to the data's own scale (whole stars, or\n"
    "half stars when the data has them). Files are written under a temporary\n"
    "name and renamed when complete.\n"
    "Exit status: 0 success, 1 other failure, 2 bad usage or input (nothing\n"
    "written).\n";

// Opens in binary mode so that line endings and other bytes arrive unchanged: runInjectCommand
// both parses this string and writes it back as the start of the output. Failures are thrown as
// InputFileError, which the caller turns into a UsageError.
std::string readWholeFile(const std::string& path) {
    struct stat info;
    // Tested before opening, because on some platforms a folder opens as a stream and fails later,
    // with a less clear message.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        throw InputFileError(path, 0, "is a folder, not a rating file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw InputFileError(path, 0, std::string("cannot read the file: ") +
                                          std::strerror(errno));
    }
    std::ostringstream text;
    // An empty file inserts no characters, which sets failbit on text and not on in; str() then
    // still gives an empty string.
    text << in.rdbuf();
    if (in.bad()) {
        throw InputFileError(path, 0, "cannot read the file");
    }
    return text.str();
}

// True when both paths name one existing file (also through links).
bool sameFile(const std::string& a, const std::string& b) {
    struct stat first;
    struct stat second;
    // Device and inode numbers together identify a file, whatever path led to it. When either path
    // cannot be looked up, such as an output not yet created, the answer is false, so the caller
    // also compares the two strings.
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Throws UsageError unless path could name a file in an existing folder. The file itself may be
// absent; if it exists and is not a folder, it passes too.
void checkOutputPath(const std::string& option, const std::string& path) {
    struct stat info;
    // Has to come first: the lookup of an empty path fails and its folder falls back to ".", so
    // the later tests would let it through.
    if (path.empty()) {
        throw UsageError("--" + option + " needs a file name");
    }
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        throw UsageError("--" + option + " " + path + " is a folder, not a file");
    }
    const size_t slash = path.find_last_of('/');
    // The slash stays in the folder's name so that a file in the root gives "/" and not an empty
    // string. "runs/a.data" gives "runs/", and "a.data" gives ".".
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw UsageError("--" + option + " " + path + ": the folder " + folder +
                         " does not exist");
    }
}

}  // namespace

// Works in three stages: check options and paths, build the injection in memory, then write. Keep
// new checks ahead of the first write, since a UsageError is reported as bad usage, for which the
// help promises that nothing is written. Errors leave as exceptions, and main turns them into a
// message and an exit status.
int runInjectCommand(int argc, char** argv) {
    const Arguments args(argc, argv, kInject);
    // Comes before the count of positional arguments, so that help works without RATINGS.
    if (args.wantsHelp()) {
        std::fputs(kHelp, stdout);
        std::fputs(optionsHelp(kInject).c_str(), stdout);
        std::fputs(kHelpTail, stdout);
        return kExitOk;
    }
    if (args.positional().size() != 1) {
        throw UsageError("expects one rating file (see vek inject --help)");
    }
    const std::string ratingsPath = args.positional()[0];
    if (!args.has("out")) {
        throw UsageError("--out FILE is required: where the attacked ratings go");
    }
    const std::string outPath = args.value("out");
    const std::string labelsPath = args.value("labels-out");
    checkOutputPath("out", outPath);
    if (args.has("labels-out")) {
        checkOutputPath("labels-out", labelsPath);
        // The string comparison catches equal paths whose file does not exist yet; sameFile
        // catches two spellings of, or links to, one existing file.
        if (labelsPath == outPath || sameFile(labelsPath, outPath)) {
            throw UsageError("--out and --labels-out name the same file");
        }
    }
    std::vector<NamedPath> outputs = {{outPath, "--out"}};
    if (args.has("labels-out")) outputs.push_back({labelsPath, "--labels-out"});
    checkOutputsApart({{ratingsPath, "RATINGS"}}, outputs);

    AttackSpec spec;
    const std::string modelName = valueOrDefault(args, "model");
    // The parser reports an unknown name by returning false and stores a known one straight into
    // spec; the intent below works the same way.
    if (!parseAttackModel(modelName, &spec.model)) {
        throw UsageError("unknown attack model '" + modelName +
                         "' (random, average, bandwagon, segment, lovehate, reverse-bandwagon, "
                         "mixed)");
    }
    const std::string intentName = valueOrDefault(args, "intent");
    if (!parseAttackIntent(intentName, &spec.intent)) {
        throw UsageError("unknown intent '" + intentName + "' (push, nuke)");
    }
    spec.attackSize = parseDouble("attack-size", valueOrDefault(args, "attack-size"));
    spec.fillerSize = parseDouble("filler", valueOrDefault(args, "filler"));
    readAttackOptions(givenOptions(args), &spec);
    if (args.has("seed")) {
        spec.seed = static_cast<uint64_t>(checkedOption(args, "seed").integer);
    }
    RatingLayout layout = RatingLayout::Auto;
    // Without --layout the parser is not called and layout stays Auto.
    if (args.has("layout") && !parseLayoutName(args.value("layout"), &layout)) {
        throw UsageError("--layout must be auto, tab, dat or csv, not '" + args.value("layout") +
                         "'");
    }
    for (const std::string* path : {&outPath, &labelsPath}) {
        // Catches an output that reaches the ratings through a link or another spelling of the
        // path. An empty labelsPath is skipped.
        if (!path->empty() && sameFile(*path, ratingsPath)) {
            throw UsageError("the output " + *path + " is the rating file itself; write it "
                             "elsewhere");
        }
    }

    // The copy is of the very bytes that were parsed, so it cannot differ
    // from the ratings the profiles were built against.
    std::string original;
    Injection injection;
    try {
        // Held outside the try block because the write below still needs it, while data ends with
        // the block.
        original = readWholeFile(ratingsPath);
        const RatingData data = parseRatings(original, ratingsPath, layout);
        injection = injectAttack(data, spec);
    } catch (const InputFileError& error) {
        // Both handlers keep the message and change the type, so main exits with kExitBadInput.
        // Other exceptions, such as std::bad_alloc, pass through unchanged.
        throw UsageError(error.what());
    } catch (const AttackError& error) {
        throw UsageError(error.what());
    }

    // The ratings go first, so the labels file is written only after this call has returned.
    writeFileAtomically(outPath, original + formatInjectedLines(injection));
    if (args.has("labels-out")) {
        writeFileAtomically(labelsPath, formatLabels(injection.labels, injection.attacked));
    }
    if (!args.has("quiet")) {
        // Counts the ratings from index firstInjected to the end, which needs the injected ones to
        // stand after all the real ones. With 102000 ratings and firstInjected 100000, added is
        // 2000.
        const int64_t added =
            static_cast<int64_t>(injection.attacked.ratings.size()) - injection.firstInjected;
        std::string targets;
        for (const std::string& id : injection.targetIds) {
            // The separator goes before each id except the first: "50", then "50, 181".
            targets += (targets.empty() ? "" : ", ") + id;
        }
        // front() and back() need at least one attacker id, so this relies on injectAttack having
        // returned one or more profiles.
        std::printf("Injected %zu %s %s profiles (%s to %s) with %lld ratings; target item%s %s\n",
                    injection.attackerIds.size(), attackModelName(spec.model),
                    attackIntentName(spec.intent), injection.attackerIds.front().c_str(),
                    injection.attackerIds.back().c_str(), static_cast<long long>(added),
                    injection.targetIds.size() == 1 ? "" : "s", targets.c_str());
        // The temporary string behind c_str() lives until the end of the whole printf statement,
        // so the pointer stays valid during the call.
        std::printf("Wrote %s%s\n", outPath.c_str(),
                    args.has("labels-out") ? (" and " + labelsPath).c_str() : "");
    }
    return kExitOk;
}

}  // namespace cli
}  // namespace vek
