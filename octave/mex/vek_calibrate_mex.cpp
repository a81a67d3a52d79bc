// [tau, table, result] = vek_calibrate(ratings, 'models', {...}, 'probe_size', p, ...)
// Help text: octave/vek_calibrate.m.
//
// The jobs run the module on worker threads of this process, through the
// module and embedded host of vek_embedded_in_mex, whose MEX API names are
// renamed (embedded_mex_names.h, embedded_in_mex.cmake): every call of the
// real names in this file reaches Octave, and only Octave's thread makes
// them.

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "workflow/calibration/calibrate_tau.h"
#include "mex.h"
#include "mex_support.h"
#include "workflow/rating_files/rating_data.h"
#include "workflow/sweeps/job_memory.h"

namespace {

using vek::mex::CallError;

// Carries one vek_calibrate call from Octave's arguments to its outputs. The name/value options
// become a calibration spec and the matrix becomes rating data; both are checked together before
// any job starts, and the calibration then runs while the calling thread keeps polling Octave.
// Refused input leaves as a CallError, which the guard in mexFunction turns into an Octave error.
// An interrupt takes another path: it is stored in an exception pointer that mexFunction owns and
// passes down, and each step after a poll must look at that pointer before it uses the result.
const char* const kUsage =
    "usage: [tau, table, result] = vek_calibrate(ratings, 'models', {'random', 'average', "
    "'bandwagon'}, 'probe_size', 0.02, 'filler', 0.05, 'seeds', 2, 'params', [0 0 0 30], ...)";

// The ratings as VEK takes them (an entry > 0 a rating, 0 none), as a
// reader would build them from a file listing them user by user under the
// ids "1".."m" and "1".."n".
vek::RatingData matrixRatings(const mxArray* ratings) {
    // These tests must come before mxGetPr, whose pointer is read below as m x n plain doubles.
    // The dimension test matters because mxGetN multiplies all dimensions after the first, so a 2
    // x 3 x 4 array would otherwise pass as 2 x 12.
    if (!mxIsDouble(ratings) || mxIsComplex(ratings) || mxIsSparse(ratings) ||
        mxGetNumberOfDimensions(ratings) != 2) {
        throw CallError("badArgument",
                        "ratings must be a full real double matrix, users x items (0 = no rating)");
    }
    // Only invalid_argument becomes badArgument here; other exceptions travel on to runGuarded
    // unchanged.
    try {
        return vek::ratingDataOfMatrix(mxGetPr(ratings), static_cast<int64_t>(mxGetM(ratings)),
                                       static_cast<int64_t>(mxGetN(ratings)));
    } catch (const std::invalid_argument& error) {
        throw CallError("badArgument", error.what());
    }
}

// Sorts the names into plain and hidden models, keeping their order. Duplicates are looked for
// within one list, so {'random', 'random-hidden'} is accepted and {'random', 'random'} is refused.
void modelsArgument(const mxArray* value, std::vector<vek::AttackModel>* models,
                    std::vector<vek::AttackModel>* hiddenModels) {
    const char* wanted = "models must be a model name or a cell array of model names";
    std::vector<std::string> names;
    if (mxIsChar(value)) {
        names.push_back(vek::mex::stringArgument(value, "models"));
    } else if (mxIsCell(value)) {
        for (size_t k = 0; k < mxGetNumberOfElements(value); ++k) {
            const mxArray* cell = mxGetCell(value, k);
            // A cell that was never assigned, as in cell(1, 2), can come back as a null pointer,
            // so this is tested before the type.
            if (cell == nullptr || !mxIsChar(cell))
                throw CallError("badArgument", wanted);
            names.push_back(vek::mex::stringArgument(cell, "models"));
        }
    } else {
        throw CallError("badArgument", wanted);
    }
    // Only an empty cell array gets here without a name.
    if (names.empty())
        throw CallError("badArgument", "models must name at least one model");
    // The given names replace whatever the lists held; they are not added to it. This happens only
    // after every entry has been read as text.
    models->clear();
    hiddenModels->clear();
    for (const std::string& name : names) {
        vek::AttackModel model;
        bool hidden = false;
        if (!vek::parsePointModel(name, &model, &hidden)) {
            throw CallError("badArgument", "unknown model '" + name +
                                               "' in models; the models are 'random', "
                                               "'average', 'bandwagon', 'segment' and "
                                               "'lovehate', each also as MODEL-hidden");
        }
        // The parser's hidden flag picks the list, and both the duplicate check and the insertion
        // below use that same list.
        std::vector<vek::AttackModel>* list = hidden ? hiddenModels : models;
        for (vek::AttackModel earlier : *list) {
            if (earlier == model)
                throw CallError("badArgument", "models names '" + name + "' twice");
        }
        list->push_back(model);
    }
}

double shareArgument(const mxArray* value, const std::string& name) {
    const double share = vek::mex::scalarArgument(value, name);
    // Written as a negated range test so that NaN, for which every comparison is false, would be
    // refused as well. For example 0.05 and 1 pass, while 0 and 5 (a share given as a percentage)
    // are refused.
    if (!(share > 0.0 && share <= 1.0))
        throw CallError("badArgument", name + " must lie in (0, 1]");
    return share;
}

// Accepts true and false as well as plain numbers, where anything but 0 means true. A logical
// array that does not have exactly one element falls through to scalarArgument and its rule of one
// real, finite number.
bool flagArgument(const mxArray* value, const std::string& name) {
    if (mxIsLogical(value) && mxGetNumberOfElements(value) == 1)
        return mxIsLogicalScalarTrue(value);
    return vek::mex::scalarArgument(value, name) != 0.0;
}

std::vector<double> paramsArgument(const mxArray* value) {
    const char* wanted = "params must be [] or [tau alpha eta num_iterations], finite numbers";
    if (!mxIsDouble(value) || mxIsComplex(value) || mxIsSparse(value))
        throw CallError("badArgument", wanted);
    // Only the number of elements counts, not the shape: a row, a column and a 2 x 2 matrix of
    // four numbers are all taken, in column order.
    const size_t count = mxGetNumberOfElements(value);
    if (count != 0 && count != 4)
        throw CallError("badArgument", wanted);
    const double* values = mxGetPr(value);
    // For [] the range has no elements, so the result is an empty vector and the entries are never
    // read.
    std::vector<double> params(values, values + count);
    for (double v : params) {
        if (!std::isfinite(v))
            throw CallError("badArgument", wanted);
    }
    return params;
}

// What the options ask for. The spec says what to calibrate; jobs and verbose are kept apart from
// it because they only steer how the run is carried out and what is printed.
struct Request {
    vek::CalibrationSpec spec;
    int32_t jobs = 0;
    bool verbose = true;
};

// Fills a Request option by option. An option that is not given leaves the field's default alone.
// The order matters in one place: max_jobs is checked against the models and seeds, so those must
// already have been read.
Request request(const vek::mex::Options& options) {
    Request r;
    vek::CalibrationSpec& spec = r.spec;
    if (const mxArray* value = options.find("models"))
        modelsArgument(value, &spec.models, &spec.hiddenModels);
    if (const mxArray* value = options.find("intent")) {
        const std::string name = vek::mex::stringArgument(value, "intent");
        if (!vek::parseAttackIntent(name, &spec.intent)) {
            throw CallError("badArgument",
                            "unknown intent '" + name + "'; the intents are 'push' and 'nuke'");
        }
    }
    if (const mxArray* value = options.find("probe_size"))
        spec.probeSize = vek::mex::declaredScalar(value, "probe_size", vek::kCalibrate);
    if (const mxArray* value = options.find("filler"))
        spec.fillerSize = shareArgument(value, "filler");
    // The upper bound comes from the option table, so changing the table changes this check too.
    // The declared bound has to fit int32_t for the cast to keep the value.
    if (const mxArray* value = options.find("seeds"))
        spec.seeds = static_cast<int32_t>(vek::mex::integerArgument(
            value, "seeds", 1,
            static_cast<int64_t>(vek::mex::declaredOption("seeds", vek::kCalibrate).high)));
    if (const mxArray* value = options.find("params"))
        spec.params = paramsArgument(value);
    if (const mxArray* value = options.find("fast"))
        spec.fast = flagArgument(value, "fast");
    if (const mxArray* value = options.find("score")) {
        const std::string name = vek::mex::stringArgument(value, "score");
        vek::UserScore score;
        // The word 'auto' is not a score of its own but stands for a list of them, so it is
        // handled before the parser; a named score gives a list of one.
        if (name == "auto") {
            spec.scores = vek::autoUserScores();
        } else if (vek::parseUserScore(name, &score)) {
            spec.scores = {score};
        } else {
            throw CallError("badArgument",
                            "unknown score '" + name + "'; the scores are 'auto', 'sum' and "
                            "'residual'");
        }
    }
    if (const mxArray* value = options.find("iterations")) {
        spec.iterations =
            static_cast<int32_t>(vek::mex::integerArgument(value, "iterations", 0, INT32_MAX));
    }
    if (const mxArray* value = options.find("sample_users")) {
        // The option takes either text or a number, so the type decides first which conversion
        // applies. Text other than 'all' gets its own message, which names both forms.
        if (mxIsChar(value)) {
            if (vek::mex::stringArgument(value, "sample_users") != "all") {
                throw CallError("badArgument",
                                "sample_users must be 'all' or a whole number (0: the default)");
            }
            spec.sampleUsers = vek::kAllUsers;
        } else {
            spec.sampleUsers = static_cast<int32_t>(
                vek::mex::integerArgument(value, "sample_users", 0, INT32_MAX));
        }
    }
    if (const mxArray* value = options.find("jobs"))
        // 0: every core, as the other front ends' default.
        r.jobs = static_cast<int32_t>(vek::mex::integerArgument(
            value, "jobs", 0,
            static_cast<int64_t>(vek::mex::declaredOption("jobs", vek::kCalibrate).high)));
    if (const mxArray* value = options.find("max_jobs")) {
        spec.maxJobs =
            static_cast<int32_t>(vek::mex::integerArgument(value, "max_jobs", 0, INT32_MAX));
        // The smallest useful limit is the whole coarse grid: its steps times all models, plain
        // and hidden, times the seeds. With three models and two seeds each step costs 6 jobs. The
        // cast on the first factor makes the whole product 64-bit, so large seed counts do not
        // overflow int32_t.
        const int64_t coarse = static_cast<int64_t>(vek::kCoarseLowSteps +
                                                    vek::kCoarseHighSteps + 1) *
                               static_cast<int64_t>(spec.models.size() + spec.hiddenModels.size()) * spec.seeds;
        // A limit of 0 skips this comparison.
        if (spec.maxJobs > 0 && spec.maxJobs < coarse) {
            throw CallError("badArgument", "max_jobs must be 0 or at least the coarse grid's " +
                                               std::to_string(coarse) + " jobs");
        }
    }
    if (const mxArray* value = options.find("seed"))
        spec.baseSeed = vek::mex::seedArgument(value, "seed");
    // These go into the attack part of the spec; whether they fit the ratings is judged later, in
    // checkCalibration.
    vek::mex::readTargetOptions(options, &spec.attack);
    if (const mxArray* value = options.find("verbose"))
        r.verbose = flagArgument(value, "verbose");
    return r;
}

// Octave's own interrupt check: an interrupt pending since the last one
// comes out of it as Octave's exception, kept in *interrupt. False then.
bool pollOctave(std::exception_ptr* interrupt) {
    // The exception is stored instead of thrown on, so the polling call inside the library sees a
    // plain false and can wind its jobs down before returning. Catching everything is needed
    // because the type of Octave's exception is not named here.
    try {
        mexEvalString("drawnow;");
        return true;
    } catch (...) {
        *interrupt = std::current_exception();
        return false;
    }
}

// Runs the calibration on a thread of its own while this thread, the only
// one that may call Octave, waits in short slices and looks for Ctrl-C.
// On an interrupt the jobs stop at their next iteration and *interrupt
// holds Octave's exception, to be rethrown once every object of the call is
// gone.
vek::CalibrationResult calibrate(const vek::RatingData& data, const Request& r,
                                 std::exception_ptr* interrupt) {
    const vek::CalibrationSpec& spec = r.spec;
    // As vek calibrate: every core the process may use unless told, no
    // more jobs at once than the memory holds.
    const vek::SweepRunOptions run = vek::calibrationRunOptions(data, spec, r.jobs);
    // Printed after the run options are worked out, so the count of jobs shown is the number of
    // workers really used, not the number asked for.
    if (r.verbose) {
        mexPrintf("vek_calibrate: probes of %d models x %d seeds on %d x %d ratings, %d jobs at "
                  "a time\n",
                  static_cast<int>(spec.models.size() + spec.hiddenModels.size()), spec.seeds, data.users(), data.items(),
                  run.workers);
    }
    // An interrupt that is already pending stops the call before any job starts. The result
    // returned here is a default one, which the caller must not use while *interrupt is set.
    if (!pollOctave(interrupt))
        return vek::CalibrationResult();
    // The callback answers whether to stop, the opposite of what pollOctave returns, hence the
    // negation.
    const vek::CalibrationResult result = vek::calibrateTauWhilePolling(
        data, spec, run, [interrupt] { return !pollOctave(interrupt); });
    // Tested before the error text, so that an interrupted run always ends as Ctrl-C and never as
    // a failed job.
    if (*interrupt)
        return vek::CalibrationResult();
    if (!result.error.empty())
        throw CallError("jobFailed", result.error);
    return result;
}

// An empty vector gives a 0 x 1 matrix, so a column keeps its shape even without rows.
mxArray* column(const std::vector<double>& values) {
    mxArray* array = mxCreateDoubleMatrix(values.size(), 1, mxREAL);
    double* entries = mxGetPr(array);
    for (size_t k = 0; k < values.size(); ++k)
        entries[k] = values[k];
    return array;
}

// Builds one struct of equally long columns, not an array of structs. Row k of every column
// belongs to the k-th entry of result.taus.
mxArray* tableStruct(const vek::CalibrationResult& result) {
    std::vector<double> tau, jobs, precision, auc, objective;
    for (const vek::TauObjective& entry : result.taus) {
        tau.push_back(entry.tau);
        jobs.push_back(entry.jobs);
        precision.push_back(entry.precisionAtK);
        auc.push_back(entry.auc);
        objective.push_back(entry.objective);
    }
    // Each name must match the string given to mxSetField below: setting a field the struct does
    // not have raises no error, and the value would simply not appear.
    const char* names[] = {"tau", "jobs", "precision_at_k", "auc", "objective", "in_band"};
    mxArray* table = mxCreateStructMatrix(1, 1, sizeof names / sizeof names[0], names);
    // mxSetField hands the new array over to the struct, so nothing here frees the columns.
    mxSetField(table, 0, "tau", column(tau));
    mxSetField(table, 0, "jobs", column(jobs));
    mxSetField(table, 0, "precision_at_k", column(precision));
    mxSetField(table, 0, "auc", column(auc));
    mxSetField(table, 0, "objective", column(objective));
    // A logical column can be used directly as an index in Octave, as in table.tau(table.in_band).
    mxArray* inBand = mxCreateLogicalMatrix(result.taus.size(), 1);
    mxLogical* marks = mxGetLogicals(inBand);
    for (size_t k = 0; k < result.taus.size(); ++k)
        marks[k] = result.taus[k].inBand;
    mxSetField(table, 0, "in_band", inBand);
    return table;
}

mxArray* resultStruct(const vek::CalibrationResult& result, const vek::CalibrationSpec& spec) {
    const char* names[] = {"band_low",   "band_high", "band_found", "best_tau",
                           "best_objective", "middle_tau", "probes",  "iterations",
                           "jobs",       "rule",      "json",       "score",
                           "sample_users"};
    mxArray* out = mxCreateStructMatrix(1, 1, sizeof names / sizeof names[0], names);
    mxSetField(out, 0, "band_low", mxCreateDoubleScalar(result.bandLow));
    mxSetField(out, 0, "band_high", mxCreateDoubleScalar(result.bandHigh));
    mxSetField(out, 0, "band_found", mxCreateLogicalScalar(result.bandFound));
    mxSetField(out, 0, "best_tau", mxCreateDoubleScalar(result.bestTau));
    mxSetField(out, 0, "best_objective", mxCreateDoubleScalar(result.bestObjective));
    mxSetField(out, 0, "middle_tau", mxCreateDoubleScalar(result.middleTau));
    mxSetField(out, 0, "probes", mxCreateDoubleScalar(result.probes));
    mxSetField(out, 0, "iterations", mxCreateDoubleScalar(result.iterations));
    // The count becomes a double like the other numbers, which is exact up to 2^53.
    mxSetField(out, 0, "jobs", mxCreateDoubleScalar(static_cast<double>(result.jobsRun)));
    mxSetField(out, 0, "rule", mxCreateString(vek::calibrationRule().c_str()));
    mxSetField(out, 0, "json", mxCreateString(vek::calibrationJson(result, spec).c_str()));
    // Score and sample_users are taken from the result, not the spec: the spec may hold a list of
    // scores, while the result names a single one.
    mxSetField(out, 0, "score", mxCreateString(vek::userScoreName(result.score)));
    mxSetField(out, 0, "sample_users", mxCreateDoubleScalar(result.sampleUsers));
    return out;
}

void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[],
         std::exception_ptr* interrupt) {
    // Must come first, since prhs[0] is read below.
    if (nrhs < 1)
        throw CallError("badArgument", kUsage);
    if (nlhs > 3)
        throw CallError("badArgument", "at most three outputs: tau, table and result");
    const vek::mex::Options options(
        nrhs, prhs, 1,
        {"models", "intent", "probe_size", "filler", "seeds", "params", "fast", "score",
         "iterations", "sample_users",
         "jobs", "max_jobs", "seed", "target", "target_band", "popular", "segment",
         "segment_size", "verbose"});
    // The options are read before the matrix is converted, so a mistyped option is refused without
    // that work.
    const Request r = request(options);
    const vek::RatingData data = matrixRatings(prhs[0]);
    // Checks the spec against the data before any thread is started. The AttackError handler
    // stands first so that an attack that does not fit is reported as badAttack and not as a bad
    // argument.
    try {
        vek::checkCalibration(data, r.spec);
    } catch (const vek::AttackError& error) {
        throw CallError("badAttack", error.what());
    } catch (const std::invalid_argument& error) {
        throw CallError("badArgument", error.what());
    }
    const vek::CalibrationResult result = calibrate(data, r, interrupt);
    // The result is empty after an interrupt, so no output is built; mexFunction rethrows the
    // stored exception.
    if (*interrupt)
        return;
    if (r.verbose) {
        char line[256];
        if (result.bandFound) {
            std::snprintf(line, sizeof line,
                          "vek_calibrate: tau %.4g (band %.4g to %.4g; %d taus tried, %lld jobs)\n",
                          result.tau, result.bandLow, result.bandHigh,
                          static_cast<int>(result.taus.size()),
                          static_cast<long long>(result.jobsRun));
        } else {
            std::snprintf(line, sizeof line,
                          "vek_calibrate: tau %.4g, the best of %d taus tried, but NO BAND FOUND "
                          "(best objective %.3f): the probes never ranked clearly above the "
                          "users\n",
                          result.tau, static_cast<int>(result.taus.size()),
                          result.bestObjective);
        }
        // The finished line is passed as an argument to "%s", so nothing in it can be read as a
        // format.
        mexPrintf("%s", line);
    }
    // Set even when nlhs is 0, because Octave then shows the first output as ans. The two structs
    // are built only when asked for.
    plhs[0] = mxCreateDoubleScalar(result.tau);
    if (nlhs > 1)
        plhs[1] = tableStruct(result);
    if (nlhs > 2)
        plhs[2] = resultStruct(result, r.spec);
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    // Declared outside the guarded call, so that it outlives every object made in run. After an
    // interrupt run returns normally and ok is true, which is why the pointer is tested separately
    // and first.
    std::exception_ptr interrupt;
    vek::mex::Failure failure;
    const bool ok = vek::mex::runGuarded(
        "vek:calibrate", [&] { run(nlhs, plhs, nrhs, prhs, &interrupt); }, &failure);
    // Ctrl-C goes on as Octave's own interrupt, once the call's objects are gone.
    if (interrupt)
        std::rethrow_exception(interrupt);
    if (!ok)
        mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);
}
