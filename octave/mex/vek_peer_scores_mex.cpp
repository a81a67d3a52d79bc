// [score, ranking, rank] = vek_peer_scores(ratings, detector)
// Help text: octave/vek_peer_scores.m.

#include <cstdint>
#include <string>
#include <vector>

#include "mex.h"
#include "mex_support.h"
#include "workflow/detectors/peer_detectors.h"

namespace {

using vek::mex::CallError;

// Scores the users of a rating matrix with one peer detector and ranks them by suspicion.
// peerScores checks the matrix, chooses the detector by name, and passes its scores through
// rankBySuspicion, whose result supplies all three outputs. mexFunction turns a failure into an
// Octave error.
const char* const kUsage =
    "usage: [score, ranking, rank] = vek_peer_scores(ratings, detector), detector 'rdma', "
    "'degsim', 'pca-varselect' (or 'pca') or 'popularity'";

void peerScores(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs < 1 || nrhs > 2)
        throw CallError("badArgument", kUsage);
    if (nlhs > 3)
        throw CallError("badArgument", "at most three outputs: score, ranking and rank");
    const double* ratings = vek::mex::doubleMatrixArgument(prhs[0], "ratings");
    // NaN and infinity are refused here, before any detector computes with them.
    vek::mex::requireFinite(prhs[0], "ratings");
    // Used as it stands when the second argument is left out, so a call with ratings alone runs
    // 'rdma'.
    vek::PeerDetector detector = vek::PeerDetector::Rdma;
    if (nrhs > 1) {
        const std::string name = vek::mex::stringArgument(prhs[1], "detector");
        if (!vek::parsePeerDetector(name, &detector)) {
            throw CallError("badArgument", "unknown detector '" + name +
                                               "'; the detectors are 'rdma', 'degsim', "
                                               "'pca-varselect' (or 'pca') and 'popularity'");
        }
    }
    const auto m = static_cast<int32_t>(mxGetM(prhs[0]));
    const auto n = static_cast<int32_t>(mxGetN(prhs[0]));
    const vek::UserScores scores =
        vek::rankBySuspicion(vek::peerDetectorScores(detector, ratings, m, n));
    // Each output is a column with one entry per user, hence m x 1.
    vek::mex::buildOutputs(m, 1, [&] {
        plhs[0] = vek::mex::valueColumn(scores.score);
        // ranking holds user positions and goes through indexColumn; score and rank are plain
        // numbers.
        if (nlhs > 1)
            plhs[1] = vek::mex::indexColumn(scores.ranking);
        if (nlhs > 2)
            plhs[2] = vek::mex::valueColumn(scores.rank);
    });
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    vek::mex::Failure failure;
    if (!vek::mex::runGuarded(
            "vek:peerScores", [&] { peerScores(nlhs, plhs, nrhs, prhs); }, &failure)) {
        // "%s" keeps a '%' in a quoted detector name from being read as a format.
        mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);
    }
}
