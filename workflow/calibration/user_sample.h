// A calibration on many users runs on a seeded sample of them: every job's
// cost grows with the square of the users (the Gram matrix of the smaller
// side, the rank of X), the probes' ranking among the file's users does
// not need them all, and the chosen tau carries back to the whole file by
// the scale of the singular values.

#ifndef VEK_CALIBRATION_USER_SAMPLE_H
#define VEK_CALIBRATION_USER_SAMPLE_H

#include <cstdint>

#include "workflow/rating_files/rating_data.h"

namespace vek {

// count users of data drawn without replacement from a stream seeded by
// seed, kept in their row order with every rating of theirs in file order;
// every item stays, rated in the sample or not, so that item shares (the
// probes' filler, the popular fifth) and the item ids are the file's.
// count >= data.users() gives a copy. Throws std::invalid_argument for a
// count below 1.
RatingData sampleUsers(const RatingData& data, int32_t count, uint64_t seed);

// How a tau carries from a sample of sampleUsers to the file's users x
// items. The low-rank step cuts the singular values at 3 / tau, and what
// the cut must clear is the noise, whose largest singular values grow as
// sqrt(users) + sqrt(items) (those of a random matrix): tau on the file is
// tau on the sample times (sqrt(sampleUsers) + sqrt(items)) / (sqrt(users)
// + sqrt(items)). alpha, which the defaults tie to tau, carries the same
// way. 1 when the sample is the file.
double sampleTauFactor(int32_t sampleUsers, int32_t users, int32_t items);

// The same for eta, a bound on the Frobenius norm of the noise over the
// observed entries, which grows as the square root of their count:
// sqrt(sampleUsers / users).
double sampleEtaFactor(int32_t sampleUsers, int32_t users);

}  // namespace vek

#endif
