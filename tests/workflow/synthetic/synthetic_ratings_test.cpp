#include "workflow/synthetic/synthetic_ratings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "workflow/common/mixing.h"
#include "workflow/rating_files/read_ratings.h"

namespace vek {
namespace {

// The optional arguments go by position as density, seed, rank, so recipe(30, 20, 0.2, 4) sets the
// seed to 4 and leaves the rank at its default, which is also 4.
SyntheticRatingsSpec recipe(int32_t users, int32_t items, double density = 0.07,
                            uint64_t seed = 1, int32_t rank = 4) {
    SyntheticRatingsSpec r;
    r.users = users;
    r.items = items;
    r.density = density;
    r.seed = seed;
    r.rank = rank;
    return r;
}

TEST(SyntheticRatings, EveryShapeIsExactlyUsersByItemsWithTheFloors) {
    // Tiny, dense, lopsided and sparse shapes: the floors (three ratings a
    // user, or every item when there are fewer; one rating an item) must
    // hold in each, and no cell may be rated twice.
    const SyntheticRatingsSpec cases[] = {recipe(200, 300), recipe(12, 9, 0.4), recipe(1, 1),
                                          recipe(2, 2, 1.0),  recipe(3, 2000, 1e-6),
                                          recipe(2000, 3, 0.01)};
    // The 3 x 2000 case asks by density for only 0.006 ratings, so almost everything in it comes
    // from the floors: 2000 items need at least 2000 ratings.
    for (const SyntheticRatingsSpec& c : cases) {
        SCOPED_TRACE(std::to_string(c.users) + "x" + std::to_string(c.items));
        const RatingData data = syntheticRatings(c);
        ASSERT_EQ(data.users(), c.users);
        ASSERT_EQ(data.items(), c.items);
        // User and item ids are decimal numbers counted from 1, in row and column order, so the
        // last id equals the count.
        EXPECT_EQ(data.userIds.front(), "1");
        EXPECT_EQ(data.userIds.back(), std::to_string(c.users));
        EXPECT_EQ(data.itemIds.back(), std::to_string(c.items));
        std::vector<int> perUser(static_cast<size_t>(c.users), 0);
        std::vector<int> perItem(static_cast<size_t>(c.items), 0);
        std::set<std::pair<int32_t, int32_t>> cells;
        for (size_t k = 0; k < data.ratings.size(); ++k) {
            const Rating& rating = data.ratings[k];
            // insert reports false in second when the pair is already present, which is how a cell
            // rated twice shows up.
            EXPECT_TRUE(cells.insert({rating.user, rating.item}).second) << "duplicate cell";
            EXPECT_TRUE(rating.value >= 1 && rating.value <= 5 &&
                        rating.value == std::floor(rating.value))
                << rating.value;
            // Line numbers start at 1 and follow the order of the vector.
            EXPECT_EQ(rating.line, static_cast<int64_t>(k) + 1);
            ++perUser[static_cast<size_t>(rating.user)];
            ++perItem[static_cast<size_t>(rating.item)];
        }
        // A user can't rate more items than exist, so the floor is 3 for the 12 x 9 shape, 2 for 2
        // x 2 and 1 for 1 x 1.
        EXPECT_GE(*std::min_element(perUser.begin(), perUser.end()), std::min(3, c.items));
        EXPECT_GE(*std::min_element(perItem.begin(), perItem.end()), 1);
    }
}

TEST(SyntheticRatings, BehavesLikeRatingDataAtTheDefaultSize) {
    // 943 x 1682 as in the examples: the share observed, the star scale, and
    // the popularity skew (the most popular items at the 0.9 cap, the median
    // item rated by a small share of the users).
    const RatingData data = syntheticRatings(SyntheticRatingsSpec{});
    const double cells = 943.0 * 1682.0;
    // Of 1586126 cells, a share of 0.07 is about 111029 ratings, and the tolerance allows some
    // 6300 either way.
    EXPECT_NEAR(static_cast<double>(data.ratings.size()) / cells, 0.07, 0.004);
    std::vector<int> perItem(1682, 0);
    std::set<double> values;
    double sum = 0.0;
    double squares = 0.0;
    for (const Rating& rating : data.ratings) {
        ++perItem[static_cast<size_t>(rating.item)];
        values.insert(rating.value);
        sum += rating.value;
        squares += rating.value * rating.value;
    }
    const double count = static_cast<double>(data.ratings.size());
    const double mean = sum / count;
    // This is the deviation with divisor n, from the mean of squares less the squared mean. At
    // this many ratings the divisor n - 1 would make no difference within the tolerance.
    const double deviation = std::sqrt(squares / count - mean * mean);
    EXPECT_EQ(values, (std::set<double>{1, 2, 3, 4, 5}));
    EXPECT_NEAR(mean, 3.55, 0.15);
    EXPECT_NEAR(deviation, 1.1, 0.15);
    std::sort(perItem.begin(), perItem.end());
    // After the ascending sort the last entry is the most rated item, which must have roughly 802
    // to 895 of the 943 users.
    EXPECT_NEAR(perItem.back() / 943.0, 0.9, 0.05);
    EXPECT_GT(perItem.back(), 10 * perItem[1682 / 2]);
}

TEST(SyntheticRatings, TheFileOrderIsShuffled) {
    const RatingData data = syntheticRatings(recipe(50, 40, 0.2));
    int userChanges = 0;
    // A density of 0.2 over 2000 cells asks for about 400 ratings, so the bound below lies near
    // 200, well above the grouped count and well below a full shuffle.
    for (size_t k = 1; k < data.ratings.size(); ++k)
        userChanges += data.ratings[k].user != data.ratings[k - 1].user;
    // Grouped by user there would be 49 changes; shuffled, nearly every line.
    EXPECT_GT(userChanges, static_cast<int>(data.ratings.size()) / 2);
}

TEST(SyntheticRatings, SeedDecidesEveryBitTheSameOnEveryMachine) {
    const std::string first = formatRatings(syntheticRatings(recipe(50, 30)), RatingLayout::Whitespace);
    EXPECT_EQ(formatRatings(syntheticRatings(recipe(50, 30)), RatingLayout::Whitespace), first);
    EXPECT_NE(formatRatings(syntheticRatings(recipe(50, 30, 0.07, 2)), RatingLayout::Whitespace),
              first);
    EXPECT_NE(formatRatings(syntheticRatings(recipe(50, 30, 0.07, 1, 5)), RatingLayout::Whitespace),
              first);
    // Pinned: every compiler, library and machine must give these bytes. A
    // change here changes every seeded data set made with the generator.
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 160);
    EXPECT_EQ(fnv1a64(first), 15109868972702146022ull);
}

TEST(SyntheticRatings, RefusesBadValuesNamingThem) {
    struct Case {
        SyntheticRatingsSpec recipe;
        const char* message;
    };
    // The last case is exactly one entry over the limit, since 65536 x 32768 is 2^31. The NaN case
    // matters because a plain range comparison can let NaN through.
    const Case cases[] = {
        {recipe(0, 10), "users must be at least 1, not 0"},
        {recipe(10, -3), "items must be at least 1, not -3"},
        {recipe(10, 10, 0.0), "density must be in (0, 1], not 0"},
        {recipe(10, 10, 1.5), "density must be in (0, 1], not 1.5"},
        {recipe(10, 10, std::nan("")), "density must be in (0, 1], not nan"},
        {recipe(10, 10, 0.1, 1, 0), "rank must be from 1 to 1000, not 0"},
        {recipe(10, 10, 0.1, 1, 1001), "rank must be from 1 to 1000, not 1001"},
        {recipe(65536, 32768),
         "65536 users x 32768 items = 2147483648 matrix entries, more than the module's limit "
         "of 2147483647"},
    };
    for (const Case& c : cases) {
        try {
            syntheticRatings(c.recipe);
            // A spec that is accepted is recorded as a failure without ending the loop, so the
            // remaining cases still run.
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // The largest item count that fits 65536 users gives 2147418112 entries. Calling only the
    // check avoids generating a matrix of that shape.
    EXPECT_NO_THROW(checkSyntheticRatings(recipe(65536, 32767, 1e-9)));
}

TEST(SyntheticRatings, PowerThreeFifthsAgreesWithThePowerFunction) {
    EXPECT_EQ(powerThreeFifths(1.0), 1.0);
    // 32 is 2^5, so its power 3/5 is exactly 2^3.
    EXPECT_NEAR(powerThreeFifths(32.0), 8.0, 8e-13);
    // Steps through 1, 2, 3, 5, 7, 10 and on up to 2^31 in about equal ratios. The added 1 is
    // needed for progress: floor(1.37) is 1, so without it the loop would never leave its start.
    for (double x = 1.0; x < 2147483648.0; x = std::floor(x * 1.37) + 1.0) {
        const double want = std::pow(x, 0.6);
        // The tolerance scales with the expected value, so large and small arguments are held to
        // the same relative precision.
        EXPECT_NEAR(powerThreeFifths(x), want, 1e-13 * want) << x;
    }
}

TEST(FormatRatings, EveryLayoutReadsBackAsTheSameRatings) {
    RatingData data = syntheticRatings(recipe(30, 20, 0.2, 4));
    data.ratings[0].value = 4.5;  // half stars keep their form
    const struct {
        RatingLayout layout;
        const char* firstLine;
    } layouts[] = {{RatingLayout::Whitespace, nullptr},
                   {RatingLayout::DoubleColon, nullptr},
                   {RatingLayout::Comma, "userId,movieId,rating,timestamp"}};
    for (const auto& c : layouts) {
        SCOPED_TRACE(layoutName(c.layout));
        const std::string text = formatRatings(data, c.layout);
        // A null first line means the layout has no header to check.
        if (c.firstLine) {
            EXPECT_EQ(text.substr(0, text.find('\n')), c.firstLine);
        }
        // Auto leaves the reader to recognise the layout from the text alone, so the next check
        // proves that the written form is unambiguous.
        const RatingData back = parseRatings(text, "synthetic", RatingLayout::Auto);
        EXPECT_EQ(back.format.layout, c.layout);
        EXPECT_EQ(back.format.fieldCount, 4);
        EXPECT_EQ(back.userIds, data.userIds);
        EXPECT_EQ(back.itemIds, data.itemIds);
        // This must stop the test on a mismatch, because the loop below indexes both vectors with
        // the same k.
        ASSERT_EQ(back.ratings.size(), data.ratings.size());
        for (size_t k = 0; k < data.ratings.size(); ++k) {
            EXPECT_EQ(back.ratings[k].user, data.ratings[k].user);
            EXPECT_EQ(back.ratings[k].item, data.ratings[k].item);
            EXPECT_EQ(back.ratings[k].value, data.ratings[k].value);
        }
    }
    const std::string tab = formatRatings(data, RatingLayout::Whitespace);
    EXPECT_NE(tab.find("\t4.5\t881250949\n"), std::string::npos);
    EXPECT_NE(tab.find("\t881250986\n"), std::string::npos);  // the next timestamp, 37 on
}

TEST(FormatRatings, RefusesWhatWouldNotReadBack) {
    RatingData data = syntheticRatings(recipe(3, 3));
    // Auto is a request to detect a layout while reading and names none to write.
    EXPECT_THROW(formatRatings(data, RatingLayout::Auto), std::invalid_argument);
    const struct {
        const char* id;
        RatingLayout layout;
    } cases[] = {{"", RatingLayout::Whitespace},     {"a b", RatingLayout::Whitespace},
                 {"a\nb", RatingLayout::Comma},      {"a,b", RatingLayout::Comma},
                 {"\"a\"", RatingLayout::Comma},     {"a:b", RatingLayout::DoubleColon}};
    // Each id would be split, lost or unquoted on reading: an empty or spaced id in whitespace
    // columns, a newline, comma or quote in comma fields, a colon beside the double-colon
    // separator.
    for (const auto& c : cases) {
        // A new copy for each case keeps the earlier bad ids out, so the exception can only come
        // from this one.
        RatingData bad = data;
        bad.itemIds[1] = c.id;
        EXPECT_THROW(formatRatings(bad, c.layout), std::invalid_argument) << c.id;
    }
    data.userIds[0] = "a:b";  // only the dat layout splits on colons
    EXPECT_NO_THROW(formatRatings(data, RatingLayout::Comma));
}

}  // namespace
}  // namespace vek
