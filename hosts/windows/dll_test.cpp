// VEK.mexw64 loaded by LoadLibrary into the stand-in host (vekhost.dll,
// reached through the stand-in libmex.dll and libmx.dll), run under Wine:
// every call of the table against the Linux build's record of the same
// call, the entry points themselves, and a thousand calls with no memory
// kept.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "call_cases.h"
#include "load_mex_file.h"

namespace vek {
namespace windows {

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CallCase& c, std::ostream* os) {
    *os << c.name;
}

}  // namespace windows
}  // namespace vek

namespace {

using vek::windows::CallCase;
using vek::windows::CallRecord;
using vek::windows::Matrix;

// Loaded once for the whole program, as MATLAB keeps a MEX file loaded.
const vek::windows::MexFile* loadedModule(std::string* error) {
    static vek::windows::MexFile file;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (!vek::windows::loadMexFile(VEK_MEXW64_FILE, &file, &failure)) {
            file.handle = nullptr;
        }
    }
    *error = failure;
    return file.handle != nullptr ? &file : nullptr;
}

#define ASSERT_MODULE_LOADED()                                     \
    do {                                                           \
        std::string loadError;                                     \
        ASSERT_NE(loadedModule(&loadError), nullptr) << loadError; \
    } while (false)

TEST(LoadedModule, ReportsTheReleaseAndMatrixApiItWasBuiltFor) {
    std::string error;
    const vek::windows::MexFile* file = loadedModule(&error);
    ASSERT_NE(file, nullptr) << error;
    ASSERT_NE(file->apiVersion, nullptr);
    unsigned int release = 0, api = 0;
    file->apiVersion(&release, &api);
    EXPECT_EQ(release, 0x2018Au);
    EXPECT_EQ(api, 0x07300000u);
}

// ------------------------------------------------- the same as on Linux

// The one difference of the two hosts' C libraries in the table: glibc
// writes a NaN whose sign bit is set (0/0 on x86) as "-nan", MinGW-w64's
// printf writes every NaN as "nan". The module passes the same NaN to
// mexPrintf in both builds; the stand-in host formats it.
std::string asMinGwPrintsIt(std::string console) {
    for (std::size_t at = console.find("-nan"); at != std::string::npos;
         at = console.find("-nan", at)) {
        console.erase(at, 1);
    }
    return console;
}

// Largest |a - b| over the entries, relative to the largest |b|.
double relativeDistance(const Matrix& a, const Matrix& b) {
    double largest = 0.0, distance = 0.0;
    for (std::size_t k = 0; k < b.values.size(); ++k) {
        largest = std::max(largest, std::fabs(b.values[k]));
        distance = std::max(distance, std::fabs(a.values[k] - b.values[k]));
    }
    return distance == 0.0 ? 0.0 : distance / largest;
}

class SameAsLinux : public ::testing::TestWithParam<CallCase> {};

TEST_P(SameAsLinux, ConsoleErrorAndOutputs) {
    ASSERT_MODULE_LOADED();
    const CallCase& c = GetParam();
    CallRecord onLinux;
    ASSERT_TRUE(
        vek::windows::readRecord(std::string(VEK_REFERENCE_DIR) + "/" + c.name + ".record", &onLinux))
        << "no record of the Linux build for " << c.name;

    const CallRecord windows = vek::windows::runCase(c);

    EXPECT_EQ(windows.failed, onLinux.failed);
    EXPECT_EQ(windows.interrupted, onLinux.interrupted);
    EXPECT_EQ(windows.identifier, onLinux.identifier);
    EXPECT_EQ(windows.message, onLinux.message);
    EXPECT_EQ(windows.console, asMinGwPrintsIt(onLinux.console));
    ASSERT_EQ(windows.outputs.size(), onLinux.outputs.size());
    std::string distances;
    for (std::size_t k = 0; k < onLinux.outputs.size(); ++k) {
        const Matrix& w = windows.outputs[k];
        const Matrix& l = onLinux.outputs[k];
        ASSERT_EQ(w.rows, l.rows);
        ASSERT_EQ(w.columns, l.columns);
        ASSERT_EQ(w.values.size(), l.values.size());
        const double distance = relativeDistance(w, l);
        EXPECT_LE(distance, 1e-10) << "output " << k + 1;
        char text[64];
        std::snprintf(text, sizeof text, " %s %.3g", k == 0 ? "X" : (k == 1 ? "S" : "E"), distance);
        distances += text;
    }
    if (!distances.empty()) {
        std::printf("relative distance from Linux:%s\n", distances.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SameAsLinux, ::testing::ValuesIn(vek::windows::callCases()),
                         [](const ::testing::TestParamInfo<CallCase>& info) {
                             return info.param.name;
                         });

// ------------------------------------------------- memory over many calls

// Bytes in use in every heap of the process: what the C runtime's malloc,
// and so every C++ allocation of the three DLLs and the program, hands out.
std::size_t heapBytesInUse() {
    HANDLE heaps[64];
    const DWORD count = std::min<DWORD>(GetProcessHeaps(64, heaps), 64);
    std::size_t total = 0;
    for (DWORD h = 0; h < count; ++h) {
        PROCESS_HEAP_ENTRY entry;
        entry.lpData = nullptr;
        HeapLock(heaps[h]);
        while (HeapWalk(heaps[h], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
                total += entry.cbData;
            }
        }
        HeapUnlock(heaps[h]);
    }
    return total;
}

// Wine's HeapWalk shows a group of the low-fragmentation heap's small
// blocks as one entry, whatever is in use inside it: the heaps are switched
// to the standard allocator (Wine allows it) so that every block is seen.
void useStandardHeaps() {
    HANDLE heaps[64];
    const DWORD count = std::min<DWORD>(GetProcessHeaps(64, heaps), 64);
    for (DWORD h = 0; h < count; ++h) {
        ULONG standard = 0;
        HeapSetInformation(heaps[h], HeapCompatibilityInformation, &standard, sizeof standard);
    }
}

// A good call and each way a call can end early, over and over: whatever a
// call or the unwinding of a host error left behind would add up.
TEST(LoadedModule, AThousandCallsKeepNoMemory) {
    ASSERT_MODULE_LOADED();
    const char* const names[] = {"OpenWithParams",        "NaNRating",
                                 "OutOfMemoryWorkArrays", "TwoInputs",
                                 "DecompositionFailed",   "InterruptAtSecondIteration"};
    std::vector<CallCase> cycle;
    for (const CallCase& c : vek::windows::callCases()) {
        for (const char* name : names) {
            if (c.name == name) {
                cycle.push_back(c);
            }
        }
    }
    ASSERT_EQ(cycle.size(), sizeof names / sizeof names[0]);

    int unexpected = 0;
    auto calls = [&](int count) {
        for (int k = 0; k < count; ++k) {
            const CallCase& c = cycle[static_cast<std::size_t>(k) % cycle.size()];
            const CallRecord record = vek::windows::runCase(c);
            const bool shouldFail = c.name != "OpenWithParams";
            if ((record.failed || record.interrupted) != shouldFail) {
                ++unexpected;
            }
        }
    };
    useStandardHeaps();
    calls(120);  // first-use allocations of the runtimes
    const std::size_t before = heapBytesInUse();
    calls(1000);
    const std::size_t after = heapBytesInUse();

    EXPECT_EQ(unexpected, 0);
    std::printf("heap bytes in use %zu -> %zu\n", before, after);
    // A few bytes leaked per call would show as kilobytes.
    EXPECT_LE(after, before + 1024);
}

}  // namespace
