// Forced into every source of vek_embedded_in_mex (the module and the
// embedded host, compiled again for MEX files that run detections in
// Octave's process): each MEX API name they declare, define or call gets a
// name of its own. The module and its host then meet only each other, and
// the MEX file's own calls of the real names reach Octave. The list is
// every name of hosts/standalone/include/mex.h; the symbol check
// (octave/tests/check_mex_symbols.cmake) finds one that is missing.

#ifndef VEK_OCTAVE_MEX_EMBEDDED_MEX_NAMES_H
#define VEK_OCTAVE_MEX_EMBEDDED_MEX_NAMES_H

#define mexFunction vek_embedded_mexFunction
#define mexPrintf vek_embedded_mexPrintf
#define mexEvalString vek_embedded_mexEvalString
#define mexErrMsgTxt vek_embedded_mexErrMsgTxt
#define mexErrMsgIdAndTxt vek_embedded_mexErrMsgIdAndTxt
#define mxCreateDoubleMatrix vek_embedded_mxCreateDoubleMatrix
#define mxGetPr vek_embedded_mxGetPr
#define mxGetM vek_embedded_mxGetM
#define mxGetN vek_embedded_mxGetN
#define mxGetNumberOfDimensions vek_embedded_mxGetNumberOfDimensions
#define mxIsDouble vek_embedded_mxIsDouble
#define mxIsComplex vek_embedded_mxIsComplex
#define mxIsSparse vek_embedded_mxIsSparse
#define mxGetClassName vek_embedded_mxGetClassName
// The host's array type, so that no C++ symbol mentions Octave's mxArray.
#define mxArray_tag vek_embedded_mxArray_tag

#endif
