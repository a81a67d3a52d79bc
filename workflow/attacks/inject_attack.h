#ifndef VEK_ATTACKS_INJECT_ATTACK_H
#define VEK_ATTACKS_INJECT_ATTACK_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "workflow/common/errors.h"
#include "workflow/rating_files/labels_file.h"
#include "workflow/rating_files/rating_data.h"

namespace vek {

// Copy: each profile a real user's ratings, copied whole (the target's
// rating aside), plus the target: the filler is a real profile.
enum class AttackModel { Random, Average, Bandwagon, Segment, LoveHate, ReverseBandwagon, Mixed,
                         Copy };
enum class AttackIntent { Push, Nuke };
// Where filler items come from: every item that may be filler, or only the
// most rated of them (the "average over popular items" obfuscation).
enum class FillerPool { Uniform, Popular };
// How many filler items a profile has: round(fillerSize * items) each, or
// as many as a real user has ratings (profiles that look like real ones).
enum class ProfileSizes { Fixed, Real };

// Names as on the command line: "random", "average", "bandwagon",
// "segment", "lovehate" (also "love/hate", "love-hate"), "reverse-bandwagon"
// (also "reversebandwagon", "reverse_bandwagon"), "mixed", "copy"; "push", "nuke".
const char* attackModelName(AttackModel model);
bool parseAttackModel(const std::string& name, AttackModel* model);
const char* attackIntentName(AttackIntent intent);
bool parseAttackIntent(const std::string& name, AttackIntent* intent);

// The rating scale of a data set, as its ratings show it: step 0.5 when any
// rating is not a whole number, else 1; from the smallest to the largest
// rating on that step (each rounded to the nearest multiple of the step, the
// minimum at least one step). No rating at all: 1 to 5 in steps of 1.
struct RatingScale {
    double minimum = 1.0;
    double maximum = 5.0;
    double step = 1.0;
};
RatingScale ratingScale(const RatingData& data);
// Rounds to the nearest multiple of the step (halves away from zero) and
// clamps to the scale; NaN gives the minimum.
double toScale(double value, const RatingScale& scale);

// What a profile holds (the maximum and minimum are those of ratingScale):
//   random     filler ~ normal(global mean, global standard deviation)
//   average    filler of item j ~ normal(item j's mean, item j's standard
//              deviation); an item with fewer than 2 ratings takes the global ones
//   bandwagon  the popularCount most rated items at the maximum, filler as random
//   segment    the segment's items at the maximum, filler at the minimum
//   lovehate   filler at the maximum, the target at the minimum
//   reverse-bandwagon  the popularCount most disliked items at the minimum,
//              filler as random: the disliked items are those with the
//              lowest mean among the items with at least the median number
//              of ratings (ties by more ratings, then id order), so that a
//              mean is read off enough ratings to be known
//   mixed      one group of three kinds in turn, by profile number p:
//              p % 3 == 0 random, 1 average, 2 bandwagon (the popular items
//              rated by the bandwagon profiles only)
// and every target at the maximum (push) or the minimum (nuke). Love/hate
// and reverse bandwagon exist only to nuke: asked to push, injectAttack
// refuses them. Bandwagon and segment keep their chosen items at the
// maximum under nuke as well.
// Filler items are drawn anew for each profile, without repeats, among the
// items that are neither a target nor a popular or segment item; there are
// round(fillerSize * items) of them (at least 1) on top of those, so a
// fillerSize of 1 never fits (the targets are never filler). There are
// round(attackSize * real users) profiles (at least 1). Means and standard
// deviations (n - 1 in the denominator) are over the real ratings; every
// drawn rating is put on the scale with toScale.
//
// Obfuscation, each off by default (and then not a single draw differs):
//   fillerPool Popular  filler only among the round(popularShare * items)
//                       most rated items that may be filler (at least 1,
//                       at most all of them), ranked as bandwagon ranks
//   profileSizes Real   each profile's filler count is that of a real user
//                       drawn uniformly: their number of ratings minus the
//                       profile's targets and popular or segment items, at
//                       least 1 and at most the pool; fillerSize is then
//                       not used for the count (it must still be in (0, 1])
//   fillerNoise         normal noise of that standard deviation added to
//                       every filler value (also segment's and love/hate's
//                       fixed ones) before toScale
//   targetShift         the first round(targetShift * profiles) profiles,
//                       in attacker id order, rate the targets one step
//                       inside the extreme: maximum - step under push,
//                       minimum + step under nuke (still on the scale)
//   targetCount         with no targets given, that many distinct targets
//                       drawn from the band (listed in id order)
//
// Draw order. The main stream, from seed: the band targets (a partial
// Fisher-Yates shuffle of the band, one draw per target; one target is one
// draw, as it always was), then for each profile in turn: its real user
// (profileSizes Real only), its filler items, then their values in id order
// (random, average, bandwagon: one normal each). The noise has a stream of
// its own (seeded from seed), one normal per filler item in the same order,
// so that noise moves filler values and never which items are drawn. The
// target shift draws nothing.
struct AttackSpec {
    AttackModel model = AttackModel::Random;
    AttackIntent intent = AttackIntent::Push;
    double attackSize = 0.05;   // profiles, as a share of the real users: (0, 1]
    double fillerSize = 0.05;   // filler items per profile, as a share of the items: (0, 1]
    // Target item ids (a repeat counts once). Empty: one target drawn from
    // the items whose number of ratings lies in [bandLow, bandHigh]
    // (bandHigh < 0: no upper bound).
    std::vector<std::string> targets;
    int64_t bandLow = 1;
    int64_t bandHigh = -1;
    // Bandwagon (and mixed): the most rated items at the maximum, targets
    // left out, ties by id order; reverse bandwagon: that many disliked
    // items at the minimum. At least 1.
    int32_t popularCount = 3;
    // Segment: its item ids (none a target; a repeat counts once), or, when
    // empty, the segmentSize items with the most users who rated both the
    // item and a target (ties by more ratings, then id order); an item that
    // no target's rater rated is never taken.
    std::vector<std::string> segment;
    int32_t segmentSize = 5;
    // Obfuscation (see above); the defaults build the plain attack.
    FillerPool fillerPool = FillerPool::Uniform;
    double popularShare = 0.2;   // FillerPool::Popular: its share of the items, (0, 1]
    ProfileSizes profileSizes = ProfileSizes::Fixed;
    double fillerNoise = 0.0;    // standard deviation in rating units, finite, >= 0
    double targetShift = 0.0;    // share of the profiles, [0, 1]
    int32_t targetCount = 1;     // drawn targets, only when targets is empty; >= 1
    uint64_t seed = 1;
};

// A filler pool as the front ends write it: "uniform", "popular" (share
// 0.2) or "popular:SHARE", in any case; false for other text. The share is
// set for a popular pool only, and only read here: injectAttack judges it.
bool parseFillerPool(const std::string& text, FillerPool* pool, double* share);
// The text parseFillerPool reads back: "uniform" or "popular:SHARE".
std::string fillerPoolText(FillerPool pool, double share);
// "fixed", "real".
const char* profileSizesName(ProfileSizes sizes);
bool parseProfileSizes(const std::string& name, ProfileSizes* sizes);

// A refused attack: the spec does not fit the data. what() is the message.
class AttackError : public InputError {
public:
    using InputError::InputError;
};

// New user ids: when every real user id is an integer, the integers after
// the largest (any length, as orderIds reads them); otherwise "vek-attack-"
// and the profile's number, zero-padded to one width so that byte order is
// number order, with the prefix changed to "vek-attack2-", "vek-attack3-"...
// until no real id starts with it.
struct Injection {
    // The real ratings and, after them, the profiles', ids reordered by
    // orderIds. The profiles' lines number on from the last real rating's
    // line (the file's last line unless blank lines follow it, which
    // RatingData does not record), one rating per line, profile after
    // profile, each profile's items in id order. format is the original
    // file's, except that the attacked file ends with a newline.
    RatingData attacked;
    Labels labels;                // Users: the profiles, every rating of theirs malicious
    std::vector<std::string> attackerIds;  // new user ids, never one of the real ones
    std::vector<std::string> targetIds;
    int64_t firstInjected = 0;    // attacked.ratings[firstInjected..] are the profiles'
    bool originalEndsWithNewline = true;  // the original file's last line had its line ending
};

// Builds the attack profiles. The same data, spec and seed give the same
// profiles bit for bit on every compiler and machine. Throws AttackError
// when the spec does not fit the data (a size outside (0, 1], more filler
// items than the data has, a target or segment item not in the data, no
// item in the target band, a popular count or segment size below 1 or above
// what the data has, love/hate asked to push, no rating at all, a result
// past kMaxMatrixEntries; a popular share outside (0, 1] or a popular pool
// smaller than the filler count, a negative or non-finite noise, a target
// shift outside [0, 1], a target count below 1, above the band, or with
// targets given); nothing is returned then.
Injection injectAttack(const RatingData& data, const AttackSpec& spec);

// The profiles' ratings as lines in the data's own layout, to append to a
// verbatim copy of the original file: its separator, its field count (a
// fourth or later field, such as a timestamp, is written as 0) and its line
// ending, each line ended; in the comma layout an id that holds a comma or
// a quote, or starts or ends with a blank, is written in double quotes. When the original's last line had no line ending
// the text starts with one, so appending needs nothing else. Ratings are
// written in the shortest form that reads back exactly ("4", "4.5").
std::string formatInjectedLines(const Injection& injection);

}  // namespace vek

#endif
