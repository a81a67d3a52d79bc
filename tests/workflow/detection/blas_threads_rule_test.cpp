#include "workflow/detection/detect_suspects.h"

#include <gtest/gtest.h>

namespace vek {
namespace {

TEST(DetectionBlasThreads, SizedToTheSmallerSideAndTheCores) {
    struct Case {
        int32_t m, n, cores, expected;
    };
    const Case cases[] = {
        {943, 1682, 15, 1},    // small: threads only spin
        {1682, 943, 15, 1},    // the smaller side decides, whichever it is
        {200, 100000, 15, 1},  // long but thin
        {1499, 5000, 15, 1},   // just below the threshold
        {1500, 5000, 15, 15},  // at it: every core
        {6040, 3706, 15, 15},  // MovieLens-1M's shape
        {6040, 3706, 2, 2},    // taskset -c 0,1: never more than the cores
        {20000, 20000, 1, 1},
        {20000, 20000, 0, 1},  // cores unknown
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detectionBlasThreads(c.m, c.n, c.cores), c.expected)
            << c.m << " x " << c.n << " on " << c.cores << " cores";
    }
}

}  // namespace
}  // namespace vek
