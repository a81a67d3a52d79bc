/*
 * Tests the path from the bytes of a rating file to RatingData: recognising the layout, splitting
 * lines into fields, checking ids and ratings, and sorting the ids into rows and columns. A few
 * cases go through readRatingFile and small files on disk; the others hand text to parseRatings,
 * with a made-up name that errors repeat. Most groups are tables: a struct describes a case, a
 * TEST_P body checks it, and the suite below lists the cases by name. Failures go through
 * expectInputError, which checks path, line and problem together. The last groups cover
 * dataIdentity and the limit on the matrix size.
 */
#include "workflow/rating_files/read_ratings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "workflow/rating_files/data_identity.h"
#include "rating_test_support.h"

namespace vek {
namespace {

using testing_support::dataPath;
using testing_support::expectInputError;
using testing_support::ratingOf;

using Ids = std::vector<std::string>;

// ---- The layouts, read from small files -------------------------------------

TEST(ReadRatingFile, TabLayoutWithTimestamps) {
    const RatingData data = readRatingFile(dataPath("small_u.data"));
    EXPECT_EQ(data.path, dataPath("small_u.data"));
    EXPECT_EQ(data.format.layout, RatingLayout::Whitespace);
    EXPECT_EQ(data.format.separator, '\t');
    EXPECT_EQ(data.format.fieldCount, 4);
    // Numeric order, not the string order "104" < "55" < "7".
    EXPECT_EQ(data.userIds, (Ids{"3", "12", "40"}));
    EXPECT_EQ(data.itemIds, (Ids{"7", "55", "104"}));
    ASSERT_EQ(data.ratings.size(), 5u);
    // File order, with rows and columns of the sorted ids.
    EXPECT_EQ(data.ratings[2].user, 1);
    EXPECT_EQ(data.ratings[2].item, 2);
    EXPECT_EQ(data.ratings[2].value, 2.0);
    EXPECT_EQ(data.ratings[2].line, 3);
    // ratingOf gives 0 when the pair is absent. The reader refuses ratings of 0, so the two cannot
    // be confused.
    EXPECT_EQ(ratingOf(data, "3", "55"), 3.0);
}

TEST(ReadRatingFile, DoubleColonLayout) {
    const RatingData data = readRatingFile(dataPath("small_ratings.dat"));
    EXPECT_EQ(data.format.layout, RatingLayout::DoubleColon);
    EXPECT_EQ(data.format.fieldCount, 4);
    // Numeric order again: as strings, "17" would come before "5".
    EXPECT_EQ(data.userIds, (Ids{"5", "17"}));
    EXPECT_EQ(data.itemIds, (Ids{"4", "30"}));
    EXPECT_EQ(ratingOf(data, "17", "30"), 5.0);
    EXPECT_EQ(ratingOf(data, "5", "4"), 3.0);
}

TEST(ReadRatingFile, CommaLayoutWithHeaderAndHalfStars) {
    const RatingData data = readRatingFile(dataPath("small_header.csv"));
    EXPECT_EQ(data.format.layout, RatingLayout::Comma);
    EXPECT_TRUE(data.format.header);
    // The header is kept as written, without its line ending.
    EXPECT_EQ(data.format.headerLine, "userId,movieId,rating,timestamp");
    EXPECT_EQ(data.userIds, (Ids{"1", "9"}));
    EXPECT_EQ(data.itemIds, (Ids{"2", "10"}));
    EXPECT_EQ(ratingOf(data, "1", "10"), 4.5);
    EXPECT_EQ(ratingOf(data, "1", "2"), 0.5);
    EXPECT_EQ(ratingOf(data, "9", "10"), 3.0);
    // Lines count the header.
    EXPECT_EQ(data.ratings.front().line, 2);
}

TEST(ReadRatingFile, StringIdsOfReviewData) {
    const RatingData data = readRatingFile(dataPath("small_reviews.csv"));
    EXPECT_EQ(data.format.layout, RatingLayout::Comma);
    EXPECT_FALSE(data.format.header);
    // Byte-wise order: both start with A, and the digit 1 sorts before the letter Q.
    EXPECT_EQ(data.userIds, (Ids{"A1ZZ7YQ4E2M0K", "AQ3KZ9XW1B7PL"}));
    // One item id is all digits, the other not: byte-wise order for both.
    EXPECT_EQ(data.itemIds, (Ids{"0439023483", "B00XYZ1234"}));
    EXPECT_EQ(ratingOf(data, "AQ3KZ9XW1B7PL", "0439023483"), 2.0);
}

TEST(ReadRatingFile, MissingFileOrFolder) {
    const std::string missing = dataPath("no_such_file.data");
    expectInputError([&] { readRatingFile(missing); }, missing, 0, "cannot open the file");
    const std::string folder = VEK_TEST_DATA_DIR;
    // Opening and reading fail with different messages. On Linux a folder can often be opened like
    // a file, and only the read then fails.
    expectInputError([&] { readRatingFile(folder); }, folder, 0, "cannot read the file");
}

// ---- Layout recognition and forced layouts --------------------------------

struct LayoutCase {
    const char* name;
    const char* text;
    // The layout passed to parseRatings. Auto lets the text decide; any other value is a demand.
    RatingLayout asked;
    // The layout the result reports, which is never Auto in this table.
    RatingLayout read;
    // Expected in sorted order with duplicates merged, not in the order of the lines: two lines
    // about one item give one entry.
    Ids users;
    Ids items;
};

// Names the case in test listings instead of printing its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, ReadsIdsAsTheLayoutSplitsThem) {
    const LayoutCase& c = GetParam();
    // The name "t" is only a label here, since the text is already in memory.
    const RatingData data = parseRatings(c.text, "t", c.asked);
    EXPECT_EQ(data.format.layout, c.read);
    EXPECT_EQ(data.userIds, c.users);
    EXPECT_EQ(data.itemIds, c.items);
}

// In "a,b::c::4" the double colon wins, so the comma stays inside the user id. A comma in turn
// wins over the tabs around it, which are trimmed as blanks. Only the first three fields matter:
// the unclosed quote in the fifth field of "1,2,3,,x,"y" is no error. Inside quotes a comma
// belongs to the id and a doubled quote stands for one.
INSTANTIATE_TEST_SUITE_P(
    ReadRatings, Layouts,
    ::testing::Values(
        LayoutCase{"SpacesRecognised", "1 2 3\n4  5   1.5\n", RatingLayout::Auto,
                   RatingLayout::Whitespace, {"1", "4"}, {"2", "5"}},
        LayoutCase{"MixedTabsAndSpaces", "1\t 2 \t3\n", RatingLayout::Auto,
                   RatingLayout::Whitespace, {"1"}, {"2"}},
        LayoutCase{"FirstNonBlankLineDecides", "\n\n  \n1::2::3\n", RatingLayout::Auto,
                   RatingLayout::DoubleColon, {"1"}, {"2"}},
        LayoutCase{"DoubleColonBeatsComma", "a,b::c::4\n", RatingLayout::Auto,
                   RatingLayout::DoubleColon, {"a,b"}, {"c"}},
        LayoutCase{"ExtraColumnsIgnored", "1,2,3,,x,\"y\n4,5,1\n", RatingLayout::Auto,
                   RatingLayout::Comma, {"1", "4"}, {"2", "5"}},
        LayoutCase{"BlanksAroundCommaFields", " u1 , i1 ,\t2 \n", RatingLayout::Auto,
                   RatingLayout::Comma, {"u1"}, {"i1"}},
        LayoutCase{"QuotedCommaFields", "\"a,1\",\"say \"\"hi\"\"\",\"4\"\n", RatingLayout::Auto,
                   RatingLayout::Comma, {"a,1"}, {"say \"hi\""}},
        // Forcing a layout reads ids that would mislead recognition.
        LayoutCase{"ForcedCommaWithColonIds", "user::1,item::2,4\n", RatingLayout::Comma,
                   RatingLayout::Comma, {"user::1"}, {"item::2"}},
        LayoutCase{"ForcedTabWithCommaIds", "a,b\tc,d\t4\n", RatingLayout::Whitespace,
                   RatingLayout::Whitespace, {"a,b"}, {"c,d"}},
        LayoutCase{"ForcedCommaStillFindsHeader", "user,item,stars\nx,y,2\n",
                   RatingLayout::Comma, RatingLayout::Comma, {"x"}, {"y"}},
        LayoutCase{"ForcedDoubleColon", "1::2::3\n", RatingLayout::DoubleColon,
                   RatingLayout::DoubleColon, {"1"}, {"2"}},
        // In a file with tabs a space belongs to its field; runs of spaces
        // separate only in a file without tabs.
        LayoutCase{"SpaceInsideTabField", "u 1\tApollo 13\t4\nu 2\tApollo 13\t5\n",
                   RatingLayout::Auto, RatingLayout::Whitespace, {"u 1", "u 2"}, {"Apollo 13"}},
        LayoutCase{"CommaInsideTabField", "1\tParis, Texas\t4\n", RatingLayout::Auto,
                   RatingLayout::Whitespace, {"1"}, {"Paris, Texas"}},
        LayoutCase{"TabsAroundCommasStayCsv", "1,\t2,\t3\n", RatingLayout::Auto,
                   RatingLayout::Comma, {"1"}, {"2"}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// ---- How the file was written ----------------------------------------------

struct FormatCase {
    const char* name;
    const char* text;
    RatingLayout layout;
    // One character even for the double colon layout, where it is ':'. In the whitespace layout it
    // tells tabs from spaces.
    char separator;
    bool header;
    // Empty when there is no header; otherwise the line as written, quotes included, but without a
    // byte order mark or a carriage return.
    const char* headerLine;
    // Counts all fields of the line, also those the reader ignores. It comes from the first data
    // line, so later lines may have fewer.
    int fieldCount;
    bool crlf;
    // Looks at the very end of the text: blanks after the last newline make it false, while extra
    // blank lines leave it true.
    bool endsWithNewline;
};

// Names the case in test listings instead of printing its bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class Formats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formats, RecordsTheFileFormat) {
    const FormatCase& c = GetParam();
    const FileFormat format = parseRatings(c.text, "t").format;
    EXPECT_EQ(format.layout, c.layout);
    EXPECT_EQ(format.separator, c.separator);
    EXPECT_EQ(format.header, c.header);
    EXPECT_EQ(format.headerLine, c.headerLine);
    EXPECT_EQ(format.fieldCount, c.fieldCount);
    EXPECT_EQ(format.crlf, c.crlf);
    EXPECT_EQ(format.endsWithNewline, c.endsWithNewline);
}

// In BomBeforeData the literal is split after the mark because a hex escape takes every hex digit
// that follows: "\xBF1" would read the 1 as part of the escape. The mark must neither hide the
// first id nor end up in the header line.
INSTANTIATE_TEST_SUITE_P(
    ReadRatings, Formats,
    ::testing::Values(
        FormatCase{"SpaceSeparated", "1 2 3\n", RatingLayout::Whitespace, ' ', false, "", 3,
                   false, true},
        FormatCase{"TabCrlfNoLastNewline", "1\t2\t3\t4\r\n5\t6\t7\t8", RatingLayout::Whitespace,
                   '\t', false, "", 4, true, false},
        FormatCase{"SeparatorAfterLeadingBlanks", "  1  2 3\n", RatingLayout::Whitespace, ' ',
                   false, "", 3, false, true},
        // Any tab in the file makes tabs the only separator.
        FormatCase{"TabAfterLeadingBlanks", " \t1 \t2\t3\n", RatingLayout::Whitespace, '\t',
                   false, "", 3, false, true},
        FormatCase{"FieldsOfFirstDataLine", "1::2::3::4::5\n6::7::8\n",
                   RatingLayout::DoubleColon, ':', false, "", 5, false, true},
        FormatCase{"CsvHeader", "userId,movieId,rating,timestamp\n1,2,3.5,9\n",
                   RatingLayout::Comma, ',', true, "userId,movieId,rating,timestamp", 4, false,
                   true},
        FormatCase{"QuotedCsvHeader", "\"user_id\",\"item_id\",\"rating\"\n1,2,3\n",
                   RatingLayout::Comma, ',', true, "\"user_id\",\"item_id\",\"rating\"", 3,
                   false, true},
        FormatCase{"BomAndCrlfHeader", "\xEF\xBB\xBFu,i,r\r\n1,2,3\r\n", RatingLayout::Comma,
                   ',', true, "u,i,r", 3, true, true},
        FormatCase{"BomBeforeData", "\xEF\xBB\xBF" "1,2,3\n", RatingLayout::Comma, ',', false,
                   "", 3, false, true},
        FormatCase{"TrailingBlankLines", "1 2 3\n\n\n", RatingLayout::Whitespace, ' ', false, "",
                   3, false, true},
        FormatCase{"TrailingBlanksWithoutNewline", "1 2 3\n  ", RatingLayout::Whitespace, ' ',
                   false, "", 3, false, false}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST(ReadRatings, LinesCountBlankLinesAndTheBom) {
    const RatingData data = parseRatings("\xEF\xBB\xBF\r\n1 2 3\r\n\r\n  \r\n4 5 1\r\n", "t");
    ASSERT_EQ(data.ratings.size(), 2u);
    EXPECT_EQ(data.ratings[0].line, 2);
    EXPECT_EQ(data.ratings[1].line, 5);
    EXPECT_EQ(data.ratings[1].value, 1.0);
}

// A sign, an exponent, trailing zeros and a missing leading zero are all allowed: 25e-1 reads as
// 2.5. The expected values are exact in binary, so plain equality is enough.
TEST(ReadRatings, HalfStarsAndOtherWritingsOfNumbers) {
    const RatingData data =
        parseRatings("u,a,0.5\nu,b,1.5\nu,c,5\nu,d,+2.5\nu,e,3.50\nu,f,25e-1\nu,g,.5\n", "t");
    const std::vector<double> expected = {0.5, 1.5, 5, 2.5, 3.5, 2.5, 0.5};
    ASSERT_EQ(data.ratings.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        // The text has no header, so rating k stands on line k + 1.
        EXPECT_EQ(data.ratings[k].value, expected[k]) << "line " << k + 1;
    }
}

// ---- Id order ---------------------------------------------------------------

struct OrderCase {
    const char* name;
    // The ids must differ from each other: every line rates the same item, and a repeated id would
    // be refused as a duplicate rating.
    Ids inFileOrder;
    Ids sorted;
};

// Names the case in test listings instead of printing its bytes.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class IdOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(IdOrder, RowsFollowTheIdRule) {
    const OrderCase& c = GetParam();
    std::string text;
    for (size_t k = 0; k < c.inFileOrder.size(); ++k) {
        // The rating equals the line number, so value and line can be checked against each other
        // after the rows have been sorted.
        text += c.inFileOrder[k] + " item " + std::to_string(k + 1) + "\n";
    }
    const RatingData data = parseRatings(text, "t");
    EXPECT_EQ(data.userIds, c.sorted);
    // Each rating still belongs to the id on its line.
    for (const Rating& r : data.ratings) {
        // Lines count from 1 and the vector from 0. This fails if the ids were sorted but the row
        // numbers in the ratings were not changed with them.
        EXPECT_EQ(data.userIds[r.user], c.inFileOrder[r.line - 1]);
        EXPECT_EQ(r.value, static_cast<double>(r.line));
    }
}

// Ids sort as numbers only when all of them are integers; a single "x" or "1.5" puts the whole
// list in byte order, so 10 comes before 9. Equal numbers fall back to the string: 007, 07, 7, and
// -0 before 0 because '-' is the smaller byte. Numbers of 20 and more digits exceed a 64-bit
// integer and must still compare by value. Bytes compare as unsigned, which puts \xC3\xA9 after
// the ASCII letters.
INSTANTIATE_TEST_SUITE_P(
    ReadRatings, IdOrder,
    ::testing::Values(
        OrderCase{"Numeric", {"10", "9", "100", "-3", "0"}, {"-3", "0", "9", "10", "100"}},
        OrderCase{"OneNonIntegerMakesStringOrder", {"10", "9", "x"}, {"10", "9", "x"}},
        OrderCase{"DecimalIsNotInteger", {"2", "10", "1.5"}, {"1.5", "10", "2"}},
        OrderCase{"EqualValuesByString", {"7", "007", "8", "07"}, {"007", "07", "7", "8"}},
        OrderCase{"PlusSign", {"+5", "4", "-0", "0"}, {"-0", "0", "4", "+5"}},
        OrderCase{"LongerThanInt64",
                  {"100000000000000000000", "99999999999999999999", "5", "-100000000000000000000"},
                  {"-100000000000000000000", "5", "99999999999999999999",
                   "100000000000000000000"}},
        OrderCase{"ByteWiseNotLocale", {"b", "B", "a", "\xC3\xA9", "A"},
                  {"A", "B", "a", "b", "\xC3\xA9"}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST(ReadRatings, ManyIdsOfEveryWritingMapBackToTheirLines) {
    // Enough ids to grow every id table several times, in writings that
    // are looked up differently: small numbers, numbers with leading zeros
    // or past any array, and strings longer and shorter than 16 bytes. Each
    // id comes back on a later line, after the tables have grown.
    const int count = 3000;
    // The form of an id depends on k % 4, and the prefixes keep all ids distinct: 4 stays "4", 5
    // becomes "05", 6 gets the long name and 7 becomes "u7".
    auto userId = [](int k) {
        const std::string n = std::to_string(k);
        return k % 4 == 0 ? n : k % 4 == 1 ? "0" + n : k % 4 == 2 ? "user-with-a-long-name-" + n
                                                                   : "u" + n;
    };
    // The middle form puts ten digits in front, so item 1 becomes "98765432101", a number too
    // large to serve as an array index.
    auto itemId = [](int k) {
        const std::string n = std::to_string(k);
        return k % 3 == 0 ? n : k % 3 == 1 ? "9876543210" + n : "i" + n;
    };
    std::vector<std::pair<std::string, std::string>> lines;
    for (int k = 0; k < count; ++k) lines.emplace_back(userId(k), itemId(k));
    // The items shift by one against the first pass, so every id comes back but no user and item
    // pair does; a repeated pair would be refused. The remainder pairs the last user with item 0.
    for (int k = 0; k < count; ++k) lines.emplace_back(userId(k), itemId((k + 1) % count));
    std::string text;
    for (const auto& line : lines) text += line.first + "," + line.second + ",1\n";
    const RatingData data = parseRatings(text, "t");
    // More users than this would mean that a returning id was not found in its table and got a
    // second row.
    EXPECT_EQ(data.users(), count);
    EXPECT_EQ(data.items(), count);
    for (const Rating& r : data.ratings) {
        EXPECT_EQ(data.userIds[r.user], lines[r.line - 1].first);
        EXPECT_EQ(data.itemIds[r.item], lines[r.line - 1].second);
    }
    // Plain string order applies because some of the user ids are not integers.
    EXPECT_TRUE(std::is_sorted(data.userIds.begin(), data.userIds.end()));
}

// The rule is applied to users and items separately: string ids among the users do not stop items
// 9 and 10 from sorting as numbers.
TEST(ReadRatings, ItemsAndUsersAreOrderedEachByTheirOwnKind) {
    const RatingData data = parseRatings("u2 10 1\nu1 9 2\n", "t");
    EXPECT_EQ(data.userIds, (Ids{"u1", "u2"}));
    EXPECT_EQ(data.itemIds, (Ids{"9", "10"}));
}

// ---- Bad input ----------------------------------------------------------------

struct BadCase {
    const char* name;
    const char* text;
    RatingLayout layout;
    // The 1-based line the error must name, or 0 when the problem concerns the whole file.
    int64_t line;
    // A part of the problem text is enough, so a case can pin the telling words and leave the rest
    // open.
    const char* problem;
};

// Names the case in test listings instead of printing its bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, OneErrorNamingLineAndProblem) {
    const BadCase& c = GetParam();
    // The name given to parseRatings must come back as the path of the error, although no such
    // file is opened.
    expectInputError([&] { parseRatings(c.text, "bad.txt", c.layout); }, "bad.txt", c.line,
                     c.problem);
}

INSTANTIATE_TEST_SUITE_P(
    ReadRatings, BadInput,
    ::testing::Values(
        BadCase{"Empty", "", RatingLayout::Auto, 0, "empty"},
        BadCase{"OnlyBlankLines", "\n \r\n\t\n", RatingLayout::Auto, 0, "empty"},
        BadCase{"OnlyBom", "\xEF\xBB\xBF", RatingLayout::Auto, 0, "empty"},
        BadCase{"HeaderOnly", "userId,movieId,rating,timestamp\r\n", RatingLayout::Auto, 0,
                "header line and no ratings"},
        BadCase{"TooFewFieldsTab", "1 2 5\n3 4\n", RatingLayout::Auto, 2, "found 2 fields"},
        BadCase{"TooFewFieldsDat", "1::2::5\n1::3\n", RatingLayout::Auto, 2, "found 2 fields"},
        BadCase{"TooFewFieldsCsvAfterBlank", "1,2,5\n\n1,3\n", RatingLayout::Auto, 3,
                "found 2 fields"},
        BadCase{"LaterLineInOtherLayout", "1 2 3\n4,5,6\n", RatingLayout::Auto, 2,
                "found 1 field"},
        BadCase{"ForcedLayoutDoesNotFit", "1::2::5\n", RatingLayout::Comma, 1,
                "read in the 'csv' layout"},
        BadCase{"EmptyUserId", "1,2,5\n,2,5\n", RatingLayout::Auto, 2, "user id is empty"},
        BadCase{"EmptyQuotedUserId", "\"\",2,5\n", RatingLayout::Auto, 1, "user id is empty"},
        BadCase{"EmptyItemId", "1::::5\n", RatingLayout::Auto, 1, "item id is empty"},
        BadCase{"EmptyRating", "1,2,\n", RatingLayout::Auto, 1, "rating is empty"},
        BadCase{"NonNumericRating", "1 2 5\n1 3 four\n", RatingLayout::Auto, 2,
                "'four' is not a number"},
        BadCase{"TrailingTextAfterRating", "1 2 4.5x\n", RatingLayout::Auto, 1,
                "'4.5x' is not a number"},
        // Only a first line that names its columns is a header: a malformed
        // first rating, or a word beside numeric ids, is data.
        BadCase{"MalformedFirstCsvRatingIsData", "196,242,3.5x,881250949\n1,2,3\n",
                RatingLayout::Auto, 1, "'3.5x' is not a number"},
        BadCase{"WordBesideIdsOnFirstCsvLineIsData", "196,242,good\n1,2,3\n", RatingLayout::Auto,
                1, "'good' is not a number"},
        // A decimal comma is named as such, whatever the layout.
        BadCase{"DecimalCommaInTabFile", "1\t2\t4,5\n", RatingLayout::Auto, 1,
                "'4,5' is not a number: it is written with a decimal comma; write ratings with a "
                "decimal point (4.5)"},
        BadCase{"DecimalCommaQuotedInCsv", "1,2,\"4,5\"\n", RatingLayout::Auto, 1,
                "decimal point (4.5)"},
        BadCase{"LineWithoutTabInTabFile", "1\t2\t3\n4 5 6\n", RatingLayout::Auto, 2,
                "separated by tabs, found 1 field"},
        BadCase{"SquareOverflows", "1 2 5\n1 3 1e308\n", RatingLayout::Auto, 2,
                "'1e308' is too large: the module squares (rating - 3)"},
        BadCase{"SquareOverflowsJustPastTheBound", "1 2 1.35e154\n", RatingLayout::Auto, 1,
                "too large"},
        BadCase{"QuotedFieldWithLineBreak", "u,i,r\n\"The\nMovie\",2,5\n", RatingLayout::Auto, 2,
                "a quoted field runs past the end of the line (it holds a line break?)"},
        BadCase{"CrOnlyLinesNumbered", "u,i,r\r1,2,3\r1,3,x\r", RatingLayout::Auto, 3,
                "'x' is not a number"},
        BadCase{"CrOnlyHeaderAndRatings", "u,i,r\r\r", RatingLayout::Auto, 0,
                "header line and no ratings"},
        BadCase{"DecimalCommaInForcedTab", "1\t2\t4,5\n", RatingLayout::Whitespace, 1,
                "'4,5' is not a number"},
        BadCase{"Infinite", "1 2 5\n1 3 inf\n", RatingLayout::Auto, 2, "not a finite number"},
        BadCase{"NotANumber", "1::2::nan\n", RatingLayout::Auto, 1, "not a finite number"},
        BadCase{"Overflow", "1 2 1e400\n", RatingLayout::Auto, 1, "out of the range"},
        BadCase{"ZeroMeansMissing", "1 2 5\n1 3 0\n", RatingLayout::Auto, 2,
                "0 means \"no rating\""},
        BadCase{"NegativeZero", "1 2 -0.0\n", RatingLayout::Auto, 1, "is not above 0"},
        BadCase{"Negative", "1,2,5\n1,3,-1\n", RatingLayout::Auto, 2, "'-1' is not above 0"},
        BadCase{"DuplicatePairNamesBothLines", "1 2 5\n3 2 1\n\n1 2 4\n", RatingLayout::Auto, 4,
                "user '1' rated item '2' twice: on line 1 and on line 4"},
        BadCase{"DuplicateAfterHeader", "u,i,r\na,b,1\nc,d,2\na,b,1\n", RatingLayout::Auto, 4,
                "on line 2 and on line 4"},
        BadCase{"UnclosedQuote", "\"a,2,5\n", RatingLayout::Auto, 1, "no closing quote"},
        BadCase{"TextAfterQuote", "\"a\"b,2,5\n", RatingLayout::Auto, 1,
                "text follows the closing quote"},
        BadCase{"HeaderOutsideCsv", "user item rating\n1 2 3\n", RatingLayout::Auto, 1,
                "only recognised in the comma layout"},
        BadCase{"ControlBytesShownEscaped", "1 2 \x01\x7f\n", RatingLayout::Auto, 1,
                "'\\x01\\x7F' is not a number"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// Bytes a C string cannot hold (NUL) and files that are not text at all.
struct BytesCase {
    const char* name;
    // A std::string, because a NUL would end a plain C string and cut the case short.
    std::string text;
    int64_t line;
    std::string problem;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay beside
// the struct. Without it the listings would show the raw bytes.
void PrintTo(const BytesCase& c, std::ostream* os) { *os << c.name; }

class BadBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(BadBytes, OneErrorNamingWhatTheBytesAre) {
    const BytesCase& c = GetParam();
    // The name matters for compressed files, where the hint repeats it in the command to run, as
    // in "gunzip f.data".
    expectInputError([&] { parseRatings(c.text, "f.data"); }, "f.data", c.line, c.problem);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    ReadRatings, BadBytes,
    ::testing::Values(
        BytesCase{"NulInUserId", "1 2 3\nab\0c 2 3\n"s, 2,
                  "column 3: the user id 'ab\\x00c' holds the control byte 0x00"},
        BytesCase{"EscapeInQuotedItemId", "u,\"x\x1b[0m\",3\n"s, 1,
                  "column 5: the item id 'x\\x1B[0m' holds the control byte 0x1B"},
        BytesCase{"DeleteInDatId", "1::i\x7f::3\n"s, 1, "column 5: the item id"},
        BytesCase{"TabInCsvId", "a\tb,c,3\n"s, 1, "control byte 0x09"},
        BytesCase{"Gzip", "\x1f\x8b\x08\0\0\0\0\0"s, 0,
                  "this is a gzip-compressed file; decompress it first (gunzip f.data)"},
        BytesCase{"Bzip2", "BZh91AY&SY"s, 0, "bzip2-compressed file; decompress it first (bunzip2 f.data)"},
        BytesCase{"Xz", "\xfd" "7zXZ\0\0\x04"s, 0, "xz-compressed file; decompress it first (unxz f.data)"},
        BytesCase{"Zstd", "\x28\xb5\x2f\xfd\x24\x00"s, 0, "zstd-compressed file; decompress it first (unzstd f.data)"},
        BytesCase{"Zip", "PK\x03\x04\x14\0\0\0"s, 0, "zip archive; extract the rating file from it first (unzip f.data)"},
        BytesCase{"Utf16", "\xff\xfe" "1\0 \0" "2\0"s, 0, "UTF-16 text"}),
    [](const ::testing::TestParamInfo<BytesCase>& info) { return std::string(info.param.name); });

// The bytes \xff\xfe are refused as UTF-16 at the start of a file but are ordinary in an id
// further on. The tabs make the space before x part of the item id.
TEST(ReadRatings, IdBytesOtherThanControlBytesAreKept) {
    // Latin-1 and broken UTF-8 bytes are ids like any other: kept as they are.
    const RatingData data = parseRatings("caf\xe9\t\xff\xfe x\t4\n", "t");
    EXPECT_EQ(data.userIds, (Ids{"caf\xe9"}));
    EXPECT_EQ(data.itemIds, (Ids{"\xff\xfe x"}));
    // "BZh" and a block size without the block magic after it is text.
    EXPECT_EQ(parseRatings("BZh9 2 3\n", "t").userIds, (Ids{"BZh9"}));
}

// The counterpart of SquareOverflowsJustPastTheBound: 1.3e154 squared is 1.69e308, still below the
// largest double of about 1.797e308. Together the two cases hold the limit from both sides.
TEST(ReadRatings, LargestRatingWhoseSquareIsFinite) {
    EXPECT_EQ(parseRatings("1 2 1.3e154\n", "t").ratings[0].value, 1.3e154);
}

// ---- Line endings -------------------------------------------------------------

struct EndingCase {
    const char* name;
    const char* text;
    // Set when the first line ends in CR LF. It and cr are never both true, and both are false for
    // plain LF.
    bool crlf;
    // Set when a lone CR ends the first line; the whole text is then split at CRs.
    bool cr;
    bool endsWithNewline;
    std::vector<int64_t> lines;  // of the ratings
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class LineEndings : public ::testing::TestWithParam<EndingCase> {};

TEST_P(LineEndings, EveryEndingEndsALine) {
    const EndingCase& c = GetParam();
    const RatingData data = parseRatings(c.text, "t");
    EXPECT_EQ(data.format.crlf, c.crlf);
    EXPECT_EQ(data.format.cr, c.cr);
    EXPECT_EQ(data.format.endsWithNewline, c.endsWithNewline);
    // Each case holds the same two users, so a line ending that was missed or left inside a field
    // shows up here.
    EXPECT_EQ(data.userIds, (Ids{"1", "4"}));
    std::vector<int64_t> lines;
    for (const Rating& r : data.ratings) lines.push_back(r.line);
    EXPECT_EQ(lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    ReadRatings, LineEndings,
    ::testing::Values(
        EndingCase{"Lf", "1 2 3\n4 5 1\n", false, false, true, {1, 2}},
        EndingCase{"CrLf", "1 2 3\r\n4 5 1\r\n", true, false, true, {1, 2}},
        EndingCase{"CrOnly", "1 2 3\r4 5 1\r", false, true, true, {1, 2}},
        EndingCase{"CrOnlyCsvWithHeader", "u,i,r\r1,2,3\r\r4,5,1", false, true, false, {2, 4}},
        EndingCase{"CrOnlyLastLineWithoutEnding", "1\t2\t3\r4\t5\t1", false, true, false, {1, 2}},
        // The first line's ending is the file's; later ones may differ.
        EndingCase{"MixedEndings", "1 2 3\r\n4 5 1\r", true, false, true, {1, 2}}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

// ---- The identity of ratings as read ------------------------------------------

TEST(DataIdentity, TheRatingsNotTheirWriting) {
    const std::string identity = dataIdentity(parseRatings("1\t10\t4\n2\t20\t3\n", "t"));
    // The identity starts with users x items, readable at a glance, followed by a dash.
    EXPECT_EQ(identity.substr(0, 4), "2x2-");
    // Four characters of prefix and sixteen more that depend on the ratings.
    EXPECT_EQ(identity.size(), 4u + 16u);
    // The same ratings in another layout or with other line endings.
    for (const char* same : {"1 10 4\r\n2 20 3\r\n", "u,i,r\r1,10,4\r2,20,3\r",
                             "1::10::4.0::99\n2::20::3::98\n"}) {
        // Header, timestamps and the writing of a number do not count: 4.0 is the same rating as
        // 4.
        EXPECT_EQ(dataIdentity(parseRatings(same, "t")), identity) << same;
    }
    // Other ratings: a value, an id, where one id ends and the next begins.
    for (const char* other : {"1\t10\t4.5\n2\t20\t3\n", "1\t10\t4\n3\t20\t3\n",
                              "1\t10\t4\n2\t2\t3\n", "11\t0\t4\n2\t20\t3\n"}) {
        // All of these are 2 x 2 as well, so the difference has to come from the part after the
        // dash. The last one has user 11 with item 0 where the first text has user 1 with item 10:
        // joined without a boundary, both would read 110.
        EXPECT_NE(dataIdentity(parseRatings(other, "t")), identity) << other;
    }
}

TEST(ReadRatings, SameIdWrittenDifferentlyIsNoDuplicate) {
    // Ids are tokens: 7 and 007 are two users, even though they sort as equal numbers.
    const RatingData data = parseRatings("7 1 5\n007 1 4\n", "t");
    // Equal as numbers, so the string decides and 007 takes row 0.
    EXPECT_EQ(data.userIds, (Ids{"007", "7"}));
    EXPECT_EQ(ratingOf(data, "007", "1"), 4.0);
}

TEST(ReadRatings, MatrixOverTheLimitIsRefusedAfterReading) {
    // 46341 x 46341 is the first square past 2^31 - 1; a product taken in
    // 32 bits would wrap and pass.
    std::string text;
    for (int k = 0; k < 46341; ++k) {
        // Each user rates just one item of their own, so a text of 46341 short lines is enough to
        // describe a matrix of more than 2^31 entries.
        text += "u" + std::to_string(k) + " i" + std::to_string(k) + " 1\n";
    }
    // One user and item fewer would pass: 46340 x 46340 = 2147395600 is below the limit. The
    // counts are known only once all lines are read, so the error names the file and no line.
    expectInputError([&] { parseRatings(text, "big.data"); }, "big.data", 0,
                     "46341 users x 46341 items = 2147488281 matrix entries, more than the "
                     "module's limit of 2147483647");
}

}  // namespace
}  // namespace vek
