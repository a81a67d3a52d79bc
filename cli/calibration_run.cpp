#include "calibration_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "attack_options.h"
#include "job_progress.h"
#include "output_folder.h"
#include "output_paths.h"
#include "workflow/reports/sweep_chart.h"
#include "workflow/reports/sweep_summary.h"
#include "workflow/rating_files/number_text.h"
#include "workflow/sweeps/sweep_csv.h"
#include "workflow/detection/detect_suspects.h"
#include "workflow/rating_files/data_identity.h"
#include "workflow/records/version.h"

namespace vek {
namespace cli {

// The figures depend on each other: 1/16 to 2 is a factor of 32, or five doublings, which takes
// ten steps of sqrt(2) and so 11 taus. For 400 users the size default is 10/20 = 0.5, and the
// coarse search runs from 0.03125 to 1. Changing the grid, the 0.9 band rule or the 0.2 floor in
// the search means changing this text as well.
const char kCalibrationNotes[] =
    "How tau is chosen: each job injects the probes of one model and seed into\n"
    "the ratings as given and runs the detection at one tau. A tau's objective\n"
    "is the mean over its jobs of (precision@k + max(0, 2 AUC - 1)) / 2 of the\n"
    "probes ranked among the file's users (k = the probes): 0 when they rank no\n"
    "better than chance, 1 when they fill the top. The search tries 11 taus\n"
    "from 1/16 to 2 times the size default (10/sqrt(users), or the tau of\n"
    "--params), a factor sqrt(2) apart, then splits the gaps at both edges of\n"
    "the band until the budget is used or the gaps are within 6% (or within\n"
    "the band's width to the power 1/8, on a wide band). The band is\n"
    "the run of taus tried, around the best, whose objective is at least 0.9 of\n"
    "the best; the chosen tau is the geometric mean of its lowest and highest\n"
    "tau, as far as possible from both edges (above the band S empties\n"
    "abruptly). When no tau reaches 0.2, no band is found and the best tau\n"
    "tried is reported with a warning. The same options and seed give the same\n"
    "choice.\n"
    "Above 800 users the jobs run on a seeded sample of the users (--sample-users)\n"
    "with alpha and eta carried to its scale, and every tau reported is the\n"
    "file's: a tau of the sample times (sqrt(sample) + sqrt(items)) /\n"
    "(sqrt(users) + sqrt(items)). The low-rank step cuts the singular values at\n"
    "3 / tau, and the noise it must cut grows as that.\n"
    "The file's own users all count as honest: real attackers in the file that\n"
    "rank high push probes down, so the probes' precision@k is lower than a\n"
    "detector's true one (AUC suffers less), but such attackers rank high\n"
    "exactly at the taus that also rank probes high, so the band stays where\n"
    "it is. Probes are few (2% of the users) because they are attackers too:\n"
    "many of them move the band.\n";

// Built once, on the first call, from the options named here and those of attackOptionNames. Later
// calls return the same vector, so callers may take begin() and end() from separate calls.
const std::vector<std::string>& calibrationValueOptions() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list = {"models", "intent", "probe-size", "filler", "seeds",
                                         "calibration-iterations", "sample-users", "max-jobs",
                                         "base-seed",
                                         "jobs", "chart-format"};
        list.insert(list.end(), attackOptionNames().begin(), attackOptionNames().end());
        return list;
    }();
    return names;
}

