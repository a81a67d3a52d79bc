/*
 * Makes one small call through the standalone host, on a 12 x 9 matrix with a value in every third
 * place, and passes unless the call reports failure.
 */
#include <gtest/gtest.h>

#include "standalone_host.h"

TEST(Smoke, SmallCallRuns) {
    vekhost::Host host;
    std::vector<double> ratings(12 * 9, 0.0);
    for (size_t k = 0; k < ratings.size(); k += 3) ratings[k] = 1.0 + static_cast<double>(k % 5);
    mxArray* r = host.matrix(12, 9, ratings);
    mxArray* l = host.matrix(12, 9);
    mxArray* p = host.matrix(1, 4, {0, 0, 0, 3});
    vekhost::CallResult result = host.call(3, {r, l, p});
    ASSERT_FALSE(result.failed) << result.errorMessage;
    std::printf("%s", result.console.c_str());
}
