#ifndef VEK_ATTACKS_INJECT_ATTACK_H
#define VEK_ATTACKS_INJECT_ATTACK_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "../rating_files/labels_file.h"
#include "../rating_files/rating_data.h"

namespace vek {

enum class AttackModel { Random, Average, Bandwagon, Segment, LoveHate };
enum class AttackIntent { Push, Nuke };

// Names as on the command line: "random", "average", "bandwagon",
// "segment", "lovehate" (also "love/hate", "love-hate"); "push", "nuke".
const char* attackModelName(AttackModel model);
bool parseAttackModel(const std::string& name, AttackModel* model);
const char* attackIntentName(AttackIntent intent);
bool parseAttackIntent(const std::string& name, AttackIntent* intent);

// The rating scale of a data set, as its ratings show it: step 0.5 when any
// rating is not a whole number, else 1; from the smallest to the largest
// rating on that step.
struct RatingScale {
    double minimum = 1.0;
    double maximum = 5.0;
    double step = 1.0;
};
RatingScale ratingScale(const RatingData& data);
// Rounds to the nearest step (halves away from zero) and clamps to the scale.
double toScale(double value, const RatingScale& scale);

struct AttackSpec {
    AttackModel model = AttackModel::Random;
    AttackIntent intent = AttackIntent::Push;
    double attackSize = 0.05;   // profiles, as a share of the real users: (0, 1]
    double fillerSize = 0.05;   // filler items per profile, as a share of the items: (0, 1]
    // Target item ids. Empty: one target drawn from the items whose number
    // of ratings lies in [bandLow, bandHigh] (bandHigh < 0: no upper bound).
    std::vector<std::string> targets;
    int64_t bandLow = 1;
    int64_t bandHigh = -1;
    int32_t popularCount = 3;          // bandwagon: most popular items rated at the maximum
    std::vector<std::string> segment;  // segment: its items; empty = the items most often
    int32_t segmentSize = 5;           //   rated together with the target, this many
    uint64_t seed = 1;
};

// A refused attack: the spec does not fit the data. what() is the message.
class AttackError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct Injection {
    RatingData attacked;          // the real ratings and the profiles, ids reordered
    Labels labels;                // Users: the profiles, every rating of theirs malicious
    std::vector<std::string> attackerIds;  // new user ids, never one of the real ones
    std::vector<std::string> targetIds;
    int64_t firstInjected = 0;    // attacked.ratings[firstInjected..] are the profiles'
};

// Builds the attack profiles. The same data, spec and seed give the same
// profiles bit for bit on every compiler and machine. Throws AttackError
// when the spec does not fit the data (a size outside (0, 1], more filler
// items than the data has, a target not in the data, a result past
// kMaxMatrixEntries).
Injection injectAttack(const RatingData& data, const AttackSpec& spec);

// The profiles' ratings as lines in the data's own layout, to append to a
// copy of the original file.
std::string formatInjectedLines(const Injection& injection);

}  // namespace vek

#endif
