// Loading a MEX file the way MATLAB does on Windows: LoadLibrary, then the
// entry points by name.

#ifndef VEK_WINDOWS_HOST_LOAD_MEX_FILE_H
#define VEK_WINDOWS_HOST_LOAD_MEX_FILE_H

#include <string>

#include "module_entry.h"

namespace vek {
namespace windows {

typedef void (*ApiVersionEntry)(unsigned int* release, unsigned int* apiVersion);

struct MexFile {
    void* handle = nullptr;  // HMODULE
    MexFunctionEntry mexFunction = nullptr;
    ApiVersionEntry apiVersion = nullptr;  // null when the file has none
};

// Loads path (forward or back slashes) with its own folder searched for the
// DLLs it needs, finds mexFunction and mexfilerequiredapiversion, and hands
// mexFunction to the stand-in host. On failure returns false and says why.
bool loadMexFile(const std::string& path, MexFile* file, std::string* error);

// The folder of the running program, with a trailing backslash.
std::string programFolder();

}  // namespace windows
}  // namespace vek

#endif
