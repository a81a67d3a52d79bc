// Seeded synthetic ratings shaped like a real rating export, so that what
// a bench measures on them is nearer what users see: long-tailed user
// activity and item popularity, user and item biases (popular items rated
// higher), users who rate only 4s and 5s, a taste of rank 10, and the star
// shares of public movie-rating sets. Its default recipe gives a 943 x
// 1682 file of 100,000 ratings like MovieLens-100K's published statistics
// (at least 20 ratings a user, a median user near 65, a most rated item
// near 580 and a median item near 30; 1 to 5 stars in shares of about
// 6/11/27/34/21%), never its data.

#ifndef VEK_SYNTHETIC_REALISTIC_RATINGS_H
#define VEK_SYNTHETIC_REALISTIC_RATINGS_H

#include <cstdint>

#include "workflow/rating_files/rating_data.h"

namespace vek {

// MovieLens-100K's share of the matrix rated: 100,000 of 943 x 1682.
constexpr double kRealisticDensity = 100000.0 / (943.0 * 1682.0);

struct RealisticRatingsSpec {
    int32_t users = 943;
    int32_t items = 1682;
    int64_t ratings = 100000;  // about this many; every user has at least min(20, items)
    int32_t rank = 10;         // dimensions of the taste model, 1..kMaxSyntheticRank
    bool halfStars = false;    // 0.5 to 5 in halves, in the shares of a half-star export
    uint64_t seed = 1;
};

// Throws std::invalid_argument naming the value when users or items is
// below 1, ratings is below 1 or above users x items, rank is outside
// 1..kMaxSyntheticRank, or users x items exceeds kMaxMatrixEntries.
void checkRealisticRatings(const RealisticRatingsSpec& recipe);

// The ratings, checked as above first. The recipe:
//   activity   user u rates clamp(floor(a / v^0.75), min(20, items),
//              max(that, items / 2)) items, v uniform on (0, 1], a chosen
//              (by bisection) so that the counts sum to about `ratings`
//   popularity each user's items are drawn without repeats with weight
//              1 / (place + 21) over a random shuffle of the items; an
//              item no one drew gets one rating from a user drawn at random
//   value      z = user bias 0.45 N + item bias (0.35 N + 0.25 - 0.5 place /
//              items) + 0.9 taste (rank factors, dot / sqrt(rank)) + 0.5 N;
//              the stars are z's quantiles over all ratings in the target
//              shares; one user in eight rates 5 at or above their median
//              z and 4 below
// The ratings come in a shuffled order, lines numbered 1, 2, ... in it;
// ids are "1".."users" and "1".."items". RandomStream draws and IEEE
// + - * / and sqrt only: the same recipe gives the same data bit for bit on
// every compiler and machine.
RatingData realisticRatings(const RealisticRatingsSpec& recipe);

}  // namespace vek

#endif
