// Choosing tau without labels, for Python: vek._vek.calibrate_file and
// calibrate_matrix over workflow/calibration/calibrate_tau.h.

#ifndef VEK_PYTHON_CALIBRATION_BINDINGS_H
#define VEK_PYTHON_CALIBRATION_BINDINGS_H

#include <pybind11/pybind11.h>

namespace vek {

void addCalibrationBindings(pybind11::module_& module);

}  // namespace vek

#endif
