// Stands in until the sweep command is built.
#include <cstdio>

#include "command_line.h"
#include "commands.h"

namespace vek {
namespace cli {

int runSweepCommand(int, char**) {
    std::fputs("vek sweep: not available in this build\n", stderr);
    return kExitFailure;
}

}  // namespace cli
}  // namespace vek
