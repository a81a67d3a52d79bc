// The workflow libraries (rating files, scores, metrics, attacks) for
// Python: vek._vek.read_ratings, read_labels, user_scores, metrics, inject.

#ifndef VEK_PYTHON_WORKFLOW_BINDINGS_H
#define VEK_PYTHON_WORKFLOW_BINDINGS_H

#include <pybind11/pybind11.h>

namespace vek {

void addWorkflowBindings(pybind11::module_& module);

}  // namespace vek

#endif
