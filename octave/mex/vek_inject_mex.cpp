// [attacked, malicious_location, user_ids, item_ids, info] = vek_inject(path, 'model', ...)
// or vek_inject(ratings, 'model', ...) with the ratings matrix itself.
// Help text: octave/vek_inject.m.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "workflow/attacks/inject_attack.h"
#include "mex.h"
#include "mex_support.h"
#include "workflow/rating_files/read_ratings.h"

namespace {

using vek::mex::CallError;

// Turns one vek_inject call into an attacked copy of the ratings together with the labels and ids
// that describe it. The first argument may be a file or a matrix; both end up as the same rating
// data, so everything after loading is shared. Options are turned into an attack spec first, then
// the data is loaded, the library injects the attack, and the requested outputs are built from
// that one injection. Rows and columns of the outputs follow the user and item ids of the attacked
// data. No state is kept between calls.
const char* const kUsage =
    "usage: [attacked, malicious_location, user_ids, item_ids, info] = vek_inject(path, "
    "'model', model, 'intent', intent, 'attack_size', a, 'filler', f, 'target', id, "
    "'seed', s, 'filler_pool', 'popular:0.2', 'profile_size', 'real', 'filler_noise', sd, "
    "'target_shift', share, 'target_count', n, ...)";

// The spec from the options; the library judges whether it fits the data.
vek::AttackSpec attackSpec(const vek::mex::Options& options) {
    // Starts from the library's defaults, and each option given overwrites its own field, so an
    // omitted option keeps its default.
    vek::AttackSpec spec;
    if (const mxArray* value = options.find("model")) {
        const std::string name = vek::mex::stringArgument(value, "model");
        if (!vek::parseAttackModel(name, &spec.model)) {
            throw CallError("badArgument",
                            "unknown model '" + name +
                                "'; the models are 'random', 'average', 'bandwagon', "
                                "'segment', 'lovehate', 'reverse-bandwagon' and 'mixed'");
        }
    }
    if (const mxArray* value = options.find("intent")) {
        const std::string name = vek::mex::stringArgument(value, "intent");
        if (!vek::parseAttackIntent(name, &spec.intent)) {
            throw CallError("badArgument",
                            "unknown intent '" + name + "'; the intents are 'push' and 'nuke'");
        }
    }
    // Only a finite number is demanded here; no range is checked, so a share outside the library's
    // limits is refused later, by injectAttack.
    if (const mxArray* value = options.find("attack_size")) {
        spec.attackSize = vek::mex::scalarArgument(value, "attack_size");
    }
    if (const mxArray* value = options.find("filler")) {
        spec.fillerSize = vek::mex::scalarArgument(value, "filler");
    }
    vek::mex::readTargetOptions(options, &spec);
    if (const mxArray* value = options.find("target_count")) {
        // A named target and a number of targets to draw contradict each other. The test looks at
        // the options, not the spec, because a default in the spec would not show what the caller
        // gave.
        if (options.find("target")) {
            throw CallError("badArgument",
                            "give 'target' or 'target_count', not both: the count is of targets "
                            "drawn from the band");
        }
        // The lower bound of 1 refuses a count of 0, and the upper bound makes the cast to int32_t
        // exact.
        spec.targetCount =
            static_cast<int32_t>(vek::mex::integerArgument(value, "target_count", 1, INT32_MAX));
    }
    if (const mxArray* value = options.find("filler_pool")) {
        const std::string text = vek::mex::stringArgument(value, "filler_pool");
        // One text fills two fields, the pool and the share of popular items, as in 'popular:0.2'.
        if (!vek::parseFillerPool(text, &spec.fillerPool, &spec.popularShare)) {
            throw CallError("badArgument", "unknown filler_pool '" + text +
                                               "'; it is 'uniform', 'popular' or 'popular:SHARE'");
        }
    }
    if (const mxArray* value = options.find("profile_size")) {
        const std::string name = vek::mex::stringArgument(value, "profile_size");
        if (!vek::parseProfileSizes(name, &spec.profileSizes)) {
            throw CallError("badArgument",
                            "unknown profile_size '" + name + "'; it is 'fixed' or 'real'");
        }
    }
    if (const mxArray* value = options.find("filler_noise")) {
        spec.fillerNoise = vek::mex::scalarArgument(value, "filler_noise");
    }
    if (const mxArray* value = options.find("target_shift")) {
        spec.targetShift = vek::mex::scalarArgument(value, "target_shift");
    }
    if (const mxArray* value = options.find("seed")) {
        spec.seed = vek::mex::seedArgument(value, "seed");
    }
    return spec;
}

// Rows (or columns) of the given ids, 0-based, in the order of ids.
std::vector<int32_t> positions(const std::vector<std::string>& ids,
                               const std::vector<std::string>& all) {
    // Looking ids up in a map keeps the work proportional to the two lists together, instead of
    // scanning all ids for each one wanted. With all = {"1", "2", "7"} and ids = {"7", "1"} the
    // result is {2, 0}.
    std::unordered_map<std::string, int32_t> index;
    index.reserve(all.size());
    for (size_t k = 0; k < all.size(); ++k)
        index.emplace(all[k], static_cast<int32_t>(k));
    std::vector<int32_t> found;
    found.reserve(ids.size());
    for (const std::string& id : ids) {
        auto it = index.find(id);
        // A logic_error and not a CallError: the ids come from the injection itself, so a miss
        // means its parts disagree, not that the caller gave a bad argument.
        if (it == index.end())
            throw std::logic_error("an injected id is missing from the data");
        found.push_back(it->second);
    }
    return found;
}

// Describes the injection for the caller. The settings come from the spec, so they show the
// defaults that applied as well as the options given. The names listed here and those passed to
// mxSetField must agree, since a field that does not exist is not set and raises no error.
mxArray* infoStruct(const vek::Injection& injection, const vek::AttackSpec& spec) {
    const vek::RatingData& data = injection.attacked;
    const char* names[] = {"path",         "layout",       "count",        "injected",
                           "model",        "intent",       "attack_size",  "filler",
                           "filler_pool",  "profile_size", "filler_noise", "target_shift",
                           "seed",         "attackers",    "attacker_ids", "targets",
                           "target_ids"};
    mxArray* info = mxCreateStructMatrix(1, 1, sizeof names / sizeof names[0], names);
    mxSetField(info, 0, "path", mxCreateString(data.path.c_str()));
    // A matrix given instead of a file has neither path nor layout.
    mxSetField(info, 0, "layout",
               mxCreateString(data.path.empty() ? "" : vek::layoutName(data.format.layout)));
    mxSetField(info, 0, "count", mxCreateDoubleScalar(static_cast<double>(data.ratings.size())));
    // Injected ratings stand at the end of the list from firstInjected on, so the difference is
    // their number: 1000 ratings with firstInjected 940 give 60. The size is made signed first to
    // keep the subtraction signed.
    mxSetField(info, 0, "injected",
               mxCreateDoubleScalar(static_cast<double>(static_cast<int64_t>(data.ratings.size()) -
                                                        injection.firstInjected)));
    mxSetField(info, 0, "model", mxCreateString(vek::attackModelName(spec.model)));
    mxSetField(info, 0, "intent", mxCreateString(vek::attackIntentName(spec.intent)));
    mxSetField(info, 0, "attack_size", mxCreateDoubleScalar(spec.attackSize));
    mxSetField(info, 0, "filler", mxCreateDoubleScalar(spec.fillerSize));
    // Joins the pool and its share back into one text, the reverse of what parseFillerPool does
    // with the option.
    mxSetField(info, 0, "filler_pool",
               mxCreateString(vek::fillerPoolText(spec.fillerPool, spec.popularShare).c_str()));
    mxSetField(info, 0, "profile_size", mxCreateString(vek::profileSizesName(spec.profileSizes)));
    mxSetField(info, 0, "filler_noise", mxCreateDoubleScalar(spec.fillerNoise));
    mxSetField(info, 0, "target_shift", mxCreateDoubleScalar(spec.targetShift));
    // uint64, so that a seed past 2^53 is shown as it was used.
    mxArray* seed = mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxREAL);
    *static_cast<uint64_t*>(mxGetData(seed)) = spec.seed;
    mxSetField(info, 0, "seed", seed);
    // positions counts from 0 and indexColumn writes places from 1, so a row at position 2 is
    // shown as 3. Hence user_ids{attackers(k)} is attacker_ids{k}, and the targets index item_ids
    // in the same way.
    mxSetField(info, 0, "attackers",
               vek::mex::indexColumn(positions(injection.attackerIds, data.userIds)));
    mxSetField(info, 0, "attacker_ids", vek::mex::idColumn(injection.attackerIds));
    mxSetField(info, 0, "targets",
               vek::mex::indexColumn(positions(injection.targetIds, data.itemIds)));
    mxSetField(info, 0, "target_ids", vek::mex::idColumn(injection.targetIds));
    return info;
}

