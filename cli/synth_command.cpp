// vek synth --users M --items N [--density D] [--rank R] [--seed S]
//           [--layout tab|dat|csv] -o|--out FILE [-q|--quiet]

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "command_line.h"
#include "workflow/results/file_writes.h"
#include "commands.h"
#include "workflow/results/output_paths.h"
#include "workflow/rating_files/number_text.h"
#include "workflow/synthetic/realistic_ratings.h"
#include "workflow/synthetic/synthetic_ratings.h"

namespace vek {
namespace cli {
namespace {

// Help goes out in three pieces: this text, the option list that optionsHelp builds from kSynth,
// then kHelpTail. The numbers quoted here are plain text, so a change to the generator has to be
// repeated by hand.
const char kHelp[] =
    "usage: vek synth --users M --items N --out FILE [options]\n"
    "\n"
    "Example: vek synth --users 943 --items 1682 --seed 1 -o u.data\n"
    "\n"
    "Writes seeded synthetic ratings of honest users, 1 to 5 stars, for vek inject,\n"
    "vek sweep and vek detect to work on. A rating is round(3.6 + user bias + item\n"
    "bias + 0.9 taste + 0.5 noise), clipped to 1..5, from a low-rank taste model;\n"
    "item popularity falls off as 1/(place+1)^0.6 over shuffled items, each item's\n"
    "chance of a rating capped at 0.9. Every user rates at least three items (all\n"
    "of them when there are fewer) and every item is rated, so the matrix is\n"
    "exactly M x N; ids are 1..M and 1..N. Lines come in a shuffled order, as real\n"
    "exports do. The same options give the same bytes on every machine.\n"
    "\n";

const char kHelpTail[] =
    "\n"
    "M x N may be at most 2147483647 (2^31 - 1), the module's limit. The file is\n"
    "written under a temporary name and renamed when complete.\n"
    "Exit status: 0 success, 1 other failure, 2 bad usage (nothing written).\n";

// A whole number option within [low, high], named in the message otherwise.
int64_t integerOption(const Arguments& args, const std::string& name, int64_t fallback,
                      int64_t low, int64_t high) {
    // An absent option returns the fallback without a range test, so the fallback may lie outside
    // [low, high]; users and items pass 0 with a low of 1.
    if (!args.has(name))
        return fallback;
    const int64_t value = parseInteger(name, args.value(name));
    // Both ends are allowed. For example, --users 0 gives "--users must be from 1 to 2147483647,
    // not 0", quoting the text as typed.
    if (value < low || value > high) {
        throw UsageError("--" + name + " must be from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not " + args.value(name));
    }
    return value;
}

// Runs before any ratings are generated, so a bad path is refused without the work. It only looks
// at the file system and creates nothing.
void checkOutputFile(const std::string& path) {
    struct stat info;
    if (path.empty()) {
        throw UsageError("--out needs a file name");
    }
    // A failed stat is no error here, since the output file need not exist yet.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        throw UsageError("--out " + path + " is a folder, not a file");
    }
    const size_t slash = path.find_last_of('/');
    // The slash stays in the folder name so that a file in the root works: "/u.data" gives "/",
    // "out/u.data" gives "out/", and a bare "u.data" gives ".".
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw UsageError("--out " + path + ": the folder " + folder + " does not exist");
    }
}

}  // namespace

