// ratings = vek_synth(users, items, 'density', d, 'rank', r, 'seed', s)
// Help text: octave/vek_synth.m.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "mex.h"
#include "mex_support.h"
#include "workflow/synthetic/synthetic_ratings.h"

namespace {

using vek::mex::CallError;

// Generates a synthetic rating matrix from a size and a few optional settings. synth gathers them
// in a recipe, has the library check it as a whole, and only then generates the ratings. The
// matrix is the single output, and mexFunction raises any failure in Octave.
const char* const kUsage =
    "usage: ratings = vek_synth(users, items, 'density', d, 'rank', r, 'seed', s)";

void synth(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs < 2)
        throw CallError("badArgument", kUsage);
    if (nlhs > 1)
        throw CallError("badArgument", "one output only: the ratings");
    // Density, rank and seed keep the defaults of the spec unless their options are given.
    vek::SyntheticRatingsSpec recipe;
    recipe.users = static_cast<int32_t>(vek::mex::integerArgument(prhs[0], "users", 1, INT32_MAX));
    recipe.items = static_cast<int32_t>(vek::mex::integerArgument(prhs[1], "items", 1, INT32_MAX));
    const vek::mex::Options options(nrhs, prhs, 2, {"density", "rank", "seed"});
    if (const mxArray* value = options.find("density")) {
        recipe.density = vek::mex::scalarArgument(value, "density");
    }
    if (const mxArray* value = options.find("rank")) {
        // The upper bound is the library's own constant, so the limit here follows when it
        // changes.
        recipe.rank = static_cast<int32_t>(
            vek::mex::integerArgument(value, "rank", 1, vek::kMaxSyntheticRank));
    }
    if (const mxArray* value = options.find("seed")) {
        recipe.seed = vek::mex::seedArgument(value, "seed");
    }
    try {
        // Runs before the generator, so a refused recipe costs no work. The library's
        // invalid_argument becomes the same kind of error as a badly typed argument.
        vek::checkSyntheticRatings(recipe);
    } catch (const std::invalid_argument& error) {
        throw CallError("badArgument", error.what());
    }

    const vek::RatingData data = vek::syntheticRatings(recipe);
    // The output is set without looking at nlhs, as a call that assigns nothing can still show its
    // value.
    vek::mex::buildOutputs(data.users(), data.items(),
                           [&] { plhs[0] = vek::mex::ratingArray(data); });
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    // As in vek_inject: the error is raised only once every C++ object of
    // the call is gone.
    vek::mex::Failure failure;
    if (!vek::mex::runGuarded(
            "vek:synth", [&] { synth(nlhs, plhs, nrhs, prhs); }, &failure)) {
        // "%s" prints the message as it is, even if it holds a '%'.
        mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);
    }
}
