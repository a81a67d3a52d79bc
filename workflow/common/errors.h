// The kinds of failure every front end tells apart. Each error's what()
// names the input and its fault; a front end translates the kind once:
//
//   InputError (and what derives from it)   bad usage or bad input, nothing
//       written: vek exits 2, Python raises ValueError, Octave VEK:badInput
//   any other std::exception                the run failed: vek exits 1,
//       Python raises RuntimeError
//
// Errors of one input keep their own class (OptionError, AttackError,
// ReportError, SweepPlanError, ...) derived from InputError, so that a
// caller that words them in its own terms can still catch them alone.

#ifndef VEK_COMMON_ERRORS_H
#define VEK_COMMON_ERRORS_H

#include <stdexcept>

namespace vek {

class InputError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

}  // namespace vek

#endif
