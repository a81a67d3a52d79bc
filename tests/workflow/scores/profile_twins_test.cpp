// Twins: users who gave nine in ten of the larger profile's ratings alike.
// Each case builds two users on a fixed base profile and changes the second
// one; a third user, unlike both, checks that nothing else pairs.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "workflow/scores/profile_twins.h"

namespace vek {
namespace {

constexpr int32_t kUsers = 3;
constexpr int32_t kItems = 40;

struct Matrix {
    std::vector<double> cells = std::vector<double>(kUsers * kItems, 0.0);
    void set(int32_t user, int32_t item, double value) { cells[user + item * kUsers] = value; }
};

// User 0 rates items 0..size-1 at 1 + item % 5; user 2 rates the same items
// at other values, so that it twins nobody.
Matrix base(int32_t size) {
    Matrix matrix;
    for (int32_t j = 0; j < size; ++j) {
        matrix.set(0, j, 1 + j % 5);
        matrix.set(2, j, 1 + (j + 2) % 5);
    }
    return matrix;
}

TEST(ProfileTwins, TwinsShareNineInTenOfTheLargerProfile) {
    struct Case {
        const char* name;
        int32_t size;      // user 0's ratings
        int32_t changed;   // of those, user 1 gives this many another value
        int32_t added;     // and rates this many items more, at 5
        bool twins;
    };
    for (const Case& c : {
             Case{"a copy", 20, 0, 0, true},
             Case{"a copy plus a target", 20, 0, 1, true},
             Case{"a copy with its original's rating of the target changed", 20, 1, 0, true},
             Case{"two of twenty apart, the share's edge", 20, 2, 0, true},
             Case{"three of twenty apart", 20, 3, 0, false},
             Case{"a small profile inside a large one", 10, 0, 12, false},
             Case{"fewer shared ratings than the least", 9, 0, 0, false},
         }) {
        SCOPED_TRACE(c.name);
        Matrix matrix = base(c.size);
        for (int32_t j = 0; j < c.size; ++j) {
            const double value = 1 + j % 5;
            matrix.set(1, j, j < c.changed ? 1 + (j + 1) % 5 : value);
        }
        for (int32_t a = 0; a < c.added; ++a) matrix.set(1, c.size + a, 5);
        const std::vector<std::vector<int32_t>> twins =
            profileTwins(matrix.cells.data(), kUsers, kItems);
        ASSERT_EQ(twins.size(), static_cast<size_t>(kUsers));
        EXPECT_EQ(twins[0], c.twins ? std::vector<int32_t>{1} : std::vector<int32_t>{});
        EXPECT_EQ(twins[1], c.twins ? std::vector<int32_t>{0} : std::vector<int32_t>{});
        EXPECT_TRUE(twins[2].empty());
    }
}

TEST(ProfileTwins, ACopyLeavesItsOriginalOnTheTargetAlone) {
    // Users 1 and 2 copy user 0 and push item 30, which user 0 did not rate;
    // each copy's twins are the original and the other copy.
    Matrix matrix;
    for (int32_t j = 0; j < 20; ++j) {
        for (int32_t i = 0; i < kUsers; ++i) matrix.set(i, j, 1 + j % 5);
    }
    matrix.set(1, 30, 5);
    matrix.set(2, 30, 5);
    const std::vector<std::vector<int32_t>> twins = profileTwins(matrix.cells.data(), kUsers, kItems);
    EXPECT_EQ(twins[1], (std::vector<int32_t>{0, 2}));
    const size_t rows = kUsers;
    EXPECT_TRUE(apartFromTwin(twins, matrix.cells.data(), rows, 1, 30, 5.0));
    EXPECT_TRUE(apartFromTwin(twins, matrix.cells.data(), rows, 2, 30, 5.0));
    for (int32_t j = 0; j < 20; ++j) {
        EXPECT_FALSE(apartFromTwin(twins, matrix.cells.data(), rows, 0, j, 1 + j % 5)) << j;
        EXPECT_FALSE(apartFromTwin(twins, matrix.cells.data(), rows, 1, j, 1 + j % 5)) << j;
    }
}

TEST(ProfileTwins, EmptyAndInvalidInputs) {
    EXPECT_TRUE(profileTwins(nullptr, 0, 0).empty());
    EXPECT_EQ(profileTwins(nullptr, 4, 0).size(), 4u);
    EXPECT_THROW(profileTwins(nullptr, 2, 2), std::invalid_argument);
    EXPECT_THROW(profileTwins(nullptr, -1, 2), std::invalid_argument);
    // Unobserved cells (0, NaN) are not ratings to share.
    Matrix matrix = base(20);
    for (int32_t j = 0; j < 20; ++j) matrix.set(1, j, j < 15 ? 1 + j % 5 : std::nan(""));
    EXPECT_TRUE(profileTwins(matrix.cells.data(), kUsers, kItems)[0].empty());
}

}  // namespace
}  // namespace vek
