// [items, direction, score, flagged, raters, rank] = vek_suspect_items(S, ratings)
// Help text: octave/vek_suspect_items.m.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mex.h"
#include "mex_support.h"
#include "workflow/scores/suspect_items.h"

namespace {

using vek::mex::CallError;

const char* const kUsage =
    "usage: [items, direction, score, flagged, raters, rank] = vek_suspect_items(S, ratings)";

// No output is made until the arguments are checked and the ranking is done, so a refused call
// leaves plhs untouched.
void suspectItems(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 2)
        throw CallError("badArgument", kUsage);
    if (nlhs > 6) {
        throw CallError("badArgument", "at most six outputs: items, direction, score, flagged, "
                                       "raters and rank");
    }
    const double* S = vek::mex::doubleMatrixArgument(prhs[0], "S");
    const double* ratings = vek::mex::doubleMatrixArgument(prhs[1], "ratings");
    const size_t m = mxGetM(prhs[1]);
    const size_t n = mxGetN(prhs[1]);
    // Both matrices go on as bare pointers with one pair of sizes, so S must have the shape of
    // ratings or reads could run past its end.
    if (mxGetM(prhs[0]) != m || mxGetN(prhs[0]) != n) {
        throw CallError("badArgument", "S is " + std::to_string(mxGetM(prhs[0])) + "x" +
                                           std::to_string(mxGetN(prhs[0])) + " but ratings is " +
                                           std::to_string(m) + "x" + std::to_string(n));
    }
    // S may hold NaN, which flags nothing, as in vek_user_scores.
    vek::mex::requireFinite(prhs[1], "ratings");
    const vek::SuspectItems items = vek::rankSuspectItems(S, ratings, static_cast<int32_t>(m),
                                                          static_cast<int32_t>(n));
    // The ranked items' entries, in ranking order.
    std::vector<int32_t> direction, flagged, raters;
    std::vector<double> score;
    // The result's vectors are indexed by 0-based item column, so they are read through ranking:
    // with ranking {4, 1}, the first row holds column 4's values and the second column 1's.
    for (int32_t column : items.ranking) {
        const size_t j = static_cast<size_t>(column);
        direction.push_back(static_cast<int32_t>(items.direction[j]));
        score.push_back(items.score[j]);
        flagged.push_back(items.flagged[j]);
        raters.push_back(items.raters[j]);
    }
    vek::mex::buildOutputs(static_cast<int64_t>(m), static_cast<int64_t>(n), [&] {
        // Set even when nlhs is 0, since Octave then still takes one value as ans; plhs has no
        // slots for outputs that were not asked for.
        plhs[0] = vek::mex::indexColumn(items.ranking);
        if (nlhs > 1)
            plhs[1] = vek::mex::valueColumn(direction);
        if (nlhs > 2)
            plhs[2] = vek::mex::valueColumn(score);
        if (nlhs > 3)
            plhs[3] = vek::mex::valueColumn(flagged);
        if (nlhs > 4)
            plhs[4] = vek::mex::valueColumn(raters);
        // rank goes out as the library gives it, not picked through ranking like the four before
        // it.
        if (nlhs > 5)
            plhs[5] = vek::mex::valueColumn(items.rank);
    });
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    vek::mex::Failure failure;
    // mexErrMsgIdAndTxt does not return, so it is called only once runGuarded is back and
    // suspectItems' C++ objects are destroyed.
    if (!vek::mex::runGuarded(
            "vek:suspectItems", [&] { suspectItems(nlhs, plhs, nrhs, prhs); }, &failure)) {
        mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);
    }
}
