#include "job_progress.h"

#include <cstdio>

#include "command_line.h"

namespace vek {
namespace cli {

JobProgressDisplay::JobProgressDisplay(std::string label, bool quiet, int64_t earlier,
                                       bool atMost)
    : label_(std::move(label)), quiet_(quiet), terminal_(stderrIsTerminal()), earlier_(earlier),
      atMost_(atMost) {}

void JobProgressDisplay::show(const SweepProgress& progress) {
    // Off a terminal, one line per finished job and no ticking.
    if (quiet_ || (!terminal_ && (progress.done == lastDone_ || progress.done == 0))) {
        return;
    }
    lastDone_ = progress.done;
    const double left = estimatedSecondsLeft(progress);
    std::string line = label_ + ": " + std::to_string(progress.done) + "/" +
                       (atMost_ ? "at most " : "") + std::to_string(progress.total) +
                       " jobs done";
    if (earlier_ > 0) {
        line += " (+" + std::to_string(earlier_) + " earlier)";
    }
    line += ", " + std::to_string(progress.running) + " running, elapsed " +
            formatDuration(progress.elapsedSeconds) + ", left " +
            (left < 0 ? std::string("?") : (atMost_ ? "at most ~" : "~") + formatDuration(left));
    if (terminal_) {
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        shown_ = true;
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
}

void JobProgressDisplay::finish() {
    if (shown_) {
        std::fputs("\n", stderr);
        shown_ = false;
    }
}

}  // namespace cli
}  // namespace vek
