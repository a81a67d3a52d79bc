// What every subcommand of the vek program shares: options, usage errors,
// exit codes, Ctrl-C.

#ifndef VEK_CLI_COMMAND_LINE_H
#define VEK_CLI_COMMAND_LINE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "workflow/common/csv_text.h"
#include "workflow/sweeps/progress_lines.h"
#include "workflow/common/errors.h"
#include "workflow/options/command_arguments.h"

namespace vek {
namespace cli {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;      // the run failed for a reason other than its input
constexpr int kExitBadInput = 2;     // bad usage or bad input: nothing written
constexpr int kExitInterrupted = 130;

// Bad usage or bad input. main prints "vek: <what()>" and exits with 2, as
// for every InputError.
class UsageError : public InputError {
public:
    using InputError::InputError;
};

// The arguments' reader and its checks live with the option table.
using vek::Arguments;
using vek::checkedCount;
using vek::checkedOption;
using vek::declaredFlags;
using vek::declaredOption;
using vek::declaredValueOptions;
using vek::parseDouble;
using vek::parseDoubleList;
using vek::parseInteger;
using vek::shortOptions;
using vek::splitList;
using vek::valueOrDefault;

// --params tau,alpha,eta,num_iterations: four finite numbers; empty when
// the option is absent.
std::vector<double> parseParamsOption(const Arguments& args);

// Ctrl-C: the first SIGINT sets a flag that long work polls; the second
// ends the process at once.
void installInterruptHandler();
bool interruptRequested();

// True when standard error is a terminal (progress is redrawn in place only then).
bool stderrIsTerminal();

// Off a terminal, the longest a long run stays silent on standard error:
// 30 seconds (VEK_TEST_PROGRESS_SECONDS sets it for tests).
inline double logSilence() { return logSilenceSeconds(); }
// "1:05", "12:03:09"; "?" for a negative or non-finite count.
inline std::string formatDuration(double seconds) { return durationText(seconds); }

}  // namespace cli
}  // namespace vek

#endif
