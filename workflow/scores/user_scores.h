#ifndef VEK_SCORES_USER_SCORES_H
#define VEK_SCORES_USER_SCORES_H

#include <cstdint>
#include <vector>

namespace vek {

// A rating counts as observed where the ratings matrix holds a value > 0
// (as in the module), and as flagged where |S| > 0 (NaN and -0.0 do not
// flag, as in the module's own evaluation). Only flagged ratings add to a
// score, so a NaN in S adds nothing and no score is NaN.

// Suspicion of each user (row), from the module's S.
struct UserScores {
    std::vector<double> score;     // sum of |S| over the user's observed ratings
    std::vector<int32_t> flagged;  // the user's observed ratings where S != 0
    std::vector<int32_t> ranking;  // rows, most suspicious first
    std::vector<int32_t> rank;     // rank[row] = 1-based place of row in ranking
};

// Ranks users by score, highest first; ties by flagged count, highest first,
// then by row (that is, by user id order). ratings and S are m x n,
// column-major. Throws std::invalid_argument for a negative m or n, or a
// null array when m x n > 0.
UserScores scoreUsers(const double* S, const double* ratings, int32_t m, int32_t n);

// The ranking of a score: highest first, then most flagged, then by row.
// score and flagged have one entry per row; no score may be NaN.
UserScores rankByScore(std::vector<double> score, std::vector<int32_t> flagged);

// One observed rating that S flags.
struct FlaggedRating {
    int32_t user;   // row
    int32_t item;   // column
    double rating;  // the rating as given
    double s;       // its entry of S
};

// Every observed rating with S != 0, ordered by the rank of its user, then
// by item (column). Throws std::invalid_argument as scoreUsers does, and
// when scores.ranking is not an ordering of the m rows.
std::vector<FlaggedRating> flaggedRatings(const double* S, const double* ratings, int32_t m,
                                          int32_t n, const UserScores& scores);

}  // namespace vek

#endif
