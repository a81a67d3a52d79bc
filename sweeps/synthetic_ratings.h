// Seeded synthetic rating data for tests and benchmarks: honest users whose
// ratings come from a low-rank taste model, 1 to 5 stars, about 7% of the
// matrix observed, item popularity falling off as in real catalogues.

#ifndef VEK_SWEEPS_SYNTHETIC_RATINGS_H
#define VEK_SWEEPS_SYNTHETIC_RATINGS_H

#include <cstdint>
#include <string>

#include "rating_files/rating_data.h"

namespace vek {

struct SyntheticRatingsSpec {
    int32_t users = 943;
    int32_t items = 1682;
    double density = 0.07;   // share of the matrix observed, on average
    int32_t rank = 5;        // dimensions of the taste model
    uint64_t seed = 1;
};

// The same spec gives the same data on every machine (own generator and
// transformations, no standard-library distributions). Every user rates at
// least three items and every item is rated at least once, so the matrix
// is exactly users x items. Ids are "1".."users" and "1".."items".
RatingData syntheticRatings(const SyntheticRatingsSpec& spec);

// The data in the u.data layout: "user<TAB>item<TAB>rating<TAB>timestamp".
std::string formatUData(const RatingData& data);

}  // namespace vek

#endif
