#include "workflow/records/run_record.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <stdexcept>

#include "workflow/records/version.h"

namespace vek {
namespace {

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

TEST(RunRecordJson, NamesEverySettingAndEscapesTheCommandLine) {
    RunRecord record = sample();
    EXPECT_EQ(runRecordJson(record),
              "{\"tau\": 0.125, \"alpha\": 0.5, \"eta\": 100, \"num_iterations\": 30, "
              "\"tau_source\": \"calibrated\", \"route\": \"fast\", \"detector\": \"vek\", "
              "\"score\": \"sum\", \"input\": {\"path\": \"my \\\"u\\\".data\", "
              "\"data_identity\": \"3x4-0123456789abcdef\"}, \"version\": \"" +
                  std::string(vekVersion()) +
                  "\", \"argv\": [\"vek\", \"detect\", \"my \\\"u\\\".data\"], "
                  "\"started\": \"2026-01-02T03:04:05Z\", \"ended\": \"2026-01-02T03:04:09Z\", "
                  "\"threads\": 2}");
    record.jobs = 4;
    record.tau = std::numeric_limits<double>::quiet_NaN();
    const std::string text = runRecordJson(record);
    EXPECT_NE(text.find("\"tau\": null"), std::string::npos);
    EXPECT_NE(text.find(", \"jobs\": 4}"), std::string::npos);
}

TEST(WithRunRecord, AddsRunAsTheLastKeyOfAnObject) {
    const RunRecord record = sample();
    const std::string run = runRecordJson(record);
    EXPECT_EQ(withRunRecord("{\"a\": 1}", record), "{\"a\": 1, \"run\": " + run + "}");
    EXPECT_EQ(withRunRecord("{}", record), "{ \"run\": " + run + "}");
    EXPECT_EQ(withRunRecord("{\n  \"a\": 1\n}", record),
              "{\n  \"a\": 1,\n  \"run\": " + run + "\n}");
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
