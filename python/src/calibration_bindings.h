// Choosing tau without labels, for Python: vek._vek.calibrate_file and
// calibrate_matrix over workflow/calibration/calibrate_tau.h.

#ifndef VEK_PYTHON_CALIBRATION_BINDINGS_H
#define VEK_PYTHON_CALIBRATION_BINDINGS_H

#include <pybind11/pybind11.h>

#include "python_progress.h"
#include "workflow/calibration/calibrate_tau.h"

namespace vek {

void addCalibrationBindings(pybind11::module_& module);

// The CalibrationSpec of the options vek.calibrate hands over, checked as it
// checks them.
CalibrationSpec calibrationSpecOf(const pybind11::dict& options);
// The calibration on threads of this process (requestedJobs 0: every core
// it may use) or on a Dask cluster (cluster not None), Ctrl-C seen while it
// runs and its progress written to lines. Call with the GIL held. Raises
// KeyboardInterrupt, or std::runtime_error for a failed job.
CalibrationResult calibrateInterruptibly(const RatingData& data, const CalibrationSpec& spec,
                                         int32_t requestedJobs, const pybind11::object& cluster,
                                         PythonProgress& lines);
// The result as plain values, for vek.Calibration.
pybind11::dict resultDict(const CalibrationResult& result, const CalibrationSpec& spec);

}  // namespace vek

#endif