CalibrationSpec calibrationSpecFromArguments(const Arguments& args) {
    CalibrationSpec spec;
    if (args.has("models")) {
        parseModelList("models", args.value("models"), &spec.models, &spec.hiddenModels);
    }
    if (args.has("intent")) {
        parseAttackIntent(checkedOption(args, "intent").word, &spec.intent);
    }
    if (args.has("probe-size")) {
        spec.probeSize = parseDouble("probe-size", args.value("probe-size"));
    }
    if (args.has("filler")) {
        spec.fillerSize = parseDouble("filler", args.value("filler"));
    }
    spec.seeds = checkedCount(args, "seeds");
    if (args.has("calibration-iterations")) {
        spec.iterations = checkedCount(args, "calibration-iterations");
    }
    if (args.has("sample-users")) {
        const OptionValue sample = checkedOption(args, "sample-users");
        spec.sampleUsers = sample.word == "all" ? kAllUsers : static_cast<int32_t>(sample.integer);
    }
    if (args.has("max-jobs")) {
        spec.maxJobs = checkedCount(args, "max-jobs");
    }
    if (args.has("base-seed")) {
        spec.baseSeed = static_cast<uint64_t>(checkedOption(args, "base-seed").integer);
    }
    readAttackOptions(args, &spec.attack);
    try {
        calibrationGrid(spec);
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
    return spec;
}

// Builds one line of text without a newline. The fixed part goes through snprintf, which cuts at
// the buffer's end and does not overrun it; the parts about the sample and the scores are appended
// to a std::string and have no such limit.
std::string calibrationSummary(const CalibrationResult& result) {
    char text[320];
    // Without a band the line still gives a tau, the best one tried, but says so plainly and
    // leaves out the band's edges.
    if (!result.bandFound) {
        std::snprintf(text, sizeof text,
                      "tau %.4g, the best of %zu taus tried, but NO BAND FOUND: at no tau did the "
                      "probes rank clearly above the file's users (best objective %.3f); the "
                      "detection may find little at any tau",
                      result.tau, result.taus.size(),
                      result.bestObjective);
    } else {
        std::snprintf(text, sizeof text,
                      "tau %.4g (band %.4g to %.4g; best objective %.3f at tau %.4g; %zu taus "
                      "tried, %lld jobs)",
                      result.tau, result.bandLow, result.bandHigh, result.bestObjective,
                      result.bestTau, result.taus.size(),
                      static_cast<long long>(result.jobsRun + result.jobsReused));
    }
    std::string summary = text;
    // Shown only when the jobs ran on fewer users than the file has; equal counts mean the whole
    // file was used.
    if (result.sampleUsers < result.users) {
        summary += "; jobs on a sample of " + std::to_string(result.sampleUsers) + " of the " +
                   std::to_string(result.users) + " users, taus carried back";
    }
    // A single score needs no comparison. With two, the loop writes a space before the first entry
    // and a comma and a space before the second, giving for example "(best objective: sum 0.612,
    // residual 0.540)".
    if (result.scoreObjectives.size() > 1) {
        summary += "; users ranked by the " + std::string(userScoreName(result.score)) +
                   " score (best objective:";
        for (size_t i = 0; i < result.scoreObjectives.size(); ++i) {
            char part[64];
            std::snprintf(part, sizeof part, "%s %s %.3f", i ? "," : "",
                          userScoreName(result.scoreObjectives[i].first),
                          result.scoreObjectives[i].second);
            summary += part;
        }
        summary += ")";
    }
    return summary;
}

std::vector<UserScore> scoreChoices(const Arguments& args) {
    const std::string text = checkedOption(args, "score", valueOrDefault(args, "score")).word;
    if (text == "auto") {
        // Items before residual, and no sum: the items score is the sum's
        // ranking wherever no suspect item stands out, and the probes'
        // objective favours a score that misses the file's own group (its
        // attackers then stay below the probes): on the leave-one-family-out
        // bench the sum won the choice on a 10% group that it ranked at 0.00
        // and the items score at 0.97.
        return {UserScore::Items, UserScore::Residual};
    }
    UserScore score = UserScore::Sum;
    parseUserScore(text, &score);
    return {score};
}

namespace {

// Binary mode keeps the bytes as they are on disk, which matters because the text is later cut at
// a byte count and may be published again unchanged. The iterators read the stream's buffer
// directly and set no flags on the stream, so the test after them catches a file that did not
// open.
std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        throw SweepFileError(path + ": cannot be read");
    }
    return text;
}

}  // namespace

// Fills in only what is known at the start. runCalibration adds the hyper-parameters, input,
// threads and end time once the result exists.
RunRecord commandRunRecord(int argc, char** argv) {
    RunRecord record;
    record.version = vekVersion();
    record.argv.push_back("vek");
    for (int i = 0; i < argc; ++i) {
        record.argv.push_back(argv[i]);
    }
    record.started = utcTimestamp();
    return record;
}

// The input holds one number per user. A user counts once however many ratings were flagged: {0,
// 3, 1} gives 2.
int64_t countFlaggedUsers(const std::vector<int32_t>& flagged) {
    int64_t count = 0;
    for (int32_t n : flagged) {
        count += n > 0;
    }
    return count;
}

std::string flagWarning(int64_t flaggedUsers, int64_t users, double tau, UserScore score,
                        bool offerAuto) {
    char text[400];
    if (users > 0 && flaggedUsers == 0) {
        // The residual score ranks users from X alone, so an empty S leaves
        // its ranking intact; only the flagged ratings are missing then.
        if (score != UserScore::Residual) {
            std::snprintf(text, sizeof text,
                          "S flags no rating at tau %.4g: every user ties at score 0; lower "
                          "tau%s",
                          tau, offerAuto ? " (try --tau auto)" : "");
        } else {
            std::snprintf(text, sizeof text,
                          "S flags no rating at tau %.4g: the ranking by the residual score "
                          "stands, but no rating is marked malicious; a lower tau marks some",
                          tau);
        }
        return text;
    }
    if (users > 1 && flaggedUsers == users) {
        std::snprintf(text, sizeof text,
                      "S flags ratings of every user (%lld of %lld) at tau %.4g: the module's "
                      "per-user precision/recall only say that; rank by the score (precision@k) "
                      "or raise tau",
                      static_cast<long long>(flaggedUsers), static_cast<long long>(users), tau);
        return text;
    }
    return std::string();
}

