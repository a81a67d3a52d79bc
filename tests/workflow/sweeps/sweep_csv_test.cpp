/*
 * Checks the CSV form of sweep results from a single row up to files on disk. Records are
 * formatted with formatSweepRecord, read back with parseSweepCsv and compared, in the current
 * layout of 38 columns and in the earlier ones of 35 and 30. A parsed SweepFile carries two values
 * that the writer needs to resume: completeBytes, where the intact part ends, and columns, the
 * layout to keep. The file tests therefore read first and then open a SweepCsvWriter with those
 * values. Damaged or foreign texts must end in a SweepFileError that says where the trouble is.
 */
#include "workflow/sweeps/sweep_csv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstddef>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace vek {
namespace {

// A record whose values are hard to carry through text: a quoted id, a NaN, fractions without a
// finite binary form and numbers near the limits of their types. The detector and the items
// metrics are left at their defaults, so tests that need them set them themselves.
SweepRecord sampleRecord(const std::string& key) {
    SweepRecord r;
    r.key = key;
    r.model = "average";
    r.intent = "push";
    r.attackSize = 0.05;
    r.fillerSize = 0.1;
    r.tau = "default";
    r.seed = 2;
    r.settings = "alpha=default;eta=default;iterations=20;k=attackers";
    // The largest 64-bit unsigned value, 2^64 - 1: reading it as a signed integer or through a
    // double would not give it back.
    r.jobSeed = 18446744073709551615ull;
    r.users = 63;
    r.items = 40;
    r.attackers = 3;
    r.targets = "item \"7\", and 9";  // ids may hold commas and quotes
    r.tauUsed = 0.3769;
    r.alphaUsed = 0.0126;
    r.etaUsed = 10;
    r.iterationsUsed = 20;
    r.seconds = 0.123456789;
    r.k = 3;
    r.precisionAtK = 2.0 / 3.0;
    r.recallAtK = 2.0 / 3.0;
    r.auc = 0.9;
    r.precision = 0.1;
    r.recall = std::nan("");
    r.f1 = 0.0;
    r.ratingPrecision = 0.25;
    // Far too small for fixed notation with a few decimals, which would turn it into 0.
    r.ratingRecall = 1e-300;
    r.ratingF1 = 0.5;
    r.flaggedUsers = 5;
    // Larger than a 32-bit integer can hold.
    r.flaggedRatings = 12345678901ll;
    r.residualPrecisionAtK = 1.0 / 3.0;
    r.residualRecallAtK = 1.0 / 3.0;
    r.residualAuc = 0.75;
    r.tasteRank = 6;
    return r;
}

// Comparing the formatted rows covers all columns at once and copes with NaN, which is never equal
// to itself. The single members follow because two records could format alike if a column were
// left out of the row; recall is compared by its NaN state for the same reason of inequality.
void expectSame(const SweepRecord& a, const SweepRecord& b) {
    EXPECT_EQ(formatSweepRecord(a), formatSweepRecord(b));
    EXPECT_EQ(a.key, b.key);
    EXPECT_EQ(a.targets, b.targets);
    EXPECT_EQ(a.settings, b.settings);
    EXPECT_EQ(a.jobSeed, b.jobSeed);
    EXPECT_EQ(a.precisionAtK, b.precisionAtK);
    EXPECT_EQ(a.flaggedRatings, b.flaggedRatings);
    EXPECT_EQ(std::isnan(a.recall), std::isnan(b.recall));
    EXPECT_EQ(a.detector, b.detector);
    EXPECT_EQ(a.residualPrecisionAtK, b.residualPrecisionAtK);
    EXPECT_EQ(a.tasteRank, b.tasteRank);
}

// The header line with its line ending, which sweepCsvHeader() leaves off while
// formatSweepRecord() includes one in each row.
std::string header() {
    return sweepCsvHeader() + "\n";
}

TEST(SweepCsv, RowsReadBackExactly) {
    const SweepRecord record = sampleRecord("k1");
    const SweepFile file = parseSweepCsv(header() + formatSweepRecord(record), "f.csv");
    ASSERT_EQ(file.records.size(), 1u);
    expectSame(file.records[0], record);
    EXPECT_TRUE(std::isnan(file.records[0].recall));
    EXPECT_EQ(file.records[0].ratingRecall, 1e-300);
    EXPECT_FALSE(file.tornLastLine);
}

// Files from before the detector columns stay readable (vek report on old
// sweeps), as VEK's sum score with no residual score, and say so, so that
// no command appends rows of the longer layout to them.
TEST(SweepCsv, ReadsFilesWithoutTheDetectorColumns) {
    const std::string full = formatSweepRecord(sampleRecord("old"));
    std::vector<std::string> fields;
    // splitCsvLine gets the row without its line ending, hence the size less one.
    ASSERT_TRUE(splitCsvLine(full.substr(0, full.size() - 1), &fields));
    // The earlier layout: the first 30 columns, header and row alike.
    std::string header = sweepCsvHeader();
    // 38 columns less 8 leaves 30. Cutting at the last comma is sound because the one field with a
    // comma inside its quotes, targets, lies before the columns removed.
    for (int drop = 0; drop < 8; ++drop)
        header.erase(header.rfind(','));
    // The first cut also takes the row's line ending with it, so one is added again when the text
    // is parsed.
    std::string row = full;
    for (int drop = 0; drop < 8; ++drop)
        row.erase(row.rfind(','));
    const SweepFile file = parseSweepCsv(header + "\n" + row + "\n", "old.csv");
    ASSERT_EQ(file.records.size(), 1u);
    EXPECT_TRUE(file.earlierColumns);
    EXPECT_EQ(file.records[0].detector, "vek");
    EXPECT_TRUE(std::isnan(file.records[0].residualPrecisionAtK));
    EXPECT_TRUE(std::isnan(file.records[0].residualAuc));
    EXPECT_EQ(file.records[0].precisionAtK, 2.0 / 3.0);
    EXPECT_EQ(file.records[0].settings, sampleRecord("old").settings);
    // A row of the new layout under the old header is malformed.
    EXPECT_THROW(parseSweepCsv(header + "\n" + full, "mixed.csv"), SweepFileError);
    EXPECT_FALSE(parseSweepCsv(sweepCsvHeader() + "\n" + full, "new.csv").earlierColumns);
}

// A sweep file written by an earlier version, in the layout without the
// items score's columns (calibration rows of vek and of peers, NaNs among
// them): read and written again in its own layout, the same bytes.
TEST(SweepCsv, AnEarlierVersionsFileIsWrittenAgainByteForByte) {
    // The path starts from a macro set by the build, so the test does not depend on the working
    // directory.
    const std::string path =
        std::string(VEK_SOURCE_DIR) + "/tests/workflow/calibration/data/seed_sweep_detectors.csv";
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const SweepFile file = parseSweepCsv(text.str(), path);
    // A file that could not be opened gives an empty text, which parses without error into no
    // records. Stopping here keeps the byte comparison from passing on two empty strings.
    ASSERT_FALSE(file.records.empty());
    ASSERT_EQ(file.columns, kResidualSweepColumns);
    // The header is copied from the file itself, so the comparison puts the rows alone to the
    // test.
    std::string again = text.str().substr(0, text.str().find('\n') + 1);
    for (const SweepRecord& record : file.records) again += formatSweepRecord(record, file.columns);
    EXPECT_EQ(again, text.str());
}

// Each column holds a member of its own, of a kind its check fits, and a
// value set through the table reads back through it.
TEST(SweepColumns, EachColumnHoldsItsOwnMemberAndReadsBackItsValue) {
    const std::vector<SweepColumn>& columns = sweepColumns();
    SweepRecord record;
    std::set<std::ptrdiff_t> offsets;
    for (size_t i = 0; i < columns.size(); ++i) {
        // The member is a variant of pointers to members of different types. Visiting it gives the
        // lambda the concrete type, and the branches below choose a check and a value to suit.
        std::visit(
            [&](auto member) {
                auto& value = record.*member;
                using T = std::decay_t<decltype(value)>;
                // The member's byte offset identifies it. Two columns pointing at the same member
                // would add one offset between them, and the set would end up smaller than the
                // table.
                offsets.insert(reinterpret_cast<const char*>(&value) -
                               reinterpret_cast<const char*>(&record));
                const SweepValue kind = columns[i].value;
                if constexpr (std::is_same_v<T, std::string>) {
                    EXPECT_EQ(kind, SweepValue::Text) << columns[i].name;
                    // The comma and the quotes force the field to be quoted, and the index makes
                    // it differ from the other text columns.
                    value = "v" + std::to_string(i) + ", \"q\"";
                } else if constexpr (std::is_same_v<T, double>) {
                    EXPECT_TRUE(kind == SweepValue::Finite || kind == SweepValue::Setting ||
                                kind == SweepValue::Share)
                        << columns[i].name;
                    // Sixty-fourths are exact in binary and differ by column, and with 38 columns
                    // the largest possible is 38/64 = 0.59375, inside the 0 to 1 range that Share
                    // columns demand. A table of more than 64 columns would need a larger divisor.
                    value = static_cast<double>(i + 1) / 64.0;
                } else {
                    EXPECT_EQ(kind, SweepValue::Whole) << columns[i].name;
                    value = static_cast<T>(i + 1);
                }
            },
            columns[i].member);
    }
    EXPECT_EQ(offsets.size(), columns.size());
    const SweepFile file = parseSweepCsv(header() + formatSweepRecord(record), "f.csv");
    ASSERT_EQ(file.records.size(), 1u);
    for (const SweepColumn& column : columns) {
        // Exact equality works for the doubles too, because the loop above gave each column a
        // value that is not NaN.
        std::visit([&](auto member) { EXPECT_EQ(file.records[0].*member, record.*member); },
                   column.member);
    }
}

// Files from before the items score's columns are read with NaN items
// metrics and, unlike the detector-less ones, may be resumed: rows appended
// to them keep their 35 columns, so the file stays one layout.
TEST(SweepCsv, ReadsAndAppendsToFilesWithoutTheItemsColumns) {
    // The items metrics get real values so that their loss in the 35-column row and their survival
    // in the 38-column one can both be seen.
    SweepRecord record = sampleRecord("old");
    record.itemsPrecisionAtK = 0.25;
    record.itemsAuc = 0.75;
    const std::string full = formatSweepRecord(record);
    const std::string earlier = formatSweepRecord(record, 35);
    std::vector<std::string> fields;
    ASSERT_TRUE(splitCsvLine(earlier.substr(0, earlier.size() - 1), &fields));
    ASSERT_EQ(fields.size(), 35u);
    EXPECT_EQ(fields.back(), std::to_string(record.tasteRank));
    // The shorter row must be the longer one cut off after its 35th field; the size less one
    // leaves out the line ending, where the longer row has a comma.
    EXPECT_EQ(full.compare(0, earlier.size() - 1, earlier, 0, earlier.size() - 1), 0);
    std::string header = sweepCsvHeader();
    for (int drop = 0; drop < 3; ++drop)
        header.erase(header.rfind(','));
    const SweepFile file = parseSweepCsv(header + "\n" + earlier, "earlier.csv");
    ASSERT_EQ(file.records.size(), 1u);
    // False although columns are missing: this flag marks the 30-column layout, and the column
    // count tells the 35-column one apart.
    EXPECT_FALSE(file.earlierColumns);
    EXPECT_EQ(file.columns, 35u);
    EXPECT_EQ(file.records[0].residualAuc, record.residualAuc);
    EXPECT_TRUE(std::isnan(file.records[0].itemsPrecisionAtK));
    EXPECT_TRUE(std::isnan(file.records[0].itemsAuc));
    EXPECT_EQ(parseSweepCsv(sweepCsvHeader() + "\n" + full, "new.csv").columns, 38u);
    const SweepRecord back = parseSweepCsv(sweepCsvHeader() + "\n" + full, "new.csv").records[0];
    EXPECT_EQ(back.itemsPrecisionAtK, 0.25);
    EXPECT_EQ(back.itemsAuc, 0.75);
    // The header fixes the layout for the rows below it, so 38 fields under 35 names are refused,
    // not trimmed.
    EXPECT_THROW(parseSweepCsv(header + "\n" + full, "mixed.csv"), SweepFileError);
}

// The text also holds an empty line after the second row and ends with a header that has no rows,
// as an empty shard would leave. Neither becomes a record, yet both count in completeBytes, so
// appending would start after them.
TEST(SweepCsv, SkipsRepeatedHeadersOfConcatenatedShards) {
    const std::string text = header() + formatSweepRecord(sampleRecord("a")) + header() +
                             formatSweepRecord(sampleRecord("b")) + "\n" + header();
    const SweepFile file = parseSweepCsv(text, "all.csv");
    ASSERT_EQ(file.records.size(), 2u);
    EXPECT_EQ(file.records[0].key, "a");
    EXPECT_EQ(file.records[1].key, "b");
    EXPECT_EQ(file.completeBytes, static_cast<int64_t>(text.size()));
}

TEST(SweepCsv, DropsALastLineCutShort) {
    const std::string whole = header() + formatSweepRecord(sampleRecord("a"));
    const std::string next = formatSweepRecord(sampleRecord("b"));
    // Cut anywhere in the row, even just before its line ending: the last
    // number could have lost digits and still parse.
    for (size_t cut : {size_t{1}, next.size() / 2, next.size() - 1}) {
        const SweepFile file = parseSweepCsv(whole + next.substr(0, cut), "f.csv");
        EXPECT_TRUE(file.tornLastLine) << cut;
        ASSERT_EQ(file.records.size(), 1u) << cut;
        // The count stops at the end of the last whole line, which is where a writer must cut the
        // file before it appends.
        EXPECT_EQ(file.completeBytes, static_cast<int64_t>(whole.size())) << cut;
    }
}

// A complete header without its line ending is treated like a shorter piece of it. With
// completeBytes at 0 a writer starts over and writes the header itself, so the file cannot end up
// with half a header or two.
TEST(SweepCsv, EmptyOrHeaderCutShortCountsAsEmpty) {
    for (const std::string& text : {std::string(), sweepCsvHeader().substr(0, 10),
                                    sweepCsvHeader()}) {
        const SweepFile file = parseSweepCsv(text, "f.csv");
        EXPECT_TRUE(file.records.empty());
        EXPECT_EQ(file.completeBytes, 0) << text;
    }
}

TEST(SweepCsv, RefusesFilesThatAreNotSweeps) {
    const std::string row = formatSweepRecord(sampleRecord("a"));
    std::string shortRow = row;
    // This removes the line ending along with the last field, so the case below adds it back; 38
    // fields become 37.
    shortRow.erase(shortRow.rfind(','));  // one field fewer
    std::string badNumber = row;
    // Both commas are part of the search so that the whole field is replaced, and the new text has
    // the same length of 6.
    badNumber.replace(badNumber.find(",0.05,"), 6, ",five,");
    // A row of the sample with one number changed, as a hand-edited or
    // damaged file holds it.
    const auto rowWith = [](void (*change)(SweepRecord&)) {
        SweepRecord r = sampleRecord("a");
        change(r);
        return header() + formatSweepRecord(r);
    };
    struct Case {
        const char* name;
        std::string text;
        const char* expected;  // in the message
    };
    // The ratings text without a line ending must be refused, not taken for a sweep file cut
    // short: an unfinished first line passes as empty only when it is the beginning of the header.
    const Case cases[] = {
        // Non-finite and out-of-range values would move every mean and
        // choice made of the file: refused with the file, line and column.
        {"infinite AUC", rowWith([](SweepRecord& r) { r.auc = HUGE_VAL; }),
         "f.csv:2: malformed row: column auc must hold a number from 0 to 1 or nan, not 'inf'"},
        {"AUC far above 1", rowWith([](SweepRecord& r) { r.auc = 1e308; }),
         "f.csv:2: malformed row: column auc must hold a number from 0 to 1 or nan, not '1e+308'"},
        {"negative precision@k", rowWith([](SweepRecord& r) { r.precisionAtK = -0.5; }),
         "column precision_at_k must hold a number from 0 to 1 or nan"},
        {"infinite residual AUC", rowWith([](SweepRecord& r) { r.residualAuc = -HUGE_VAL; }),
         "column residual_auc must hold a number from 0 to 1 or nan, not '-inf'"},
        {"infinite tau used", rowWith([](SweepRecord& r) { r.tauUsed = HUGE_VAL; }),
         "column tau_used must hold a finite number or nan, not 'inf'"},
        {"NaN attack size", rowWith([](SweepRecord& r) { r.attackSize = std::nan(""); }),
         "column attack_size must hold a finite number, not 'nan'"},
        {"infinite seconds", rowWith([](SweepRecord& r) { r.seconds = HUGE_VAL; }),
         "column seconds must hold a finite number, not 'inf'"},
        {"ratings", "1\t2\t5\n", "f.csv:1: not a sweep file"},
        {"a ratings line cut short", "1\t2", "f.csv:1: not a sweep file"},
        {"other header", "key,model\n", "not a sweep file"},
        {"row without header", row, "not a sweep file"},
        {"missing field", header() + shortRow + "\n", "f.csv:2: malformed row: 37 fields where the header has 38"},
        {"not a number", header() + badNumber, "f.csv:2: malformed row: column attack_size"},
        {"open quote", header() + "\"a,b\n", "f.csv:2: malformed row: a quoted field"},
    };
    for (const Case& c : cases) {
        try {
            parseSweepCsv(c.text, "f.csv");
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const SweepFileError& error) {
            // The expected text may be a fragment, so this searches the message and does not
            // compare it whole.
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos)
                << c.name << ": " << error.what();
        }
    }
}

