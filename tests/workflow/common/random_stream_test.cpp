// The generator behind attack injection against the published outputs of
// its reference implementations, and the transformations that would go
// wrong silently: a biased bounded draw, a normal with the wrong moments.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "workflow/common/random_stream.h"

namespace {

using vek::RandomStream;

TEST(RandomStreamTest, XoshiroMatchesTheReferenceOutputsFromState1234) {
    // Produced by Blackman and Vigna's xoshiro256starstar.c, as the
    // rand_xoshiro crate records them in its tests.
    const uint64_t expected[] = {11520ULL,
                                 0ULL,
                                 1509978240ULL,
                                 1215971899390074240ULL,
                                 1216172134540287360ULL,
                                 607988272756665600ULL,
                                 16172922978634559625ULL,
                                 8476171486693032832ULL,
                                 10595114339597558777ULL,
                                 2904607092377533576ULL};
    RandomStream stream(1, 2, 3, 4);
    for (uint64_t value : expected)
        EXPECT_EQ(stream.next(), value);
}

TEST(RandomStreamTest, SplitMixMatchesTheReferenceOutputs) {
    uint64_t state = 1477776061723855037ULL;
    const uint64_t expected[] = {1985237415132408290ULL, 2979275885539914483ULL,
                                 13511426838097143398ULL, 8488337342461049707ULL,
                                 15141737807933549159ULL};
    for (uint64_t value : expected)
        EXPECT_EQ(vek::splitMix64(&state), value);
}

TEST(RandomStreamTest, SeedIsExpandedBySplitMix) {
    // SplitMix64's first four outputs from 0.
    RandomStream seeded(0);
    RandomStream byHand(0xe220a8397b1dcdafULL, 0x6e789e6aa1b965f4ULL, 0x06c45d188009454fULL,
                        0xf88bb8a8724c81ecULL);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(seeded.next(), byHand.next());
}

TEST(RandomStreamTest, BelowStaysInRange) {
    const uint64_t bounds[] = {
        1, 2, 3, 7, (1ULL << 32) + 1, (1ULL << 63) + 1, std::numeric_limits<uint64_t>::max()};
    RandomStream stream(11);
    for (uint64_t bound : bounds) {
        for (int k = 0; k < 2000; ++k)
            ASSERT_LT(stream.below(bound), bound) << bound;
    }
}

TEST(RandomStreamTest, BelowHasNoModuloBias) {
    // With a bound of two thirds of 2^64, a plain r % bound maps two raw
    // values onto each result in the lower half of the range and one onto
    // the rest, so two thirds of all draws would land in the lower half.
    RandomStream stream(5);
    const uint64_t bound = 0xaaaaaaaaaaaaaaaaULL;
    const int draws = 20000;
    int low = 0;
    for (int k = 0; k < draws; ++k)
        low += stream.below(bound) < bound / 2;
    EXPECT_NEAR(static_cast<double>(low) / draws, 0.5, 0.015);
}

TEST(RandomStreamTest, NormalHasMeanZeroAndVarianceOne) {
    RandomStream stream(9);
    const int draws = 200000;
    double sum = 0.0, squares = 0.0;
    for (int k = 0; k < draws; ++k) {
        const double z = stream.normal();
        ASSERT_GT(z, -6.0);
        ASSERT_LT(z, 6.0);
        sum += z;
        squares += z * z;
    }
    const double mean = sum / draws;
    // Standard errors: 0.0022 for the mean, 0.0016 for the deviation.
    EXPECT_NEAR(mean, 0.0, 0.01);
    EXPECT_NEAR(std::sqrt(squares / draws - mean * mean), 1.0, 0.008);
}

}  // namespace
