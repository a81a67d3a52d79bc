// Users whose ratings copy another user's. An attacker who copies real
// profiles and adds a target looks like taste to every score of a single
// user, being a real user's ratings; what gives the group away is that each
// profile has a twin in the file that it leaves only on the target. Real
// users who share nine in ten of their ratings, item and value, are rare.

#ifndef VEK_SCORES_PROFILE_TWINS_H
#define VEK_SCORES_PROFILE_TWINS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vek {

// Two users are twins when they rated at least kTwinShare of the larger
// profile's items at the same values, and at least kTwinLeastShared items.
constexpr double kTwinShare = 0.9;
constexpr int32_t kTwinLeastShared = 10;

// Each row's twins in an m x n column-major ratings matrix (observed:
// rating > 0), ascending; empty for most rows of real ratings. The same
// inputs give the same twins on every run. Throws std::invalid_argument for
// a negative m or n, or a null array when m x n > 0.
std::vector<std::vector<int32_t>> profileTwins(const double* ratings, int32_t m, int32_t n);

// Whether row i's rating value of column j is one a twin of row i does not
// give: the item on which a copy leaves its original.
bool apartFromTwin(const std::vector<std::vector<int32_t>>& twins, const double* ratings,
                   std::size_t rows, std::size_t i, std::size_t j, double value);

}  // namespace vek

#endif
