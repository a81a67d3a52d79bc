#ifndef VEK_SOLVER_ELEMENT_STEPS_H
#define VEK_SOLVER_ELEMENT_STEPS_H

#include "hyper_parameters.h"

// Entry-wise targets of the iteration. Each formula is written one
// operation at a time in its documented grouping; the build keeps the
// compiler from fusing or reordering them.

// Target of the soft-thresholded S. The constant 3 comes off x, not r.
inline double sparseTarget(double r, double y, double x, double e, double beta, double alpha,
                           double gamma) {
    const double a = r + y / beta;
    const double b = a - x;
    const double c = b - e;
    const double coupling = (x - 3.0) * (alpha / beta);
    const double d = c - coupling;
    return d * (beta / (beta + gamma));
}

// Target handed to the low-rank step; reads the adopted record, never the
// caller's vector.
inline double lowRankTarget(double r, double y, double s, double e, const HyperParameters& record) {
    const double b = record.tau / 3.0;
    const double a = r + y / b;
    const double c = a - s;
    const double d = c - e;
    return d - s * (record.alpha / b);
}

#endif
