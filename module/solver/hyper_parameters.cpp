#include "hyper_parameters.h"

#include <cmath>

void defaultHyperParameters(int32_t m, int32_t n, HyperParameters* record) {
    if (m <= 300 && n <= 300) {
        record->tau = 0.3769;
        record->alpha = 0.0126;
        record->eta = 10.0;
        record->num_iterations = 30.0;
    } else {
        // The square root is of the user count even when only the item
        // count leaves the small class.
        record->tau = 10.0 / std::sqrt(static_cast<double>(m));
        record->alpha = record->tau / 30.0;
        if (m <= 3000 && n <= 3000) {
            record->eta = 100.0;
            record->num_iterations = 100.0;
        } else {
            record->eta = 250.0;
            record->num_iterations = 200.0;
        }
    }
    record->gamma = 0.0;
}

void adoptHyperParameters(const double* params, int32_t paramCount, HyperParameters* record) {
    if (paramCount <= 0) {
        return;
    }
    // A plain "> 0" so that zero, negatives and NaN all keep the default.
    if (params[0] > 0.0) {
        record->tau = params[0];
    }
    if (params[1] > 0.0) {
        record->alpha = params[1];
    }
    if (params[2] > 0.0) {
        record->eta = params[2];
    }
    if (params[3] > 0.0) {
        record->num_iterations = params[3];
    }
}

int32_t iterationCountOf(double num_iterations) {
    // Written so that NaN also lands on 0.
    if (!(num_iterations > 0.0) || !(num_iterations < 2147483648.0)) {
        return 0;
    }
    return static_cast<int32_t>(num_iterations);
}

IterationConstants deriveIterationConstants(const HyperParameters& record) {
    IterationConstants constants;
    constants.beta = record.tau / 3.0;
    constants.softThreshold = record.tau / (record.gamma + constants.beta);
    constants.shrinkAmount = 1.0 / constants.beta;
    constants.iterationCount = iterationCountOf(record.num_iterations);
    return constants;
}
