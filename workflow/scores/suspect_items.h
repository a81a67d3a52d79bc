#ifndef VEK_SCORES_SUSPECT_ITEMS_H
#define VEK_SCORES_SUSPECT_ITEMS_H

#include <cstdint>
#include <vector>

namespace vek {

// The items a group pushed or nuked. A push or nuke attack rates its target
// at an extreme of the scale, whatever its filler, so the target's ratings
// at that extreme come from the users S finds suspicious. X often takes in
// the target's own shifted ratings (a column offset is low-rank), so the
// evidence is read off the raters rather than off S's entries on the item:
//
//   1. each user's suspicion w = the mean |S| over its observed ratings,
//      as a z-score e among the users who rated anything;
//   2. for each item, push = the sum of e over its ratings at the scale's
//      maximum (the largest observed rating), nuke = the same at the
//      minimum;
//   3. each sum as a z-score against the items of similar popularity: the
//      kSuspectItemNeighbours items nearest in rating count (ties by
//      column), the item itself left out; kSuspectItemSpreadFloor times
//      that sum's spread over every rated item is added to the
//      neighbours' spread, so that a quiet neighbourhood (few ratings at
//      the extreme) does not blow up a small sum;
//   4. score = the larger z; direction push when push's z is at least
//      nuke's, else nuke.
//
// Observed and flagged as in user_scores.h: rating > 0, |S| > 0.
constexpr int32_t kSuspectItemNeighbours = 50;
constexpr double kSuspectItemSpreadFloor = 0.1;

enum class ItemDirection : int8_t { None = 0, Push = 1, Nuke = -1 };

struct SuspectItems {
    // One entry per column.
    std::vector<double> score;
    std::vector<ItemDirection> direction;  // None for an item not ranked
    std::vector<int32_t> flagged;          // its observed ratings where S != 0
    std::vector<int32_t> raters;           // its observed ratings
    // The items S touches (at least one rater with a rating in S), highest
    // score first; ties by more flagged ratings, then by column.
    std::vector<int32_t> ranking;
    std::vector<int32_t> rank;  // rank[column] = 1-based place in ranking, 0 when not ranked
};

// Ranks the items of an m x n column-major S and ratings matrix. The same
// inputs give the same bits on every run. Throws std::invalid_argument for
// a negative m or n, or a null array when m x n > 0.
SuspectItems rankSuspectItems(const double* S, const double* ratings, int32_t m, int32_t n);

// "push", "nuke", "" for None.
const char* itemDirectionName(ItemDirection direction);

// The items an attack in malicious (m x n column-major, nonzero at a true
// malicious rating, as locationMatrix gives it) rates as one: every row
// with a malicious rating rated the item, each at the same extreme of the
// scale (the largest or the smallest observed rating). That is the target
// of a push or nuke attack, and also the items bandwagon and segment
// profiles all rate at the maximum. direction: Push at the maximum, Nuke at
// the minimum (Push when the scale has one value). Ascending columns; empty
// when there is no malicious rating. Throws std::invalid_argument as
// rankSuspectItems.
struct AttackItem {
    int32_t item;  // column
    ItemDirection direction;
};
std::vector<AttackItem> labelledAttackItems(const double* ratings, const double* malicious,
                                         int32_t m, int32_t n);

}  // namespace vek

#endif
