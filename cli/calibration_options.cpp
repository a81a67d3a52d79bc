#include "calibration_options.h"

#include <cstdio>
#include <stdexcept>

#include "workflow/specs/option_specs.h"
#include "workflow/records/version.h"

namespace vek {
namespace cli {

const char kCalibrationNotes[] =
    "How tau is chosen: each job injects the probes of one model and seed into\n"
    "the ratings as given and runs the detection at one tau. A tau's objective\n"
    "is the mean over its jobs of (precision@k + max(0, 2 AUC - 1)) / 2 of the\n"
    "probes ranked among the file's users (k = the probes): 0 when they rank no\n"
    "better than chance, 1 when they fill the top. The search tries 11 taus\n"
    "from 1/16 to 2 times the size default (10/sqrt(users), or the tau of\n"
    "--params), a factor sqrt(2) apart, then splits the gaps at both edges of\n"
    "the band until the budget is used or the gaps are within 6% (or within\n"
    "the band's width to the power 1/8, on a wide band). The best tau is the\n"
    "highest on a plateau: a neighbour tried beside it reaches 0.9 of its\n"
    "objective (a lone spike wins only when no plateau reaches 0.2; the taus\n"
    "beside a spike are tried, so that a narrow peak can show its plateau);\n"
    "a tau with a diverged job is never the best. The band is\n"
    "the run of taus tried, around the best, whose objective is at least 0.9 of\n"
    "the best; the chosen tau is the geometric mean of its lowest and highest\n"
    "tau, as far as possible from both edges (above the band S empties\n"
    "abruptly). When no tau reaches 0.2, no band is found and the best tau\n"
    "tried is reported with a warning. The same options and seed give the same\n"
    "choice.\n"
    "Above 800 users the jobs run on a seeded sample of the users (--sample-users)\n"
    "with alpha and eta carried to its scale, and every tau reported is the\n"
    "file's: a tau of the sample times (sqrt(sample) + sqrt(items)) /\n"
    "(sqrt(users) + sqrt(items)). The low-rank step cuts the singular values at\n"
    "3 / tau, and the noise it must cut grows as that.\n"
    "The file's own users all count as honest: real attackers in the file that\n"
    "rank high push probes down, so the probes' precision@k is lower than a\n"
    "detector's true one (AUC suffers less), but such attackers rank high\n"
    "exactly at the taus that also rank probes high, so the band stays where\n"
    "it is. Probes are few (2% of the users) because they are attackers too:\n"
    "many of them move the band.\n";

const std::vector<std::string>& calibrationValueOptions() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list = {"models", "intent", "probe-size", "filler", "seeds",
                                         "calibration-iterations", "sample-users", "max-jobs",
                                         "base-seed",
                                         "jobs", "chart-format"};
        list.insert(list.end(), attackOptionNames().begin(), attackOptionNames().end());
        return list;
    }();
    return names;
}

std::vector<UserScore> scoreChoices(const Arguments& args) {
    const std::string text = checkedOption(args, "score", valueOrDefault(args, "score")).word;
    if (text == "auto") {
        return autoUserScores();
    }
    UserScore score = UserScore::Sum;
    parseUserScore(text, &score);
    return {score};
}

RunRecord commandRunRecord(int argc, char** argv) {
    RunRecord record;
    record.version = vekVersion();
    record.argv.push_back("vek");
    for (int i = 0; i < argc; ++i) {
        record.argv.push_back(argv[i]);
    }
    record.started = utcTimestamp();
    return record;
}


ChartFormat chartFormatOption(const Arguments& args) {
    ChartFormat format = ChartFormat::Svg;
    if (args.has("chart-format") && !parseChartFormat(args.value("chart-format"), &format)) {
        throw UsageError("--chart-format must be svg, png or pdf, not '" +
                         args.value("chart-format") + "'");
    }
    return format;
}

void CommandCalibrationWatcher::note(const std::string& text) {
    std::fprintf(stderr, "vek calibrate: %s\n", text.c_str());
}

void CommandCalibrationWatcher::replacing(const std::string& text) {
    std::fprintf(stderr, "vek detect: %s\n", text.c_str());
}

int calibrationExitCode(CalibrationOutcome outcome) {
    return outcome == CalibrationOutcome::Failed        ? kExitFailure
           : outcome == CalibrationOutcome::Interrupted ? kExitInterrupted
                                                        : kExitOk;
}

}  // namespace cli
}  // namespace vek
