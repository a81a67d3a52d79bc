#ifndef VEK_COMMON_RANDOM_STREAM_H
#define VEK_COMMON_RANDOM_STREAM_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "mixing.h"

namespace vek {

// The seeded draws of attack injection, synthetic ratings and the
// calibration's sample of users. Every transformation of the raw 64-bit
// output is written out here with integer arithmetic or IEEE + - * / only,
// so a seed gives the same numbers on every compiler, library and machine;
// the standard library's distributions are not, and libm's log, exp and cos
// are not correctly rounded everywhere.
class RandomStream {
public:
    // The state is four successive SplitMix64 outputs from the seed, as the
    // authors of xoshiro recommend.
    explicit RandomStream(uint64_t seed);
    // Starts from a given state (for reference vectors); not all zero.
    RandomStream(uint64_t s0, uint64_t s1, uint64_t s2, uint64_t s3);

    // xoshiro256** 1.0 (Blackman and Vigna): the raw output.
    uint64_t next();
    // Uniform on [0, 1): the top 53 bits times 2^-53, exact.
    double uniform();
    // Uniform integer in [0, bound), bound > 0; rejection of the low
    // 2^64 mod bound raw values, so no residue is favoured.
    uint64_t below(uint64_t bound);
    // Approximately standard normal: the sum of 12 uniforms minus 6
    // (Irwin-Hall), mean 0 and variance 1 exactly, confined to (-6, 6).
    // Only additions, so no libm function decides a bit; the missing tails
    // beyond 6 standard deviations and the slightly light shoulders vanish
    // once ratings are rounded to a star scale.
    double normal();

private:
    uint64_t s_[4];
};

// Fisher-Yates with the stream's unbiased bounded draws, last place first.
template <typename T>
void shuffle(std::vector<T>* values, RandomStream* rng) {
    for (size_t k = values->size(); k > 1; --k)
        std::swap((*values)[k - 1], (*values)[rng->below(k)]);
}

}  // namespace vek

#endif
