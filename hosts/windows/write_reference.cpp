// The Linux side of the Windows checks: runs every case of the table
// through the module linked statically with the standalone host, and
// writes each record to DIR/<case>.record for the tests under Wine.
//   write_reference DIR

#include <cstdio>
#include <string>

#include "call_cases.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_reference DIR\n");
        return 2;
    }
    const std::string folder = argv[1];
    int written = 0;
    for (const vek::windows::CallCase& c : vek::windows::callCases()) {
        const std::string path = folder + "/" + c.name + ".record";
        if (!vek::windows::writeRecord(path, vek::windows::runCase(c))) {
            std::fprintf(stderr, "write_reference: cannot write %s\n", path.c_str());
            return 1;
        }
        ++written;
    }
    std::printf("write_reference: %d records in %s\n", written, folder.c_str());
    return 0;
}
