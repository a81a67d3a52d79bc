// What every score of this folder reads a cell and its inputs by, once.
// Private to workflow/scores.

#ifndef VEK_SCORES_SCORE_CELLS_H
#define VEK_SCORES_SCORE_CELLS_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vek {
namespace scores {

// The module's tests, on the same doubles: NaN fails both comparisons.
inline bool isObserved(double rating) {
    return rating > 0.0;
}
inline bool isFlagged(double s) {
    return std::fabs(s) > 0.0;
}

// The largest and smallest observed rating of entries ratings; false when
// there is none.
inline bool scaleEnds(const double* ratings, std::size_t entries, double* top, double* bottom) {
    bool any = false;
    for (std::size_t k = 0; k < entries; ++k) {
        if (!isObserved(ratings[k])) continue;
        if (!any || ratings[k] > *top) *top = ratings[k];
        if (!any || ratings[k] < *bottom) *bottom = ratings[k];
        any = true;
    }
    return any;
}

// Each row's mean observed rating of an m x n column-major matrix, 0 for a
// row with none; added in column order.
inline std::vector<double> userMeans(const double* ratings, std::size_t rows,
                                     std::size_t columns) {
    std::vector<double> sum(rows, 0.0);
    std::vector<int32_t> count(rows, 0);
    for (std::size_t j = 0; j < columns; ++j) {
        const double* column = ratings + j * rows;
        for (std::size_t i = 0; i < rows; ++i) {
            if (!isObserved(column[i])) continue;
            sum[i] += column[i];
            ++count[i];
        }
    }
    for (std::size_t i = 0; i < rows; ++i) {
        sum[i] = count[i] > 0 ? sum[i] / static_cast<double>(count[i]) : 0.0;
    }
    return sum;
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
