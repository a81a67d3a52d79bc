#ifndef VEK_ATTACKS_ATTACK_INTERNAL_H
#define VEK_ATTACKS_ATTACK_INTERNAL_H

// The steps of injectAttack that live in files of their own: the items a
// profile rates besides its filler (attack_targets.cpp), the profiles
// themselves (attack_profiles.cpp) and the new users' ids (attacker_ids.cpp).
//
// Everything in these files that decides a number goes through IEEE + - * /,
// sqrt and round in a fixed order (this library is built with
// -ffp-contract=off, so no fused multiply-add changes a bit), every sort has
// a total order, and every draw comes from RandomStream in this order: the
// band targets, then for each profile its real user (real profile sizes
// only), its filler items, then their values in id order. Filler noise comes
// from a second stream in the same profile and id order; the target shift
// draws nothing. An option at its default adds no draw, so the plain attack
// keeps its bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "inject_attack.h"
#include "workflow/common/random_stream.h"
#include "workflow/rating_files/rating_data.h"

namespace vek {
namespace internal {

// ---- Message pieces (inject_attack.cpp), never part of the output.

std::string number(double value);  // "%g"
std::string plural(int64_t count, const char* one, const char* many);
std::string theTargets(int32_t count);  // "the target", "the 3 targets"

// ---- Statistics of the real ratings (attack_profiles.cpp).

struct Moments {
    int64_t count = 0;
    double mean = 0.0;
    double deviation = 0.0;  // with n - 1; 0 below 2 ratings
};

struct RatingStatistics {
    Moments global;
    std::vector<Moments> items;
};

RatingStatistics ratingStatistics(const RatingData& data);

// ---- The items of every profile besides its filler (attack_targets.cpp).

struct AttackItems {
    std::vector<int32_t> targets;  // drawn: in column order; given: in the order given
    // Bandwagon's (and mixed's) popular or segment's items at the maximum,
    // reverse bandwagon's disliked ones at the minimum.
    std::vector<int32_t> chosen;
    std::vector<char> isTarget;    // by column
    std::vector<char> reserved;    // by column: a target or chosen, so never filler
};

// The targets (drawn from the band with rng, or looked up) and the items
// the model rates with them. Throws AttackError when they do not fit the data.
AttackItems chooseAttackItems(const RatingData& data, const RatingStatistics& stats,
                              const AttackSpec& spec, RandomStream* rng);

// The popular filler pool: the round(share * items) most rated columns that
// are not excluded (at least 1, at most all of them), in column order.
std::vector<int32_t> popularPool(const RatingStatistics& stats, const std::vector<char>& excluded,
                                 double share);

// ---- The profiles (attack_profiles.cpp).

struct FillerPlan {
    std::vector<int32_t> pool;  // the columns filler is drawn from
    int64_t count = 0;          // filler items per profile at fixed sizes
    bool realSizes = false;     // each profile as many as a real user drawn with rng
};

// Appends the profiles' ratings to attacked, rows from data.users() on, line
// numbers on from the last real rating's, drawing from rng (and the noise
// stream of spec.seed) in the order above.
void drawProfiles(const RatingData& data, const RatingStatistics& stats, const RatingScale& scale,
                  const AttackSpec& spec, const AttackItems& items, FillerPlan filler,
                  int64_t profiles, RandomStream* rng, RatingData* attacked);

// ---- New user ids (attacker_ids.cpp), as inject_attack.h says.

std::vector<std::string> newUserIds(const std::vector<std::string>& realIds, int32_t count);

}  // namespace internal
}  // namespace vek

#endif
