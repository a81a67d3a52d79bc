#include "python_console.h"

namespace py = pybind11;

namespace vek {

namespace {

// Ctrl-C carries an identifier as the module's errors do.
void markInterrupt(py::error_already_set& error) {
    if (error.matches(PyExc_KeyboardInterrupt)) {
        error.value().attr("identifier") = "VEK:interrupted";
    }
}

}  // namespace

void PythonConsole::print(const std::string& text) {
    if (!verbose_ || pending_) {
        return;
    }
    py::gil_scoped_acquire gil;
    try {
        // Looked up on every line: the caller may redirect sys.stdout
        // (contextlib.redirect_stdout, a notebook) at any time.
        py::object out = py::module_::import("sys").attr("stdout");
        if (!out.is_none()) {
            out.attr("write")(py::str(text));
        }
    } catch (py::error_already_set& error) {
        pending_ = std::make_unique<py::error_already_set>(std::move(error));
    }
}

void PythonConsole::flush() {
    py::gil_scoped_acquire gil;
    if (pending_) {
        py::error_already_set error = std::move(*pending_);
        pending_.reset();
        throw error;
    }
    if (verbose_) {
        // The module flushes once per iteration so that a long call shows
        // its progress; do the same for a buffered sys.stdout.
        py::object out = py::module_::import("sys").attr("stdout");
        if (!out.is_none() && py::hasattr(out, "flush")) {
            out.attr("flush")();
        }
    }
    if (PyErr_CheckSignals() != 0) {
        py::error_already_set error;
        markInterrupt(error);
        throw error;
    }
}

void PythonConsole::raisePendingError() {
    if (pending_) {
        py::error_already_set error = std::move(*pending_);
        pending_.reset();
        markInterrupt(error);
        throw error;
    }
}

}  // namespace vek
