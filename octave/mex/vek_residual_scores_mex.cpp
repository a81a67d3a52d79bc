// [score, flagged, ranking, rank, taste_rank] = vek_residual_scores(X, S, ratings, 'taste_rank', K)
// Help text: octave/vek_residual_scores.m.

#include <cstddef>
#include <cstdint>
#include <string>

#include "mex.h"
#include "mex_support.h"
#include "workflow/scores/taste_residual.h"

namespace {

using vek::mex::CallError;

// Scores users from the matrices X and S and the ratings they belong to, and returns the scores,
// flags and ranking along with the taste rank. residual makes sure the three matrices agree in
// shape and hold usable values, then leaves the computing to residualScores. mexFunction raises
// any failure as an Octave error.
const char* const kUsage =
    "usage: [score, flagged, ranking, rank, taste_rank] = vek_residual_scores(X, S, ratings, "
    "'taste_rank', K)";

void residual(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs < 3)
        throw CallError("badArgument", kUsage);
    if (nlhs > 5) {
        throw CallError("badArgument",
                        "at most five outputs: score, flagged, ranking, rank and taste_rank");
    }
    const double* X = vek::mex::doubleMatrixArgument(prhs[0], "X");
    const double* S = vek::mex::doubleMatrixArgument(prhs[1], "S");
    const double* ratings = vek::mex::doubleMatrixArgument(prhs[2], "ratings");
    // ratings sets the shape, and X and S are measured against it.
    const size_t m = mxGetM(prhs[2]);
    const size_t n = mxGetN(prhs[2]);
    // residualScores is given a single m and n for all three pointers, so a smaller X or S would
    // be read past its end. A 3x4 X with 4x3 ratings is refused although both hold 12 values; the
    // message names the matrix and both shapes.
    for (int k = 0; k < 2; ++k) {
        if (mxGetM(prhs[k]) != m || mxGetN(prhs[k]) != n) {
            throw CallError("badArgument", std::string(k == 0 ? "X" : "S") + " is " +
                                               std::to_string(mxGetM(prhs[k])) + "x" +
                                               std::to_string(mxGetN(prhs[k])) +
                                               " but ratings is " + std::to_string(m) + "x" +
                                               std::to_string(n));
        }
    }
    // S may hold NaN, which flags nothing, as in vek_user_scores.
    vek::mex::requireFinite(prhs[0], "X");
    vek::mex::requireFinite(prhs[2], "ratings");
    const vek::mex::Options options(nrhs, prhs, 3, {"taste_rank"});
    // 0 is both the default and an accepted value, so passing 'taste_rank', 0 is the same as
    // leaving the option out.
    int32_t tasteRank = 0;
    if (const mxArray* value = options.find("taste_rank")) {
        tasteRank =
            static_cast<int32_t>(vek::mex::integerArgument(value, "taste_rank", 0, INT32_MAX));
    }
    const vek::ResidualScores result = vek::residualScores(X, S, ratings, static_cast<int32_t>(m),
                                                           static_cast<int32_t>(n), tasteRank);
    const vek::UserScores& scores = result.scores;
    // The columns have one entry per user; the taste rank is a single number.
    vek::mex::buildOutputs(static_cast<int64_t>(m), 1, [&] {
        plhs[0] = vek::mex::valueColumn(scores.score);
        if (nlhs > 1)
            plhs[1] = vek::mex::valueColumn(scores.flagged);
        if (nlhs > 2)
            plhs[2] = vek::mex::indexColumn(scores.ranking);
        if (nlhs > 3)
            plhs[3] = vek::mex::valueColumn(scores.rank);
        // Taken from the result and not from the option, so the caller sees the rank
        // residualScores reports.
        if (nlhs > 4)
            plhs[4] = mxCreateDoubleScalar(static_cast<double>(result.tasteRank));
    });
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    vek::mex::Failure failure;
    if (!vek::mex::runGuarded(
            "vek:residualScores", [&] { residual(nlhs, plhs, nrhs, prhs); }, &failure)) {
        mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);
    }
}
