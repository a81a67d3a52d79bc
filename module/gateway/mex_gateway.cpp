// The MEX entry point: [X, S, E] = VEK(ratings, malicious_location, params).

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "module/solver/low_rank_route.h"
#include "module/solver/run_detection.h"
#include "module/solver/solver_error.h"
#include "input_checks.h"
#include "mex.h"

namespace {

// Builds the mask, the centred copy and the outputs, then runs the solver.
// Everything it allocates is a host array, reclaimed by the host however
// the call ends.
void detect(int32_t m, int32_t n, const double* ratings, bool hasLocations, const double* L,
            const double* params, int32_t paramCount, LowRankRoute route, mxArray* plhs[]) {
    const mwSize rows = static_cast<mwSize>(m);
    const mwSize columns = static_cast<mwSize>(n);
    double* Omega = mxGetPr(mxCreateDoubleMatrix(rows, columns, mxREAL));
    double* R = mxGetPr(mxCreateDoubleMatrix(rows, columns, mxREAL));
    const int32_t count = m * n;
    if (count > 0) {
        std::memcpy(R, ratings, static_cast<size_t>(count) * sizeof(double));
    }
    for (int32_t k = 0; k < count; ++k) {
        if (ratings[k] > 0.0) {
            Omega[k] = 1.0;
            R[k] = ratings[k] - 3.0;
        }
    }

    plhs[0] = mxCreateDoubleMatrix(rows, columns, mxREAL);
    plhs[1] = mxCreateDoubleMatrix(rows, columns, mxREAL);
    plhs[2] = mxCreateDoubleMatrix(rows, columns, mxREAL);
    double* X = mxGetPr(plhs[0]);
    double* S = mxGetPr(plhs[1]);
    double* E = mxGetPr(plhs[2]);

    runDetection(R, Omega, m, n, X, S, E, hasLocations, L, params, paramCount, route);
}

int32_t clampToInt32(size_t value) {
    return value > 2147483647u ? 2147483647 : static_cast<int32_t>(value);
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 3) {
        mexErrMsgTxt("Wrong number of input arguments.\n");
        return;
    }
    if (nlhs != 3) {
        mexErrMsgTxt("Wrong number of output arguments.\n");
        return;
    }

    InputError error;
    if (!checkInputs(prhs[0], prhs[1], prhs[2], &error)) {
        mexErrMsgIdAndTxt(error.identifier, "%s", error.message);
        return;
    }

    const double* ratings = mxGetPr(prhs[0]);

    const bool hasLocations = mxGetM(prhs[1]) > 0;
    const double* L = nullptr;
    if (hasLocations) {
        mexPrintf(
            "Input contains malicious location, the evaluation output in each iteration is "
            "OPEN.\n");
        L = mxGetPr(prhs[1]);
    } else {
        mexPrintf(
            "Input does not contain malicious location, the evaluation output in each iteration "
            "is CLOSED.\n");
    }

    const double* params = mxGetPr(prhs[2]);
    const int32_t paramCount = clampToInt32(mxGetN(prhs[2]));
    if (paramCount > 0) {
        mexPrintf(
            "You have provided hyper-parameters (tau=%f, alpha=%f, eta=%f, num_iterations=%f), "
            "and the positive values are adopted.\n",
            params[0], params[1], params[2], params[3]);
    }

    const int32_t m = static_cast<int32_t>(mxGetM(prhs[0]));
    const int32_t n = static_cast<int32_t>(mxGetN(prhs[0]));
    mexPrintf("#users=%d, #items=%d\n", static_cast<int>(m), static_cast<int>(n));

    // Counted in elements, so a column vector selects the route as a row does.
    const LowRankRoute route = lowRankRouteOf(params, mxGetM(prhs[2]) * mxGetN(prhs[2]));
    if (route == LowRankRoute::gram) {
        mexPrintf("Low-rank step through the Gram matrix (params(5) = 1).\n");
    }

    // Only the module's own failures are turned into errors here; the
    // host's exceptions (errors, Ctrl-C) must pass through untouched. The
    // host error is raised after the handler has finished, so no C++ object
    // of ours is alive when the host unwinds.
    const char* identifier = nullptr;
    char message[512];
    try {
        detect(m, n, ratings, hasLocations, L, params, paramCount, route, plhs);
    } catch (const SolverError& failure) {
        identifier = failure.identifier();
        std::snprintf(message, sizeof message, "%s", failure.what());
    } catch (const std::bad_alloc&) {
        identifier = "VEK:outOfMemory";
        std::snprintf(message, sizeof message,
                      "a %d x %d rating matrix is too large for the memory available; "
                      "its working matrices could not be allocated.",
                      static_cast<int>(m), static_cast<int>(n));
    }
    if (identifier != nullptr) {
        mexErrMsgIdAndTxt(identifier, "%s", message);
    }
}

// Tells the host which release and matrix API this file was built for.
// MATLAB's own mex build adds this function itself; such a build defines
// VEK_HOST_DEFINES_API_VERSION to leave it out.
#ifndef VEK_HOST_DEFINES_API_VERSION
extern "C" void mexfilerequiredapiversion(unsigned int* release, unsigned int* apiVersion) {
    *release = 0x2018A;
    *apiVersion = 0x07300000;
}
#endif