int runSynthCommand(int argc, char** argv) {
    const Arguments args(argc, argv, kSynth);
    // Help is answered before the checks below, so --help works without the required options.
    if (args.wantsHelp()) {
        std::fputs(kHelp, stdout);
        std::fputs(optionsHelp(kSynth).c_str(), stdout);
        std::fputs(kHelpTail, stdout);
        return kExitOk;
    }
    if (!args.positional().empty()) {
        throw UsageError("takes no file to read, only options (see vek synth --help)");
    }
    // Because of this loop, the fallback of 0 for users and items is never used.
    for (const char* required : {"users", "items", "out"}) {
        if (!args.has(required)) {
            throw UsageError(std::string("--") + required + " is required (see vek synth --help)");
        }
    }
    SyntheticRatingsSpec recipe;
    // The upper bound of INT32_MAX is what keeps the cast from losing digits.
    recipe.users = static_cast<int32_t>(integerOption(args, "users", 0, 1, INT32_MAX));
    recipe.items = static_cast<int32_t>(integerOption(args, "items", 0, 1, INT32_MAX));
    recipe.rank =
        static_cast<int32_t>(integerOption(args, "rank", recipe.rank, 1, kMaxSyntheticRank));
    recipe.seed = static_cast<uint64_t>(integerOption(args, "seed", 1, 0, INT64_MAX));
    if (args.has("density")) {
        recipe.density = parseDouble("density", args.value("density"));
        // Written as a negated "in range" test so that NaN, which fails both comparisons, is
        // refused too.
        if (!(recipe.density > 0.0 && recipe.density <= 1.0)) {
            throw UsageError("--density must be in (0, 1], not " + args.value("density"));
        }
    }
    RatingLayout layout = RatingLayout::Whitespace;
    // Auto is refused even when the name parses, because writing needs one definite layout.
    if (args.has("layout") &&
        (!parseLayoutName(args.value("layout"), &layout) || layout == RatingLayout::Auto)) {
        throw UsageError("--layout must be tab, dat or csv, not '" + args.value("layout") + "'");
    }
    const std::string outPath = args.value("out");
    checkOutputFile(outPath);
    checkOutputsApart({}, {{outPath, "--out"}});
    const bool realistic = args.has("realistic");
    // Options of the generator not chosen are refused rather than silently ignored.
    for (const char* option : {"ratings", "half-stars"}) {
        if (!realistic && args.has(option)) {
            throw UsageError(std::string("--") + option + " goes with --realistic");
        }
    }
    if (realistic && args.has("density")) {
        throw UsageError("--density does not apply to --realistic; give --ratings");
    }
    RealisticRatingsSpec real;
    real.users = recipe.users;
    real.items = recipe.items;
    // recipe.rank holds its own default when --rank is absent, so it is copied only when given;
    // otherwise the realistic default stays.
    real.rank = args.has("rank") ? recipe.rank : real.rank;
    real.seed = recipe.seed;
    real.halfStars = args.has("half-stars");
    // Widening one factor first makes the product 64-bit: 100000 x 100000 is 10^10, too large for
    // int32_t.
    const int64_t cells = static_cast<int64_t>(real.users) * real.items;
    // Without --ratings the count follows from the density, and the floor of 1 keeps a tiny matrix
    // from rounding to none.
    real.ratings = args.has("ratings")
                       ? integerOption(args, "ratings", 0, 1, INT64_MAX)
                       : std::max<int64_t>(1, static_cast<int64_t>(
                                                  std::llround(kRealisticDensity * cells)));
    // Only the checks sit inside the try, so an invalid_argument thrown during generation is not
    // reported as bad usage.
    try {
        if (realistic) {
            checkRealisticRatings(real);
        } else {
            checkSyntheticRatings(recipe);
        }
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }

    const RatingData data = realistic ? realisticRatings(real) : syntheticRatings(recipe);
    writeFileAtomically(outPath, formatRatings(data, layout));
    if (!args.has("quiet")) {
        // The share is measured from the ratings produced, and multiplying as double avoids
        // integer overflow.
        const double share = static_cast<double>(data.ratings.size()) /
                             (static_cast<double>(data.users()) * data.items());
        std::printf("Wrote %zu ratings of %d users x %d items (density %s) to %s\n",
                    data.ratings.size(), data.users(), data.items(), formatMetric(share).c_str(),
                    outPath.c_str());
    }
    return kExitOk;
}

}  // namespace cli
}  // namespace vek
