// A user score read off the suspect items: a group that pushes or nukes
// one item rates it at the same extreme, whatever its filler. The sum of
// |S| drowns that one rating among the dozen others S flags in a busy
// genuine user; counting each user's part in the top suspect items'
// extreme ratings does not, so a group whose filler copies real users
// still stands out by the one rating it shares.

#ifndef VEK_SCORES_ITEM_EVIDENCE_H
#define VEK_SCORES_ITEM_EVIDENCE_H

#include <cstdint>

#include "suspect_items.h"
#include "user_scores.h"

namespace vek {

// The suspect items looked at, at most: the first kItemEvidenceItems of
// the ranking that stand out (standsOut: an honest item's score rarely
// reaches it).
constexpr int32_t kItemEvidenceItems = 5;
// How much a rating's distance from its rater's mean orders the raters of
// one item: a share of the item's weight, below what a second item adds.
constexpr double kItemEvidenceHabitShare = 0.1;
// A rater who leaves a twin on the item (profile_twins.h) takes this share
// of the item's weight more: the copies of a group that copies real users
// rate the target where their originals did not, and honest raters of the
// target have no twin to leave.
constexpr double kItemEvidenceTwinShare = 0.5;
// The sum of |S|'s place orders what is left, below every item's part.
constexpr double kItemEvidenceSumShare = 0.01;
// Where S backs the item (kBackedByS), S holds the group's other ratings,
// and the raters' place by the sum of |S| tells a group's members from
// the item's genuine fans better than their habit does (a fan who rates
// low elsewhere looks as far from its mean as a profile): that place
// takes this share of the item's weight, the habit half its own.
constexpr double kItemEvidenceBackedSumShare = 0.1;
constexpr double kItemEvidenceHalfHabitShare = 0.05;
// Where nothing backs a nuked item (S and twins say nothing, as on a
// love/hate group whose filler X takes in), its raters' share of ratings
// at the scale's ends takes this share of its weight, the habit half its
// own: a profile that nukes one item and loves the rest rates nearly
// only the two ends, an honest user who hates the item does not. Not for
// a pushed item: honest users who rate only 5s would come first.
constexpr double kItemEvidenceNukeEndsShare = 0.1;

// Each user's score: the sum, over those items where the user rated the
// item at its extreme (the largest observed rating for push, the smallest
// for nuke), of item score / the first item's score, times
// 1 + kItemEvidenceHabitShare x tanh(the rating's distance beyond the
// user's mean, in the item's direction) (where S backs the item,
// kItemEvidenceHalfHabitShare x that tanh + kItemEvidenceBackedSumShare
// x the user's place by the sum of |S| below; where nothing backs a nuked
// item, kItemEvidenceHalfHabitShare x that tanh +
// kItemEvidenceNukeEndsShare x the user's share of ratings at the scale's
// ends), + kItemEvidenceTwinShare for a rater who leaves a twin on it;
// plus the user's place by the sum of |S| as kItemEvidenceSumShare x
// (users with a smaller sum + half the
// others with the same) / m, which orders users of equal evidence and is
// all there is when no item counts; users of equal sums stay equal. flagged
// is the sum score's. items must be
// rankSuspectItems of the same S and ratings. Throws std::invalid_argument
// as scoreUsers does, and when items does not have n columns.
UserScores itemEvidenceScores(const double* S, const double* ratings, int32_t m, int32_t n,
                              const SuspectItems& items);

}  // namespace vek

#endif
