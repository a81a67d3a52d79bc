/*
 * Checks how label texts, which name either attackers or single malicious ratings, are resolved
 * against rating data. The fixture loads a small rating file, and readLabelsFile or parseLabels
 * looks up the ids of a label text in it. Whichever kind is given, the other is derived, so
 * attackers holds row indices and maliciousRatings positions in the rating file for both.
 * locationMatrix turns the result into a column-major matrix and formatLabels turns it back into
 * text. Faulty texts run through a table that expects one error with source, line and problem.
 */
#include "workflow/rating_files/labels_file.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "workflow/rating_files/read_ratings.h"
#include "rating_test_support.h"

namespace vek {
namespace {

using testing_support::dataPath;
using testing_support::expectInputError;

// small_u.data, rows 3, 12, 40 and columns 7, 55, 104, in file order:
//   0: 12 7 4   1: 3 7 5   2: 12 104 2   3: 40 7 1   4: 3 55 3
class LabelsOfSmallFile : public ::testing::Test {
protected:
    // Loaded anew for each test, as gtest builds a fresh fixture every time. Rows and columns are
    // in ascending id order and not in file order: user 3 is row 0 although the file starts with
    // user 12.
    const RatingData data = readRatingFile(dataPath("small_u.data"));
};

TEST_F(LabelsOfSmallFile, AttackersOnePerLineWithCommentsAndRepeats) {
    const Labels labels = readLabelsFile(dataPath("small_u_attackers.txt"), data);
    EXPECT_EQ(labels.kind, Labels::Kind::Users);
    EXPECT_EQ(labels.attackers, (std::vector<int32_t>{1, 2}));  // 12 and 40
    // Every observed rating of 12 and 40.
    EXPECT_EQ(labels.maliciousRatings, (std::vector<int64_t>{0, 2, 3}));
}

// The reverse of the attackers file: the ratings are given and their users derived. Ratings 2, 3
// and 4 belong to users 12, 40 and 3, that is rows 1, 2 and 0, and the result lists them in
// ascending order.
TEST_F(LabelsOfSmallFile, MaliciousRatingsWithEachSeparatorAndCrlf) {
    const Labels labels = readLabelsFile(dataPath("small_u_malicious.txt"), data);
    EXPECT_EQ(labels.kind, Labels::Kind::Ratings);
    EXPECT_EQ(labels.maliciousRatings, (std::vector<int64_t>{2, 3, 4}));
    EXPECT_EQ(labels.attackers, (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(LabelsOfSmallFile, RepeatedRatingCountsOnce) {
    // The text starts with a UTF-8 byte order mark, which must not become part of the first id.
    // The literal is split after it because a hex escape would otherwise take in the digits 12.
    // Blank, tab and comma all name the same rating.
    const Labels labels = parseLabels("\xEF\xBB\xBF" "12 7\n\n  12\t7  \n12 , 7\n", "l", data);
    EXPECT_EQ(labels.maliciousRatings, (std::vector<int64_t>{0}));
    EXPECT_EQ(labels.attackers, (std::vector<int32_t>{1}));
}

TEST_F(LabelsOfSmallFile, LocationMatrixMarksTheMaliciousRatings) {
    const Labels labels = readLabelsFile(dataPath("small_u_malicious.txt"), data);
    // Column-major 3 x 3: (12, 104), (3, 55), (40, 7).
    const std::vector<double> expected = {
        0, 0, 1,  // item 7
        1, 0, 0,  // item 55
        0, 1, 0,  // item 104
    };
    EXPECT_EQ(locationMatrix(labels, data), expected);
    // Attackers mark all their ratings, and nothing where they have none.
    const Labels users = readLabelsFile(dataPath("small_u_attackers.txt"), data);
    // Users 12 and 40 are rows 1 and 2. Both rated item 7, which gives 0, 1, 1; neither rated item
    // 55; only 12 rated item 104, which gives 0, 1, 0.
    EXPECT_EQ(locationMatrix(users, data), (std::vector<double>{0, 1, 1, 0, 0, 0, 0, 1, 0}));
}

struct BadLabelsCase {
    const char* name;
    const char* text;
    // Counted from 1, with comments and blank lines included, or 0 when the problem concerns the
    // file as a whole.
    int64_t line;
    const char* problem;
};

// Names the case in test listings instead of printing its bytes.
void PrintTo(const BadLabelsCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from LabelsOfSmallFile.
class BadLabels : public LabelsOfSmallFile, public ::testing::WithParamInterface<BadLabelsCase> {};

TEST_P(BadLabels, OneErrorNamingLineAndProblem) {
    const BadLabelsCase& c = GetParam();
    expectInputError([&] { parseLabels(c.text, "labels.txt", data); }, "labels.txt", c.line,
                     c.problem);
}

INSTANTIATE_TEST_SUITE_P(
    Labels, BadLabels,
    ::testing::Values(
        BadLabelsCase{"Empty", "", 0, "the file is empty"},
        BadLabelsCase{"OnlyComments", "# nobody\n\n  # still nobody\n", 0, "only comments"},
        BadLabelsCase{"UsersThenRatings", "12\n# pair follows\n3 55\n", 3,
                      "names a true malicious rating (a user id and an item id) but line 1 "
                      "names a true attacker"},
        BadLabelsCase{"RatingsThenUsers", "3 55\n12\n", 2,
                      "names a true attacker (one user id) but line 1"},
        BadLabelsCase{"ThreeFields", "12 7 4\n", 1, "found 3 fields"},
        BadLabelsCase{"EmptyIdAfterComma", "12,\n", 1, "an id is empty"},
        BadLabelsCase{"UnknownUser", "12\n99\n", 2, "user '99' is not among the users of"},
        BadLabelsCase{"UnknownItem", "12 7\n12 8\n", 2, "item '8' is not among the items of"},
        // Both ids are known, but 40 never rated 55.
        BadLabelsCase{"UnobservedPair", "40 55\n", 1, "user '40' has no rating of item '55'"},
        // Ids are matched as written, not as numbers.
        BadLabelsCase{"IdsAreTokens", "012\n", 1, "user '012' is not among the users"},
        // A tab separates alone: the space stays inside the item id.
        BadLabelsCase{"SpaceInsideTabField", "12\t7 55\n", 1, "item '7 55' is not among the items"},
        BadLabelsCase{"Gzip", "\x1f\x8b\x08", 0, "gzip-compressed file; decompress it first"}),
    [](const ::testing::TestParamInfo<BadLabelsCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(LabelsOfSmallFile, MissingFile) {
    const std::string missing = dataPath("no_such_labels.txt");
    expectInputError([&] { readLabelsFile(missing, data); }, missing, 0, "cannot open the file");
}

// formatLabels writes what parseLabels reads back to the same labels, in
// the file's own ids (here strings that sort differently from file order).
TEST(FormatLabels, RoundTripOfBothKinds) {
    const RatingData data = readRatingFile(dataPath("small_reviews.csv"));
    // One text of each kind; the second also mixes a comma and a blank as separators, which must
    // make no difference to the labels read.
    for (const char* text : {"AQ3KZ9XW1B7PL\n", "A1ZZ7YQ4E2M0K,B00XYZ1234\nAQ3KZ9XW1B7PL 0439023483\n"}) {
        const Labels labels = parseLabels(text, "l", data);
        const std::string written = formatLabels(labels, data);
        const Labels back = parseLabels(written, "l", data);
        // All three fields are compared, since a change of kind alone could leave the derived
        // lists equal.
        EXPECT_EQ(back.kind, labels.kind) << text;
        EXPECT_EQ(back.attackers, labels.attackers) << text;
        EXPECT_EQ(back.maliciousRatings, labels.maliciousRatings) << text;
    }
    const Labels pairs = parseLabels("AQ3KZ9XW1B7PL,0439023483\n", "l", data);
    // The pair was read with a comma and is written with a tab, so the round trip keeps the labels
    // but not the original text.
    EXPECT_EQ(formatLabels(pairs, data), "AQ3KZ9XW1B7PL\t0439023483\n");
}

}  // namespace
}  // namespace vek
