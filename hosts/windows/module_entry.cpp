// In vekhost.dll: the mexFunction that Host::call calls, passing the
// call on to the loaded MEX file. The host's errors are thrown from this
// DLL, cross the MEX file's frames and are caught back here in Host::call.

#include "module_entry.h"

#include <cstdio>
#include <cstdlib>

namespace {

MexFunctionEntry loadedEntry = nullptr;

}  // namespace

extern "C" {

void vekhostUseMexFunction(MexFunctionEntry entry) {
    loadedEntry = entry;
}

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (loadedEntry == nullptr) {
        std::fprintf(stderr, "vekhost: no MEX file loaded\n");
        std::abort();
    }
    loadedEntry(nlhs, plhs, nrhs, prhs);
}
}
