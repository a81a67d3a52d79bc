/*
 * Gives the subcommands Ctrl-C as a flag to poll, a strict reading of --params, and a test for a
 * terminal. The signal handler does nothing but store the flag and restore the default action; the
 * code that polls interruptRequested() decides where to stop. installInterruptHandler() has to run
 * before the work starts, as it also clears the flag.
 */
#include "command_line.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "workflow/detection/detect_suspects.h"

namespace vek {
namespace cli {
namespace {

// A handler may store only into an object of this kind; volatile makes each poll read it afresh.
volatile std::sig_atomic_t interruptFlag = 0;

void onInterrupt(int) {
    interruptFlag = 1;
    // A second Ctrl-C ends the process the usual way.
    std::signal(SIGINT, SIG_DFL);
}

}  // namespace

void installInterruptHandler() {
    interruptFlag = 0;
    std::signal(SIGINT, onInterrupt);
}

bool interruptRequested() {
    return interruptFlag != 0;
}

std::vector<double> parseParamsOption(const Arguments& args) {
    if (!args.has("params")) {
        return {};
    }
    const std::string text = args.value("params");
    std::vector<double> params = parseDoubleList("params", text);
    if (params.size() != 4) {
        throw UsageError("--params expects four values tau,alpha,eta,num_iterations, not '" +
                         text + "'");
    }
    for (double value : params) {
        if (!std::isfinite(value)) {
            throw UsageError("--params values must be finite numbers, not '" + text + "'");
        }
    }
    // checkParams throws std::invalid_argument; rethrown as UsageError, it ends in the exit code
    // for bad usage.
    try {
        checkParams(params);
    } catch (const std::invalid_argument& error) {
        throw UsageError("--params " + text + ": " + error.what());
    }
    return params;
}

bool stderrIsTerminal() {
    return ::isatty(2) == 1;
}


}  // namespace cli
}  // namespace vek
