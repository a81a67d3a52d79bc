/*
 * Runs a tau calibration in a result folder whose lock the caller holds, and turns the outcome
 * into result files and messages. runCalibration first settles which earlier rows to go on from,
 * then gives calibrateTau callbacks that append each new row to the journal. A finished run puts
 * the rows, the JSON record and, when it can be drawn, the chart into the FileSet, and leaves
 * publishing to the caller. A failed or interrupted run adds nothing to that set, and rows already
 * in the journal stay there for a rerun. The flag helpers word the warnings about a tau at which S
 * tells no users apart.
 */
#include "calibration_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "workflow/detection/detect_suspects.h"
#include "workflow/rating_files/data_identity.h"
#include "workflow/rating_files/number_text.h"
#include "workflow/reports/sweep_chart.h"
#include "workflow/reports/sweep_summary.h"
#include "workflow/results/file_writes.h"
#include "workflow/results/output_folder.h"
#include "workflow/results/refused_output.h"
#include "workflow/sweeps/sweep_csv.h"

namespace vek {

// Builds one line from up to three parts: the chosen tau with its band or the lack of one, then
// the user sample, then the comparison of scores. The last two are appended only when they apply,
// so a run on all users with a single score gives the first part alone.
std::string calibrationSummary(const CalibrationResult& result) {
    char text[320];
    if (!result.bandFound) {
        std::snprintf(text, sizeof text,
                      "tau %.4g, the best of %zu taus tried, but NO BAND FOUND: at no tau did the "
                      "probes rank clearly above the file's users (best objective %.3f); the "
                      "detection may find little at any tau",
                      result.tau, result.taus.size(),
                      result.bestObjective);
    } else {
        // Reused jobs count as jobs here: 40 run now and 60 taken from earlier rows read as "100
        // jobs".
        std::snprintf(text, sizeof text,
                      "tau %.4g (band %.4g to %.4g; best objective %.3f at tau %.4g; %zu taus "
                      "tried, %lld jobs)",
                      result.tau, result.bandLow, result.bandHigh, result.bestObjective,
                      result.bestTau, result.taus.size(),
                      static_cast<long long>(result.jobsRun + result.jobsReused));
    }
    std::string summary = text;
    if (result.sampleUsers < result.users) {
        summary += "; jobs on a sample of " + std::to_string(result.sampleUsers) + " of the " +
                   std::to_string(result.users) + " users, taus carried back";
    }
    // With a single score there was no choice to report. With two, the loop puts the comma before
    // every part but the first, giving for instance "(best objective: A 0.912, B 0.934)".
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

namespace {

// A file that cannot be opened leaves the stream's failbit set without eofbit, which the test
// below catches. An empty file gives an empty string. The error is a SweepFileError so that
// readEarlierCalibration turns it into the same refusal as an unreadable sweep file.
std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        throw SweepFileError(path + ": cannot be read");
    }
    return text;
}

// The rows a run goes on from: an interrupted run's journal, else the
// folder's published calibration.csv (kept as text too, for a journal to
// begin as its copy).
struct EarlierCalibration {
    std::string csvPath;
    std::string journalPath;
    // True while the rows come from the journal itself; new rows are then appended to it and no
    // copy of the published file is made.
    bool resumingJournal = false;
    std::string path;  // the file the rows came from
    // Stays default-constructed when the folder has neither file, or when the rows found were
    // dropped as a mismatch.
    SweepFile file;
    // Filled only when the rows come from the published file; empty when a journal is resumed.
    std::string csvText;
};

// The journal wins over calibration.csv when both exist, since it is what an unfinished run left
// behind. Returns with no records when there is nothing to go on from or when mismatching rows may
// be replaced; throws RefusedOutput when the folder's files cannot be used. The published
// calibration.csv is never changed here.
EarlierCalibration readEarlierCalibration(const RatingData& data, const CalibrationSpec& spec,
                                          const std::string& folder,
                                          const CalibrationFolderOptions& options,
                                          CalibrationWatcher& watcher) {
    EarlierCalibration earlier;
    earlier.csvPath = folder + "/calibration.csv";
    earlier.journalPath = folder + "/" + kCalibrationJournal;
    const std::string& csvPath = earlier.csvPath;
    const std::string& journalPath = earlier.journalPath;
    struct stat journalStatus;
    // lstat does not follow links, so a symbolic link under the journal's name is refused even if
    // it points to a regular file. Rows would otherwise be appended to, or the name removed from,
    // something that is no journal.
    if (::lstat(journalPath.c_str(), &journalStatus) == 0 && !S_ISREG(journalStatus.st_mode)) {
        throw RefusedOutput(journalPath + " is not a regular file: vek keeps an unfinished "
                            "calibration's rows under that name; move it out of the folder or "
                            "give --out another folder");
    }
    earlier.resumingJournal = pathExists(journalPath);
    earlier.path = earlier.resumingJournal ? journalPath : csvPath;
    if (earlier.resumingJournal || pathExists(csvPath)) {
        try {
            earlier.file = readSweepFile(earlier.path);
            if (!earlier.resumingJournal) {
                earlier.csvText = readWholeFile(csvPath);
            }
        } catch (const SweepFileError& error) {
            throw RefusedOutput(std::string(error.what()) +
                                "; give --out a new folder or an earlier calibration's");
        }
        // This refusal comes before the mismatch test, so it holds whatever options.earlierRows
        // says: such a file is not replaced even where mismatching rows would be.
        if (earlier.file.earlierColumns) {
            throw RefusedOutput(earlier.path + " was written by an older vek, without the "
                                "residual score's columns, so this calibration cannot go on from "
                                "it; give --out a new folder");
        }
    }
    // Resumed only when the rows are of these ratings and options; else
    // they are refused or, as the earlier result set's, replaced.
    const std::string mismatch = earlierCalibrationMismatch(data, spec, earlier.file.records);
    if (!mismatch.empty()) {
        if (options.earlierRows == EarlierRows::MustMatch) {
            throw RefusedOutput(earlier.path + ": " + mismatch +
                                "; give --out another folder or remove that file");
        }
        if (!options.quiet) {
            watcher.replacing(earlier.path +
                              " is of other ratings or options; this run's calibration "
                              "replaces it");
        }
        // Clearing both the parsed rows and the text keeps the old rows out of calibrateTau and
        // out of the copy that a new journal begins with.
        earlier.file = SweepFile();
        earlier.csvText.clear();
        // The old journal has to go now: if this run stopped before its first new row, the next
        // one would find that journal and take it up again. Resetting the flag makes the first new
        // row start a fresh journal.
        if (earlier.resumingJournal) {
            ::unlink(journalPath.c_str());
            earlier.resumingJournal = false;
        }
    }
    return earlier;
}

std::string startNote(const RatingData& data, const CalibrationSpec& spec, int32_t workers,
                      const EarlierCalibration& earlier) {
    const int32_t sampled = calibrationSampleUsers(data.users(), spec);
    const std::string sample =
        sampled < data.users() ? " on a sample of " + std::to_string(sampled) + " of the " +
                                     std::to_string(data.users()) + " users,"
                               : "";
    char text[400];
    // The text for the last %s is a temporary string that lives until this whole statement ends,
    // so its c_str() holds for the length of the call.
    std::snprintf(text, sizeof text,
                  "probes of %zu models x %d seeds,%s %d jobs at a time, %s route%s",
                  spec.models.size() + spec.hiddenModels.size(), spec.seeds, sample.c_str(),
                  workers, spec.fast ? "fast" : "exact",
                  earlier.file.records.empty()
                      ? ""
                      : (", " + std::to_string(earlier.file.records.size()) +
                         " earlier jobs in " + earlier.path).c_str());
    return text;
}

// The jobs at the tried tau nearest the chosen one stand for a final run:
// a warning when S there flags nobody or everybody in each of them.
std::string nearestTauWarning(const CalibrationResult& result,
                              const std::vector<SweepRecord>& charted) {
    // Zero marks that no tau has been taken yet, so the first one tried is accepted without a
    // comparison.
    double nearest = 0.0;
    for (const TauObjective& tried : result.taus) {
        // Distance is measured between logarithms, that is by ratio. For a chosen tau of 1 with
        // 0.5 and 1.8 tried, the distances are 0.693 and 0.588, so 1.8 is taken although 0.5 is
        // closer by subtraction. On a tie the one tried first stays.
        if (nearest <= 0.0 || std::fabs(std::log(tried.tau / result.tau)) <
                                  std::fabs(std::log(nearest / result.tau))) {
            nearest = tried.tau;
        }
    }
    if (nearest <= 0.0) {
        return std::string();
    }
    int64_t none = 0;
    int64_t every = 0;
    int64_t atTau = 0;
    for (const SweepRecord& row : charted) {
        // The exact comparison of doubles relies on the rows' tau text parsing to the very value
        // held in result.taus, which is why the caller passes rows at the file's scale. Rows of
        // other detectors and diverged jobs are left out of atTau too, so they cannot keep a
        // warning from being given.
        if (row.detector != "vek" || isDivergedRecord(row) || tauOfText(row.tau) != nearest) {
            continue;
        }
        ++atTau;
        none += row.flaggedUsers == 0;
        // A job with a single user never counts as flagging everybody, the same rule as in
        // flagConditionOf.
        every += row.users > 1 && row.flaggedUsers == row.users;
    }
    std::string warning;
    // The warning needs all the counted jobs to agree: with 6 jobs of which 5 flag nobody, none is
    // 5 and atTau 6, so nothing is said. Without atTau > 0, zero jobs would pass as agreement.
    if (atTau > 0 && none == atTau) {
        // The counts 0 of 1 are there only to select the "flags no rating" wording. The hint at
        // --tau auto is turned off, as this already is a calibration.
        warning = flagWarning(0, 1, nearest, result.score, false);
    } else if (atTau > 0 && every == atTau) {
        // Worded here and not by flagWarning, whose text gives the user counts of one run, while
        // this speaks for several jobs.
        char text[200];
        std::snprintf(text, sizeof text, "S flags ratings of every user at tau %.4g", nearest);
        warning = std::string(text) + ": the module's per-user precision/recall only say "
                                      "that; rank by the score (precision@k) or raise tau";
    }
    return warning.empty()
               ? warning
               : "in every calibration job at the tau tried nearest the chosen one, " + warning;
}

// calibration.json, with the hyper-parameters of a detection at the chosen
// tau and the calibration jobs' iterations, and the chart.
void addResultFiles(const RatingData& data, const CalibrationSpec& spec,
                    const CalibrationFolderOptions& options, int32_t workers,
                    const std::vector<SweepRecord>& charted, RunRecord record, FileSet& set,
                    CalibrationRun& run, CalibrationWatcher& watcher) {
    std::vector<double> params = spec.params;
    // Guarantees that params[0] exists for the chosen tau, whatever length the spec's list has;
    // missing entries become 0 and those past the fourth are dropped.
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
    record.threads = options.blasThreads;
    record.jobs = workers;
    record.ended = utcTimestamp();
    set.add("calibration.json", withRunRecord(calibrationJson(run.result, spec), record) + "\n");
    TauChartOptions chart;
    // Both ends are 0 when no band was found, so values left in the result are not passed on as a
    // band.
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
        const std::string name = std::string("calibration.") + chartFormatName(options.chartFormat);
        // chartFile is set only after the file has been added, so it names a chart just when the
        // set holds one. A ReportError costs the run its chart but not its other results.
        set.add(name, tauChart(charted, chart, options.chartFormat));
        run.chartFile = name;
    } catch (const ReportError& error) {
        watcher.note(std::string("no chart: ") + error.what());
    }
}

}  // namespace

