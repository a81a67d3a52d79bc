/*
 * Pins down how summarizeSweep groups sweep rows over their seeds and how the markdown, CSV and
 * LaTeX writers print the groups. The row helper makes one record, and handMadeSweep sends six of
 * them through the CSV writer and parser, so many tests start from rows as a file would give them.
 * The tests then change order, keys, settings or metric values and look at the summary, the
 * printed table or the ReportError. Exact table texts are compared, so a change in rounding,
 * column choice or group order shows up here.
 */
#include "workflow/reports/sweep_summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace vek {
namespace {

// Recall is set to half the precision, so a precision of 0.5 must show up as a recall of 0.250 in
// the tables. The key spells out model, intent, attack, filler, tau and seed; two calls that
// differ in one of these normally give two rows, while equal ones would be counted once.
SweepRecord row(const std::string& model, double attack, double filler, int32_t seed,
                double precision, double auc, const std::string& tau = "default",
                const std::string& intent = "push") {
    SweepRecord r;
    r.model = model;
    r.intent = intent;
    r.attackSize = attack;
    r.fillerSize = filler;
    r.tau = tau;
    r.seed = seed;
    r.key = model + ";" + intent + ";attack=" + std::to_string(attack) +
            ";filler=" + std::to_string(filler) + ";tau=" + tau + ";seed=" + std::to_string(seed);
    r.settings = "iterations=30";
    r.precisionAtK = precision;
    r.recallAtK = precision / 2;
    r.auc = auc;
    r.f1 = 0.0;
    return r;
}

// A hand-made sweep file, read the way vek report reads it, rows in the
// order jobs might have finished.
std::vector<SweepRecord> handMadeSweep() {
    // The header gets its line end here, while the rows below are appended as formatSweepRecord
    // returns them.
    std::string csv = sweepCsvHeader() + "\n";
    for (const SweepRecord& r : {row("average", 0.1, 0.05, 2, 0.9, 0.95),
                                 row("random", 0.05, 0.05, 1, 0.5, 0.8),
                                 row("average", 0.1, 0.05, 1, 0.7, 0.85),
                                 row("random", 0.05, 0.05, 2, 0.7, 0.6),
                                 row("random", 0.05, 0.05, 3, 0.6, 0.7),
                                 row("random", 0.1, 0.05, 1, 1.0, 1.0)}) {
        csv += formatSweepRecord(r);
    }
    return parseSweepCsv(csv, "hand.csv").records;
}

TEST(SweepSummary, TableOfMeansAndDeviationsOverSeeds) {
    // The groups come out with random before average, although average is first both in the file
    // and in the alphabet. For average the deviations from 0.8 are 0.1 and -0.1, so the sample
    // deviation is sqrt(0.02 / 1) = 0.141; dividing by 2 runs would give 0.100.
    const std::string table = markdownTable(summarizeSweep(handMadeSweep()));
    // random 0.05: precision 0.5, 0.7, 0.6 -> 0.6 ± 0.1; AUC 0.8, 0.6, 0.7
    // -> 0.7 ± 0.1; average 0.1: 0.9, 0.7 -> 0.8 ± 0.141 (sample sd); one
    // run shows its value alone.
    EXPECT_EQ(table,
              "| model | attack size | filler | runs | precision@k | recall@k | AUC | F1 (module) |\n"
              "|---|---:|---:|---:|---:|---:|---:|---:|\n"
              "| random | 0.05 | 0.05 | 3 | 0.600 ± 0.100 | 0.300 ± 0.050 | 0.700 ± 0.100 | 0.000 ± 0.000 |\n"
              "| random | 0.1 | 0.05 | 1 | 1.000 | 0.500 | 1.000 | 0.000 |\n"
              "| average | 0.1 | 0.05 | 2 | 0.800 ± 0.141 | 0.400 ± 0.071 | 0.900 ± 0.071 | 0.000 ± 0.000 |\n");
}

TEST(SweepSummary, OrderDoesNotDependOnTheOrderJobsFinished) {
    std::vector<SweepRecord> records = handMadeSweep();
    const std::string table = markdownTable(summarizeSweep(records));
    std::reverse(records.begin(), records.end());
    EXPECT_EQ(markdownTable(summarizeSweep(records)), table);
    // Rotating the reversed rows by two gives a third order, which is neither the file's nor its
    // mirror image.
    std::rotate(records.begin(), records.begin() + 2, records.end());
    EXPECT_EQ(markdownTable(summarizeSweep(records)), table);
}

// The sums run in key order, so the same rows in any order (a sorted file,
// the shards of one grid) give the same bits: in file order 0.1 + 0.2 + 0.3
// and 0.3 + 0.2 + 0.1 round differently.
TEST(SweepSummary, MeansAreTheSameBitsWhateverTheRowOrder) {
    std::vector<SweepRecord> records = {row("random", 0.05, 0.05, 1, 0.1, 0.1),
                                        row("random", 0.05, 0.05, 2, 0.2, 0.2),
                                        row("random", 0.05, 0.05, 3, 0.3, 0.3)};
    const SummaryGroup first = summarizeSweep(records).groups.at(0);
    // next_permutation stops after the last permutation in sorted order, so the loop must start
    // from the sorted one to visit all 3! = 6. Both calls need the same comparison.
    std::sort(records.begin(), records.end(),
              [](const SweepRecord& a, const SweepRecord& b) { return a.key < b.key; });
    do {
        const SummaryGroup group = summarizeSweep(records).groups.at(0);
        // EXPECT_EQ asks for equal bits here; EXPECT_DOUBLE_EQ accepts a few units in the last
        // place and would let a sum that depends on row order pass.
        EXPECT_EQ(group.precisionAtK.mean, first.precisionAtK.mean);
        EXPECT_EQ(group.auc.mean, first.auc.mean);
        EXPECT_EQ(group.auc.sd, first.auc.sd);
    } while (std::next_permutation(
        records.begin(), records.end(),
        [](const SweepRecord& a, const SweepRecord& b) { return a.key < b.key; }));
}

TEST(SweepSummary, TauAndIntentColumnsOnlyWhenTheyVary) {
    // The four rows share model, sizes and seed, so tau and intent alone keep their keys and
    // groups apart. The differing precisions tell the rows apart in the table text.
    std::vector<SweepRecord> records = {row("random", 0.05, 0.05, 1, 0.5, 0.8, "default"),
                                        row("random", 0.05, 0.05, 1, 0.6, 0.9, "0.1"),
                                        row("random", 0.05, 0.05, 1, 0.7, 0.9, "0.05"),
                                        row("random", 0.05, 0.05, 1, 0.2, 0.4, "0.1", "nuke")};
    const SweepSummary summary = summarizeSweep(records);
    EXPECT_TRUE(summary.tauVaries);
    EXPECT_TRUE(summary.intentVaries);
    const std::string table = markdownTable(summary);
    EXPECT_EQ(table.substr(0, table.find('\n')),
              "| model | intent | attack size | filler | tau | runs | precision@k | recall@k | "
              "AUC | F1 (module) |");
    // push before nuke; taus "default" first, then by value
    EXPECT_NE(table.find("| random | push | 0.05 | 0.05 | default | 1 | 0.500 |"), std::string::npos);
    EXPECT_LT(table.find("| 0.05 | default | 1 | 0.500"), table.find("| 0.05 | 0.05 | 1 | 0.700"));
    EXPECT_LT(table.find("| 0.05 | 0.05 | 1 | 0.700"), table.find("| 0.05 | 0.1 | 1 | 0.600"));
    // Alphabetical order would put nuke first, so this fails if intents are sorted as plain text.
    EXPECT_LT(table.find("| push |"), table.find("| nuke |"));
}

TEST(SweepSummary, NanValuesAreLeftOutOfTheirMean) {
    std::vector<SweepRecord> records = {row("random", 0.05, 0.05, 1, 0.5, std::nan("")),
                                        row("random", 0.05, 0.05, 2, 0.7, 0.8),
                                        row("average", 0.05, 0.05, 1, 0.5, std::nan(""))};
    const SweepSummary summary = summarizeSweep(records);
    ASSERT_EQ(summary.groups.size(), 2u);
    // The nan run drops out of the AUC alone: its count is 1 and the mean is 0.8 / 1, while
    // precision still counts both runs.
    EXPECT_EQ(summary.groups[0].auc.count, 1);
    EXPECT_DOUBLE_EQ(summary.groups[0].auc.mean, 0.8);
    EXPECT_EQ(summary.groups[0].precisionAtK.count, 2);
    const std::string table = markdownTable(summary);
    EXPECT_NE(table.find("| average | 0.05 | 0.05 | 1 | 0.500 | 0.250 | n/a |"), std::string::npos)
        << table;
    // A mean over fewer runs than the row counts is said; n/a needs no word.
    EXPECT_EQ(summary.leftOut,
              std::vector<std::string>{"auc of 1 of 2 runs is nan, left out of the mean: random "
                                       "push, attack size 0.05, filler 0.05, tau default, vek"});
}

TEST(SweepSummary, RefusesMetricsThatAreNoShareNamingTheRow) {
    // Rows that come as values (Python's rows, a calibration's records), not
    // through the file reader, which refuses them too.
    for (double bad : {HUGE_VAL, 1e308, -0.5, -HUGE_VAL}) {
        std::vector<SweepRecord> records = handMadeSweep();
        records[3].auc = bad;
        try {
            summarizeSweep(records);
            // Reached when nothing was thrown. ADD_FAILURE does not end the test, so the remaining
            // values are still tried.
            ADD_FAILURE() << bad << ": accepted";
        } catch (const ReportError& error) {
            EXPECT_EQ(std::string(error.what()).rfind("row " + records[3].key + ": auc is ", 0), 0u)
                << error.what();
        }
    }
}

TEST(SweepSummary, ARepeatedKeyCountsOnce) {
    std::vector<SweepRecord> records = handMadeSweep();
    const std::vector<SweepRecord> twice = [&] {
        std::vector<SweepRecord> all = records;
        // The rows are appended to a copy, because inserting a vector's own range into itself is
        // not allowed; records also stays as it was for the comparison below.
        all.insert(all.end(), records.begin(), records.end());
        return all;
    }();
    const SweepSummary summary = summarizeSweep(twice);
    // Twelve rows go in: six are counted and the other six are reported as repeats.
    EXPECT_EQ(summary.rows, 6);
    EXPECT_EQ(summary.repeated, 6);
    EXPECT_EQ(markdownTable(summary), markdownTable(summarizeSweep(records)));
}

TEST(SweepSummary, RefusesNoRowsAndMixedSettings) {
    EXPECT_THROW(summarizeSweep({}), ReportError);
    std::vector<SweepRecord> records = handMadeSweep();
    // One row with other settings is enough to refuse the whole set, since its mean would mix
    // different experiments.
    records[3].settings = "iterations=100";
    EXPECT_THROW(summarizeSweep(records), ReportError);
}

TEST(SweepSummary, CsvAndLatexTablesHoldTheSameNumbers) {
    const SweepSummary summary = summarizeSweep(handMadeSweep());
    // The CSV keeps the intent, tau and detector columns even when they hold one value, unlike the
    // markdown table. The residual fields stay empty because the row helper sets no residual
    // metrics.
    EXPECT_EQ(csvTable(summary),
              "model,intent,attack_size,filler_size,tau,detector,runs,"
              "precision_at_k_mean,precision_at_k_sd,recall_at_k_mean,recall_at_k_sd,auc_mean,"
              "auc_sd,f1_mean,f1_sd,residual_precision_at_k_mean,residual_precision_at_k_sd,"
              "residual_auc_mean,residual_auc_sd\n"
              "random,push,0.05,0.05,default,vek,3,0.600,0.100,0.300,0.050,0.700,0.100,0.000,"
              "0.000,,,,\n"
              // One run: a mean and no sd.
              "random,push,0.1,0.05,default,vek,1,1.000,,0.500,,1.000,,0.000,,,,,\n"
              "average,push,0.1,0.05,default,vek,2,0.800,0.141,0.400,0.071,0.900,0.071,0.000,"
              "0.000,,,,\n");
    // One l and seven r match the eight columns. A mean with a deviation needs math mode for \pm,
    // while a single run is printed as a bare number.
    EXPECT_EQ(latexTable(summary),
              "\\begin{tabular}{lrrrrrrr}\n\\toprule\n"
              "model & attack size & filler & runs & precision@$k$ & recall@$k$ & AUC & F1 "
              "(module) \\\\\n\\midrule\n"
              "random & 0.05 & 0.05 & 3 & $0.600 \\pm 0.100$ & $0.300 \\pm 0.050$ & "
              "$0.700 \\pm 0.100$ & $0.000 \\pm 0.000$ \\\\\n"
              "random & 0.1 & 0.05 & 1 & 1.000 & 0.500 & 1.000 & 0.000 \\\\\n"
              "average & 0.1 & 0.05 & 2 & $0.800 \\pm 0.141$ & $0.400 \\pm 0.071$ & "
              "$0.900 \\pm 0.071$ & $0.000 \\pm 0.000$ \\\\\n"
              "\\bottomrule\n\\end{tabular}\n");
}

TEST(SweepSummary, NamesAreEscapedAndTausShortenedInEveryFormat) {
    // A calibration's taus are computed: the table shows six digits.
    std::vector<SweepRecord> records = {
        row("my_model&co", 0.05, 0.05, 1, 0.5, 0.8, "0.019863803942616505"),
        row("my_model&co", 0.05, 0.05, 1, 0.5, 0.8, "0.2"),
    };
    // The key was built earlier and still says push, but the two keys differ by tau, so both rows
    // count. Two intents also make the intent column appear, which the LaTeX check below relies
    // on.
    records[0].intent = "push,really";
    const SweepSummary summary = summarizeSweep(records);
    const std::string markdown = markdownTable(summary);
    const std::string csv = csvTable(summary);
    const std::string latex = latexTable(summary);
    for (const std::string* table : {&markdown, &csv, &latex}) {
        EXPECT_EQ(table->find("0.019863803942616505"), std::string::npos) << *table;
        EXPECT_NE(table->find("0.0198638"), std::string::npos) << *table;
    }
    // The comma forces quotes around the intent in CSV, while the underscore and ampersand need
    // none there but must be escaped in LaTeX.
    EXPECT_NE(csv.find("my_model&co,\"push,really\","), std::string::npos) << csv;
    EXPECT_NE(latex.find("my\\_model\\&co & push,really &"), std::string::npos) << latex;
    // A tau that is no number passes through unchanged. Numbers are rewritten with six significant
    // digits and no trailing zeros: 0.57735026... rounds to 0.577350 and prints as 0.57735.
    const struct {
        const char* tau;
        const char* label;
    } taus[] = {{"default", "default"}, {"0.10", "0.1"}, {"1e-3", "0.001"}, {"0.5773502691896257", "0.57735"}};
    for (const auto& t : taus) EXPECT_EQ(tauLabel(t.tau), t.label);
}

TEST(MeanSd, SampleDeviationOverTheValuesThatAreNumbers) {
    // The squared deviations are 1 + 1 = 2, divided by n - 1 = 1, which gives sqrt(2); dividing by
    // n would give 1.
    const MeanSd two = meanSd({1.0, 3.0});
    EXPECT_DOUBLE_EQ(two.mean, 2.0);
    EXPECT_DOUBLE_EQ(two.sd, std::sqrt(2.0));
    EXPECT_EQ(meanSd({4.0}).count, 1);
    // With one value n - 1 is 0, so there is no deviation to give and sd is nan, although the mean
    // and count are valid.
    EXPECT_TRUE(std::isnan(meanSd({4.0}).sd));
    EXPECT_TRUE(std::isnan(meanSd({std::nan("")}).mean));
}

}  // namespace
}  // namespace vek
