// A second reading of the module's decomposition: how far each user's
// ratings lie from the taste the users share.
//
// The leading singular directions of X carry what many users have in
// common; past a gap in its singular values X holds fits of single users,
// among them the rows of attackers whose filler follows no taste (drawn
// around item means, or among popular items). A user whose observed
// ratings sit far from the shared directions is suspicious however the
// filler was chosen, so this score finds attackers that the sum of |S|
// misses when their flags are spread thin.

#ifndef VEK_SCORES_TASTE_RESIDUAL_H
#define VEK_SCORES_TASTE_RESIDUAL_H

#include <cstdint>
#include <string>
#include <vector>

#include "user_scores.h"

namespace vek {

// How users are ranked from a decomposition.
enum class UserScore {
    Sum,       // sum of |S| over the user's ratings (scoreUsers)
    Residual,  // mean squared distance of the user's ratings from the shared taste
    Items,     // part in the top suspect items' extreme ratings, then the sum
};
const char* userScoreName(UserScore score);  // "sum", "residual", "items"
// Also accepts upper case; false for anything else.
bool parseUserScore(const std::string& name, UserScore* score);
// The scores "auto" chooses among with tau, in order of preference among
// equals, for every front end: items before residual, and not the sum,
// whose ranking the items score keeps wherever no suspect item stands out.
// (The probes' objective favours a score that misses a file's own group,
// whose attackers then stay below the probes: the sum won the choice on a
// 10% group that it ranked at 0.00 and the items score at 0.97.)
inline std::vector<UserScore> autoUserScores() {
    return {UserScore::Items, UserScore::Residual};
}

// The module centres every observed rating on this value before it splits it.
constexpr double kModuleCentre = 3.0;

// Singular directions of X looked at, at most: the shared taste is taken
// among the leading ones.
constexpr int32_t kTasteDirections = 32;

// The leading singular values of X (m x n, column-major), largest first:
// min(count, m, n) of them, from a seeded randomized subspace iteration
// (the same bits on every run). Throws std::invalid_argument as scoreUsers
// does.
std::vector<double> leadingSingularValues(const double* X, int32_t m, int32_t n, int32_t count);

// The number of shared taste directions in values (leading singular values,
// largest first): the place of the largest ratio values[c-1] / values[c]
// for c from 2 on. The first direction is skipped because it carries the
// offset of every rating from the centre, which always stands far above
// the rest. Values at or below 1e-9 of the largest count as zero; when a
// zero follows (X has that exact rank) or there are two or fewer non-zero
// values, all the non-zero ones.
int32_t tasteRank(const std::vector<double>& values);

struct ResidualScores {
    UserScores scores;      // score: mean squared residual per observed rating
    int32_t tasteRank = 0;  // directions taken as the shared taste
};

// Each user's mean, over its observed ratings (> 0), of (rating - centre -
// T)^2, where T is X cut to its leading tasteRank directions (tasteRank 0:
// the rank tasteRank() reads off X's singular values). flagged counts the
// user's ratings S flags, as scoreUsers does, and breaks ties the same way
// (then the row). A user with no rating scores 0. S may be null when m x n
// is 0. Throws std::invalid_argument for negative sizes, null arrays or a
// negative tasteRank.
ResidualScores residualScores(const double* X, const double* S, const double* ratings, int32_t m,
                              int32_t n, int32_t tasteRank = 0);

}  // namespace vek

#endif