// Leaves by one of four ways: RefusedOutput for earlier rows that cannot be used, Failed or
// Interrupted with the set untouched, or the full path, which fills the set and leaves outcome at
// its initial value. It never publishes, so the caller must do that after a full run.
CalibrationRun runCalibration(const RatingData& data, const CalibrationSpec& spec,
                              const CalibrationFolderOptions& folderOptions,
                              const std::string& folder, FileSet& set, RunRecord record,
                              CalibrationWatcher& watcher) {
    // Rows go to a journal while the calibration runs, so that the folder's
    // published calibration.csv changes only with the rest of its set; an
    // interrupted run leaves the journal, and the same command goes on
    // from it. The caller holds the folder's lock.
    const EarlierCalibration earlier =
        readEarlierCalibration(data, spec, folder, folderOptions, watcher);
    const std::string& journalPath = earlier.journalPath;
    CalibrationRun run;
    SweepRunOptions options = calibrationRunOptions(data, spec, folderOptions.requestedJobs);
    options.blasThreads = folderOptions.blasThreads;
    // Taken from the built options and not from requestedJobs, so that the start note and the
    // record give the number of workers the sweep was set up with.
    const int32_t workers = options.workers;
    options.interrupted = [&watcher] { return watcher.interrupted(); };
    std::unique_ptr<SweepCsvWriter> writer;
    // Opened at the first new row: calibrateTau has checked the earlier
    // rows by then, so rows of other settings never reach a journal. A
    // journal started from the published file begins as its copy.
    options.onRecord = [&](const SweepRecord& row) {
        if (!writer) {
            const int64_t complete = earlier.file.completeBytes;
            // A resumed journal must skip this copy: csvText is empty then, and writing it would
            // wipe the rows being resumed. Otherwise the journal gets the first completeBytes of
            // the published text, or starts empty when there are no earlier rows.
            if (!earlier.resumingJournal) {
                writeFileAtomically(journalPath,
                                    earlier.csvText.substr(0, static_cast<size_t>(complete)));
            }
            writer = std::make_unique<SweepCsvWriter>(journalPath, complete, earlier.file.columns);
        }
        writer->append(row);
    };
    options.onProgress = [&watcher](const SweepProgress& progress) { watcher.progress(progress); };
    if (!folderOptions.quiet) {
        watcher.note(startNote(data, spec, workers, earlier));
    }
    // A SweepFileError from here is reported as RefusedOutput naming the file the earlier rows
    // came from, so the caller meets one kind of refusal for both reading and checking them.
    try {
        run.result = calibrateTau(data, spec, options, earlier.file.records);
    } catch (const SweepFileError& error) {
        watcher.progressDone();
        throw RefusedOutput(earlier.path + ": " + error.what() +
                            "; give --out another folder or remove that file");
    }
    watcher.progressDone();
    // The writer is destroyed before anything below looks at the journal, adopts it or leaves it
    // to a rerun.
    writer.reset();
    if (!run.result.error.empty()) {
        watcher.note(run.result.error);
        run.outcome = CalibrationOutcome::Failed;
        return run;
    }
    if (run.result.interrupted) {
        // If the run stopped before its first new row and was not resuming a journal, none exists,
        // and the reused jobs are in the published file; the note then names that one.
        watcher.note("interrupted; " +
                     std::to_string(run.result.jobsRun + run.result.jobsReused) +
                     " finished jobs kept in " +
                     (pathExists(journalPath) ? journalPath : earlier.csvPath) +
                     "; run the same command again to go on");
        run.outcome = CalibrationOutcome::Interrupted;
        return run;
    }
    // A journal exists here if one was resumed or at least one new row was written. Without one
    // the published text is added again unchanged, because publishing removes managed names that
    // the set lacks and calibration.csv could be lost.
    if (pathExists(journalPath)) {
        set.adopt("calibration.csv", journalPath);
    } else {
        // Every row came from the published file.
        set.add("calibration.csv", earlier.csvText);
    }
    // The rows at the file's taus, as the result's taus and its chart are.
    const std::vector<SweepRecord> charted = chosenRecordsAtFileScale(run.result);
    run.flagWarning = nearestTauWarning(run.result, charted);
    addResultFiles(data, spec, folderOptions, workers, charted, record, set, run, watcher);
    return run;
}

