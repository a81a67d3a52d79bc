#include "job_progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "command_line.h"

namespace vek {
namespace cli {
namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

JobProgressDisplay::JobProgressDisplay(std::string label, bool quiet, int64_t earlier,
                                       bool atMost)
    : label_(std::move(label)), quiet_(quiet), terminal_(stderrIsTerminal()), earlier_(earlier),
      atMost_(atMost), start_(now()) {}

std::string JobProgressDisplay::line(const SweepProgress& progress, bool final) const {
    const bool bound = atMost_ && progress.total > progress.done + progress.running;
    std::string text = label_ + ": " + std::to_string(progress.done) + "/" +
                       (bound ? "at most " : "") + std::to_string(progress.total) + " jobs done";
    if (earlier_ > 0) {
        text += " (+" + std::to_string(earlier_) + " earlier)";
    }
    // The display's own clock as well: a run's progress may start late.
    const double elapsed = std::max(progress.elapsedSeconds, now() - start_);
    if (final) {
        return text + ", elapsed " + formatDuration(elapsed) + " in all";
    }
    const double left = estimatedSecondsLeft(progress);
    return text + ", " + std::to_string(progress.running) + " running, elapsed " +
           formatDuration(elapsed) + ", left " +
           (left < 0 ? std::string("?") : (bound ? "at most ~" : "~") + formatDuration(left));
}

void JobProgressDisplay::show(const SweepProgress& progress) {
    if (quiet_ || finished_) {
        return;
    }
    last_ = progress;
    seen_ = true;
    if (terminal_) {
        std::fprintf(stderr, "\r\033[K%s", line(progress, false).c_str());
        std::fflush(stderr);
        shown_ = true;
        return;
    }
    // Off a terminal, a line when jobs have finished since the last one
    // and the interval has passed (a log of thousands of jobs stays
    // readable), or when none has for logSilence() (a log of a few long
    // jobs shows they run); finish() adds the last word.
    const double at = now();
    const double since = at - (lastLine_ < 0 ? start_ : lastLine_);
    const bool news = progress.done > 0 && progress.done != lastDone_ && since >= kLogInterval;
    if (!news && since < logSilence()) {
        return;
    }
    lastLine_ = at;
    lastDone_ = progress.done;
    std::fprintf(stderr, "%s\n", line(progress, false).c_str());
    std::fflush(stderr);
}

void JobProgressDisplay::finish() {
    if (quiet_ || finished_) {
        return;
    }
    finished_ = true;
    if (!seen_) {
        return;
    }
    std::fprintf(stderr, "%s%s\n", terminal_ ? "\r\033[K" : "", line(last_, true).c_str());
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace cli
}  // namespace vek
