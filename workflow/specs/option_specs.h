// The attack's shaping options and the calibration's options read into
// their specs in one place, so that the vek command and the bindings refuse
// a value alike. Every refusal is an OptionError naming the option as the
// command line does ("--target-band ...").

#ifndef VEK_WORKFLOW_SPECS_OPTION_SPECS_H
#define VEK_WORKFLOW_SPECS_OPTION_SPECS_H

#include <string>
#include <vector>

#include "workflow/attacks/inject_attack.h"
#include "workflow/calibration/calibrate_tau.h"
#include "workflow/options/given_options.h"

namespace vek {

// The attack's shaping options, one group among the options the table
// declares: target, target-band, popular, segment, segment-size,
// target-count, filler-pool, profile-size, filler-noise, target-shift.
const std::vector<std::string>& attackOptionNames();

// Sets the attack's targets or band, popular count, segment and
// obfuscation from those options, leaving what is not given as it is.
void readAttackOptions(const GivenOptions& given, AttackSpec* spec);

// The CalibrationSpec from models, intent, probe-size, filler, seeds,
// calibration-iterations, sample-users, max-jobs, base-seed and the attack
// options; params, scores and fast are the caller's.
CalibrationSpec calibrationSpecOfOptions(const GivenOptions& given);

// The attack models of a comma-separated option value ("random,average").
std::vector<AttackModel> parseModelList(const std::string& option, const std::string& text);

// The same with hiding forms allowed: "average-hidden" goes to
// hiddenModels (see SweepGrid). Both lists are replaced.
void parseModelList(const std::string& option, const std::string& text,
                    std::vector<AttackModel>* models, std::vector<AttackModel>* hiddenModels);

// A comma-separated list with no empty entry.
std::vector<std::string> nonEmptyList(const std::string& option, const std::string& text);

}  // namespace vek

#endif
