// The slice of the MEX and matrix API that the VEK module calls, for builds
// without MATLAB or Octave. Written for this project from what the module
// needs; the host that implements it is standalone_host.cpp.

#ifndef VEK_STANDALONE_HOST_MEX_H
#define VEK_STANDALONE_HOST_MEX_H

#include <cstddef>

typedef std::size_t mwSize;
typedef struct mxArray_tag mxArray;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

extern "C" {

// Defined by the module.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Console: printf-style, appended to the host's console text.
int mexPrintf(const char* format, ...);
// Accepts "drawnow;" (returns 0); anything else returns 1.
int mexEvalString(const char* command);
// Errors end the call: they throw vek::standalone::HostError and never return.
[[noreturn]] void mexErrMsgTxt(const char* message);
[[noreturn]] void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...);

// Arrays: created zero-filled and owned by the host; reclaimed when the call
// ends unless stored in an output slot.
mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity);
double* mxGetPr(const mxArray* array);
std::size_t mxGetM(const mxArray* array);
std::size_t mxGetN(const mxArray* array);  // product of all dimensions after the first
mwSize mxGetNumberOfDimensions(const mxArray* array);
bool mxIsDouble(const mxArray* array);
bool mxIsComplex(const mxArray* array);
bool mxIsSparse(const mxArray* array);
const char* mxGetClassName(const mxArray* array);
}

#endif
