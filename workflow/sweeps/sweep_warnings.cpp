/*
 * Chooses the taus for a sweep that was given none, and turns finished rows into closing warnings.
 * Calibration taus are rounded first and then collected through the same sorted, repeat-free
 * insertion that the tally uses for its lists. Rows are fed to the tally one at a time; it keeps
 * only counts and the distinct taus behind them, and the warning text is built from these on
 * request, without changing them.
 */
#include "workflow/sweeps/sweep_warnings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "workflow/sweeps/sweep_runner.h"

namespace vek {
namespace {

// Goes through the printed text so that the number used equals the number shown: 0.203449 becomes
// 0.2034.
double roundedTau(double tau) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", tau);
    return std::strtod(text, nullptr);
}

// Compares exactly, so taus must be rounded beforehand if near-equal ones are to merge.
void noteTau(std::vector<double>* taus, double tau) {
    if (std::find(taus->begin(), taus->end(), tau) == taus->end()) {
        taus->push_back(tau);
        std::sort(taus->begin(), taus->end());
    }
}

std::string countOf(int64_t part, int64_t whole) {
    return std::to_string(part) + " of " + std::to_string(whole);
}

}  // namespace

std::vector<double> tausAroundCalibration(double tau, bool bandFound, double bandLow,
                                          double bandHigh) {
    std::vector<double> taus;
    if (!bandFound) {
        taus.push_back(roundedTau(tau));
        return taus;
    }
    // Rounding can make an edge meet the tau: 0.1, 0.20341 and 0.20344 leave 0.1 and 0.2034.
    for (double each : {bandLow, tau, bandHigh}) {
        noteTau(&taus, roundedTau(each));
    }
    return taus;
}

std::string tauListText(const std::vector<double>& taus) {
    std::string text;
    for (double tau : taus) {
        char part[32];
        std::snprintf(part, sizeof part, "%s%.4g", text.empty() ? "" : ",", tau);
        text += part;
    }
    return text;
}

void FlagTally::add(const SweepRecord& record) {
    if (record.detector != "vek") {
        return;
    }
    // Counted before the cases are told apart, so the "of N" in each warning includes diverged
    // jobs.
    ++vekJobs_;
    if (isDivergedRecord(record)) {
        ++diverged_;
        noteTau(&divergedTaus_, record.tauUsed);
        return;
    }
    // With a single user, flagging that user is not counted as flagging everyone.
    if (record.flaggedUsers == 0) {
        ++none_;
        noteTau(&noneTaus_, record.tauUsed);
    } else if (record.users > 1 && record.flaggedUsers == record.users) {
        ++every_;
        noteTau(&everyTaus_, record.tauUsed);
    }
}

std::vector<std::string> FlagTally::warnings(bool calibrated, const std::string& taus) const {
    std::vector<std::string> lines;
    if (diverged_ > 0) {
        lines.push_back("the decomposition diverged in " + countOf(diverged_, vekJobs_) +
                        " VEK jobs (tau " + tauListText(divergedTaus_) +
                        "): their rows hold no metrics (nan) and flagged counts of -1; raise tau");
    }
    if (none_ > 0) {
        lines.push_back("S flags no rating in " + countOf(none_, vekJobs_) + " VEK jobs (tau " +
                        tauListText(noneTaus_) +
                        "): their users tie at sum score 0 and their flag columns are 0; " +
                        (calibrated ? "read the residual columns, or lower tau with " + taus
                                    : "lower tau (or leave " + taus +
                                          " out: a calibration chooses them)"));
    }
    if (every_ > 0) {
        lines.push_back("S flags ratings of every user in " + countOf(every_, vekJobs_) +
                        " VEK jobs (tau " + tauListText(everyTaus_) +
                        "): their module per-user precision/recall/f1 only say that; read "
                        "precision_at_k and auc (the ranking by score) or raise tau");
    }
    return lines;
}

}  // namespace vek
