// How the stand-in host reaches a MEX file it has loaded. The standalone
// host's Host::call calls mexFunction by name; in vekhost.dll that name is
// a trampoline to the entry point handed over here, the one a host program
// found in VEK.mexw64 by GetProcAddress.

#ifndef VEK_WINDOWS_HOST_MODULE_ENTRY_H
#define VEK_WINDOWS_HOST_MODULE_ENTRY_H

#include "mex.h"

typedef void (*MexFunctionEntry)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

extern "C" {
// Every later Host::call calls entry; null makes a call abort.
void vekhostUseMexFunction(MexFunctionEntry entry);
}

#endif
