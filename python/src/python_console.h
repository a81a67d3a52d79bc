// The module's console inside a Python process: its text goes to whatever
// sys.stdout is at the time (so redirection, capture and notebooks see it),
// and each per-iteration flush is where Ctrl-C is noticed. Both take the
// GIL, which the caller released for the computation.

#ifndef VEK_PYTHON_PYTHON_CONSOLE_H
#define VEK_PYTHON_PYTHON_CONSOLE_H

#include <memory>
#include <string>

#include <pybind11/pybind11.h>

#include "hosts/embedded/embedded_host.h"

namespace vek {

class PythonConsole : public DetectionConsole {
public:
    // verbose false drops the text; interrupts are still noticed.
    explicit PythonConsole(bool verbose) : verbose_(verbose) {}

    void print(const std::string& text) override;
    // Throws pybind11::error_already_set with the pending Python exception
    // (KeyboardInterrupt after SIGINT, or an error of sys.stdout).
    void flush() override;

    // Raises an error of sys.stdout that print could not pass on. Call with
    // the GIL held once the detection has returned.
    void raisePendingError();

private:
    bool verbose_;
    // print's error, kept until a point where the module expects an
    // exception: the next flush or the end of the call.
    std::unique_ptr<pybind11::error_already_set> pending_;
};

}  // namespace vek

#endif
