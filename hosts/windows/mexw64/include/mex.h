// The slice of MATLAB's MEX and matrix interface that the VEK module calls,
// declared for building VEK.mexw64 (a 64-bit Windows MEX file) without
// MATLAB. Written for this project from what the module needs, under the
// names MATLAB's 64-bit-size interface exports from libmex.dll and
// libmx.dll: two of the calls carry the interface's _730 suffix there, and
// the defines below map the plain names the sources use onto them.

#ifndef VEK_MEXW64_MEX_H
#define VEK_MEXW64_MEX_H

#include <cstddef>

typedef std::size_t mwSize;  // 64-bit sizes
typedef struct mxArray_tag mxArray;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

#define mxCreateDoubleMatrix mxCreateDoubleMatrix_730
#define mxGetNumberOfDimensions mxGetNumberOfDimensions_730

#define VEK_MEX_EXPORT __declspec(dllexport)
#define VEK_MEX_IMPORT __declspec(dllimport)

extern "C" {

// The module's two exports (declaring them here marks their definitions in
// the gateway for export; nothing else of the module is exported).
VEK_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
VEK_MEX_EXPORT void mexfilerequiredapiversion(unsigned int* release, unsigned int* apiVersion);

// libmex.dll
VEK_MEX_IMPORT int mexPrintf(const char* format, ...);
VEK_MEX_IMPORT int mexEvalString(const char* command);
VEK_MEX_IMPORT void mexErrMsgTxt(const char* message);
VEK_MEX_IMPORT void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...);

// libmx.dll
VEK_MEX_IMPORT mxArray* mxCreateDoubleMatrix_730(mwSize m, mwSize n, mxComplexity complexity);
VEK_MEX_IMPORT double* mxGetPr(const mxArray* array);
VEK_MEX_IMPORT std::size_t mxGetM(const mxArray* array);
VEK_MEX_IMPORT std::size_t mxGetN(const mxArray* array);
VEK_MEX_IMPORT mwSize mxGetNumberOfDimensions_730(const mxArray* array);
VEK_MEX_IMPORT bool mxIsDouble(const mxArray* array);
VEK_MEX_IMPORT bool mxIsComplex(const mxArray* array);
VEK_MEX_IMPORT bool mxIsSparse(const mxArray* array);
VEK_MEX_IMPORT const char* mxGetClassName(const mxArray* array);
}

#endif
