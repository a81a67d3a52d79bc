// Stands in until the inject command is built.
#include <cstdio>

#include "command_line.h"
#include "commands.h"

namespace vek {
namespace cli {

int runInjectCommand(int, char**) {
    std::fputs("vek inject: not available in this build\n", stderr);
    return kExitFailure;
}

}  // namespace cli
}  // namespace vek
