// The options that shape an attack beyond its model and sizes, shared by
// vek inject and vek sweep so that both read them alike.

#ifndef VEK_CLI_ATTACK_OPTIONS_H
#define VEK_CLI_ATTACK_OPTIONS_H

#include <string>
#include <vector>

#include "workflow/attacks/inject_attack.h"
#include "workflow/sweeps/sweep_grid.h"
#include "command_line.h"

namespace vek {
namespace cli {

// The attack's shaping options, one group among the options the table
// declares: --target, --target-band, --popular, --segment, --segment-size,
// --target-count, --filler-pool, --profile-size, --filler-noise,
// --target-shift.
const std::vector<std::string>& attackOptionNames();

// Sets the attack's targets or band, popular count, segment and
// obfuscation from those options; throws UsageError for a malformed value,
// one out of range or a conflicting pair.
void readAttackOptions(const Arguments& args, AttackSpec* spec);

// The attack models of a comma-separated option value ("random,average");
// UsageError naming the option for an unknown or empty entry.
std::vector<AttackModel> parseModelList(const std::string& option, const std::string& text);

// The same with hiding forms allowed: "average-hidden" goes to
// hiddenModels (see SweepGrid). Both lists are replaced.
void parseModelList(const std::string& option, const std::string& text,
                    std::vector<AttackModel>* models, std::vector<AttackModel>* hiddenModels);

// A comma-separated list with no empty entry.
std::vector<std::string> nonEmptyList(const std::string& option, const std::string& text);

}  // namespace cli
}  // namespace vek

#endif
