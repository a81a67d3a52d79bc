/*
 * Checks how reportSweep puts a report together from sweep rows: a table and, when charting is on,
 * a chart with its caption and note. sizeRows builds the rows in memory, and the tests vary the
 * options passed with them. Expected texts come mostly from calling reportTable and reportChart
 * directly, so the tests compare the assembled report with its parts instead of fixing their full
 * wording.
 */
#include "workflow/reports/sweep_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vek {
namespace {

// Two models at two attack sizes, one tau, two seeds.
std::vector<SweepRecord> sizeRows(const std::string& detector = "vek") {
    std::vector<SweepRecord> records;
    for (const char* model : {"random", "average"}) {
        for (double attack : {0.03, 0.1}) {
            for (int32_t seed : {1, 2}) {
                SweepRecord r;
                r.model = model;
                r.intent = "push";
                r.attackSize = attack;
                r.fillerSize = 0.05;
                r.tau = detector == "vek" ? "0.2" : "default";
                r.seed = seed;
                r.detector = detector;
                // Rows that share a key count as one, so the key takes in each value that varies
                // here.
                r.key = std::string(model) + ";" + std::to_string(attack) + ";" +
                        std::to_string(seed) + ";" + detector;
                r.settings = "s";
                // At attack size 0.03, seed 1 gives 0.13 and seed 2 gives 0.23, so the runs behind
                // one point have a spread.
                r.precisionAtK = 0.1 * seed + attack;
                r.recallAtK = r.precisionAtK;
                r.auc = 0.6;
                r.f1 = 0.2;
                records.push_back(r);
            }
        }
    }
    return records;
}

TEST(ReportSweep, TheTableAloneUnlessTheChartIsAskedFor) {
    SweepReportOptions options;
    options.format = "md";
    const SweepReport report = reportSweep(sizeRows(), options);
    EXPECT_EQ(report.table, reportTable(report.summary, "md"));
    // 2 models x 2 attack sizes x 2 seeds = 8 rows.
    EXPECT_EQ(report.summary.rows, 8);
    EXPECT_TRUE(report.chart.empty());
    EXPECT_TRUE(report.caption.empty());
    EXPECT_TRUE(report.note.empty());
}

TEST(ReportSweep, TheChartInItsFormatWithItsCaption) {
    SweepReportOptions options;
    options.charting = true;
    options.chartFormat = ChartFormat::Svg;
    const SweepReport report = reportSweep(sizeRows(), options);
    EXPECT_NE(report.chart.find("<svg"), std::string::npos);
    const ReportChart drawn = reportChart(sizeRows(), options.chart);
    EXPECT_EQ(report.caption, drawn.layout.content.title + ". " + drawn.layout.content.caption);
    EXPECT_NE(report.chart.find("<title>" + drawn.layout.content.title + "</title>"),
              std::string::npos);
}

TEST(ReportSweep, TheNoteNamesTheAttackSizeAsTheFrontEndDoes) {
    SweepReportOptions options;
    options.charting = true;
    options.chart.attackSize = 0.1;
    // rfind from position 0 can match at index 0 alone, so a result of 0 means that the note
    // begins with this text.
    EXPECT_EQ(reportSweep(sizeRows(), options).note.rfind("the attack size left unused: ", 0),
              0u);
    options.chart.attackSizeName = "--attack-size";
    EXPECT_EQ(reportSweep(sizeRows(), options).note.rfind("--attack-size left unused: ", 0), 0u);
}

TEST(ReportSweep, ASizeWithoutRoomIsAChartSizeErrorAndRowsItCannotChartAReportError) {
    SweepReportOptions options;
    options.charting = true;
    options.chart.width = 1.0;
    options.chart.height = 1.0;
    EXPECT_THROW(reportSweep(sizeRows(), options), ChartSizeError);
    // Undo the one-unit size first, so that the next error comes from the rows and not from a lack
    // of room.
    options.chart.width = 0.0;
    options.chart.height = 0.0;
    EXPECT_THROW(reportSweep(sizeRows("popularity"), options), ReportError);
    SweepReportOptions table;
    table.format = "html";
    EXPECT_THROW(reportSweep(sizeRows(), table), ReportError);
    EXPECT_THROW(reportSweep({}, SweepReportOptions()), ReportError);
}

}  // namespace
}  // namespace vek
