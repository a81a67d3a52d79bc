// Seeded synthetic rating data (realistic_ratings.h has a recipe shaped
// like a real export): honest users whose ratings come from a
// low-rank taste model, 1 to 5 stars, a share of the matrix observed with
// item popularity falling off as in real catalogues. The default generator
// behind `vek synth`, vek.synth, vek_synth, the tests and the benchmarks.

#ifndef VEK_SYNTHETIC_SYNTHETIC_RATINGS_H
#define VEK_SYNTHETIC_SYNTHETIC_RATINGS_H

#include <cstdint>
#include <string>

#include "workflow/rating_files/rating_data.h"

namespace vek {

struct SyntheticRatingsSpec {
    int32_t users = 943;
    int32_t items = 1682;
    double density = 0.07;   // mean chance of a rating, in (0, 1]
    int32_t rank = 4;        // dimensions of the taste model, 1..kMaxSyntheticRank
    uint64_t seed = 1;
};

// More taste dimensions than this only cost memory and time.
constexpr int32_t kMaxSyntheticRank = 1000;

// Throws std::invalid_argument naming the value when users or items is
// below 1, density is outside (0, 1] (or NaN), rank is outside
// 1..kMaxSyntheticRank, or users x items exceeds kMaxMatrixEntries.
void checkSyntheticRatings(const SyntheticRatingsSpec& recipe);

// The ratings, checked as above first. The recipe:
//   taste      user and item factors standard normal (rank of each);
//              taste = factors' dot product / sqrt(rank)
//   biases     user 0.4 N, item 0.6 N
//   rating     round(3.6 + user bias + item bias + 0.9 taste + 0.5 N),
//              halves away from zero, clipped to 1..5
//   observed   item popularity 1 / (place + 1)^0.6 over a random shuffle of
//              the items, scaled so that the mean chance of a rating is the
//              density, each chance capped at 0.9 (so a density the cap
//              holds back gives fewer ratings)
// then every user with fewer than min(3, items) ratings gets more, at items
// drawn at random, and every item no one rated one rating from a user drawn
// at random: the matrix is exactly users x items. Ids are "1".."users" and
// "1".."items"; the ratings come in a shuffled order, as real exports do,
// with line numbers 1, 2, ... in that order.
//
// Every draw comes from RandomStream and every number is made with IEEE
// + - * / and sqrt (this library is built with -ffp-contract=off), so the
// same recipe gives the same data bit for bit on every compiler and
// machine.
RatingData syntheticRatings(const SyntheticRatingsSpec& recipe);

// x^0.6 for x >= 1 from square roots and products only (no libm power,
// whose last bit differs between libraries): the product of x^(2^-k) over
// the 1 bits of the first 52 binary digits of 0.6. Relative error below
// 1e-13 for x up to 2^31.
double powerThreeFifths(double x);

// The ratings as a file of the given layout, in the data's order, one line
// each with a timestamp counting up from 881250949 in steps of 37:
//   Whitespace   user<TAB>item<TAB>rating<TAB>timestamp (u.data)
//   DoubleColon  user::item::rating::timestamp (ratings.dat)
//   Comma        the header userId,movieId,rating,timestamp, then
//                user,item,rating,timestamp (ratings.csv)
// Ratings in the shortest form that reads back exactly ("4", "4.5").
// Throws std::invalid_argument for Auto, and for an id the reader would
// read back otherwise (empty, holding a blank or line break, a ',' or '"'
// in csv, a ':' in dat).
std::string formatRatings(const RatingData& data, RatingLayout layout);

}  // namespace vek

#endif
