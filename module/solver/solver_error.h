#ifndef VEK_SOLVER_SOLVER_ERROR_H
#define VEK_SOLVER_SOLVER_ERROR_H

#include <stdexcept>
#include <string>

// A failure of the solver that the entry point turns into a host error.
// Kept distinct from the host's own exceptions, which must pass untouched.
class SolverError : public std::runtime_error {
public:
    SolverError(const char* identifier, const std::string& message)
        : std::runtime_error(message), identifier_(identifier) {}
    const char* identifier() const {
        return identifier_;
    }

private:
    const char* identifier_;  // string literal
};

#endif
