#include "job_progress.h"

#include <cstdio>

#include "command_line.h"

namespace vek {
namespace cli {

JobProgressDisplay::JobProgressDisplay(std::string label, bool quiet, int64_t earlier,
                                       bool atMost)
    : lines_(std::move(label), earlier, atMost, logSilence()), quiet_(quiet),
      terminal_(stderrIsTerminal()) {}

void JobProgressDisplay::show(const SweepProgress& progress) {
    if (quiet_ || finished_) {
        return;
    }
    last_ = progress;
    seen_ = true;
    if (terminal_) {
        std::fprintf(stderr, "\r\033[K%s", lines_.line(progress, false).c_str());
        std::fflush(stderr);
        shown_ = true;
        return;
    }
    // Off a terminal, a line when jobs have finished since the last one
    // and the interval has passed (a log of thousands of jobs stays
    // readable), or when none has for logSilence() (a log of a few long
    // jobs shows they run); finish() adds the last word.
    if (!lines_.logLineDue(progress)) {
        return;
    }
    std::fprintf(stderr, "%s\n", lines_.line(progress, false).c_str());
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
    std::fprintf(stderr, "%s%s\n", terminal_ ? "\r\033[K" : "", lines_.line(last_, true).c_str());
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace cli
}  // namespace vek
