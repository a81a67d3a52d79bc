// The whole detection of vek.Detector.fit, for Python: vek._vek.run_detection
// over workflow/runs/run_detection.h, the call vek detect makes.

#ifndef VEK_PYTHON_DETECTION_BINDINGS_H
#define VEK_PYTHON_DETECTION_BINDINGS_H

#include <pybind11/pybind11.h>

namespace vek {

void addDetectionBindings(pybind11::module_& module);

}  // namespace vek

#endif