// Gives each test a temporary folder of its own with a path for one sweep file, which does not
// exist until a test or a writer creates it.
class SweepFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to the literal, because mkdtemp writes the chosen name over
        // the X characters in place.
        char folder[] = "/tmp/vek-sweep-csv-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        path_ = folder_ + "/sweep.csv";
    }
    void TearDown() override {
        // The file goes first, since rmdir removes empty folders only. In a test that never
        // created the file this call just fails, and its result is ignored.
        std::remove(path_.c_str());
        rmdir(folder_.c_str());
    }
    std::string content() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void write(const std::string& text) const {
        // The stream is a temporary, so the text is flushed and the file closed by the end of this
        // statement, before a test reads it back.
        std::ofstream(path_, std::ios::binary) << text;
    }
    std::string folder_;
    std::string path_;
};

TEST_F(SweepFileTest, WriterStartsAFileWithItsHeader) {
    {
        // The inner block ends the writer's life before the content is read, so the comparison
        // sees a closed file.
        SweepCsvWriter writer(path_, 0);
        writer.append(sampleRecord("a"));
    }
    EXPECT_EQ(content(), header() + formatSweepRecord(sampleRecord("a")));
}

TEST_F(SweepFileTest, WriterReplacesATornLastLineAndAppends) {
    const std::string kept = header() + formatSweepRecord(sampleRecord("a"));
    // Seventeen bytes of the second row with no line ending, as an interrupted write would leave
    // them.
    write(kept + formatSweepRecord(sampleRecord("b")).substr(0, 17));
    const SweepFile file = readSweepFile(path_);
    {
        // completeBytes equals the size of kept here, so the 17 torn bytes have to go before the
        // new row is added; otherwise they would run into it.
        SweepCsvWriter writer(path_, file.completeBytes);
        writer.append(sampleRecord("b"));
    }
    EXPECT_EQ(content(), kept + formatSweepRecord(sampleRecord("b")));
}

