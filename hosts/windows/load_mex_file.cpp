#include "load_mex_file.h"

#include <windows.h>

#include <string>

namespace vek {
namespace windows {

bool loadMexFile(const std::string& path, MexFile* file, std::string* error) {
    std::string native = path;
    for (char& c : native) {
        if (c == '/') {
            c = '\\';
        }
    }
    // As in MATLAB, the host's libmex.dll and libmx.dll are in the process
    // before any MEX file is: the loader binds the file's imports to them
    // by name, whatever folder the file is in.
    for (const char* library : {"libmex.dll", "libmx.dll"}) {
        const std::string own = programFolder() + library;
        if (LoadLibraryA(own.c_str()) == nullptr) {
            *error = "LoadLibrary(" + own + ") failed with error " + std::to_string(GetLastError());
            return false;
        }
    }
    // DLLs beside the MEX file are found before the system's.
    HMODULE handle = LoadLibraryExA(native.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (handle == nullptr) {
        *error = "LoadLibrary(" + native + ") failed with error " + std::to_string(GetLastError());
        return false;
    }
    // GetProcAddress returns a generic function pointer; the cast to the
    // entry's real type is the documented way to call it.
    FARPROC entry = GetProcAddress(handle, "mexFunction");
    if (entry == nullptr) {
        *error = native + " exports no mexFunction";
        FreeLibrary(handle);
        return false;
    }
    file->handle = handle;
    file->mexFunction = reinterpret_cast<MexFunctionEntry>(reinterpret_cast<void*>(entry));
    FARPROC version = GetProcAddress(handle, "mexfilerequiredapiversion");
    file->apiVersion =
        version ? reinterpret_cast<ApiVersionEntry>(reinterpret_cast<void*>(version)) : nullptr;
    vekhostUseMexFunction(file->mexFunction);
    return true;
}

std::string programFolder() {
    char buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    std::string folder(buffer, length);
    const std::size_t slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

}  // namespace windows
}  // namespace vek