// The ratings of an m x n matrix as VEK takes them (0 = none), as a reader
// would build them from a file listing them user by user under the ids
// "1".."m" and "1".."n".
vek::RatingData matrixData(const mxArray* ratings) {
    // The entries are read below as m x n contiguous doubles, which holds only for a full real
    // double matrix. Anything that is not text arrives here, a cell array or struct included, so
    // the message names both accepted forms of the first argument.
    if (!mxIsDouble(ratings) || mxIsComplex(ratings) || mxIsSparse(ratings) ||
        mxGetNumberOfDimensions(ratings) != 2) {
        throw CallError("badArgument",
                        "the first argument must be a rating file's path or a full real double "
                        "matrix of ratings, users x items (0 = no rating)");
    }
    try {
        return vek::ratingDataOfMatrix(mxGetPr(ratings), static_cast<int64_t>(mxGetM(ratings)),
                                       static_cast<int64_t>(mxGetN(ratings)));
    } catch (const std::invalid_argument& error) {
        throw CallError("badArgument", error.what());
    }
}

void inject(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs < 1)
        throw CallError("badArgument", kUsage);
    if (nlhs > 5) {
        throw CallError("badArgument",
                        "at most five outputs: attacked, malicious_location, user_ids, item_ids "
                        "and info");
    }
    // A rating file's path, or the ratings themselves.
    const bool isMatrix = !mxIsChar(prhs[0]);
    const std::string path = isMatrix ? std::string() : vek::mex::stringArgument(prhs[0], "path");
    // vek inject's options, by their Octave names.
    const vek::mex::Options options(nrhs, prhs, 1, vek::octaveNames(vek::kInject));
    vek::RatingLayout layout = vek::RatingLayout::Auto;
    if (const mxArray* value = options.find("layout")) {
        layout = vek::mex::layoutArgument(value, "layout");
    }
    // A matrix has no file layout to choose, so the option is refused instead of being ignored.
    if (isMatrix && options.find("layout")) {
        throw CallError("badArgument", "'layout' is for a rating file, not a matrix of ratings");
    }
    // Built before the data is loaded, so a mistake in an option is reported without reading a
    // large file first.
    const vek::AttackSpec spec = attackSpec(options);

    const vek::RatingData data = isMatrix ? matrixData(prhs[0]) : vek::readRatingFile(path, layout);
    vek::Injection injection;
    try {
        // Only AttackError is given the reason badAttack; any other exception goes on to
        // runGuarded as it is.
        injection = vek::injectAttack(data, spec);
    } catch (const vek::AttackError& error) {
        throw CallError("badAttack", error.what());
    }

    const vek::RatingData& attacked = injection.attacked;
    // The sizes are those of the attacked data, attackers included, because these are the sizes
    // the outputs have and the ones an out-of-memory message should name.
    vek::mex::buildOutputs(attacked.users(), attacked.items(), [&] {
        plhs[0] = vek::mex::ratingArray(attacked);
        // The first output is built in any case, since Octave shows it as ans when none is
        // assigned. The others are built only on request, which spares a second users x items
        // matrix when only the ratings are wanted.
        if (nlhs > 1)
            plhs[1] = vek::mex::locationArray(injection.labels, attacked);
        if (nlhs > 2)
            plhs[2] = vek::mex::idColumn(attacked.userIds);
        if (nlhs > 3)
            plhs[3] = vek::mex::idColumn(attacked.itemIds);
        if (nlhs > 4)
            plhs[4] = infoStruct(injection, spec);
    });
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    // Arrays already made for plhs when a later step fails are the host's:
    // Octave frees every array of the call that is not returned.
    vek::mex::Failure failure;
    // The error is raised only here, after inject has returned and its objects are destroyed. The
    // message goes through "%s", so a percent sign in a path or an id is printed as it stands.
    if (!vek::mex::runGuarded(
            "vek:inject", [&] { inject(nlhs, plhs, nrhs, prhs); }, &failure)) {
        mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);
    }
}
