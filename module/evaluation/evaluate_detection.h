#ifndef VEK_EVALUATION_EVALUATE_DETECTION_H
#define VEK_EVALUATION_EVALUATE_DETECTION_H

#include <cstdint>

// Scores the users flagged by S (a non-zero in their row) against the
// users marked malicious in L, and prints precision, recall and F1.
// S and L are m x n, column-major, read only.
void evaluateDetection(const double* S, const double* L, int32_t m, int32_t n);

#endif
