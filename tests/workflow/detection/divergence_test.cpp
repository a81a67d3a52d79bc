/*
 * Checks that divergenceOf returns an empty string while X and S stay within 1000 times the
 * largest centred rating, and otherwise a message naming the offending matrix, its size and tau.
 */
#include "workflow/detection/detect_suspects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vek {
namespace {

// 2 x 3, ratings 1..5 with one missing: centred ratings within 2.
const std::vector<double> kRatings = {1, 5, 4, 0, 3, 2};

TEST(DivergenceOf, BoundedDecompositionsPassAndRunawayOnesAreNamed) {
    // NaN compares false with every bound, so a plain maximum could skip it; the table expects it
    // reported as inf.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double s;  // entry 0 of S
        double x;  // entry 5 of X
        const char* says;  // empty: not diverged
    };
    // The largest centred rating is |5 - 3| = 2, so the bound is 2000, inclusive. Were the missing
    // 0 centred to -3, the bound would be 3000 and 2001 would pass.
    const Case cases[] = {
        {"zero", 0.0, 0.0, ""},
        {"S at the ratings' scale", -2.0, 1.5, ""},
        {"at the bound", 2000.0, -2000.0, ""},
        {"S past the bound", 2001.0, 0.0, "|S| reached 2e+03"},
        {"X past the bound", 0.0, -1e75, "|X| reached 1e+75"},
        {"both: the larger named", 1e10, 1e200, "|X| reached 1e+200"},
        {"NaN in S", nan, 0.0, "|S| reached inf"},
        {"infinity in X", 0.0, inf, "|X| reached inf"},
    };
    for (const Case& c : cases) {
        std::vector<double> S(6, 0.0), X(6, 0.0);
        // First entry of S, last of X: a scan missing either fails.
        S[0] = c.s;
        X[5] = c.x;
        const std::string why = divergenceOf(X.data(), S.data(), kRatings.data(), 2, 3, 0.25);
        if (*c.says == '\0') {
            EXPECT_EQ(why, "") << c.what;
        } else {
            EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
            EXPECT_NE(why.find("diverged at tau 0.25"), std::string::npos) << why;
        }
    }
}

// A matrix whose ratings sit at 3 (centred 0) still allows the unit bound.
TEST(DivergenceOf, TheBoundIsNeverBelowOneRating) {
    const std::vector<double> ratings = {3, 3, 0, 3};
    std::vector<double> S(4, 0.0), X(4, 0.0);
    // The floor of 1 puts the bound at 1000, between 999 and 1001.
    S[1] = 999.0;
    EXPECT_EQ(divergenceOf(X.data(), S.data(), ratings.data(), 2, 2, 1.0), "");
    S[1] = 1001.0;
    EXPECT_NE(divergenceOf(X.data(), S.data(), ratings.data(), 2, 2, 1.0), "");
}

}  // namespace
}  // namespace vek