// Each entry is one user's number of flagged ratings, and a user counts once however many there
// are: {0, 3, 1} gives 2.
int64_t countFlaggedUsers(const std::vector<int32_t>& flagged) {
    int64_t count = 0;
    for (int32_t n : flagged) {
        count += n > 0;
    }
    return count;
}

// A lone user who is flagged is not reported as "every user", since there is nobody to tell apart:
// 1 of 1 gives TellsApart, 2 of 2 EveryUser, and 0 of 1 NoRating. With no users at all the answer
// is TellsApart, so no warning follows.
FlagCondition flagConditionOf(int64_t flaggedUsers, int64_t users) {
    if (users > 0 && flaggedUsers == 0) return FlagCondition::NoRating;
    if (users > 1 && flaggedUsers == users) return FlagCondition::EveryUser;
    return FlagCondition::TellsApart;
}

// Returns an empty string when S tells users apart, so callers can test for emptiness. offerAuto
// adds the --tau auto hint only to the case where no rating is flagged and the score is not the
// residual one.
std::string flagWarning(int64_t flaggedUsers, int64_t users, double tau, UserScore score,
                        bool offerAuto) {
    char text[400];
    const FlagCondition condition = flagConditionOf(flaggedUsers, users);
    if (condition == FlagCondition::NoRating) {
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
    if (condition == FlagCondition::EveryUser) {
        // int64_t may be long or long long depending on the platform, so the counts are cast to
        // match %lld.
        std::snprintf(text, sizeof text,
                      "S flags ratings of every user (%lld of %lld) at tau %.4g: the module's "
                      "per-user precision/recall only say that; rank by the score (precision@k) "
                      "or raise tau",
                      static_cast<long long>(flaggedUsers), static_cast<long long>(users), tau);
        return text;
    }
    return std::string();
}

}  // namespace vek
