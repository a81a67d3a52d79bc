// How many of the ranked users to take as attackers: read off the scores
// alone, without labels ("auto"), or a given share of the users.

#ifndef VEK_SCORES_ATTACKER_COUNT_H
#define VEK_SCORES_ATTACKER_COUNT_H

#include <cstdint>
#include <string>
#include <vector>

namespace vek {

// Only finite scores take part: a user whose score is NaN or infinite is
// never an attacker and is left out of every statistic below.
struct AttackerCount {
    int32_t count = 0;  // users taken as attackers: those with a score >= threshold
    double threshold;   // the lowest attacker's score; +infinity when count is 0
    std::string basis;  // one line: what the count rests on
    AttackerCount();
};

// The most users ever taken as attackers: half of those with a finite
// score, rounded down (attackers are the minority, or nothing tells them
// from the rest).
int32_t maxAttackerCount(int32_t finiteScores);

// The count from the scores alone. The scores, sorted highest first, are
// cut where the drop to the next score stands out against the spread of
// the honest bulk: the drop after rank k, times k (a top group of k users
// is taken to lie a drop away from the rest, not one user), over the
// median absolute deviation of all scores (scaled by 1.4826 to read as a
// standard deviation), must reach 8, and the cut's lower score must lie 3
// MADs above the median. Ties are never split. Among the cuts that pass, the one with the largest ratio
// wins (the smaller k on a tie). No cut passing, or a MAD of 0 with no
// clear gap, gives 0 and says so. The same scores give the same answer
// in any order. Throws std::invalid_argument for n < 0 or a null array
// with n > 0.
AttackerCount estimateAttackerCount(const double* scores, int32_t n);
AttackerCount estimateAttackerCount(const std::vector<double>& scores);

// The highest share x n users (rounded down, at most maxAttackerCount of
// all n), as outlier detectors read a contamination share: a group of
// tied scores that the cut would split is left out whole, so the count
// may be smaller. Throws std::invalid_argument for a share outside
// (0, 0.5] (or NaN), and as estimateAttackerCount does.
AttackerCount attackersAtShare(const double* scores, int32_t n, double share);
AttackerCount attackersAtShare(const std::vector<double>& scores, double share);

// 1 for each user whose score is finite and at least count.threshold
// (none when count.count is 0), else 0.
std::vector<char> attackerFlags(const std::vector<double>& scores, const AttackerCount& count);

}  // namespace vek

#endif