ChartFormat chartFormatOption(const Arguments& args) {
    ChartFormat format = ChartFormat::Svg;
    if (args.has("chart-format") && !parseChartFormat(args.value("chart-format"), &format)) {
        throw UsageError("--chart-format must be svg, png or pdf, not '" +
                         args.value("chart-format") + "'");
    }
    return format;
}

CalibrationRun runCalibration(const RatingData& data, const CalibrationSpec& spec,
                              int32_t requestedJobs, int32_t blasThreads, bool quiet,
                              const std::string& folder, FileSet& set, RunRecord record,
                              ChartFormat chartFormat, EarlierRows earlierRows) {
    // Rows go to a journal while the calibration runs, so that the folder's
    // published calibration.csv changes only with the rest of its set; an
    // interrupted run leaves the journal, and the same command goes on
    // from it. The caller holds the folder's lock.
    const std::string csvPath = folder + "/calibration.csv";
    const std::string journalPath = folder + "/" + kCalibrationJournal;
    struct stat journalStatus;
    if (::lstat(journalPath.c_str(), &journalStatus) == 0 && !S_ISREG(journalStatus.st_mode)) {
        throw UsageError(journalPath + " is not a regular file: vek keeps an unfinished "
                         "calibration's rows under that name; move it out of the folder or give "
                         "--out another folder");
    }
    bool resumingJournal = pathExists(journalPath);
    const std::string earlierPath = resumingJournal ? journalPath : csvPath;
    SweepFile existing;
    std::string earlierText;
    if (resumingJournal || pathExists(csvPath)) {
        try {
            existing = readSweepFile(earlierPath);
            if (!resumingJournal) {
                earlierText = readWholeFile(csvPath);
            }
        } catch (const SweepFileError& error) {
            throw UsageError(std::string(error.what()) +
                             "; give --out a new folder or an earlier calibration's");
        }
        if (existing.earlierColumns) {
            throw UsageError(earlierPath + " was written by an older vek, without the residual "
                             "score's columns, so this calibration cannot go on from it; give "
                             "--out a new folder");
        }
    }

    // Resumed only when the rows are of these ratings and options; else
    // they are refused or, as the earlier result set's, replaced.
    const std::string mismatch = earlierCalibrationMismatch(data, spec, existing.records);
    if (!mismatch.empty()) {
        if (earlierRows == EarlierRows::MustMatch) {
            throw UsageError(earlierPath + ": " + mismatch +
                             "; give --out another folder or remove that file");
        }
        if (!quiet) {
            std::fprintf(stderr,
                         "vek detect: %s is of other ratings or options; this run's calibration "
                         "replaces it\n",
                         earlierPath.c_str());
        }
        existing = SweepFile();
        earlierText.clear();
        if (resumingJournal) {
            ::unlink(journalPath.c_str());
            resumingJournal = false;
        }
    }

    CalibrationRun run;
    SweepRunOptions options = calibrationRunOptions(data, spec, requestedJobs);
    options.blasThreads = blasThreads;
    const int32_t workers = options.workers;
    options.interrupted = interruptRequested;
    std::unique_ptr<SweepCsvWriter> writer;
    // Opened at the first new row: calibrateTau has checked the earlier
    // rows by then, so rows of other settings never reach a journal. A
    // journal started from the published file begins as its copy.
    const auto openJournal = [&] {
        if (writer) {
            return;
        }
        int64_t complete = existing.completeBytes;
        if (!resumingJournal) {
            writeFileAtomically(journalPath, earlierText.substr(0, static_cast<size_t>(complete)));
        }
        writer = std::make_unique<SweepCsvWriter>(journalPath, complete, existing.columns);
    };
    JobProgressDisplay display("vek calibrate", quiet, 0, true);
    options.onRecord = [&](const SweepRecord& record) {
        openJournal();
        writer->append(record);
    };
    options.onProgress = [&display](const SweepProgress& progress) { display.show(progress); };
    if (!quiet) {
        const int32_t sampled = calibrationSampleUsers(data.users(), spec);
        const std::string sample =
            sampled < data.users() ? " on a sample of " + std::to_string(sampled) + " of the " +
                                         std::to_string(data.users()) + " users,"
                                   : "";
        std::fprintf(stderr,
                     "vek calibrate: probes of %zu models x %d seeds,%s %d jobs at a time, %s "
                     "route%s\n",
                     spec.models.size() + spec.hiddenModels.size(), spec.seeds, sample.c_str(),
                     workers, spec.fast ? "fast" : "exact",
                     existing.records.empty()
                         ? ""
                         : (", " + std::to_string(existing.records.size()) +
                            " earlier jobs in " + earlierPath).c_str());
    }
    try {
        run.result = calibrateTau(data, spec, options, existing.records);
    } catch (const SweepFileError& error) {
        display.finish();
        throw UsageError(earlierPath + ": " + error.what() +
                         "; give --out another folder or remove that file");
    }
    display.finish();
    writer.reset();
    if (!run.result.error.empty()) {
        std::fprintf(stderr, "vek calibrate: %s\n", run.result.error.c_str());
        run.exitCode = kExitFailure;
        return run;
    }
    if (run.result.interrupted) {
        std::fprintf(stderr,
                     "vek calibrate: interrupted; %lld finished jobs kept in %s; run the same "
                     "command again to go on\n",
                     static_cast<long long>(run.result.jobsRun + run.result.jobsReused),
                     pathExists(journalPath) ? journalPath.c_str() : csvPath.c_str());
        run.exitCode = kExitInterrupted;
        return run;
    }
    if (pathExists(journalPath)) {
        set.adopt("calibration.csv", journalPath);
    } else {
        // Every row came from the published file.
        set.add("calibration.csv", earlierText);
    }
    // The jobs at the tried tau nearest the chosen one stand for a final
    // run: a warning when S there flags nobody or everybody in each of them.
    double nearest = 0.0;
    for (const TauObjective& tried : run.result.taus) {
        if (nearest <= 0.0 || std::fabs(std::log(tried.tau / run.result.tau)) <
                                  std::fabs(std::log(nearest / run.result.tau))) {
            nearest = tried.tau;
        }
    }
    // The rows at the file's taus, as the result's taus and its chart are.
    const std::vector<SweepRecord> charted = chosenRecordsAtFileScale(run.result);
    if (nearest > 0.0) {
        int64_t none = 0;
        int64_t every = 0;
        int64_t atTau = 0;
        for (const SweepRecord& row : charted) {
            if (row.detector != "vek" || isDivergedRecord(row) ||
                tauOfText(row.tau) != nearest) {
                continue;
            }
            ++atTau;
            none += row.flaggedUsers == 0;
            every += row.users > 1 && row.flaggedUsers == row.users;
        }
        std::string warning;
        if (atTau > 0 && none == atTau) {
            warning = flagWarning(0, 1, nearest, run.result.score, false);
        } else if (atTau > 0 && every == atTau) {
            char text[200];
            std::snprintf(text, sizeof text, "S flags ratings of every user at tau %.4g",
                          nearest);
            warning = std::string(text) + ": the module's per-user precision/recall only say "
                                          "that; rank by the score (precision@k) or raise tau";
        }
        if (!warning.empty()) {
            run.flagWarning =
                "in every calibration job at the tau tried nearest the chosen one, " + warning;
        }
    }
    // The hyper-parameters of a detection at the chosen tau, with the
    // calibration jobs' iterations.
    std::vector<double> params = spec.params;
    params.resize(4, 0.0);
    params[0] = run.result.tau;
    const HyperParameters adopted = adoptedHyperParameters(data.users(), data.items(), params);
    record.alpha = adopted.alpha;
    record.eta = adopted.eta;
    record.tau = run.result.tau;
    record.numIterations = run.result.iterations;
    record.tauSource = "calibrated";
    record.route = spec.fast ? "fast" : "exact";
    record.detector = "vek";
    record.score = userScoreName(run.result.score);
    record.inputPath = data.path;
    record.dataIdentity = dataIdentity(data);
    record.threads = blasThreads;
    record.jobs = workers;
    record.ended = utcTimestamp();
    set.add("calibration.json",
            withRunRecord(calibrationJson(run.result, spec), record) + "\n");
    TauChartOptions chart;
    chart.bandLow = run.result.bandFound ? run.result.bandLow : 0.0;
    chart.bandHigh = run.result.bandFound ? run.result.bandHigh : 0.0;
    chart.chosenTau = run.result.tau;
    chart.title = "Calibration: the probes against tau";
    try {
        // The curves are those of the score the band and the choice are of.
        if (run.result.score == UserScore::Residual) {
            chart.title += " (residual score)";
        } else if (run.result.score == UserScore::Items) {
            chart.title += " (items score)";
        }
        const std::string name = std::string("calibration.") + chartFormatName(chartFormat);
        set.add(name, tauChart(charted, chart, chartFormat));
        run.chartFile = name;
    } catch (const ReportError& error) {
        std::fprintf(stderr, "vek calibrate: no chart: %s\n", error.what());
    }
    return run;
}

}  // namespace cli
}  // namespace vek
