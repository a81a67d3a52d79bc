#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "workflow/common/csv_text.h"
#include "workflow/common/json_text.h"
#include "workflow/common/mixing.h"

namespace vek {
namespace {

// Whatever a string holds, its text reads back as the same string: quotes,
// backslashes, control characters and UTF-8 as they are; bytes that are not
// UTF-8 as U+FFFD, so that the text stays JSON.
TEST(JsonText, StringsReadBackAsThemselves) {
    const struct {
        const char* text;
        const char* readBack;
    } cases[] = {
        {"plain", "plain"},
        {"say \"hi\"", "say \"hi\""},
        {"C:\\data", "C:\\data"},
        {"a\nb\tc\rd\be\ff", "a\nb\tc\rd\be\ff"},
        {"\x01\x1f\x7f", "\x01\x1f\x7f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"caf\xe9", "caf\xef\xbf\xbd"},  // Latin-1
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string text = jsonText(Json(c.text));
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        EXPECT_EQ(parseJson(text, "t").get<std::string>(), c.readBack) << text;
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

// A small document with a nested object, an array of objects and numbers of
// every kind, as the files of vek hold them.
Json sampleDocument() {
    Json value;
    value["n"] = 3.0;
    value["big"] = 1e16;
    value["none"] = std::nan("");
    value["seed"] = uint64_t{18446744073709551615ull};
    value["pair"]["a"] = 1;
    value["pair"]["b"] = true;
    value["rows"] = Json::array({Json{{"x", 0.5}}, Json{{"x", -2}}});
    value["empty"] = Json::array();
    return value;
}

// The layouts, to the byte: the files of earlier versions were written so.
TEST(JsonText, OneLineOrAKeyALineWithChosenArraysAnElementALine) {
    const Json value = sampleDocument();
    EXPECT_EQ(jsonText(value),
              "{\"n\": 3, \"big\": 1e+16, \"none\": null, \"seed\": 18446744073709551615, "
              "\"pair\": {\"a\": 1, \"b\": true}, \"rows\": [{\"x\": 0.5}, {\"x\": -2}], "
              "\"empty\": []}");
    EXPECT_EQ(jsonText(value, JsonLayout{true, {"rows", "empty"}}),
              "{\n"
              "  \"n\": 3,\n"
              "  \"big\": 1e+16,\n"
              "  \"none\": null,\n"
              "  \"seed\": 18446744073709551615,\n"
              "  \"pair\": {\"a\": 1, \"b\": true},\n"
              "  \"rows\": [\n"
              "    {\"x\": 0.5},\n"
              "    {\"x\": -2}\n"
              "  ],\n"
              "  \"empty\": []\n"
              "}");
    EXPECT_EQ(jsonText(Json::object(), JsonLayout{true, {}}), "{}");
}

// An edit keeps the text's layout, whichever it was, and its values.
TEST(EditJsonObject, KeepsTheLayoutOfTheText) {
    const Json value = sampleDocument();
    const JsonLayout layouts[] = {JsonLayout(), JsonLayout{true, {}},
                                  JsonLayout{true, {"rows"}}};
    for (const JsonLayout& layout : layouts) {
        const std::string text = jsonText(value, layout);
        EXPECT_EQ(editJsonObject(text, "t", [](Json&) {}), text);
        Json more = value;
        more["added"] = Json::array({1, 2});
        EXPECT_EQ(editJsonObject(text, "t", [](Json& object) { object["added"] = {1, 2}; }),
                  jsonText(more, layout));
    }
}

TEST(EditJsonObject, RefusesWhatIsNotAnObject) {
    for (const char* text : {"[1, 2]", "", "}", "{\"a\": ", "3", "{} {}"}) {
        try {
            editJsonObject(text, "metrics.json", [](Json&) {});
            ADD_FAILURE() << text << ": accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "metrics.json: the text is not a JSON object") << text;
        }
    }
    EXPECT_THROW(parseJson("{\"a\": nan}", "t"), std::invalid_argument);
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
    // Pieces hashed one after the other are their bytes hashed at once.
    EXPECT_EQ(fnv1a64("b", 1, fnv1a64("a")), fnv1a64("ab"));
    EXPECT_EQ(fnv1a64("", 0), fnv1a64(""));
}

}  // namespace
}  // namespace vek
