#ifndef VEK_GATEWAY_INPUT_CHECKS_H
#define VEK_GATEWAY_INPUT_CHECKS_H

#include "mex.h"

// Why a call was refused: a host error identifier and its message. A fixed
// buffer, so nothing is left to free when the host error ends the call.
struct InputError {
    const char* identifier;
    char message[512];
};

// Checks class, shape and size of the three inputs, then that every rating
// is finite. Reads no data before the classes and shapes are known to be
// right. Returns false and fills *error on the first problem found.
bool checkInputs(const mxArray* ratings, const mxArray* maliciousLocation, const mxArray* params,
                 InputError* error);

#endif
