#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "workflow/common/csv_text.h"
#include "workflow/common/json_text.h"
#include "workflow/common/mixing.h"

namespace vek {
namespace {

TEST(JsonQuoted, EscapesWhatJsonNeedsAndPassesTheRest) {
    const struct {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\data", "\"C:\\\\data\""},
        {"a\nb\tc", "\"a\\nb\\tc\""},
        {"\x01", "\"\\u0001\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // UTF-8 as it is
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonQuoted(c.text), c.quoted) << c.text;
    }
}

TEST(JsonNumber, ShortestRoundTripAndNullForWhatJsonCannotHold) {
    EXPECT_EQ(jsonNumber(0.45), "0.45");
    EXPECT_EQ(jsonNumber(1e-300), "1e-300");
    EXPECT_EQ(jsonNumber(3.0), "3");
    EXPECT_EQ(jsonNumber(std::nan("")), "null");
    EXPECT_EQ(jsonNumber(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(jsonNumber(-std::numeric_limits<double>::infinity()), "null");
}

// Quoting then splitting gives the fields back, whatever they hold.
TEST(CsvText, QuotedFieldsSplitBackToThemselves) {
    const std::vector<std::string> fields = {"plain", "a,b", "say \"hi\"", "two\nlines", "",
                                             "\r"};
    std::string line;
    for (const std::string& field : fields) {
        line += (line.empty() ? "" : ",") + csvField(field);
    }
    std::vector<std::string> split;
    ASSERT_TRUE(splitCsvLine(line, &split));
    EXPECT_EQ(split, fields);
    EXPECT_EQ(csvField("plain"), "plain");
    EXPECT_FALSE(splitCsvLine("a,\"open", &split));
}

// Vigna's splitmix64.c from seed 1234567: the generator and the output
// function are the same mixing.
TEST(Mixing, SplitMix64MatchesTheReferenceAndItsOutputFunction) {
    uint64_t state = 1234567;
    const uint64_t first = splitMix64(&state);
    EXPECT_EQ(first, 6457827717110365317ULL);
    EXPECT_EQ(splitMix64(uint64_t{1234567}), first);
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
}

}  // namespace
}  // namespace vek
