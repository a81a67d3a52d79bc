// The table of calls the Windows build is checked on: each is made once by
// the Linux build (write_reference, statically linked) and once through
// VEK.mexw64 loaded by the stand-in host under Wine, and the two records
// compared. One fresh standalone Host per call.

#ifndef VEK_WINDOWS_HOST_CALL_CASES_H
#define VEK_WINDOWS_HOST_CALL_CASES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hosts/standalone/standalone_host.h"

namespace vek {
namespace windows {

struct CallCase {
    std::string name;  // letters and digits: a file name and a test name
    int nlhs = 3;
    std::function<std::vector<const mxArray*>(vek::standalone::Host&)> inputs;
    std::size_t byteLimit = 0;    // Host::limitCallBytes
    std::size_t interruptAt = 0;  // Host::interruptAtDrawnow
};

struct Matrix {
    uint64_t rows = 0, columns = 0;
    std::vector<double> values;  // column-major
};

// Everything a call leaves that the two builds must agree on.
struct CallRecord {
    bool failed = false;
    bool interrupted = false;
    std::string identifier, message, console;
    std::vector<Matrix> outputs;  // the nlhs outputs of a call that succeeded
};

std::vector<CallCase> callCases();

// Runs the case in a Host of its own and copies out what it left.
CallRecord runCase(const CallCase& c);

// A record as bytes (little-endian, as both builds are) and back.
bool writeRecord(const std::string& path, const CallRecord& record);
bool readRecord(const std::string& path, CallRecord* record);

}  // namespace windows
}  // namespace vek

#endif
