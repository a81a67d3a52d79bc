// An output a run may not write: a folder or file that clashes with the
// inputs, cannot be written, is another run's, or holds what no vek run
// wrote. Nothing has been written when it is thrown; a front end reports
// it as bad usage (vek exits 2).

#ifndef VEK_WORKFLOW_RESULTS_REFUSED_OUTPUT_H
#define VEK_WORKFLOW_RESULTS_REFUSED_OUTPUT_H

#include <stdexcept>

namespace vek {

class RefusedOutput : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace vek

#endif
