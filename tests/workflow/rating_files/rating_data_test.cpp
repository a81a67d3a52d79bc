/*
 * Tests the rating data apart from the details of parsing: layout names, the error text, the dense
 * matrix and the ordering of ids. Where data is built without a file, from a matrix or by
 * appending ratings, parseRatings on equivalent text serves as the reference, so both ways must
 * agree on ids, rows and columns. The refusal tests check the exception, and for orderIds also
 * that the data passed in is left as it was.
 */
#include "workflow/rating_files/rating_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "workflow/rating_files/read_ratings.h"
#include "rating_test_support.h"

namespace vek {
namespace {

using testing_support::dataPath;
using testing_support::expectInputError;

using Ids = std::vector<std::string>;

TEST(LayoutNames, CommandLineNamesAndAliases) {
    const struct {
        const char* name;
        RatingLayout layout;
    } cases[] = {
        {"auto", RatingLayout::Auto},          {"tab", RatingLayout::Whitespace},
        {"whitespace", RatingLayout::Whitespace}, {"space", RatingLayout::Whitespace},
        {"u.data", RatingLayout::Whitespace},   {"dat", RatingLayout::DoubleColon},
        {"ratings.dat", RatingLayout::DoubleColon}, {"csv", RatingLayout::Comma},
        {"comma", RatingLayout::Comma},         {"CSV", RatingLayout::Comma},
    };
    for (const auto& c : cases) {
        RatingLayout layout = RatingLayout::Auto;
        EXPECT_TRUE(parseLayoutName(c.name, &layout)) << c.name;
        EXPECT_EQ(layout, c.layout) << c.name;
    }
    // The name that layoutName gives must be accepted by parseLayoutName and lead back to the same
    // layout.
    for (RatingLayout layout : {RatingLayout::Auto, RatingLayout::Whitespace,
                                RatingLayout::DoubleColon, RatingLayout::Comma}) {
        RatingLayout back = RatingLayout::Auto;
        EXPECT_TRUE(parseLayoutName(layoutName(layout), &back));
        EXPECT_EQ(back, layout);
    }
    // Starts from a value other than Auto, so a failed parse that reset the output would show.
    // Names must match whole: "dat:" is refused although "dat" is known.
    RatingLayout untouched = RatingLayout::Comma;
    for (const char* unknown : {"", "xml", "tsv ", "dat:"}) {
        EXPECT_FALSE(parseLayoutName(unknown, &untouched)) << unknown;
    }
    EXPECT_EQ(untouched, RatingLayout::Comma);
}

TEST(InputFileErrorMessage, WithAndWithoutLine) {
    const InputFileError onLine("a/b.csv", 12, "the rating is empty");
    EXPECT_STREQ(onLine.what(), "a/b.csv:12: the rating is empty");
    EXPECT_EQ(onLine.path(), "a/b.csv");
    EXPECT_EQ(onLine.line(), 12);
    EXPECT_EQ(onLine.problem(), "the rating is empty");
    const InputFileError wholeFile("a/b.csv", 0, "the file is empty");
    EXPECT_STREQ(wholeFile.what(), "a/b.csv: the file is empty");
}

TEST(RatingMatrix, ColumnMajorWithZerosForMissing) {
    // The entry for row u and column i sits at u + users * i: user 12 (row 1) gave item 104
    // (column 2) a 2, which lands at 1 + 3 * 2 = 7.
    const RatingData data = readRatingFile(dataPath("small_u.data"));
    // Rows 3, 12, 40; columns 7, 55, 104.
    const std::vector<double> expected = {
        5, 4, 1,  // item 7
        3, 0, 0,  // item 55
        0, 2, 0,  // item 104
    };
    EXPECT_EQ(ratingMatrix(data), expected);
}

TEST(RatingMatrix, RefusesOverTheLimitBeforeAllocating) {
    // No ratings at all: only the id counts decide, and a 2.5e9-entry matrix
    // would be 20 GB if it were allocated first.
    RatingData data;
    data.path = "wide.csv";
    data.userIds.resize(50000);
    data.itemIds.resize(50000);
    expectInputError([&] { ratingMatrix(data); }, "wide.csv", 0,
                     "50000 users x 50000 items = 2500000000 matrix entries");
}

TEST(RatingDataOfMatrix, ReadsAsTheReaderReadsTheSameRatingsUserByUser) {
    // 3 x 2, column-major; 0 and negative entries are no rating.
    const std::vector<double> matrix = {4, 0, -1, 2.5, 5, 0};
    // Column 1 is 4, 0, -1 and column 2 is 2.5, 5, 0, so user 1 has two ratings, user 2 has one
    // and user 3 has none.
    const RatingData data = ratingDataOfMatrix(matrix.data(), 3, 2);
    const RatingData read = parseRatings("1 1 4\n1 2 2.5\n2 2 5\n", "ratings");
    // Ids are 1-based positions written as text. User 3 keeps an id without any rating, which text
    // cannot express, so the ids are compared with literals and not with the parsed data.
    EXPECT_EQ(data.userIds, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(data.itemIds, (std::vector<std::string>{"1", "2"}));
    ASSERT_EQ(data.ratings.size(), read.ratings.size());
    for (size_t k = 0; k < data.ratings.size(); ++k) {
        EXPECT_EQ(data.ratings[k].user, read.ratings[k].user);
        EXPECT_EQ(data.ratings[k].item, read.ratings[k].item);
        EXPECT_EQ(data.ratings[k].value, read.ratings[k].value);
        // Ratings made from a matrix are numbered as if written to a file user by user, one on
        // each line from 1.
        EXPECT_EQ(data.ratings[k].line, read.ratings[k].line);
    }
    // The way back to a matrix does not restore the -1: it was no rating, so it returns as 0.
    EXPECT_EQ(ratingMatrix(data), (std::vector<double>{4, 0, 0, 2.5, 5, 0}));
    // With no users there is no entry to read, so a null pointer is accepted and the item count is
    // still kept.
    EXPECT_EQ(ratingDataOfMatrix(nullptr, 0, 4).items(), 4);
}

// Positions in the messages are 1-based (row,column): index 1 of a 2 x 2 column-major matrix is
// ratings(2,1). The size case takes 65536 x 32768 = 2147483648 entries, one more than 2147483647,
// and passes a null pointer that must not be followed.
TEST(RatingDataOfMatrix, RefusesNonFiniteEntriesAndTooManyEntries) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::vector<double> matrix;
        const char* message;
    } cases[] = {{{1, nan, 3, 4}, "ratings(2,1) is NaN"},
                 {{1, 2, 3, inf}, "ratings(2,2) is Inf"},
                 {{1, 2, -inf, 4}, "ratings(1,2) is -Inf"}};
    for (const auto& c : cases) {
        try {
            ratingDataOfMatrix(c.matrix.data(), 2, 2);
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument& error) {
            // rfind with position 0 matches only at the start, so this is a prefix test and the
            // rest of the message may change freely.
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
        }
    }
    // The size is refused before any entry is looked at.
    EXPECT_THROW(ratingDataOfMatrix(nullptr, 65536, 32768), std::invalid_argument);
    // The product here is -2, which a check against the upper limit alone would let through.
    EXPECT_THROW(ratingDataOfMatrix(nullptr, -1, 2), std::invalid_argument);
}

// Code that adds users or items (attack injection) calls orderIds; the
// result must be what the reader builds from the same ratings in a file.
struct AddedCase {
    // Also becomes part of the test's name, so it must be unique in the suite and free of blanks
    // and punctuation.
    const char* name;
    // Must end with a newline, because the added lines are appended straight to this text.
    const char* original;
    // Lines added: "user item rating".
    std::vector<std::vector<std::string>> added;
};

// Names the case in test listings instead of printing its bytes.
void PrintTo(const AddedCase& c, std::ostream* os) { *os << c.name; }

class OrderIdsAfterAdding : public ::testing::TestWithParam<AddedCase> {};

TEST_P(OrderIdsAfterAdding, MatchesTheReaderOnTheWholeFile) {
    const AddedCase& c = GetParam();
    RatingData data = parseRatings(c.original, "t");
    std::string whole = c.original;
    for (const auto& line : c.added) {
        // Gives the index of an id, appending it when it is new. New ids thus land behind the
        // sorted ones, which is the disorder orderIds has to repair. Both returns are cast so that
        // the lambda has one return type.
        auto indexOf = [](std::vector<std::string>* ids, const std::string& id) {
            for (size_t k = 0; k < ids->size(); ++k) {
                if ((*ids)[k] == id) return static_cast<int32_t>(k);
            }
            ids->push_back(id);
            return static_cast<int32_t>(ids->size() - 1);
        };
        const int32_t user = indexOf(&data.userIds, line[0]);
        const int32_t item = indexOf(&data.itemIds, line[1]);
        data.ratings.push_back(Rating{user, item, std::stod(line[2]), 0});
        whole += line[0] + " " + line[1] + " " + line[2] + "\n";
    }
    // In the first case the users stand as 10, 30, 20, 5 and must become 5, 10, 20, 30, so the
    // ratings of user 10 move from row 0 to row 1.
    orderIds(&data);
    const RatingData expected = parseRatings(whole, "t");
    EXPECT_EQ(data.userIds, expected.userIds);
    EXPECT_EQ(data.itemIds, expected.itemIds);
    EXPECT_EQ(ratingMatrix(data), ratingMatrix(expected));
}

// In the second case one non-numeric user turns 9, 10 into the string order 10, 9, attacker1,
// attacker2, while the items stay numeric as 1, 2, 100.
INSTANTIATE_TEST_SUITE_P(
    RatingData, OrderIdsAfterAdding,
    ::testing::Values(
        AddedCase{"NumericUsersInBetween", "10 1 5\n30 2 4\n", {{"20", "1", "2"}, {"5", "3", "1"}}},
        AddedCase{"StringIdTurnsOrderToStrings",
                  "9 1 5\n10 2 4\n",
                  {{"attacker1", "2", "5"}, {"attacker2", "100", "1"}}},
        AddedCase{"ExistingUserNewItem", "b x 1\na y 2\n", {{"a", "w", "3"}}}),
    [](const ::testing::TestParamInfo<AddedCase>& info) { return std::string(info.param.name); });

TEST(OrderIds, RatingWithoutIdIsRefusedAndDataKept) {
    RatingData data = parseRatings("2 1 5\n1 1 4\n", "t");
    const RatingData before = data;
    // Two users give the valid indices 0 and 1, so user 2 has no id.
    data.ratings.push_back(Rating{2, 0, 1.0, 0});
    EXPECT_THROW(orderIds(&data), std::out_of_range);
    EXPECT_EQ(data.userIds, before.userIds);
    EXPECT_EQ(data.ratings[0].user, before.ratings[0].user);
}

TEST(OrderIds, IdOnTwoRowsIsRefusedAndDataKept) {
    // Adding an existing id as a new column would split its ratings over
    // two columns; orderIds says so instead of building that matrix.
    RatingData data;
    // Deliberately out of order, so that a sort begun before the duplicate was found would be
    // visible below.
    data.userIds = {"2", "1"};
    data.itemIds = {"9", "1", "1"};
    data.ratings = {Rating{0, 0, 5.0, 1}, Rating{1, 1, 4.0, 2}, Rating{0, 2, 3.0, 0}};
    const RatingData before = data;
    EXPECT_THROW(orderIds(&data), std::invalid_argument);
    // Unsorted as they were: nothing was half done.
    EXPECT_EQ(data.userIds, before.userIds);
    EXPECT_EQ(data.itemIds, before.itemIds);
    // User "2" still stands in row 0; sorting would have moved it to row 1.
    EXPECT_EQ(data.ratings[0].user, 0);
}

}  // namespace
}  // namespace vek
