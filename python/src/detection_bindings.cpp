#include "detection_bindings.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "arrays.h"
#include "calibration_bindings.h"
#include "python_console.h"
#include "workflow/runs/run_detection.h"
#include "workflow_bindings.h"

namespace py = pybind11;

namespace vek {
namespace {

// The calibration as vek.calibrate runs it, in memory, taking the GIL
// back from the detection that released it.
class PythonCalibrator : public TauCalibrator {
public:
    PythonCalibrator(const py::dict& options, int32_t jobs) : options_(options), jobs_(jobs) {}

    CalibrationRun calibrate(const RatingData& data, const CalibrationSpec& spec,
                             const RunRecord&) override {
        py::gil_scoped_acquire gil;
        checkCalibration(data, spec);
        CalibrationRun run;
        // Progress lines as vek.calibrate(verbose=True) writes them.
        PythonProgress lines(options_.contains("progress") ? py::object(options_["progress"])
                                                           : py::object(py::none()),
                             0, true);
        run.result = calibrateInterruptibly(data, spec, jobs_, py::none(), lines);
        result_ = resultDict(run.result, spec);
        return run;
    }

    py::object result() const { return result_; }

private:
    py::dict options_;
    int32_t jobs_;
    py::object result_ = py::none();
};

const char* flagConditionName(FlagCondition condition) {
    return condition == FlagCondition::NoRating    ? "no_rating"
           : condition == FlagCondition::EveryUser ? "every_user"
                                                   : "";
}

// The request of Detector.fit's checked options: detector, tau ("auto",
// "size" or "given", with params[0] the given tau), params, fast, score,
// share (None: read off the scores), threads (0: the rule) and, with tau
// "auto", calibration (vek.calibrate's options).
DetectionRunRequest requestOf(const py::dict& options) {
    DetectionRunRequest request;
    const std::string detector = options["detector"].cast<std::string>();
    request.usePeer = detector != "vek";
    if (request.usePeer && !parsePeerDetector(detector, &request.peer)) {
        throw py::value_error("detector must be 'vek', 'rdma', 'degsim', 'pca-varselect' or "
                              "'popularity', not '" + detector + "'");
    }
    const std::string tau = options["tau"].cast<std::string>();
    request.tau = tau == "auto" ? TauPolicy::Auto : tau == "size" ? TauPolicy::Size
                                                                  : TauPolicy::Given;
    request.options.params = options["params"].cast<std::vector<double>>();
    request.options.fast = options["fast"].cast<bool>();
    const std::string score = options["score"].cast<std::string>();
    if (score != "auto") {
        UserScore chosen;
        if (!parseUserScore(score, &chosen)) {
            throw py::value_error("score must be 'auto', 'sum', 'residual' or 'items', not '" + score + "'");
        }
        request.scores = {chosen};
    }
    request.options.score = request.scores.size() == 1 ? request.scores[0] : UserScore::Sum;
    request.share = options["share"].is_none() ? std::numeric_limits<double>::quiet_NaN()
                                               : options["share"].cast<double>();
    request.threads = options["threads"].cast<int32_t>();
    return request;
}

// What fit sets, as plain values: tau, score, scores (score, flagged,
// ranking, rank), attackers (count, threshold, basis, flags), and for VEK
// X, S, suspect_items, flags ("", "no_rating" or "every_user") and
// calibration (vek.calibrate's result, with tau "auto"); tau_fallback and
// items_takeover: why the tau or the score is not the calibration's ("" when
// they are); diverged: why X and S grew without bound, when they did
// (nothing else is set then).
py::dict resultOf(DetectionRun& run, const PythonCalibrator& calibrator) {
    py::dict out;
    SuspectReport& report = run.report;
    out["calibration"] = calibrator.result();
    out["tau"] = report.hyperParameters.tau;
    out["score"] = report.detector == "vek" ? userScoreName(report.score) : report.detector;
    out["attackers"] = attackersTuple(run.attackers.count, run.attackers.flags);
    out["scores"] = scoresTuple(std::move(report.scores));
    out["flags"] = flagConditionName(run.flagCondition);
    out["tau_fallback"] = run.tauFallback;
    out["items_takeover"] = run.itemsTakeover;
    if (report.detector == "vek") {
        out["X"] = matrixArray(std::move(report.outputs.X), report.users, report.items);
        out["S"] = matrixArray(std::move(report.outputs.S), report.users, report.items);
        out["suspect_items"] = suspectItemsTuple(report.suspectItems);
    }
    return out;
}

py::dict runDetectionOf(const Matrix& ratings, const std::vector<std::string>& userIds,
                        const std::vector<std::string>& itemIds, const py::dict& options) {
    const RatingData data = ratingsOfMatrix(ratings, userIds, itemIds);
    DetectionRunRequest request = requestOf(options);
    request.data = &data;
    py::dict calibration;
    int32_t jobs = 0;
    if (request.tau == TauPolicy::Auto && !request.usePeer) {
        calibration = options["calibration"].cast<py::dict>();
        request.calibration = calibrationSpecOf(calibration);
        jobs = calibration["jobs"].cast<int32_t>();
    }
    PythonCalibrator calibrator(calibration, jobs);
    request.calibrator = &calibrator;
    PythonConsole console(false);
    request.console = &console;
    DetectionRun run;
    try {
        py::gil_scoped_release release;
        run = runDetection(request);
    } catch (const TauRefused& error) {
        // As the module's own refusals: a ValueError with its identifier.
        py::object exception = py::reinterpret_borrow<py::object>(PyExc_ValueError)(
            std::string(error.what()) + ".");
        exception.attr("identifier") = "VEK:badInput";
        PyErr_SetObject(PyExc_ValueError, exception.ptr());
        throw py::error_already_set();
    } catch (const DetectionError& error) {
        if (error.identifier() != kDivergedIdentifier) throw;
        py::dict out;
        out["calibration"] = calibrator.result();
        out["diverged"] = std::string(error.what());
        return out;
    }
    console.raisePendingError();
    return resultOf(run, calibrator);
}

}  // namespace

void addDetectionBindings(py::module_& module) {
    module.def("run_detection", &runDetectionOf, py::arg("ratings").noconvert(),
               py::arg("user_ids"), py::arg("item_ids"), py::arg("options"));
}

}  // namespace vek
