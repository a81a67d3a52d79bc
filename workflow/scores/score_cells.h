// What every score of this folder reads a cell and its inputs by, once.
// Private to workflow/scores.

#ifndef VEK_SCORES_SCORE_CELLS_H
#define VEK_SCORES_SCORE_CELLS_H

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vek {
namespace scores {

// The module's tests, on the same doubles: NaN fails both comparisons.
inline bool isObserved(double rating) {
    return rating > 0.0;
}
inline bool isFlagged(double s) {
    return std::fabs(s) > 0.0;
}

// Refuses a negative size, or a null matrix of a non-empty size, naming
// the function and the matrix.
inline void checkMatrices(const char* function, const double* first, const char* firstName,
                          const double* second, const char* secondName, int32_t m, int32_t n) {
    if (m < 0 || n < 0) {
        throw std::invalid_argument(std::string(function) + ": the matrix size " +
                                    std::to_string(m) + " x " + std::to_string(n) + " is negative");
    }
    if (m > 0 && n > 0 && (first == nullptr || second == nullptr)) {
        throw std::invalid_argument(std::string(function) + ": " +
                                    (first == nullptr ? firstName : secondName) +
                                    " is null for a " + std::to_string(m) + " x " +
                                    std::to_string(n) + " matrix");
    }
}

}  // namespace scores
}  // namespace vek

#endif
