// The subcommands of the vek program. Each takes its own argv (argv[0] is
// the subcommand's name), handles its own --help and returns the exit code.

#ifndef VEK_CLI_COMMANDS_H
#define VEK_CLI_COMMANDS_H

namespace vek {
namespace cli {

int runDetectCommand(int argc, char** argv);
int runSynthCommand(int argc, char** argv);
int runInjectCommand(int argc, char** argv);
int runSweepCommand(int argc, char** argv);
int runReportCommand(int argc, char** argv);
int runCalibrateCommand(int argc, char** argv);

}  // namespace cli
}  // namespace vek

#endif
