/*
 * Turns the counts of a run of jobs into a line of text, and decides when a log is due another
 * one. Times come from a clock passed in as a function and read once at construction, so elapsed
 * time and silences count from there. Writing a line does not touch the state; asking whether one
 * is due does, since a yes records the time and the job count.
 */
#include "progress_lines.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace vek {

std::string durationText(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) {
        return "?";
    }
    // Rounds before splitting into units: 59.6 becomes 60 and reads 1:00, and 3725 reads 1:02:05.
    const long total = static_cast<long>(seconds + 0.5);
    char buffer[32];
    if (total >= 3600) {
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld", total / 60, total % 60);
    }
    return buffer;
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double logSilenceSeconds() {
    const char* given = std::getenv("VEK_TEST_PROGRESS_SECONDS");
    // atof gives 0 for text that is no number, which then falls back to 30 like an unset variable.
    const double seconds = given != nullptr ? std::atof(given) : 0.0;
    return seconds > 0.0 ? seconds : 30.0;
}

ProgressLines::ProgressLines(std::string label, int64_t earlier, bool atMost, double silence,
                             std::function<double()> clock)
    : label_(std::move(label)), earlier_(earlier), atMost_(atMost), silence_(silence),
      clock_(std::move(clock)), start_(clock_()) {}

std::string ProgressLines::line(const SweepProgress& progress, bool final) const {
    // Once the finished and running jobs make up the whole total, the bound is exact and the "at
    // most" goes.
    const bool bound = atMost_ && progress.total > progress.done + progress.running;
    std::string text = label_ + ": " + std::to_string(progress.done) + "/" +
                       (bound ? "at most " : "") + std::to_string(progress.total) + " jobs done";
    if (earlier_ > 0) {
        text += " (+" + std::to_string(earlier_) + " earlier)";
    }
    const double elapsed = std::max(progress.elapsedSeconds, now() - start_);
    if (final) {
        return text + ", elapsed " + durationText(elapsed) + " in all";
    }
    const double left = estimatedSecondsLeft(progress);
    // The time of a bound's every job is no bound itself: an estimate of
    // the longest the search may take, said so.
    return text + ", " + std::to_string(progress.running) + " running, elapsed " +
           durationText(elapsed) + ", left " +
           (left < 0 ? std::string("?")
                     : "~" + durationText(left) + (bound ? " if all run" : ""));
}

bool ProgressLines::logLineDue(const SweepProgress& progress) {
    const double at = now();
    // Before the first line lastLine_ is negative, so the silence is counted from construction.
    const double since = at - (lastLine_ < 0 ? start_ : lastLine_);
    const bool news = progress.done > 0 && progress.done != lastDone_ && since >= kLogInterval;
    if (!news && since < silence_) {
        return false;
    }
    lastLine_ = at;
    lastDone_ = progress.done;
    return true;
}

}  // namespace vek