TEST_F(SweepFileTest, WriterAppendsInTheLayoutOfAnEarlierFile) {
    std::string earlierHeader = header();
    // As with the rows above, the first cut takes the line ending too, and it is put back after
    // the loop.
    for (int drop = 0; drop < 3; ++drop)
        earlierHeader.erase(earlierHeader.rfind(','));
    earlierHeader += "\n";
    const std::string kept = earlierHeader + formatSweepRecord(sampleRecord("a"), 35);
    write(kept);
    const SweepFile file = readSweepFile(path_);
    {
        // Passing the file's 35 columns keeps the new row in step with the header already there. A
        // row of 38 would make the next read fail.
        SweepCsvWriter writer(path_, file.completeBytes, file.columns);
        writer.append(sampleRecord("b"));
    }
    EXPECT_EQ(content(), kept + formatSweepRecord(sampleRecord("b"), 35));
    EXPECT_EQ(readSweepFile(path_).records.size(), 2u);
}

TEST_F(SweepFileTest, ReadRefusesAMissingFileOrAFolder) {
    EXPECT_THROW(readSweepFile(path_), SweepFileError);
    // A folder is a case of its own because on Linux opening one as an input stream can succeed
    // and fail only when it is read.
    EXPECT_THROW(readSweepFile(folder_), SweepFileError);
}

TEST(PendingPoints, SkipsKeysAlreadyThereAndRefusesOtherSettings) {
    std::vector<GridPoint> points(3);
    points[0].key = "a";
    points[1].key = "b";
    points[2].key = "c";
    SweepFile existing;
    // One record matches a point and the other belongs to none of them; the second must neither
    // remove a point nor add one.
    existing.records = {sampleRecord("b"), sampleRecord("elsewhere")};
    const std::string settings = existing.records[0].settings;
    const std::vector<GridPoint> pending = pendingPoints(points, existing, settings, "f.csv");
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].key, "a");
    EXPECT_EQ(pending[1].key, "c");
    // Key b is present, but its row was made with other settings. Skipping it would mix results of
    // two configurations in one file, so the call throws.
    EXPECT_THROW(pendingPoints(points, existing, settings + ";fast=on", "f.csv"), SweepFileError);
}

}  // namespace
}  // namespace vek
