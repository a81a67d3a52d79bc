// A verbose run's progress lines handed to Python, as the vek command
// writes them into a log: ProgressLines's text and timing, queued from
// whichever thread reports progress (the GIL released) and written by a
// Python callable on a thread that holds the GIL.

#ifndef VEK_PYTHON_PYTHON_PROGRESS_H
#define VEK_PYTHON_PYTHON_PROGRESS_H

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "workflow/sweeps/progress_lines.h"
#include "workflow/sweeps/sweep_runner.h"

namespace vek {

class PythonProgress {
public:
    // progress: None (silent), or (label, write) with write(line) a Python
    // callable. earlier and atMost as ProgressLines takes them. With the GIL.
    PythonProgress(const pybind11::object& progress, int64_t earlier, bool atMost) {
        if (progress.is_none()) return;
        const pybind11::tuple pair = progress.cast<pybind11::tuple>();
        write_ = pair[1];
        lines_ = std::make_unique<ProgressLines>(pair[0].cast<std::string>(), earlier, atMost,
                                                 logSilenceSeconds());
    }
    PythonProgress(const PythonProgress&) = delete;
    PythonProgress& operator=(const PythonProgress&) = delete;

    bool active() const { return lines_ != nullptr; }

    // From the thread that reports progress, the GIL not needed: a line
    // queued when one is due.
    void observe(const SweepProgress& progress) {
        if (!active()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = progress;
        seen_ = true;
        if (lines_->logLineDue(progress)) queued_.push_back(lines_->line(progress, false));
    }

    // With the GIL: the queued lines to Python. A writer's error stops the
    // lines and is raised by finish.
    void flush() {
        std::vector<std::string> lines;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines.swap(queued_);
        }
        for (const std::string& line : lines) write(line);
    }

    // With the GIL, once the jobs have ended: what is queued and the final
    // line (when any progress came), then the writer's error if it had one.
    void finish() {
        if (!active()) return;
        flush();
        if (seen_) write(lines_->line(last_, true));
        if (error_) {
            std::unique_ptr<pybind11::error_already_set> error = std::move(error_);
            throw std::move(*error);
        }
    }

private:
    void write(const std::string& line) {
        if (error_) return;
        try {
            write_(line);
        } catch (pybind11::error_already_set& error) {
            error_ = std::make_unique<pybind11::error_already_set>(std::move(error));
        }
    }

    pybind11::object write_;
    std::unique_ptr<ProgressLines> lines_;
    std::mutex mutex_;
    std::vector<std::string> queued_;
    SweepProgress last_;
    bool seen_ = false;
    std::unique_ptr<pybind11::error_already_set> error_;
};

}  // namespace vek

#endif
