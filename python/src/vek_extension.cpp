// vek._vek: the compiled half of the Python package. Conversions and calls
// only; argument names, defaults, checks and help live in vek/__init__.py,
// which hands this layer float64 arrays in column-major order.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "hosts/embedded/blas_threads.h"
#include "module/solver/hyper_parameters.h"
#include "hosts/embedded/embedded_host.h"
#include "arrays.h"
#include "calibration_bindings.h"
#include "detection_bindings.h"
#include "cluster_bindings.h"
#include "python_console.h"
#include "sweep_bindings.h"
#include "workflow/detection/detect_suspects.h"
#include "workflow/options/option_table.h"
#include "workflow/records/version.h"
#include "workflow/sweeps/job_memory.h"
#include "workflow_bindings.h"

namespace py = pybind11;

namespace {

using vek::Matrix;
using vek::matrixArray;
using vek::requireMatrix;
using vek::requireShape;

py::tuple detect(const Matrix& ratings, const std::optional<Matrix>& locations,
                 const std::vector<double>& params, bool verbose, int threads) {
    requireMatrix(ratings, "ratings");
    const py::ssize_t m = ratings.shape(0);
    const py::ssize_t n = ratings.shape(1);
    vek::DetectionRequest request;
    request.ratings = ratings.data();
    request.m = m;
    request.n = n;
    if (locations) {
        requireShape(*locations, "malicious_location", m, n);
        request.locations = locations->data();
    }
    request.params = params;

    vek::PythonConsole console(verbose);
    vek::DetectionOutputs outputs;
    {
        // The arrays stay alive through the references above; the console
        // takes the GIL back for each line and each interrupt check.
        py::gil_scoped_release release;
        // The fast route's BLAS threads for this call (OpenBLAS), as set
        // before it afterwards; 0 leaves them as they are.
        const vek::blas::ScopedThreads blasThreads(threads);
        outputs = vek::runVek(request, console);
    }
    console.raisePendingError();
    return py::make_tuple(matrixArray(std::move(outputs.X), m, n), matrixArray(std::move(outputs.S), m, n),
                          matrixArray(std::move(outputs.E), m, n));
}

// The hyper-parameters the module adopts for an m x n matrix when params
// leaves them unset: what tau="size" means.
std::vector<double> defaultParams(int32_t m, int32_t n) {
    HyperParameters record;
    defaultHyperParameters(m, n, &record);
    return {record.tau, record.alpha, record.eta, record.num_iterations};
}

// The module's errors as Python exceptions carrying its identifier.
void raiseDetectionError(const vek::DetectionError& error) {
    PyObject* type =
        error.identifier() == "VEK:outOfMemory" ? PyExc_MemoryError : PyExc_ValueError;
    py::object exception = py::reinterpret_borrow<py::object>(type)(error.what());
    exception.attr("identifier") = error.identifier();
    PyErr_SetObject(type, exception.ptr());
}

}  // namespace

PYBIND11_MODULE(_vek, module) {
    module.doc() = "Compiled part of the vek package; use the functions of vek instead.";

    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) {
                std::rethrow_exception(thrown);
            }
        } catch (const vek::DetectionError& error) {
            raiseDetectionError(error);
        } catch (const vek::DetectionInterrupted&) {
            // Carries an identifier as every other error of a detection does.
            py::object exception =
                py::reinterpret_borrow<py::object>(PyExc_KeyboardInterrupt)("interrupted");
            exception.attr("identifier") = "VEK:interrupted";
            PyErr_SetObject(PyExc_KeyboardInterrupt, exception.ptr());
        }
    });

    vek::addWorkflowBindings(module);
    vek::addCalibrationBindings(module);
    vek::addDetectionBindings(module);
    vek::addSweepBindings(module);
    vek::addClusterBindings(module);
    // The release of the C++ tools: vek.__version__ is this, so that the
    // package and `vek --version` cannot disagree.
    module.attr("VERSION") = vek::vekVersion();

    module.def("default_params", &defaultParams, py::arg("m"), py::arg("n"));
    // The option table, for the keywords, defaults and ranges Python shares
    // with the vek command: one dict per declaration.
    module.def("option_table", [] {
        static const char* const kinds[] = {"flag", "integer", "real", "text", "choice", "list"};
        py::list table;
        for (const vek::OptionDeclaration& decl : vek::optionTable()) {
            py::list commands;
            for (unsigned bit = 1; bit <= vek::kReport; bit <<= 1) {
                if (decl.commands & bit) commands.append(vek::commandName(bit));
            }
            py::dict entry;
            entry["name"] = decl.name;
            entry["kind"] = kinds[static_cast<int>(decl.kind)];
            entry["commands"] = commands;
            entry["default"] = decl.defaultText;
            entry["low"] = decl.hasLow ? py::object(py::float_(decl.low)) : py::object(py::none());
            entry["high"] = decl.hasHigh ? py::object(py::float_(decl.high)) : py::object(py::none());
            entry["low_open"] = decl.lowOpen;
            entry["high_open"] = decl.highOpen;
            entry["range"] = vek::rangeText(decl);
            entry["words"] = decl.words;
            entry["python"] = decl.python;
            entry["python_aliases"] = decl.pythonAliases;
            entry["python_default"] = decl.pythonDefault;
            entry["octave"] = decl.octave;
            entry["summary"] = decl.summary;
            table.append(entry);
        }
        return table;
    });
    // The workflow's checks of params, as the other front ends make them.
    module.def("check_params", &vek::checkParams, py::arg("params"));
    module.def("detect", &detect, py::arg("ratings").noconvert(),
               py::arg("malicious_location").noconvert(), py::arg("params"), py::arg("verbose"),
               py::arg("threads") = 0,
               "[X, S, E] of the module on column-major float64 arrays; see vek.detect.");
}
