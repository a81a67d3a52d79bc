// Stands in until the report command is built.
#include <cstdio>

#include "command_line.h"
#include "commands.h"

namespace vek {
namespace cli {

int runReportCommand(int, char**) {
    std::fputs("vek report: not available in this build\n", stderr);
    return kExitFailure;
}

}  // namespace cli
}  // namespace vek
