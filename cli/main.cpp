// vek: rating files in, ranked suspects and metrics out.

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "command_line.h"
#include "commands.h"

namespace {

const char kUsage[] =
    "vek: find shilling (malicious) ratings in a rating file\n"
    "\n"
    "usage: vek COMMAND [options]\n"
    "\n"
    "commands:\n"
    "  detect RATINGS   split the ratings, rank the users by suspicion, write\n"
    "                   suspects.csv, flagged_ratings.csv and (with --labels)\n"
    "                   metrics.json; --tau auto chooses tau first, without labels\n"
    "                     vek detect u.data --tau auto --fast --top 20\n"
    "  synth            write seeded synthetic ratings of honest users\n"
    "                     vek synth --users 943 --items 1682 --seed 1 --out u.data\n"
    "  inject RATINGS   add attack profiles of a known model and size\n"
    "                     vek inject u.data --model average --attack-size 0.05 \\\n"
    "                       --filler 0.05 --seed 7 --out attacked.data --labels-out labels.txt\n"
    "  sweep RATINGS    run detections over a grid of attacks, one CSV row each\n"
    "                     vek sweep u.data --models random,average --attack-sizes 0.03,0.1 \\\n"
    "                       --fillers 0.05 --seeds 3 --out sweep.csv\n"
    "  calibrate RATINGS  choose tau for these ratings without labels, by probe\n"
    "                   profiles injected at a range of taus (what --tau auto runs)\n"
    "                     vek calibrate u.data --fast --out calib\n"
    "  report FILE      the table (and an SVG chart) of a sweep's results\n"
    "                     vek report sweep.csv --svg chart.svg\n"
    "\n"
    "'vek COMMAND --help' describes every option of a command.\n"
    "\n"
    "exit status: 0 success; 1 failure other than bad input (e.g. out of memory);\n"
    "2 bad usage or bad input (nothing is written); 130 interrupted by Ctrl-C.\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace vek::cli;
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
        std::strcmp(argv[1], "help") == 0) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? kExitBadInput : kExitOk;
    }
    const std::string command = argv[1];
    try {
        if (command == "detect") {
            return runDetectCommand(argc - 1, argv + 1);
        }
        if (command == "synth") {
            return runSynthCommand(argc - 1, argv + 1);
        }
        if (command == "inject") {
            return runInjectCommand(argc - 1, argv + 1);
        }
        if (command == "sweep") {
            return runSweepCommand(argc - 1, argv + 1);
        }
        if (command == "calibrate") {
            return runCalibrateCommand(argc - 1, argv + 1);
        }
        if (command == "report") {
            return runReportCommand(argc - 1, argv + 1);
        }
        std::fprintf(stderr, "vek: unknown command '%s' (see vek --help)\n", command.c_str());
        return kExitBadInput;
    } catch (const UsageError& error) {
        std::fprintf(stderr, "vek %s: %s\n", command.c_str(), error.what());
        return kExitBadInput;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "vek %s: out of memory\n", command.c_str());
        return kExitFailure;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vek %s: %s\n", command.c_str(), error.what());
        return kExitFailure;
    }
}
