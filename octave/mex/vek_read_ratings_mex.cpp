// [ratings, user_ids, item_ids, info] = vek_read_ratings(path, 'layout', L, 'labels', F)
// Help text: octave/vek_read_ratings.m.

#include <string>

#include "mex.h"
#include "mex_support.h"
#include "workflow/rating_files/labels_file.h"
#include "workflow/rating_files/read_ratings.h"

namespace {

using vek::mex::CallError;

// Reads a rating file, and a labels file if one is named, into an Octave matrix with its ids and a
// struct of details. readRatings takes the options first, then the ratings, then the labels, which
// are read against the ratings and so cannot come before them. infoStruct describes both files,
// and its fields depend on whether labels were given.
const char* const kUsage =
    "usage: [ratings, user_ids, item_ids, info] = vek_read_ratings(path, 'layout', layout, "
    "'labels', labels_path)";

// labels is null when no labels file was named. The struct then lacks the four label fields
// altogether, so a script should test with isfield before using them.
mxArray* infoStruct(const vek::RatingData& data, const std::string& labelsPath,
                    const vek::Labels* labels) {
    const char* plain[] = {"path", "layout", "count"};
    const char* withLabels[] = {
        "path", "layout", "count", "labels", "labels_kind", "attackers", "malicious_location"};
    // The counts 7 and 3 are written by hand and must change with the name arrays above.
    mxArray* info =
        labels ? mxCreateStructMatrix(1, 1, 7, withLabels) : mxCreateStructMatrix(1, 1, 3, plain);
    mxSetField(info, 0, "path", mxCreateString(data.path.c_str()));
    mxSetField(info, 0, "layout", mxCreateString(vek::layoutName(data.format.layout)));
    mxSetField(info, 0, "count", mxCreateDoubleScalar(static_cast<double>(data.ratings.size())));
    if (labels) {
        mxSetField(info, 0, "labels", mxCreateString(labelsPath.c_str()));
        mxSetField(info, 0, "labels_kind",
                   mxCreateString(labels->kind == vek::Labels::Kind::Users ? "users" : "ratings"));
        mxSetField(info, 0, "attackers", vek::mex::indexColumn(labels->attackers));
        // Placed by the ratings as well as the labels, so data must be the same object the labels
        // were read against.
        mxSetField(info, 0, "malicious_location", vek::mex::locationArray(*labels, data));
    }
    return info;
}

// Loads everything before any output is made, so a file that cannot be read fails before an Octave
// array is built.
void readRatings(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs < 1)
        throw CallError("badArgument", kUsage);
    if (nlhs > 4) {
        throw CallError("badArgument",
                        "at most four outputs: ratings, user_ids, item_ids and info");
    }
    const std::string path = vek::mex::stringArgument(prhs[0], "path");
    const vek::mex::Options options(nrhs, prhs, 1, {"layout", "labels"});
    vek::RatingLayout layout = vek::RatingLayout::Auto;
    if (const mxArray* value = options.find("layout")) {
        layout = vek::mex::layoutArgument(value, "layout");
    }
    std::string labelsPath;
    // The pointer also serves as the flag for labels: whether the option was given decides, not
    // whether its text is empty.
    const mxArray* labelsValue = options.find("labels");
    if (labelsValue)
        labelsPath = vek::mex::stringArgument(labelsValue, "labels");

    const vek::RatingData data = vek::readRatingFile(path, layout);
    vek::Labels labels;
    if (labelsValue) {
        // Told apart from a bad ratings file by its identifier.
        try {
            labels = vek::readLabelsFile(labelsPath, data);
        } catch (const vek::InputFileError& error) {
            // Only errors from the labels file are renamed here; an InputFileError from
            // readRatingFile above is outside this try and keeps its own identifier.
            throw CallError("badLabels", error.what());
        }
    }

    vek::mex::buildOutputs(data.users(), data.items(), [&] {
        plhs[0] = vek::mex::ratingArray(data);
        if (nlhs > 1)
            plhs[1] = vek::mex::idColumn(data.userIds);
        if (nlhs > 2)
            plhs[2] = vek::mex::idColumn(data.itemIds);
        // An unread Labels object would look like a file without attackers, so null is passed
        // instead when the option is absent.
        if (nlhs > 3)
            plhs[3] = infoStruct(data, labelsPath, labelsValue ? &labels : nullptr);
    });
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    // Arrays already made for plhs when a later step fails are the host's:
    // Octave frees every array of the call that is not returned.
    vek::mex::Failure failure;
    if (!vek::mex::runGuarded(
            "vek:readRatings", [&] { readRatings(nlhs, plhs, nrhs, prhs); }, &failure)) {
        // The message may quote a path, and "%s" keeps a '%' in it from acting as a format.
        mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);
    }
}
