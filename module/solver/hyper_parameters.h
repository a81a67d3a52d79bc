#ifndef VEK_SOLVER_HYPER_PARAMETERS_H
#define VEK_SOLVER_HYPER_PARAMETERS_H

#include <cstdint>

// The five values that steer one call of the solver. The caller's vector
// supplies the first four in this order; gamma is always 0.
struct HyperParameters {
    double tau;
    double alpha;
    double eta;
    double num_iterations;
    double gamma;
};

// Constants derived once per call from the adopted record.
struct IterationConstants {
    double beta;           // tau / 3
    double softThreshold;  // tau / (gamma + beta)
    double shrinkAmount;   // 1 / beta
    int32_t iterationCount;
};

// Fills all five fields with the defaults for an m x n rating matrix.
void defaultHyperParameters(int32_t m, int32_t n, HyperParameters* record);

// Replaces each default by the caller's value where that value is > 0.
// Reads exactly params[0..3] when paramCount > 0 and nothing otherwise.
void adoptHyperParameters(const double* params, int32_t paramCount, HyperParameters* record);

// num_iterations truncated toward zero; values that do not fit an int32
// (2^31 and above, +Inf) give 0 iterations.
int32_t iterationCountOf(double num_iterations);

IterationConstants deriveIterationConstants(const HyperParameters& record);

#endif
