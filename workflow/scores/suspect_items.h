#ifndef VEK_SCORES_SUSPECT_ITEMS_H
#define VEK_SCORES_SUSPECT_ITEMS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vek {

// The items a group pushed or nuked. A push or nuke attack rates its target
// at an extreme of the scale, whatever its filler, and those ratings are
// ones the raters' own habits and taste do not predict: a real item's
// extreme ratings come from users who rate many items so and whose taste
// leans to it. Each item's ratings at the scale's maximum (push) and at its
// minimum (nuke) are tested four ways:
//
//   taste: the sum, over those ratings, of how far each lies beyond the
//      rating a fit of the ratings predicts (mean + user bias + item bias,
//      each bias shrunk by kSuspectItemBiasShrinkage ratings, plus a taste
//      of rank kSuspectItemTasteRank fitted to what the biases leave), as a
//      z-score against the kSuspectItemNeighbours items nearest in rating
//      count (ties by column), the item itself left out; kSuspectItemSpreadFloor
//      times that sum's spread over the tested items is added to the
//      neighbours' spread, so that a quiet neighbourhood does not blow up
//      a small sum;
//   habit: how far those ratings lie beyond their raters' own mean
//      ratings, against all ratings at that extreme: the sum of the excess
//      over the mean excess, over sqrt(count) times the excess's spread.
//
//   S: the sum, over the same raters, of each one's suspicion (the mean |S|
//      over its observed ratings, as a z-score among the users who rated
//      anything), as a z-score against every rated item's sum, the
//      neighbours taken as for taste; it counts only when above 0, since
//      where X takes a group in as taste S holds nothing on it, and only
//      when as many of those raters as a group needs (below) are suspects,
//      their suspicion above kSuspectItemSuspectLevel;
//   twins: how many of those raters leave a twin (profile_twins.h) on the
//      item, the twin not giving it that rating, as a z-score against the
//      tested items; it counts only when above 0 and only from a group's
//      worth of such raters. A group that copies real users' profiles
//      leaves them on its target alone, where honest twins are rare and
//      leave each other on items of their own.
//
// An item's score in a direction is the sum of the four; it is tested only
// with at least max(kSuspectItemLeastGroup, kSuspectItemLeastShare x the
// users) ratings at that extreme, as a group smaller than that is no
// attack worth the name. score = the larger of its tested directions.
//
// The taste is fitted here, not read off X: X takes a target's shifted
// column in, being low-rank, where a fit of fixed small rank does not.
// Observed and flagged as in user_scores.h: rating > 0, |S| > 0.
constexpr int32_t kSuspectItemNeighbours = 50;
constexpr double kSuspectItemSpreadFloor = 0.1;
constexpr double kSuspectItemBiasShrinkage = 5.0;
constexpr int32_t kSuspectItemTasteRank = 10;
constexpr int32_t kSuspectItemLeastGroup = 5;
constexpr double kSuspectItemLeastShare = 0.01;
constexpr double kSuspectItemSuspectLevel = 1.0;

enum class ItemDirection : int8_t { None = 0, Push = 1, Nuke = -1 };

// Bits of SuspectItems::corroborated.
constexpr char kBackedByS = 1;
constexpr char kBackedByTwins = 2;

struct SuspectItems {
    // One entry per column.
    std::vector<double> score;
    std::vector<ItemDirection> direction;  // None for an item not ranked
    std::vector<int32_t> flagged;          // its observed ratings where S != 0
    std::vector<int32_t> raters;           // its observed ratings
    // What in the decomposition backs its score in its direction:
    // kBackedByS when S's part added to it, kBackedByTwins when the
    // twins' part did; 0 for neither, and for an item not ranked.
    std::vector<char> corroborated;
    // One entry per row: profileTwins of the ratings.
    std::vector<std::vector<int32_t>> twins;
    // The items tested in a direction, highest score first; ties by more
    // flagged ratings, then by column.
    std::vector<int32_t> ranking;
    std::vector<int32_t> rank;  // rank[column] = 1-based place in ranking, 0 when not ranked
    // The score an item must reach to stand out of the ranking: what the
    // best of as many honest items reaches and half a spread more, the
    // ranked scores' mean + sd x (sqrt(2 ln N) + 0.5) for N ranked items,
    // and at least kSuspectItemLeastStandOut. Infinite when none is ranked.
    double standOut = 0.0;
};

// The floor of SuspectItems::standOut: on a small matrix the ranked items
// are too few for their spread to say what an honest one reaches.
constexpr double kSuspectItemLeastStandOut = 4.0;

// Whether the item at place (0-based) of the ranking stands out.
bool standsOut(const SuspectItems& items, std::size_t place);

// Whether the first item is evidence enough to rank the users by the items
// score over another score a calibration chose: it stands out, and either
// the decomposition backs it (corroborated) or its score reaches
// kSuspectItemTakeoverLift times SuspectItems::standOut. An honest item
// can edge past the bar on its taste and habit alone (about one synthetic
// honest file in six at 943 x 1682, by under 15%), and ranking its
// extreme raters first then buries whatever the chosen score found; a
// group whose S and twins say nothing (segment, love/hate: X takes their
// shared ratings in) stands out by twice the bar or more.
constexpr double kSuspectItemTakeoverLift = 1.5;
bool takesOver(const SuspectItems& items);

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
