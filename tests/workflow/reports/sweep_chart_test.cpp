/*
 * Checks charts of sweep results on made-up rows whose means and spreads are known beforehand. The
 * rows go to tauChartLayout or sweepChartLayout, which group them into panels, series and points.
 * The tests read the numbers off that layout, ask seriesPolyline and seriesErrorBars where they
 * land on the page, and in the render tests turn a layout into a file's bytes. Page y grows
 * downwards, so a larger value has a smaller y. Many expected numbers follow from the row
 * builders' offsets, so a change to a builder moves the expectations of the tests that use it.
 */
#include "workflow/reports/sweep_chart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

#include "workflow/reports/sweep_summary.h"

namespace vek {
namespace {

// Builds one sweep row with intent push. The key is made of model, sizes, tau and seed but neither
// intent nor detector, so a test that changes one of those on the returned row extends the key as
// well. Metrics other than precision@k and AUC stay as SweepRecord sets them, and so does the
// detector. The test of a missing residual AUC relies on that.
SweepRecord row(const std::string& model, double attack, double filler, int32_t seed,
                double precision, double auc, const std::string& tau = "default") {
    SweepRecord r;
    r.model = model;
    r.intent = "push";
    r.attackSize = attack;
    r.fillerSize = filler;
    r.tau = tau;
    r.seed = seed;
    // to_string writes a double with six decimals, so attack size 0.02 becomes 0.020000 in the
    // key. The tau goes in as it is spelled, so 0.1 and 0.10 give different keys for one number.
    r.key = model + ";" + std::to_string(attack) + ";" + std::to_string(filler) + ";" + tau + ";" +
            std::to_string(seed);
    r.settings = "s";
    r.precisionAtK = precision;
    r.auc = auc;
    return r;
}

// Rows of a calibration-like sweep: models random, average and bandwagon,
// taus 0.05, 0.1 and 0.2 (and "default" rows far off every mean), two
// seeds, two attack sizes and two filler sizes. Precision is the model's
// base plus offsets: the seeds' cancel (+-0.04, so their sd is 0.04
// sqrt 2), the attack sizes' (+-0.1) and filler sizes' (+-0.02) cancel
// over the sizes, so that every mean and spread is known.
const char* const kModels[] = {"random", "average", "bandwagon"};
// For average (model 1) at tau 0.1 this is 0.3 + 0.1 + 0.1 = 0.5. The highest base is 0.7, and the
// offsets in tauSweep add at most 0.16, so the precisions stay below 1.
double basePrecision(int model, double tau) {
    return 0.3 + 0.1 * model + tau;
}

// Gives 96 rows, or 72 without the default ones: 3 models, 4 or 3 taus, 2 attack sizes, 2 filler
// sizes and 2 seeds.
std::vector<SweepRecord> tauSweep(bool withDefault = true) {
    std::vector<SweepRecord> records;
    for (int m = 0; m < 3; ++m) {
        // The taus come out of order, so a chart that kept the order of the rows would fail the
        // tests that expect points at 0.05, 0.1 and 0.2.
        for (const char* tau : {"0.2", "0.05", "default", "0.1"}) {
            if (!withDefault && std::string(tau) == "default")
                continue;
            for (double attack : {0.02, 0.04}) {
                for (double filler : {0.05, 0.1}) {
                    for (int32_t seed : {1, 2}) {
                        // Default rows keep 0.99, above the 0.86 that the others reach at most, so
                        // one of them mixed into a point would shift its mean. The check below
                        // also keeps the word default away from std::stod, which would throw on
                        // it.
                        double p = 0.99;
                        if (std::string(tau) != "default") {
                            // For random at tau 0.05, attack size 0.02, filler size 0.05 and seed
                            // 1 this is 0.35 + 0.04 - 0.1 - 0.02 = 0.27. Seed 2 gives 0.19, so the
                            // point's mean is 0.23, the base less 0.12.
                            p = basePrecision(m, std::stod(tau)) + (seed == 1 ? 0.04 : -0.04) +
                                (attack == 0.02 ? -0.1 : 0.1) + (filler == 0.05 ? -0.02 : 0.02);
                        }
                        records.push_back(row(kModels[m], attack, filler, seed, p, 0.7, tau));
                    }
                }
            }
        }
    }
    return records;
}

// Rows against attack size at one tau: three models, attack sizes 0.01 to
// 0.1, two filler sizes, three seeds.
std::vector<SweepRecord> sizeSweep() {
    std::vector<SweepRecord> records;
    for (int m = 0; m < 3; ++m) {
        for (double attack : {0.01, 0.03, 0.05, 0.1}) {
            for (double filler : {0.05, 0.1}) {
                for (int32_t seed : {1, 2, 3}) {
                    // For average (m = 1) at attack size 0.01 and filler size 0.05 the seeds give
                    // 0.38, 0.41 and 0.44: a mean of 0.41 and, dividing by n - 1, a standard
                    // deviation of 0.03.
                    const double p =
                        0.2 + 0.2 * m + attack + (filler == 0.1 ? 0.05 : 0.0) + 0.03 * (seed - 2);
                    records.push_back(row(kModels[m], attack, filler, seed, p, 0.6, "0.1"));
                }
            }
        }
    }
    return records;
}

// Finds a series by its label. The reference points into the panel, so it lasts no longer than the
// layout that holds it. An unknown label throws, which fails the calling test with the missing
// name instead of letting it read a wrong series.
const ChartSeries& seriesOf(const ChartPanel& panel, const std::string& label) {
    for (const ChartSeries& series : panel.series) {
        if (series.label == label)
            return series;
    }
    throw std::out_of_range("no series " + label);
}

// Keeps the panels' order, so comparing the result checks the number and the order of the panels
// along with their titles.
std::vector<std::string> panelTitles(const ChartLayout& layout) {
    std::vector<std::string> titles;
    for (const ChartPanel& panel : layout.content.panels)
        titles.push_back(panel.title);
    return titles;
}

// ---- What the points and bars are ----

TEST(TauChartLayout, PanelsPerSizeUnlessPooledEachPointTheMeanAndSdOfItsRuns) {
    // Two runs at +-0.04 about their mean: the squares sum to 0.0032, n - 1 is 1, and the root is
    // about 0.0566.
    const double seedSd = 0.04 * std::sqrt(2.0);
    struct Case {
        // Zero picks no size, and the chart then has a panel for each value of that size unless
        // pool is set.
        double filler, attack;
        bool pool;
        std::vector<std::string> panels;
        // The offset of each panel's points from the model's base, and
        // the spread every point must have.
        std::vector<double> offsets;
        double spread;
        const char* caption;
    };
    // Pooled over both sizes: 8 runs of offsets +-0.04, +-0.1, +-0.02.
    double pooledSquares = 0.0;
    // The cross terms cancel, so the sum is 8 * (0.01 + 0.0004 + 0.0016) = 0.096. Divided by 7 it
    // gives a spread of about 0.117, twice that of the seeds alone.
    for (double a : {-0.1, 0.1})
        for (double f : {-0.02, 0.02})
            for (double s : {-0.04, 0.04})
                pooledSquares += (a + f + s) * (a + f + s);
    const double pooledSd = std::sqrt(pooledSquares / 7.0);
    // A panel's offset adds the parts of its two sizes: attack size 0.02 with filler size 0.05
    // gives -0.1 - 0.02 = -0.12, and attack size 0.04 with filler size 0.1 gives 0.1 + 0.02 =
    // 0.12. Pooled, the parts cancel to 0.
    const Case cases[] = {
        {0.0,
         0.0,
         false,
         {"attack size 0.02, filler size 0.05", "attack size 0.02, filler size 0.1",
          "attack size 0.04, filler size 0.05", "attack size 0.04, filler size 0.1"},
         {-0.12, -0.08, 0.08, 0.12},
         seedSd,
         "over 2 seeds (error bars). One panel per attack and filler size."},
        {0.0,
         0.02,
         false,
         {"filler size 0.05", "filler size 0.1"},
         {-0.12, -0.08},
         seedSd,
         "One panel per filler size. At attack size 0.02."},
        {0.1,
         0.0,
         false,
         {"attack size 0.02", "attack size 0.04"},
         {-0.08, 0.12},
         seedSd,
         "At filler size 0.1."},
        {0.0,
         0.0,
         true,
         {""},
         {0.0},
         pooledSd,
         "over the 8 runs of each point (error bars): 2 seeds, pooled over attack sizes "
         "0.02, 0.04 and filler sizes 0.05, 0.1."},
    };
    for (const Case& c : cases) {
        TauChartOptions options;
        options.fillerSize = c.filler;
        options.attackSize = c.attack;
        options.pool = c.pool;
        const ChartLayout layout = tauChartLayout(tauSweep(), options);
        EXPECT_NE(layout.content.caption.find(c.caption), std::string::npos)
            << layout.content.caption;
        EXPECT_NE(layout.content.caption.find("Mean ± standard deviation"), std::string::npos);
        // Stops the test on a wrong number of panels, since the loop below indexes the layout's
        // panels by the count the case expects.
        ASSERT_EQ(panelTitles(layout), c.panels);
        for (size_t p = 0; p < c.panels.size(); ++p) {
            const ChartPanel& panel = layout.content.panels[p];
            ASSERT_EQ(panel.series.size(), 3u);
            for (int m = 0; m < 3; ++m) {
                const ChartSeries& series = seriesOf(panel, kModels[m]);
                ASSERT_EQ(series.points.size(), 3u) << "the default rows are left out";
                const double taus[] = {0.05, 0.1, 0.2};
                for (int t = 0; t < 3; ++t) {
                    const ChartPoint& point = series.points[t];
                    EXPECT_DOUBLE_EQ(point.x, taus[t]);
                    EXPECT_NEAR(point.mean, basePrecision(m, taus[t]) + c.offsets[p], 1e-12)
                        << c.panels[p] << " " << kModels[m];
                    EXPECT_NEAR(point.spread, c.spread, 1e-12);
                }
            }
        }
    }
}

TEST(TauChartLayout, ThePointsSitAtTheirValuesOnALogTauAxis) {
    const ChartLayout layout = tauChartLayout(tauSweep(), TauChartOptions());
    EXPECT_TRUE(layout.x.log);
    EXPECT_EQ(layout.x.labels, (std::vector<std::string>{"0.05", "0.1", "0.2"}));
    const ChartPanel& panel = layout.content.panels[0];
    const ChartSeries& series = seriesOf(panel, "random");
    const auto line = seriesPolyline(layout, panel, series);
    ASSERT_EQ(line.size(), 3u);
    // The same distance for each doubling: log spacing.
    EXPECT_NEAR(line[1].first - line[0].first, line[2].first - line[1].first, 1e-9);
    // Each point is turned back into a value by undoing the linear value axis, where the plot's
    // bottom stands for y.low and its top for y.high. On an axis from 0.2 to 0.6, a point a
    // quarter of the height above the bottom would read 0.3.
    for (size_t i = 0; i < line.size(); ++i) {
        EXPECT_TRUE(panel.plot.contains(line[i].first, line[i].second));
        // y is the mean read back off the axis.
        const double value = layout.y.low + (panel.plot.bottom() - line[i].second) /
                                                panel.plot.height * (layout.y.high - layout.y.low);
        EXPECT_NEAR(value, series.points[i].mean, 1e-9);
    }
    EXPECT_EQ(layout.content.xTitle, "tau (log scale)");
    EXPECT_EQ(layout.content.yTitle, "precision@k");
    EXPECT_EQ(layout.content.title, "precision@k against tau");
}

// The expected ends go through pageY, so they are compared in page units. The bars' x is checked
// against the drawn line and not against pageX, because a series may be shifted sideways to keep
// it apart from others, and its bars have to shift with it.
TEST(TauChartLayout, TheBarSpansMeanMinusToMeanPlusTheSpread) {
    const ChartLayout layout = tauChartLayout(tauSweep(), TauChartOptions());
    const ChartPanel& panel = layout.content.panels[0];
    const ChartSeries& series = seriesOf(panel, "average");
    const auto bars = seriesErrorBars(layout, panel, series);
    const auto line = seriesPolyline(layout, panel, series);
    ASSERT_EQ(bars.size(), 3u);
    for (size_t i = 0; i < bars.size(); ++i) {
        EXPECT_DOUBLE_EQ(bars[i].x, line[i].first);
        EXPECT_NEAR(bars[i].top,
                    pageY(layout, panel, series.points[i].mean + 0.04 * std::sqrt(2.0)), 1e-9);
        EXPECT_NEAR(bars[i].bottom,
                    pageY(layout, panel, series.points[i].mean - 0.04 * std::sqrt(2.0)), 1e-9);
        // The top of a bar has the smaller y, so it is less than the y of the mean.
        EXPECT_LT(bars[i].top, line[i].second);
        EXPECT_GT(bars[i].bottom, line[i].second);
    }
    // One run per point: no bar, and the caption says so.
    const std::vector<SweepRecord> single = {row("random", 0.02, 0.05, 1, 0.5, 0.5, "0.1"),
                                             row("random", 0.02, 0.05, 1, 0.6, 0.5, "0.2")};
    // The two rows differ in tau, so each point has a single run. The n - 1 of a standard
    // deviation would be zero there, and no spread can be given.
    const ChartLayout one = tauChartLayout(single, TauChartOptions());
    EXPECT_TRUE(
        seriesErrorBars(one, one.content.panels[0], one.content.panels[0].series[0]).empty());
    EXPECT_NE(one.content.caption.find("no bar on a point of one run"), std::string::npos);
}

// One options object serves three charts in turn: split by filler size, pooled, and picked at
// filler size 0.1. pool is cleared before the third, so that its single panel comes from the pick
// and not from pooling.
TEST(SweepChartLayout, OnePanelPerFillerSizeUnlessPooled) {
    ChartOptions options;
    const ChartLayout split = sweepChartLayout(sizeSweep(), options);
    EXPECT_EQ(panelTitles(split),
              (std::vector<std::string>{"filler size 0.05", "filler size 0.1"}));
    EXPECT_EQ(split.content.title, "precision@k against attack size");
    EXPECT_NE(split.content.caption.find("over 3 seeds"), std::string::npos);
    EXPECT_NE(split.content.caption.find("At tau 0.1."), std::string::npos);
    for (size_t p = 0; p < 2; ++p) {
        const ChartSeries& series = seriesOf(split.content.panels[p], "average");
        ASSERT_EQ(series.points.size(), 4u);
        // Point 0 is attack size 0.01. Panel 1 is filler size 0.1, which lifts each value by 0.05,
        // so average starts at 0.41 in the first panel and at 0.46 in the second.
        EXPECT_NEAR(series.points[0].mean, 0.41 + (p == 1 ? 0.05 : 0.0), 1e-12);
        EXPECT_NEAR(series.points[0].spread, 0.03, 1e-12);
    }
    options.pool = true;
    const ChartLayout pooled = sweepChartLayout(sizeSweep(), options);
    EXPECT_EQ(panelTitles(pooled), (std::vector<std::string>{""}));
    EXPECT_NE(pooled.content.caption.find("pooled over filler sizes 0.05, 0.1"), std::string::npos)
        << pooled.content.caption;
    // Half of the six runs carry the 0.05 of filler size 0.1, so the pooled mean is 0.41 + 0.025 =
    // 0.435.
    EXPECT_NEAR(seriesOf(pooled.content.panels[0], "average").points[0].mean, 0.435, 1e-12);
    options.fillerSize = 0.1;
    options.pool = false;
    const ChartLayout picked = sweepChartLayout(sizeSweep(), options);
    EXPECT_EQ(panelTitles(picked), (std::vector<std::string>{""}));
    EXPECT_NE(picked.content.caption.find("At filler size 0.1 and tau 0.1."), std::string::npos)
        << picked.content.caption;
}

// Ties each metric name to the column it reads and to the title it puts on the value axis.
// parseChartMetric turns the name into options.metric, and the chart must then average that field.
// A metric without values must be refused instead of drawn as an empty chart.
TEST(ChartLayout, TheMetricPicksItsColumn) {
    const struct {
        const char* name;
        double SweepRecord::*field;
        const char* title;
    } cases[] = {
        {"precision@k", &SweepRecord::precisionAtK, "precision@k"},
        {"recall@k", &SweepRecord::recallAtK, "recall@k"},
        {"auc", &SweepRecord::auc, "AUC"},
        {"f1", &SweepRecord::ratingF1, "F1 of the flagged ratings"},
        {"residual-precision@k", &SweepRecord::residualPrecisionAtK,
         "precision@k (residual score)"},
        {"residual-recall@k", &SweepRecord::residualRecallAtK, "recall@k (residual score)"},
        {"residual-auc", &SweepRecord::residualAuc, "AUC (residual score)"},
    };
    for (const auto& c : cases) {
        std::vector<SweepRecord> records;
        for (int32_t seed : {1, 2}) {
            SweepRecord r = row("random", 0.02, 0.05, seed, 0.0, 0.0, "0.1");
            // The metrics are first filled with 0.9, and the field under test is then set to 0.3
            // and 0.4 for the two seeds. The right column gives a mean of 0.35, a wrong one 0.9.
            // The order matters, since the fill would overwrite the field if it came second.
            r.precisionAtK = r.recallAtK = r.auc = r.ratingF1 = r.residualPrecisionAtK =
                r.residualRecallAtK = r.residualAuc = 0.9;
            r.*c.field = 0.2 + 0.1 * seed;
            records.push_back(r);
        }
        ChartOptions options;
        ASSERT_TRUE(parseChartMetric(c.name, &options.metric)) << c.name;
        const ChartLayout layout = sweepChartLayout(records, options);
        const ChartPoint& point = layout.content.panels[0].series[0].points[0];
        EXPECT_NEAR(point.mean, 0.35, 1e-12) << c.name;
        EXPECT_EQ(layout.content.yTitle, c.title);
        EXPECT_NE(chartMetricNames().find(c.name), std::string::npos);
    }
    // The beginning of a metric's name is not enough: precision without @k is refused.
    ChartMetric metric;
    EXPECT_FALSE(parseChartMetric("precision", &metric));
    // Rows without the residual columns (older files, peers): refused by name.
    ChartOptions residual;
    residual.metric = ChartMetric::ResidualAuc;
    // The line after the call is reached when nothing was thrown. An exception of another type
    // passes the catch by and fails the test as well, so the refusal has to be a ReportError, and
    // its message has to use the metric's axis title.
    try {
        sweepChartLayout({row("random", 0.02, 0.05, 1, 0.5, 0.5, "0.1")}, residual);
        ADD_FAILURE() << "charted a metric with no values";
    } catch (const ReportError& error) {
        EXPECT_NE(std::string(error.what()).find("no value of AUC (residual score)"),
                  std::string::npos)
            << error.what();
    }
}

// ---- Axes, styles, legend, labels ----

TEST(ChartLayout, TheValueAxisComesFromTheData) {
    // lowestTick and highestTick are limits, not the ticks themselves. Together with the smallest
    // and largest value they fence in the ends of the axis: for values from 0.05 to 0.10 the first
    // tick must lie from 0.04 to 0.05 and the last from 0.10 to 0.12.
    struct Case {
        std::vector<double> values;
        double lowestTick, highestTick;  // within these
        bool fromZero;
    };
    const Case cases[] = {
        {{0.05, 0.07, 0.10}, 0.04, 0.12, false},  // not from 0
        {{0.80, 0.85, 0.90}, 0.75, 0.95, false},
        {{0.01, 0.30, 0.50}, 0.0, 0.6, true},  // reaches near 0
        {{0.0, 0.0, 0.0}, 0.0, 0.2, true},     // all zero: still a range
        {{0.9, 1.0, 1.0}, 0.85, 1.0, false},   // never above 1
    };
    for (const Case& c : cases) {
        std::vector<SweepRecord> records;
        for (size_t i = 0; i < c.values.size(); ++i) {
            // One run at each of the attack sizes 0.01, 0.02 and 0.03, so a point's mean is the
            // value itself and there is no spread that could widen the axis.
            records.push_back(row("random", 0.01 * (i + 1), 0.05, 1, c.values[i], 0.5, "0.1"));
        }
        const ChartLayout layout = sweepChartLayout(records, ChartOptions());
        const std::vector<double>& ticks = layout.y.ticks;
        ASSERT_GE(ticks.size(), 3u);
        EXPECT_GE(ticks.front(), c.lowestTick - 1e-9) << c.values[0];
        EXPECT_LE(ticks.back(), c.highestTick + 1e-9) << c.values[0];
        // The comparison with 0.0 is exact, so the first tick has to be a true zero and not a
        // small rounding remainder.
        EXPECT_EQ(ticks.front() == 0.0, c.fromZero) << c.values[0];
        EXPECT_LE(ticks.front(), *std::min_element(c.values.begin(), c.values.end()));
        EXPECT_GE(ticks.back(), *std::max_element(c.values.begin(), c.values.end()) - 1e-9);
        // Every point inside the plot, none on its frame.
        const ChartPanel& panel = layout.content.panels[0];
        // The comparisons are strict, so a value that falls on an end tick must still keep clear
        // of the frame. With values of 0 and a first tick at 0 the points have to lie above the
        // bottom edge, and a value of 1.0 below the top edge even though no tick goes past 1.
        for (const auto& point : seriesPolyline(layout, panel, panel.series[0])) {
            EXPECT_GT(point.second, panel.plot.y);
            EXPECT_LT(point.second, panel.plot.bottom());
            EXPECT_GT(point.first, panel.plot.x);
            EXPECT_LT(point.first, panel.plot.right());
        }
    }
    // The attack sizes tried are the x ticks, the axis not from 0.
    const ChartLayout sizes = sweepChartLayout(sizeSweep(), ChartOptions());
    EXPECT_EQ(sizes.x.labels, (std::vector<std::string>{"0.01", "0.03", "0.05", "0.1"}));
    EXPECT_GT(sizes.x.low, 0.0);
}

TEST(ChartLayout, TheTauAxisSpansTheTausAndWhatItMarks) {
    struct Case {
        std::vector<std::string> taus;
        // Zero stands for no chosen tau, and the check of its position is then skipped.
        double chosen;
        std::vector<std::string> ticks;
    };
    const Case cases[] = {
        // Few taus: ticks at each.
        {{"0.2", "0.4", "0.8"}, 0.0, {"0.2", "0.4", "0.8"}},
        // Many: round values inside their span.
        {{"0.03", "0.05", "0.08", "0.1", "0.2", "0.3", "0.7"}, 0.0, {"0.05", "0.1", "0.2", "0.5"}},
        // A chosen tau outside the taus widens the axis.
        {{"0.1", "0.12", "0.14", "0.16", "0.18", "0.2", "0.22"},
         3.0,
         {"0.1", "0.2", "0.5", "1", "2"}},
        // Many decades: powers of ten alone.
        {{"0.0003", "0.001", "0.01", "0.1", "1", "10", "40"},
         0.0,
         {"0.001", "0.01", "0.1", "1", "10"}},
    };
    for (const Case& c : cases) {
        std::vector<SweepRecord> records;
        for (const std::string& tau : c.taus) {
            records.push_back(row("random", 0.02, 0.05, 1, 0.5, 0.5, tau));
        }
        TauChartOptions options;
        options.chosenTau = c.chosen;
        // Names a single metric, because a chart with calibration marks can otherwise have panels
        // for AUC next to those for precision@k, and the test reads panel 0.
        options.metrics = {ChartMetric::PrecisionAtK};
        const ChartLayout layout = tauChartLayout(records, options);
        EXPECT_EQ(layout.x.labels, c.ticks) << c.taus.front();
        const ChartPanel& panel = layout.content.panels[0];
        std::vector<double> xs;
        for (const auto& point : seriesPolyline(layout, panel, panel.series[0]))
            xs.push_back(point.first);
        // The chosen tau has to fall inside the plot too. In the third case it is 3.0 while the
        // largest tau tried is 0.22, so an axis fitted to the rows alone would leave it outside.
        if (c.chosen > 0.0)
            xs.push_back(pageX(layout, panel, c.chosen));
        for (double x : xs) {
            EXPECT_GT(x, panel.plot.x);
            EXPECT_LT(x, panel.plot.right());
        }
    }
}

TEST(ChartLayout, EverySeriesHasItsOwnColourMarkerAndDash) {
    const std::vector<uint32_t>& palette = okabeItoPalette();
    EXPECT_EQ(palette, (std::vector<uint32_t>{0x0072B2, 0xD55E00, 0x009E73, 0xCC79A7, 0xE69F00,
                                              0x56B4E9, 0x000000}));
    std::set<uint32_t> colours;
    std::set<Marker> markers;
    std::set<std::vector<double>> dashes;
    std::set<std::tuple<uint32_t, Marker, std::vector<double>>> styles;
    // With seven colours for 30 series, a colour has to repeat by the eighth at the latest, and
    // from there the marker or the dash must tell the series apart. insert reports false for a
    // combination that was already there.
    for (size_t i = 0; i < 30; ++i) {
        const SeriesStyle style = seriesStyle(i);
        EXPECT_NE(std::find(palette.begin(), palette.end(), style.rgb), palette.end());
        // Within the first seven, each trait differs by itself, so those series can be told apart
        // by marker or by dash without the colour.
        if (i < 7) {
            colours.insert(style.rgb);
            markers.insert(style.marker);
            dashes.insert(style.dash);
        }
        EXPECT_TRUE(styles.insert({style.rgb, style.marker, style.dash}).second) << i;
    }
    EXPECT_EQ(colours.size(), 7u);
    EXPECT_EQ(markers.size(), 7u);
    EXPECT_EQ(dashes.size(), 7u);
    // In a chart: each model keeps its style in every panel.
    const ChartLayout layout = tauChartLayout(tauSweep(), TauChartOptions());
    for (const ChartPanel& panel : layout.content.panels) {
        // The series' position in its panel is the index of its style. This holds across panels
        // because tauSweep has rows of each model at each pair of sizes, so no panel lacks a
        // series and moves the later ones up.
        for (size_t s = 0; s < panel.series.size(); ++s) {
            EXPECT_EQ(panel.series[s].style.rgb, seriesStyle(s).rgb);
            EXPECT_EQ(panel.series[s].style.marker, seriesStyle(s).marker);
        }
    }
}

TEST(ChartLayout, IdenticalSeriesStayApart) {
    // Three models with the same values everywhere: their lines would lie
    // on one another; shifted sideways, every marker and bar shows.
    std::vector<SweepRecord> records;
    // Seeds 1 and 2 give 0.4 and 0.5 for each model at both taus, so each point has the mean 0.45
    // and the same spread.
    for (const char* model : kModels) {
        for (const char* tau : {"0.1", "0.2"}) {
            for (int32_t seed : {1, 2})
                records.push_back(row(model, 0.02, 0.05, seed, 0.3 + 0.1 * seed, 0.5, tau));
        }
    }
    const ChartLayout layout = tauChartLayout(records, TauChartOptions());
    const ChartPanel& panel = layout.content.panels[0];
    std::set<double> xs;
    for (const ChartSeries& series : panel.series) {
        for (const auto& point : seriesPolyline(layout, panel, series))
            xs.insert(point.first);
    }
    // Three models at two taus give six x positions. Without the sideways shift there would be
    // two.
    EXPECT_EQ(xs.size(), 6u);
    const auto a = seriesPolyline(layout, panel, panel.series[0]);
    const auto b = seriesPolyline(layout, panel, panel.series[1]);
    // Distinct numbers could still differ by a hair, so the shift must also be large enough to
    // see: at least 1.5 of the layout's units, which are points of 1/72 inch.
    EXPECT_GE(std::fabs(a[0].first - b[0].first), 1.5);
}

// Every segment, marker and bar of every series of the chart.
void expectClearOf(const ChartLayout& layout, const Box& box, const std::string& what) {
    // The box is held against whole plots and also against what is drawn, so a line or bar that
    // ran out of its plot and into the box would be caught as well. The text in what names the box
    // in the failure message.
    for (const ChartPanel& panel : layout.content.panels) {
        EXPECT_FALSE(box.intersects(panel.plot)) << what << " over a plot";
        for (const ChartSeries& series : panel.series) {
            const auto line = seriesPolyline(layout, panel, series);
            for (size_t i = 0; i < line.size(); ++i) {
                EXPECT_FALSE(box.contains(line[i].first, line[i].second)) << what;
                // A line can cross a box while both of its ends lie outside, so the segments are
                // tested as well as the points. The first point has no segment before it.
                if (i > 0) {
                    EXPECT_FALSE(segmentMeetsBox(line[i - 1], line[i], box)) << what;
                }
            }
            for (const ErrorBar& bar : seriesErrorBars(layout, panel, series)) {
                EXPECT_FALSE(segmentMeetsBox({bar.x, bar.top}, {bar.x, bar.bottom}, box)) << what;
            }
        }
    }
}

TEST(ChartLayout, LegendAndLabelsCoverNoLineOrPoint) {
    TauChartOptions calibration;
    calibration.bandLow = 0.07;
    calibration.bandHigh = 0.14;
    calibration.chosenTau = 0.1;
    ChartOptions bigger;
    bigger.width = 600;
    bigger.height = 300;
    // The order counts: after the loop, index 0 is read as the plain tau chart and index 1 as the
    // one with the calibration's marks.
    const ChartLayout layouts[] = {
        tauChartLayout(tauSweep(), TauChartOptions()), tauChartLayout(tauSweep(), calibration),
        sweepChartLayout(sizeSweep(), ChartOptions()), sweepChartLayout(sizeSweep(), bigger)};
    for (const ChartLayout& layout : layouts) {
        ASSERT_FALSE(layout.legendEntries.empty());
        expectClearOf(layout, layout.legend, "the legend");
        EXPECT_GE(layout.legend.x, 0.0);
        EXPECT_LE(layout.legend.right(), layout.width);
        EXPECT_LE(layout.legend.bottom(), layout.height);
        for (const LegendEntry& entry : layout.legendEntries) {
            EXPECT_TRUE(entry.box.intersects(layout.legend));
            EXPECT_LE(entry.box.right(), layout.width) << entry.label;
        }
        for (const TextLine& text : layout.texts) {
            // Rebuilds the area a text covers from its anchor. A positive anchor starts the text
            // at x, zero centres it on x, and a negative one ends it at x. A centred text 40 wide
            // at x = 100 covers 80 to 120.
            const double width = textWidth(text.text, text.size, text.bold);
            const double left = text.anchor > 0    ? text.x
                                : text.anchor == 0 ? text.x - width / 2
                                                   : text.x - width;
            // text.y is the baseline, with 0.8 of the size above it and 0.2 below, so size 10 at y
            // = 100 covers 92 to 102. For vertical text the two directions change places: the
            // baseline is text.x, and the text is centred on text.y whatever its anchor.
            Box box{left, text.y - text.size * 0.8, width, text.size};
            if (text.vertical)
                box = Box{text.x - text.size * 0.8, text.y - width / 2, text.size, width};
            expectClearOf(layout, box, "the text '" + text.text + "'");
            EXPECT_GE(box.x, 0.0) << text.text;
            EXPECT_LE(box.right(), layout.width + 0.01) << text.text;
        }
    }
    // The calibration's band and chosen tau are named in the legend, not
    // written over the plot.
    const ChartLayout& marked = layouts[1];
    std::vector<std::string> labels;
    for (const LegendEntry& entry : marked.legendEntries)
        labels.push_back(entry.label);
    EXPECT_EQ(labels,
              (std::vector<std::string>{"random", "average", "bandwagon",
                                        "band of good taus (0.07 to 0.14)", "chosen tau = 0.1"}));
    // Two metrics times two attack sizes times two filler sizes. The plain chart of the same rows
    // has the three models in its legend and no more, as it has no band and no chosen tau.
    EXPECT_EQ(panelTitles(marked).size(), 8u) << "precision@k and AUC per size";
    EXPECT_EQ(layouts[0].legendEntries.size(), 3u);
}

TEST(ChartLayout, DefaultSizeFitsAColumnAndSizeIsHonoured) {
    // One filler size makes one panel, and the default width is then that of a column. sizeSweep
    // has two filler sizes and so two panels, and its default width is twice as much, 504 points
    // or 7 inches.
    std::vector<SweepRecord> onePanel = {row("random", 0.02, 0.05, 1, 0.5, 0.5, "0.1"),
                                         row("random", 0.04, 0.05, 1, 0.6, 0.5, "0.1")};
    const ChartLayout column = sweepChartLayout(onePanel, ChartOptions());
    EXPECT_DOUBLE_EQ(column.width, 252.0);  // 3.5 inches
    EXPECT_GT(column.height, 120.0);
    EXPECT_LT(column.height, 260.0);
    const ChartLayout page = sweepChartLayout(sizeSweep(), ChartOptions());
    EXPECT_DOUBLE_EQ(page.width, 504.0);
    ChartOptions sized;
    sized.width = 400;
    sized.height = 500;
    const ChartLayout custom = sweepChartLayout(sizeSweep(), sized);
    EXPECT_DOUBLE_EQ(custom.width, 400.0);
    EXPECT_DOUBLE_EQ(custom.height, 500.0);
    EXPECT_LE(custom.legend.bottom(), 500.0);
    // Width 400 was accepted just above, so it is the height of 60 that is refused. This is
    // std::invalid_argument, while rows that cannot be charted give a ReportError.
    sized.height = 60;
    EXPECT_THROW(sweepChartLayout(sizeSweep(), sized), std::invalid_argument);
}

// ---- The three formats ----

TEST(ChartRender, EachFormatStartsWithItsSignature) {
    const ChartLayout layout = tauChartLayout(tauSweep(), TauChartOptions());
    const std::string svg = renderChart(layout, ChartFormat::Svg);
    // rfind with position 0 looks at the very start alone, so a result of 0 means that the text
    // begins with the prefix. The other signature checks for SVG and PDF work the same way.
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    // The words, which cairo draws as outlines, are there as text too.
    EXPECT_NE(svg.find("<title>precision@k against tau</title>"), std::string::npos);
    // The caption is taken from the layout, so new wording passes here as long as the SVG carries
    // it whole and escaping leaves it unchanged. The series names follow in the order of the
    // legend.
    EXPECT_NE(
        svg.find("<desc>" + layout.content.caption + " Legend: random; average; bandwagon.</desc>"),
        std::string::npos);
    // Names from the file are escaped.
    const std::string odd = sweepChartSvg({row("<b>&", 0.05, 0.05, 1, 0.5, 0.5)}, ChartOptions());
    // A model name with angle brackets and an ampersand must reach the SVG as text and not as a
    // tag. The exact string in the next check also rules out escaping twice, which would escape
    // the ampersands of the entities themselves.
    EXPECT_EQ(odd.find("<b>"), std::string::npos);
    EXPECT_NE(odd.find("Legend: &lt;b&gt;&amp;."), std::string::npos);
    const std::string png = renderChart(layout, ChartFormat::Png);
    // The reads below go up to byte 23, so a shorter result must stop the test first.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The image is the layout's size at three pixels a point.
    const auto bigEndian = [&](size_t at) {
        // Puts four bytes together, the highest first. Each goes through unsigned char before it
        // is widened, because char may be signed, and a byte of 0x80 or more would then fill the
        // upper bits with ones.
        return (static_cast<uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
               (static_cast<uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16) |
               (static_cast<uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8) |
               static_cast<uint32_t>(static_cast<unsigned char>(png[at + 3]));
    };
    // A PNG begins with 8 signature bytes, then the length and the type of the header chunk at 4
    // bytes each, so the width stands at byte 16 and the height at byte 20. A size that is not a
    // whole number of pixels is rounded up.
    EXPECT_EQ(bigEndian(16), static_cast<uint32_t>(std::ceil(layout.width * kPngScale)));
    EXPECT_EQ(bigEndian(20), static_cast<uint32_t>(std::ceil(layout.height * kPngScale)));
    const std::string pdf = renderChart(layout, ChartFormat::Pdf);
    EXPECT_EQ(pdf.rfind("%PDF", 0), 0u);
    EXPECT_NE(pdf.find("%%EOF"), std::string::npos);
    // The old entry points still give SVG.
    EXPECT_EQ(tauChartSvg(tauSweep(), TauChartOptions()).rfind("<?xml", 0), 0u);
    EXPECT_EQ(sweepChartSvg(sizeSweep(), ChartOptions()).rfind("<?xml", 0), 0u);
}

TEST(ChartRender, FormatsByNameAndByExtension) {
    const struct {
        const char* text;
        // name is the result expected of parseChartFormat and path that of chartFormatOfPath.
        // format is compared where one of them is true and is a filler elsewhere. The text svg by
        // itself has no extension, and the dot in a.b/chart belongs to the directory, so neither
        // counts as a path with a format. Upper case is accepted by both functions.
        bool name, path;
        ChartFormat format;
    } cases[] = {
        {"svg", true, false, ChartFormat::Svg},
        {"PNG", true, false, ChartFormat::Png},
        {"pdf", true, false, ChartFormat::Pdf},
        {"eps", false, false, ChartFormat::Svg},
        {"a/b.svg", false, true, ChartFormat::Svg},
        {"fig.PDF", false, true, ChartFormat::Pdf},
        {"x.png", false, true, ChartFormat::Png},
        {"a.b/chart", false, false, ChartFormat::Svg},
        {"chart.jpg", false, false, ChartFormat::Svg},
    };
    for (const auto& c : cases) {
        ChartFormat format = ChartFormat::Svg;
        EXPECT_EQ(parseChartFormat(c.text, &format), c.name) << c.text;
        if (c.name) {
            EXPECT_EQ(format, c.format) << c.text;
        }
        // Set back so that a format left by the lookup by name cannot pass for the result of the
        // lookup by path.
        format = ChartFormat::Svg;
        EXPECT_EQ(chartFormatOfPath(c.text, &format), c.path) << c.text;
        if (c.path) {
            EXPECT_EQ(format, c.format) << c.text;
        }
    }
}

// ---- Rows, intents and refusals ----

TEST(TauChartLayout, OneLinePerModelAndIntentWhenIntentsVary) {
    std::vector<SweepRecord> records = tauSweep(false);
    // Walks over a second, fresh sweep, because adding to records while looping over it could
    // invalidate the loop's iterators. Each row is a copy that can be changed: the 24 rows of
    // random come back with intent nuke and a longer key.
    for (SweepRecord r : tauSweep(false)) {
        if (r.model == "random") {
            r.intent = "nuke";
            r.key += ";nuke";
            records.push_back(r);
        }
    }
    TauChartOptions options;
    options.pool = true;
    const ChartLayout layout = tauChartLayout(records, options);
    std::vector<std::string> labels;
    for (const ChartSeries& series : layout.content.panels[0].series)
        labels.push_back(series.label);
    // The nuke line stands next to the push line of its model although its rows were added last,
    // so the lines are ordered by model before intent. Where the rows have a single intent, as in
    // the tests above, the labels leave it out.
    EXPECT_EQ(labels, (std::vector<std::string>{"random (push)", "random (nuke)", "average (push)",
                                                "bandwagon (push)"}));
}

TEST(TauChartLayout, RefusesRowsItCannotDraw) {
    std::vector<SweepRecord> onlyDefault;
    for (const SweepRecord& r : tauSweep()) {
        if (r.tau == "default")
            onlyDefault.push_back(r);
    }
    TauChartOptions noFiller;
    noFiller.fillerSize = 0.3;
    TauChartOptions noAttack;
    noAttack.attackSize = 0.03;
    // The cases cover rows without a numeric tau, a size that no row has, and no rows at all. For
    // a missing size the message must also list the sizes that the rows do have.
    const struct {
        std::vector<SweepRecord> records;
        TauChartOptions options;
        const char* message;
    } cases[] = {
        {onlyDefault, TauChartOptions(), "no rows with a numeric tau"},
        {tauSweep(), noFiller, "no rows with filler size 0.3 (it has 0.05, 0.1)"},
        {tauSweep(), noAttack, "no rows with attack size 0.03 (it has 0.02, 0.04)"},
        {{}, TauChartOptions(), "no finished jobs"},
    };
    for (const auto& c : cases) {
        try {
            tauChartLayout(c.records, c.options);
            ADD_FAILURE() << "no refusal: " << c.message;
        } catch (const ReportError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(SweepChartLayout, PicksTheTauAskedForOrTheFirstOneWithTheFiller) {
    std::vector<SweepRecord> records = sizeSweep();
    // Adds the same rows again at tau 0.2, each with precision 0.05. The lowest precision at tau
    // 0.1 is 0.2 + 0.01 - 0.03 = 0.18, so a mean that mixed the two taus would come out above
    // 0.05.
    for (SweepRecord r : sizeSweep()) {
        r.tau = "0.2";
        r.key += ";0.2";
        r.precisionAtK = 0.05;
        records.push_back(r);
    }
    ChartOptions options;
    options.tau = "0.2";
    const ChartLayout layout = sweepChartLayout(records, options);
    for (const ChartPanel& panel : layout.content.panels) {
        for (const ChartSeries& series : panel.series) {
            for (const ChartPoint& point : series.points)
                EXPECT_DOUBLE_EQ(point.mean, 0.05);
        }
    }
    options.tau = "0.3";
    EXPECT_THROW(sweepChartLayout(records, options), ReportError);
    // An empty tau asks for none in particular, so the refusal that follows is due to filler size
    // 0.5, which no row has.
    options.tau.clear();
    options.fillerSize = 0.5;
    EXPECT_THROW(sweepChartLayout(records, options), ReportError);
    // Filler 0.1 was tried at tau 0.2 alone: its chart is at tau 0.2, not
    // at the sweep's first tau.
    const std::vector<SweepRecord> split = {row("random", 0.05, 0.05, 1, 0.5, 0.5, "0.1"),
                                            row("random", 0.05, 0.1, 1, 0.5, 0.5, "0.2")};
    ChartOptions filler;
    filler.fillerSize = 0.1;
    EXPECT_NE(sweepChartLayout(split, filler).content.caption.find("tau 0.2"), std::string::npos);
}

TEST(TauChart, SeveralTausMeansTwoDistinctNumbers) {
    const struct {
        std::vector<std::string> taus;
        bool several;
    } cases[] = {
        {{}, false},
        {{"default"}, false},
        {{"0.1", "0.1"}, false},
        {{"default", "0.1"}, false},  // one tau still charts against attack size
        {{"0.1", "0.10"}, false},     // one number, two spellings
        {{"0.1", "default", "0.2"}, true},
    };
    for (const auto& c : cases) {
        std::vector<SweepRecord> records;
        // Each row gets a seed of its own, so the two rows of the case with 0.1 twice still have
        // different keys.
        int32_t seed = 0;
        for (const std::string& tau : c.taus) {
            records.push_back(row("random", 0.02, 0.05, ++seed, 0.5, 0.5, tau));
        }
        EXPECT_EQ(hasSeveralTaus(records), c.several) << c.taus.size();
    }
}

// ---- Peer detectors and VEK's scores as lines ----

// A sweep of VEK at taus 0.1 and 0.3 (its residual score 0.1 above the
// sum) beside rdma and popularity (tau "default"), two models, attack sizes
// 0.02 and 0.04, two seeds. Each detector's precision is known: VEK's sum
// 0.2 + tau, rdma 0.5, popularity 0.7 + attack size; the seeds cancel.
std::vector<SweepRecord> peerSweep() {
    // For each model, attack size and seed there are four rows in a fixed order: VEK at tau 0.1
    // and at 0.3, then popularity and rdma. That makes 32 rows, half of them peers'. The last test
    // picks peers by their position, so a change of this order would give it other rows.
    std::vector<SweepRecord> records;
    for (const char* model : {"random", "average"}) {
        for (double attack : {0.02, 0.04}) {
            for (int32_t seed : {1, 2}) {
                const double wobble = seed == 1 ? 0.01 : -0.01;
                for (const char* tau : {"0.1", "0.3"}) {
                    SweepRecord r =
                        row(model, attack, 0.05, seed, 0.2 + std::stod(tau) + wobble, 0.6, tau);
                    // Set for VEK's rows alone, which is why VEK gets a second line for its
                    // residual score and each peer has one line.
                    r.residualPrecisionAtK = r.precisionAtK + 0.1;
                    records.push_back(r);
                }
                for (const char* peer : {"popularity", "rdma"}) {
                    SweepRecord r = row(model, attack, 0.05, seed,
                                        std::string(peer) == "rdma" ? 0.5 + wobble
                                                                    : 0.7 + attack + wobble,
                                        0.6);
                    // What turns the row into a peer's is this name, as its tau is default
                    // already. The key gets the name too, since popularity and rdma would
                    // otherwise share one key.
                    r.detector = peer;
                    r.key += std::string(";detector=") + peer;
                    // NaN marks a metric that the detector has no value for. The chart of F1 must
                    // then name the peers among what it leaves out.
                    r.ratingF1 = std::nan("");
                    records.push_back(r);
                }
            }
        }
    }
    return records;
}

std::vector<std::string> seriesLabelsOf(const ChartPanel& panel) {
    std::vector<std::string> labels;
    for (const ChartSeries& series : panel.series)
        labels.push_back(series.label);
    return labels;
}

TEST(ChartSeriesLines, PeersBesideVekFlatOnATauAxisAndAlongTheAttackSize) {
    const std::vector<SweepRecord> records = peerSweep();
    // With VEK and peers in the same rows, the default is a line per detector. The model is then
    // no part of the lines, so it splits the panels instead, and their titles begin with it.
    const ChartSeriesFields series = defaultChartSeries(records);
    EXPECT_TRUE(series.detector);
    EXPECT_FALSE(series.model);

    TauChartOptions tauOptions;
    tauOptions.series = series;
    const ChartLayout tau = tauChartLayout(records, tauOptions);
    EXPECT_EQ(panelTitles(tau),
              (std::vector<std::string>{"random, attack size 0.02", "random, attack size 0.04",
                                        "average, attack size 0.02", "average, attack size 0.04"}));
    for (const ChartPanel& panel : tau.content.panels) {
        EXPECT_EQ(seriesLabelsOf(panel),
                  (std::vector<std::string>{"vek", "vek residual", "rdma (no tau)",
                                            "popularity (no tau)"}))
            << panel.title;
        // Popularity is the one detector here whose precision depends on the attack size, so its
        // level changes from panel to panel: 0.72 at size 0.02 and 0.74 at size 0.04. The size is
        // read off the panel's title.
        const double attack = panel.title.find("0.02") != std::string::npos ? 0.02 : 0.04;
        const ChartSeries& popularity = seriesOf(panel, "popularity (no tau)");
        ASSERT_TRUE(popularity.flat);
        // Both seeds fall into one point, as a peer has no tau to spread along. The polyline still
        // needs two points or more, because flat stretches that one mean across the plot.
        ASSERT_EQ(popularity.points.size(), 1u);
        EXPECT_NEAR(popularity.points[0].mean, 0.7 + attack, 1e-12);
        EXPECT_TRUE(seriesErrorBars(tau, panel, popularity).empty());
        // Across the plot at its mean, whatever its x.
        const auto line = seriesPolyline(tau, panel, popularity);
        ASSERT_GE(line.size(), 2u);
        // Ending within a tenth of the plot's width from each edge counts as running across it.
        EXPECT_LT(line.front().first, panel.plot.x + 0.1 * panel.plot.width);
        EXPECT_GT(line.back().first, panel.plot.right() - 0.1 * panel.plot.width);
        EXPECT_DOUBLE_EQ(line.front().second, pageY(tau, panel, 0.7 + attack));
        const ChartSeries& vek = seriesOf(panel, "vek");
        const ChartSeries& residual = seriesOf(panel, "vek residual");
        ASSERT_EQ(vek.points.size(), 2u);
        ASSERT_EQ(residual.points.size(), 2u);
        EXPECT_FALSE(vek.flat);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(vek.points[i].mean, 0.2 + vek.points[i].x, 1e-12);
            EXPECT_NEAR(residual.points[i].mean, vek.points[i].mean + 0.1, 1e-12);
        }
    }
    // The tau axis is VEK's alone: the peers' x takes no part in it.
    EXPECT_GE(tau.x.low, 0.05);
    EXPECT_LE(tau.x.high, 0.6);
    EXPECT_NE(tau.content.caption.find("Peer detectors have no tau"), std::string::npos);
    EXPECT_TRUE(chartLeftOut(tau).empty()) << chartLeftOut(tau);
    // Every line has a legend entry, each with its own style.
    std::set<std::string> legend;
    std::set<std::tuple<uint32_t, int>> styles;
    for (const LegendEntry& entry : tau.legendEntries) {
        legend.insert(entry.label);
        styles.insert({entry.style.rgb, static_cast<int>(entry.style.marker)});
    }
    EXPECT_EQ(legend.size(), 4u);
    EXPECT_EQ(styles.size(), 4u);

    // Against the attack size, at VEK's tau 0.3, the peers run along it too.
    ChartOptions sizeOptions;
    sizeOptions.series = series;
    // The pick applies to VEK's rows, whose mean is then 0.2 + 0.3 = 0.5. The peers' rows say
    // default instead of 0.3 and have to stay in the chart all the same, with popularity at 0.7 +
    // 0.04 = 0.74 on its second point.
    sizeOptions.tau = "0.3";
    const ChartLayout size = sweepChartLayout(records, sizeOptions);
    EXPECT_EQ(panelTitles(size), (std::vector<std::string>{"random", "average"}));
    const ChartSeries& popularity = seriesOf(size.content.panels[0], "popularity");
    EXPECT_FALSE(popularity.flat);
    ASSERT_EQ(popularity.points.size(), 2u);
    EXPECT_NEAR(popularity.points[1].mean, 0.74, 1e-12);
    EXPECT_NEAR(seriesOf(size.content.panels[0], "vek").points[0].mean, 0.5, 1e-12);
    // Without a tau given, the first of VEK's, not the peers' "default".
    sizeOptions.tau.clear();
    EXPECT_NE(sweepChartLayout(records, sizeOptions).content.caption.find("tau 0.1"),
              std::string::npos);
}

TEST(ChartSeriesLines, WhatTheLinesLeaveIsNamedNeverDroppedSilently) {
    const std::vector<SweepRecord> records = peerSweep();
    struct Case {
        const char* series;
        ChartMetric metric;
        std::vector<std::string> labels;  // of the first panel
        const char* leftOut;              // empty: nothing
    };
    // The 16 rows are 2 peers times 2 models, 2 attack sizes and 2 seeds. With detector and model
    // both as fields, the four detector lines split into eight, and nothing remains to be
    // reported.
    const Case cases[] = {
        // Lines by model: the peers' rows are left out, and said to be.
        {"model", ChartMetric::PrecisionAtK, {"random", "average"},
         "16 rows of peer detectors (popularity, rdma)"},
        // Peers have no F1 of flagged ratings, nor VEK a residual one.
        {"detector", ChartMetric::RatingF1, {"vek"},
         "rdma (no tau), popularity (no tau): no value of F1"},
        {"detector,model", ChartMetric::PrecisionAtK,
         {"vek, random", "vek, average", "vek residual, random", "vek residual, average",
          "rdma, random (no tau)", "rdma, average (no tau)", "popularity, random (no tau)",
          "popularity, average (no tau)"},
         ""},
    };
    for (const Case& c : cases) {
        TauChartOptions options;
        ASSERT_TRUE(parseChartSeries(c.series, &options.series)) << c.series;
        options.metric = c.metric;
        // Pooling puts both attack sizes into one panel, so panel 0 shows the lines of the whole
        // sweep.
        options.pool = true;
        const ChartLayout layout = tauChartLayout(records, options);
        EXPECT_EQ(seriesLabelsOf(layout.content.panels[0]), c.labels) << c.series;
        const std::string leftOut = chartLeftOut(layout);
        // An empty text needs its own check, since find would match it at position 0 whatever the
        // chart reports.
        if (*c.leftOut == '\0') {
            EXPECT_TRUE(leftOut.empty()) << c.series << ": " << leftOut;
        } else {
            EXPECT_NE(leftOut.find(c.leftOut), std::string::npos) << c.series << ": " << leftOut;
        }
    }
}

TEST(ChartSeriesLines, NamesParseEachOnceAndTheDefaultKeepsVekAloneByModel) {
    const struct {
        const char* text;
        bool ok, detector, model, intent;
    } cases[] = {
        {"detector", true, true, false, false},  {"model", true, false, true, false},
        {"intent", true, false, false, true},    {"detector,model", true, true, true, false},
        {"model,intent", true, false, true, true}, {"model,model", false, false, false, false},
        {"", false, false, false, false},          {"hue", false, false, false, false},
        {"detector,", false, false, false, false},
    };
    // The three flags are compared where the text is accepted and count for nothing elsewhere.
    // Refused are a field named twice, an empty text, an unknown name, and a comma at the end with
    // no name after it.
    for (const auto& c : cases) {
        ChartSeriesFields fields;
        ASSERT_EQ(parseChartSeries(c.text, &fields), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(fields.detector, c.detector) << c.text;
            EXPECT_EQ(fields.model, c.model) << c.text;
            EXPECT_EQ(fields.intent, c.intent) << c.text;
        }
    }
    // VEK's rows alone, or the peers' alone: lines by model (and intent).
    const std::vector<SweepRecord> peers = peerSweep();
    // Positions 2 and 3 of peerSweep are popularity and rdma for random at attack size 0.02 and
    // seed 1, so the second set has no row of VEK. Two detectors are present there, yet the lines
    // still go by model and intent: lines by detector are the default when VEK and peers come
    // together.
    for (const std::vector<SweepRecord>& rows :
         {tauSweep(), std::vector<SweepRecord>(peers.begin() + 2, peers.begin() + 4)}) {
        const ChartSeriesFields fields = defaultChartSeries(rows);
        EXPECT_FALSE(fields.detector);
        EXPECT_TRUE(fields.model && fields.intent);
    }
}

}  // namespace
}  // namespace vek
