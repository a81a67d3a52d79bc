#include "calibration_bindings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pybind11/stl.h>

#include "arrays.h"
#include "cluster_bindings.h"
#include "python_progress.h"
#include "workflow/calibration/calibrate_tau.h"
#include "workflow/sweeps/job_memory.h"
#include "workflow_bindings.h"

namespace py = pybind11;

namespace vek {

// The Python layer has checked names and ranges with messages of its own;
// calibrationGrid checks the rest.
CalibrationSpec calibrationSpecOf(const py::dict& options) {
    CalibrationSpec spec;
    spec.models.clear();
    spec.hiddenModels.clear();
    if (options.contains("score")) {
        const std::string score = options["score"].cast<std::string>();
        if (score != "auto") {
            UserScore chosen;
            if (!parseUserScore(score, &chosen)) {
                throw py::value_error("score must be 'auto', 'sum', 'residual' or 'items', not '" +
                                      score + "'");
            }
            spec.scores = {chosen};
        }
    }
    appendModels(options["models"], &spec.models, &spec.hiddenModels);
    const std::string intent = options["intent"].cast<std::string>();
    if (!parseAttackIntent(intent, &spec.intent)) {
        throw py::value_error("intent must be push or nuke, not '" + intent + "'");
    }
    spec.probeSize = options["probe_size"].cast<double>();
    spec.fillerSize = options["filler_size"].cast<double>();
    spec.seeds = options["seeds"].cast<int32_t>();
    spec.params = options["params"].cast<std::vector<double>>();
    spec.fast = options["fast"].cast<bool>();
    spec.iterations = options["iterations"].cast<int32_t>();
    spec.sampleUsers = options["sample_users"].cast<int32_t>();
    spec.maxJobs = options["max_jobs"].cast<int32_t>();
    spec.baseSeed = options["seed"].cast<uint64_t>();
    // The probes' attack as vek.inject takes it; model, intent, sizes and
    // seed are set per job.
    spec.attack = attackSpecOf(options["attack"].cast<py::dict>());
    return spec;
}

// Runs the calibration on a thread of its own while the calling thread
// waits without the GIL, taking it back every few tenths of a second to
// look for Ctrl-C: Python runs signal handlers only on its main thread and
// only while it holds the GIL, and the jobs poll their stop flag from
// worker threads that must never touch Python.
CalibrationResult calibrateInterruptibly(const RatingData& data, const CalibrationSpec& spec,
                                         int32_t requestedJobs, const py::object& cluster,
                                         PythonProgress& lines) {
    CalibrationResult result;
    std::unique_ptr<py::error_already_set> signal;
    if (!cluster.is_none()) {
        // On a Dask cluster: the rounds run on this thread, whose runner
        // sees Ctrl-C itself while it waits for the cluster.
        ClusterStop stop;
        SweepRunOptions run = calibrationRunOptions(data, spec, 1);
        useCluster(&run, cluster, &stop);
        run.interrupted = [&stop] { return stop.requested.load(); };
        if (lines.active()) {
            run.onProgress = [&lines](const SweepProgress& progress) {
                lines.observe(progress);
                py::gil_scoped_acquire gil;
                lines.flush();
            };
        }
        {
            py::gil_scoped_release release;
            result = calibrateTau(data, spec, run);
        }
        signal = std::move(stop.signal);
    } else {
        py::gil_scoped_release release;
        // As vek calibrate: every core the process may use unless told,
        // no more jobs at once than the memory holds.
        SweepRunOptions run = calibrationRunOptions(data, spec, requestedJobs);
        // Progress comes on the calibration's thread; its lines are
        // written here, where the polling takes the GIL.
        if (lines.active()) {
            run.onProgress = [&lines](const SweepProgress& progress) { lines.observe(progress); };
        }
        result = calibrateTauWhilePolling(data, spec, run, [&signal, &lines] {
            py::gil_scoped_acquire gil;
            lines.flush();
            if (PyErr_CheckSignals() != 0) {
                signal = std::make_unique<py::error_already_set>();
                return true;
            }
            return false;
        });
    }
    if (signal) {
        throw std::move(*signal);
    }
    lines.finish();
    if (result.interrupted) {
        // Only this function sets the flag, and only with a signal's error.
        throw std::logic_error("calibration stopped without an interrupt");
    }
    if (!result.error.empty()) {
        throw std::runtime_error("calibration failed: " + result.error);
    }
    return result;
}

py::dict recordDict(const SweepRecord& r) {
    py::dict row;
    row["key"] = r.key;
    row["model"] = r.model;
    row["intent"] = r.intent;
    row["attack_size"] = r.attackSize;
    row["filler_size"] = r.fillerSize;
    row["tau"] = r.tau;
    row["seed"] = r.seed;
    row["settings"] = r.settings;
    row["job_seed"] = r.jobSeed;
    row["users"] = r.users;
    row["items"] = r.items;
    row["attackers"] = r.attackers;
    row["targets"] = r.targets;
    row["tau_used"] = r.tauUsed;
    row["alpha_used"] = r.alphaUsed;
    row["eta_used"] = r.etaUsed;
    row["iterations_used"] = r.iterationsUsed;
    row["seconds"] = r.seconds;
    row["k"] = r.k;
    row["precision_at_k"] = r.precisionAtK;
    row["recall_at_k"] = r.recallAtK;
    row["auc"] = r.auc;
    row["precision"] = r.precision;
    row["recall"] = r.recall;
    row["f1"] = r.f1;
    row["rating_precision"] = r.ratingPrecision;
    row["rating_recall"] = r.ratingRecall;
    row["rating_f1"] = r.ratingF1;
    row["flagged_users"] = r.flaggedUsers;
    row["flagged_ratings"] = r.flaggedRatings;
    row["detector"] = r.detector;
    row["residual_precision_at_k"] = r.residualPrecisionAtK;
    row["residual_recall_at_k"] = r.residualRecallAtK;
    row["residual_auc"] = r.residualAuc;
    row["items_precision_at_k"] = r.itemsPrecisionAtK;
    row["items_recall_at_k"] = r.itemsRecallAtK;
    row["items_auc"] = r.itemsAuc;
    row["taste_rank"] = r.tasteRank;
    return row;
}

// The result as plain values; vek/__init__.py makes the table and the
// returned object of them.
py::dict resultDict(const CalibrationResult& result, const CalibrationSpec& spec) {
    std::vector<double> tau, precisionAtK, auc, objective;
    std::vector<int64_t> jobs;
    std::vector<bool> inBand;
    for (const TauObjective& entry : result.taus) {
        tau.push_back(entry.tau);
        jobs.push_back(entry.jobs);
        precisionAtK.push_back(entry.precisionAtK);
        auc.push_back(entry.auc);
        objective.push_back(entry.objective);
        inBand.push_back(entry.inBand);
    }
    py::dict table;
    table["tau"] = vectorArray(std::move(tau));
    table["jobs"] = vectorArray(std::move(jobs));
    table["precision_at_k"] = vectorArray(std::move(precisionAtK));
    table["auc"] = vectorArray(std::move(auc));
    table["objective"] = vectorArray(std::move(objective));
    table["in_band"] = py::cast(inBand);
    py::list records;
    for (const SweepRecord& record : result.records) {
        records.append(recordDict(record));
    }
    py::dict out;
    out["tau"] = result.tau;
    out["band_low"] = result.bandLow;
    out["band_high"] = result.bandHigh;
    out["band_found"] = result.bandFound;
    out["best_tau"] = result.bestTau;
    out["best_objective"] = result.bestObjective;
    out["middle_tau"] = result.middleTau;
    out["score"] = userScoreName(result.score);
    out["probes"] = result.probes;
    out["iterations"] = result.iterations;
    out["sample_users"] = result.sampleUsers;
    out["rule"] = calibrationRule();
    out["table"] = table;
    out["records"] = records;
    out["json"] = calibrationJson(result, spec);
    return out;
}

namespace {

py::dict calibrateData(const RatingData& data, const py::dict& options) {
    const CalibrationSpec spec = calibrationSpecOf(options);
    const int32_t jobs = options["jobs"].cast<int32_t>();
    {
        py::gil_scoped_release release;
        checkCalibration(data, spec);
    }
    const py::object cluster =
        options.contains("cluster") ? py::object(options["cluster"]) : py::object(py::none());
    PythonProgress lines(options.contains("progress") ? py::object(options["progress"])
                                                      : py::object(py::none()),
                         0, true);
    const CalibrationResult result = calibrateInterruptibly(data, spec, jobs, cluster, lines);
    return resultDict(result, spec);
}

py::dict calibrateFile(const std::string& path, const std::string& layout,
                       const py::dict& options) {
    return calibrateData(ratingsOfFile(path, layout), options);
}

py::dict calibrateMatrix(const Matrix& ratings, const std::vector<std::string>& userIds,
                         const std::vector<std::string>& itemIds, const py::dict& options) {
    return calibrateData(ratingsOfMatrix(ratings, userIds, itemIds), options);
}

}  // namespace

void addCalibrationBindings(py::module_& module) {
    // Taus of the coarse grid, which any job budget must hold for each model and seed.
    module.attr("COARSE_TAUS") = kCoarseLowSteps + kCoarseHighSteps + 1;
    module.def("calibrate_file", &calibrateFile, py::arg("path"), py::arg("layout"),
               py::arg("options"));
    module.def("calibrate_matrix", &calibrateMatrix, py::arg("ratings").noconvert(),
               py::arg("user_ids"), py::arg("item_ids"), py::arg("options"));
}

}  // namespace vek
