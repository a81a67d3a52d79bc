/*
 * Checks how a run's settings are written as JSON and how that JSON is put under the key run of an
 * existing object. One fixed record and a hand-written JSON object of the same values serve both
 * tests. Results are parsed before they are compared, so the layout is checked apart, by looking
 * for line breaks. A last test matches the form of the timestamp.
 */
#include "workflow/records/run_record.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "workflow/records/version.h"

namespace vek {
namespace {

// The path holds double quotes, so writing it unescaped would give text that does not parse. jobs
// stays unset, and the matching object has no jobs key.
RunRecord sample() {
    RunRecord record;
    record.tau = 0.125;
    record.alpha = 0.5;
    record.eta = 100;
    record.numIterations = 30;
    record.tauSource = "calibrated";
    record.route = "fast";
    record.detector = "vek";
    record.score = "sum";
    record.inputPath = "my \"u\".data";
    record.dataIdentity = "3x4-0123456789abcdef";
    record.version = vekVersion();
    record.argv = {"vek", "detect", "my \"u\".data"};
    record.started = "2026-01-02T03:04:05Z";
    record.ended = "2026-01-02T03:04:09Z";
    record.threads = 2;
    return record;
}

// The record's keys in their order, as runRecordJson writes them on one line.
Json sampleJson() {
    Json expected = Json::parse(R"({"tau": 0.125, "alpha": 0.5, "eta": 100, "num_iterations": 30,
        "tau_source": "calibrated", "route": "fast", "detector": "vek", "score": "sum",
        "input": {"path": "my \"u\".data", "data_identity": "3x4-0123456789abcdef"},
        "version": "", "argv": ["vek", "detect", "my \"u\".data"],
        "started": "2026-01-02T03:04:05Z", "ended": "2026-01-02T03:04:09Z", "threads": 2})");
    // Taken from the library, so a new version number does not break the comparison.
    expected["version"] = vekVersion();
    return expected;
}

TEST(RunRecordJson, NamesEverySettingAndEscapesTheCommandLine) {
    RunRecord record = sample();
    const std::string text = runRecordJson(record);
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(parseJson(text, "t"), sampleJson());
    record.jobs = 4;
    // JSON has no NaN, so the key stays and its value becomes null.
    record.tau = std::numeric_limits<double>::quiet_NaN();
    Json expected = sampleJson();
    expected["tau"] = nullptr;
    expected["jobs"] = 4;
    EXPECT_EQ(parseJson(runRecordJson(record), "t"), expected);
}

TEST(WithRunRecord, AddsRunAsTheLastKeyOfAnObjectInItsLayout) {
    const RunRecord record = sample();
    const struct {
        const char* object;
        const char* expected;  // without "run"
        bool multiline;
    } cases[] = {
        {"{\"a\": 1}", R"({"a": 1})", false},
        {"{}", "{}", false},
        {"{\n  \"a\": 1,\n  \"b\": [\n    {\"c\": 2}\n  ]\n}", R"({"a": 1, "b": [{"c": 2}]})", true},
    };
    for (const auto& c : cases) {
        const std::string text = withRunRecord(c.object, record);
        Json expected = Json::parse(c.expected);
        expected["run"] = sampleJson();
        EXPECT_EQ(parseJson(text, "t"), expected) << text;
        // Parsing drops white space, so line breaks are looked for in the raw text.
        EXPECT_EQ(text.find('\n') != std::string::npos, c.multiline) << text;
    }
    // An array, an empty text and a lone brace are no objects to add a key to.
    EXPECT_THROW(withRunRecord("[1, 2]", record), std::invalid_argument);
    EXPECT_THROW(withRunRecord("", record), std::invalid_argument);
    EXPECT_THROW(withRunRecord("}", record), std::invalid_argument);
}

TEST(UtcTimestamp, IsIso8601InUtc) {
    EXPECT_TRUE(std::regex_match(utcTimestamp(),
                                 std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")));
}

}  // namespace
}  // namespace vek
