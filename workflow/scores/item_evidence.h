// A user score read off the suspect items: a group that pushes or nukes
// one item rates it at the same extreme, and S flags that rating for
// nearly every one of them, whatever their filler. The sum of |S| drowns
// that one rating among the dozen others S flags in a busy genuine user;
// counting each user's part in the top suspect items' flagged extreme
// ratings does not, so a group whose filler copies real users still stands
// out by the one rating it shares.

#ifndef VEK_SCORES_ITEM_EVIDENCE_H
#define VEK_SCORES_ITEM_EVIDENCE_H

#include <cstdint>

#include "suspect_items.h"
#include "user_scores.h"

namespace vek {

// The suspect items looked at, at most: the first kItemEvidenceItems of
// the ranking whose score is at least kItemEvidenceLeastScore (a z-score
// among items of similar popularity: below it an item is no evidence).
constexpr int32_t kItemEvidenceItems = 5;
constexpr double kItemEvidenceLeastScore = 4.0;

// Each user's score: the sum, over those items, of item score / the first
// item's score where S flags the user's rating of the item at the item's
// extreme (the largest observed rating for push, the smallest for nuke),
// plus the user's place by the sum of |S| as a share below 1,
// (m - rank) / m, which orders users of equal evidence and is all there
// is when no item counts. flagged is the sum score's. items must be
// rankSuspectItems of the same S and ratings. Throws std::invalid_argument
// as scoreUsers does, and when items does not have n columns.
UserScores itemEvidenceScores(const double* S, const double* ratings, int32_t m, int32_t n,
                              const SuspectItems& items);

}  // namespace vek

#endif
