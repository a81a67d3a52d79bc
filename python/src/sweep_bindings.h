// The sweep runner and its report for Python: vek._vek.sweep_file,
// sweep_matrix, read_sweep and report, with the options of vek sweep and
// vek report; vek/__init__.py turns their columns into structured arrays.

#ifndef VEK_PYTHON_SWEEP_BINDINGS_H
#define VEK_PYTHON_SWEEP_BINDINGS_H

#include <pybind11/pybind11.h>

namespace vek {

void addSweepBindings(pybind11::module_& module);

}  // namespace vek

#endif
