/*
 * Chooses the rows of a sweep to chart, averages them into points and hands the result to
 * layoutChart. sweepChartLayout puts the attack size on the x axis at one tau, while
 * tauChartLayout puts tau there. Both pass all records through summarizeSweep, skip rows whose key
 * was seen before, filter, and give the rest to contentOf, which builds panels, lines and points
 * and words the caption. They then set titles, size and, against tau, the marks. The other public
 * functions add the renderChart step, look up metric names or count taus.
 */
#include "sweep_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "sweep_summary.h"
#include "workflow/attacks/inject_attack.h"
#include "workflow/rating_files/number_text.h"
#include "workflow/sweeps/sweep_grid.h"

namespace vek {
namespace {

// name is what parseChartMetric accepts and chartMetricNames lists; title is what a reader sees on
// the chart and in errors. A new metric needs a row in the table below and a case in metricOf.
struct MetricName {
    ChartMetric metric;
    const char* name;
    const char* title;
};
const MetricName kMetrics[] = {
    {ChartMetric::PrecisionAtK, "precision@k", "precision@k"},
    {ChartMetric::RecallAtK, "recall@k", "recall@k"},
    {ChartMetric::Auc, "auc", "AUC"},
    {ChartMetric::RatingF1, "f1", "F1 of the flagged ratings"},
    {ChartMetric::ResidualPrecisionAtK, "residual-precision@k", "precision@k (residual score)"},
    {ChartMetric::ResidualRecallAtK, "residual-recall@k", "recall@k (residual score)"},
    {ChartMetric::ResidualAuc, "residual-auc", "AUC (residual score)"},
};

double metricOf(const SweepRecord& record, ChartMetric metric) {
    switch (metric) {
        case ChartMetric::PrecisionAtK:
            return record.precisionAtK;
        case ChartMetric::RecallAtK:
            return record.recallAtK;
        case ChartMetric::Auc:
            return record.auc;
        case ChartMetric::RatingF1:
            return record.ratingF1;
        case ChartMetric::ResidualPrecisionAtK:
            return record.residualPrecisionAtK;
        case ChartMetric::ResidualRecallAtK:
            return record.residualRecallAtK;
        case ChartMetric::ResidualAuc:
            return record.residualAuc;
    }
    return std::nan("");
}

// The set sorts the values and drops repeats, so the text runs from smallest to largest, as in
// "0.01, 0.03, 0.1".
std::string joined(const std::set<double>& values) {
    std::string text;
    for (double value : values)
        text += (text.empty() ? "" : ", ") + shortestNumber(value);
    return text;
}

// Three significant digits: enough to read a tau off a label.
std::string short3(double value) {
    // 0.012345 becomes "0.0123" and 1234 becomes "1.23e+03". Even the longest result, such as
    // "-1.23e-308", fits the buffer easily.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3g", value);
    return buffer;
}

// Lines in the table's order: by model, then push before nuke.
struct LineKey {
    int model;
    std::string modelName;
    int intent;
    std::string intentName;
    bool operator<(const LineKey& other) const {
        // The numbers decide the order and the names break ties. Without the names, two models or
        // intents sharing a number would be merged into one line.
        return std::tie(model, modelName, intent, intentName) <
               std::tie(other.model, other.modelName, other.intent, other.intentName);
    }
};

// One charted row: where it goes and its value.
struct Placed {
    // Points into the caller's records and does not own them, so they must outlive the row. x is
    // the attack size or tau, depending on the chart.
    const SweepRecord* record;
    double x;
};

// The panels of the rows: split by attack size and by filler size where
// asked (and where they take several values), lines by model and intent,
// points by x, each the mean and standard deviation of the metric over its
// rows. The caption says what each point stands for.
ChartContent contentOf(const std::vector<Placed>& rows, bool intentVaries,
                       const std::vector<ChartMetric>& metrics, bool alongAttack, bool splitAttack,
                       bool splitFiller, const std::string& alsoFixed, std::string* caption) {
    std::set<double> attacks, fillers;
    std::set<int32_t> seeds;
    for (const Placed& placed : rows) {
        attacks.insert(placed.record->attackSize);
        fillers.insert(placed.record->fillerSize);
        seeds.insert(placed.record->seed);
    }
    // A split needs at least two values. With one, the size is told in the caption rather than in
    // a panel title.
    splitAttack = splitAttack && attacks.size() > 1;
    splitFiller = splitFiller && fillers.size() > 1;
    using PanelKey = std::tuple<size_t, double, double>;
    // Per panel, per line: the line's label and the values at each x.
    using Values = std::map<double, std::vector<double>>;
    // The maps set the drawing order: panels by place in metrics, then by rising attack and filler
    // size, lines by LineKey, points by rising x. Rows share a point only when their x values are
    // exactly equal.
    std::map<PanelKey, std::map<LineKey, std::pair<std::string, Values>>> grouped;
    for (const Placed& placed : rows) {
        const SweepRecord& record = *placed.record;
        AttackIntent intent = AttackIntent::Push;
        // With one intent in the sweep, 0 and an empty name leave it out of the key. Intents that
        // do not parse all get 1000, and the name in the key keeps them apart.
        const int intentOrder =
            intentVaries
                ? (parseAttackIntent(record.intent, &intent) ? static_cast<int>(intent) : 1000)
                : 0;
        const LineKey key{modelOrder(record.model), record.model, intentOrder,
                          intentVaries ? record.intent : std::string()};
        for (size_t m = 0; m < metrics.size(); ++m) {
            // A size that is not split counts as 0 for each row, so its values share a panel. Two
            // metrics with attack sizes 0.01 and 0.03 split give four panels: (0, 0.01), (0,
            // 0.03), (1, 0.01), (1, 0.03).
            const PanelKey panel(m, splitAttack ? record.attackSize : 0.0,
                                 splitFiller ? record.fillerSize : 0.0);
            auto& line = grouped[panel][key];
            line.first = record.model + (intentVaries ? " (" + record.intent + ")" : "");
            // Three seeds at x = 0.03 with an AUC of 0.8, 0.9 and 1.0 leave three values under
            // 0.03, and the point's mean becomes 0.9.
            line.second[placed.x].push_back(metricOf(record, metrics[m]));
        }
    }
    ChartContent content;
    int32_t fewest = 0, most = 0;
    bool single = false;
    bool any = false;
    for (const auto& panelEntry : grouped) {
        ChartPanel panel;
        std::string title;
        if (metrics.size() > 1)
            title = chartMetricTitle(metrics[std::get<0>(panelEntry.first)]);
        if (splitAttack) {
            title += (title.empty() ? "" : ", ") + std::string("attack size ") +
                     shortestNumber(std::get<1>(panelEntry.first));
        }
        if (splitFiller) {
            title += (title.empty() ? "" : ", ") + std::string("filler size ") +
                     shortestNumber(std::get<2>(panelEntry.first));
        }
        panel.title = title;
        for (const auto& lineEntry : panelEntry.second) {
            ChartSeries series;
            series.label = lineEntry.second.first;
            for (const auto& point : lineEntry.second.second) {
                const MeanSd value = meanSd(point.second);
                // Without a usable value the point is left out, but its series stays in the panel
                // even if it ends up with no points.
                if (value.count == 0)
                    continue;
                ChartPoint chartPoint;
                chartPoint.x = point.first;
                chartPoint.mean = value.mean;
                chartPoint.spread = value.sd;
                chartPoint.runs = value.count;
                series.points.push_back(chartPoint);
                // The first point sets fewest, since the initial 0 would win each min. Points of 3
                // and 2 runs give "2 to 3" in the caption.
                fewest = any ? std::min(fewest, value.count) : value.count;
                most = std::max(most, value.count);
                single = single || value.count == 1;
                any = true;
            }
            panel.series.push_back(series);
        }
        content.panels.push_back(panel);
    }
    // Has to come before the caption, which would otherwise speak of 0 seeds. The comparison
    // relies on ChartMetric declaring the residual metrics from ResidualPrecisionAtK on, and
    // front() on a list that is not empty, which both callers pass.
    if (!any) {
        const ChartMetric metric = metrics.front();
        throw ReportError("the rows charted hold no value of " + chartMetricTitle(metric) +
                          (metric >= ChartMetric::ResidualPrecisionAtK
                               ? " (peer detectors and files of earlier versions have none)"
                               : std::string(" (every one is nan)")));
    }

    // What a point and its bar stand for, and what was pooled.
    const auto count = [](int32_t low, int32_t high) {
        return low == high ? std::to_string(low)
                           : std::to_string(low) + " to " + std::to_string(high);
    };
    // A size that varies without splitting the panels is averaged into the points, so the caption
    // has to name it. Along the attack size, that size is the x axis and not pooled.
    std::vector<std::string> pooled;
    if (!alongAttack && !splitAttack && attacks.size() > 1)
        pooled.push_back("attack sizes " + joined(attacks));
    if (!splitFiller && fillers.size() > 1)
        pooled.push_back("filler sizes " + joined(fillers));
    std::string text;
    if (pooled.empty()) {
        text = "Mean ± standard deviation over " + count(fewest, most) + " seed" +
               (most == 1 ? "" : "s") + " (error bars)";
    } else {
        // Two filler sizes pooled over three seeds read as "the 6 runs of each point (error bars):
        // 3 seeds, pooled over filler sizes" and the two values.
        text = "Mean ± standard deviation over the " + count(fewest, most) +
               " runs of each point (error bars): " + std::to_string(seeds.size()) + " seed" +
               (seeds.size() == 1 ? "" : "s") + ", pooled over ";
        for (size_t i = 0; i < pooled.size(); ++i)
            text += (i > 0 ? " and " : "") + pooled[i];
    }
    if (single)
        text += "; no bar on a point of one run";
    text += ".";
    if (splitAttack || splitFiller) {
        text += std::string(" One panel per ") + (metrics.size() > 1 ? "metric and " : "") +
                (splitAttack && splitFiller ? "attack and filler size"
                 : splitAttack              ? "attack size"
                                            : "filler size") +
                ".";
    }
    // Sizes with a single value are told once, here. Each size thus shows up in one place: on the
    // x axis, in the panel titles, among the pooled ones or in this sentence.
    std::vector<std::string> fixed;
    if (!alongAttack && attacks.size() == 1)
        fixed.push_back("attack size " + joined(attacks));
    if (fillers.size() == 1)
        fixed.push_back("filler size " + joined(fillers));
    if (!alsoFixed.empty())
        fixed.push_back(alsoFixed);
    if (!fixed.empty()) {
        text += " At ";
        for (size_t i = 0; i < fixed.size(); ++i) {
            // Two parts give "a and b", three give "a, b and c".
            text += (i == 0 ? "" : i + 1 == fixed.size() ? " and " : ", ") + fixed[i];
        }
        text += ".";
    }
    *caption = text;
    return content;
}

}  // namespace

// The match is exact, case included, and *metric is left alone when nothing fits.
bool parseChartMetric(const std::string& text, ChartMetric* metric) {
    for (const MetricName& entry : kMetrics) {
        if (text == entry.name) {
            *metric = entry.metric;
            return true;
        }
    }
    return false;
}

std::string chartMetricNames() {
    std::string names;
    for (const MetricName& entry : kMetrics)
        names += (names.empty() ? "" : ", ") + std::string(entry.name);
    return names;
}

std::string chartMetricTitle(ChartMetric metric) {
    for (const MetricName& entry : kMetrics) {
        if (entry.metric == metric)
            return entry.title;
    }
    return "";
}

ChartLayout sweepChartLayout(const std::vector<SweepRecord>& records, const ChartOptions& options) {
    // The same checks and repeats rule as the table.
    const SweepSummary summary = summarizeSweep(records);

    std::set<std::string> taus;
    std::set<std::string> tausAtFiller;
    for (const SweepRecord& record : records) {
        taus.insert(record.tau);
        // A filler size of 0, below 0 or NaN sets no filter, as the negated test holds for all of
        // them. Otherwise the sizes must be exactly equal.
        if (!(options.fillerSize > 0.0) || record.fillerSize == options.fillerSize) {
            tausAtFiller.insert(record.tau);
        }
    }
    // A tau is matched as the text the rows hold, so asking for "0.10" does not find rows written
    // "0.1".
    std::string tau = options.tau;
    if (tau.empty()) {
        // The first tau that has rows of the filler size asked for.
        const std::set<std::string>& from = tausAtFiller.empty() ? taus : tausAtFiller;
        // The set sorts as text, where "10" comes before "9", so the order is taken from
        // tauBefore. When no row has the filler size, any tau will do: the check for empty rows
        // below then reports the size.
        tau = *std::min_element(from.begin(), from.end(), tauBefore);
    } else if (taus.count(tau) == 0) {
        std::string known;
        for (const std::string& t : taus)
            known += (known.empty() ? "" : ", ") + t;
        throw ReportError("the sweep has no rows with tau " + tau + " (it has " + known + ")");
    }

    std::vector<Placed> rows;
    std::set<std::string> keys;
    for (const SweepRecord& record : records) {
        // Only the first row with a key counts; a repeat would weigh twice in the mean and raise
        // the number of runs. The insert stands first so that a key is noted even when its row is
        // filtered out.
        if (!keys.insert(record.key).second || record.tau != tau ||
            (options.fillerSize > 0.0 && record.fillerSize != options.fillerSize)) {
            continue;
        }
        rows.push_back({&record, record.attackSize});
    }
    if (rows.empty()) {
        throw ReportError("the sweep has no rows with filler size " +
                          shortestNumber(options.fillerSize) + " at tau " + tau);
    }
    std::string caption;
    // The attack size is the x axis, so it is not split, while the filler size gets panels unless
    // pool is set. The one tau goes into the caption as a fixed value.
    ChartContent content = contentOf(rows, summary.intentVaries, {options.metric}, true, false,
                                     !options.pool, "tau " + tauLabel(tau), &caption);
    content.title = chartMetricTitle(options.metric) + " against attack size";
    content.caption = caption;
    content.xTitle = "attack size (share of the real users)";
    content.yTitle = chartMetricTitle(options.metric);
    content.width = options.width;
    content.height = options.height;
    return layoutChart(std::move(content));
}

bool hasSeveralTaus(const std::vector<SweepRecord>& records) {
    std::set<double> taus;
    for (const SweepRecord& record : records) {
        // Compares taus as numbers, so different texts for the same number count once, and skips
        // those for which tauOfText gives nothing above 0.
        const double tau = tauOfText(record.tau);
        if (tau > 0.0 && taus.insert(tau).second && taus.size() > 1)
            return true;
    }
    return false;
}

ChartLayout tauChartLayout(const std::vector<SweepRecord>& records,
                           const TauChartOptions& options) {
    // The same checks and repeats rule as the table.
    const SweepSummary summary = summarizeSweep(records);

    // Narrow down step by step so that a refusal names what the rows have.
    std::set<std::string> keys;
    std::vector<const SweepRecord*> unique;
    for (const SweepRecord& record : records) {
        if (keys.insert(record.key).second)
            unique.push_back(&record);
    }
    std::set<double> allFillers;
    std::vector<const SweepRecord*> atFiller;
    for (const SweepRecord* record : unique) {
        allFillers.insert(record->fillerSize);
        if (!(options.fillerSize > 0.0) || record->fillerSize == options.fillerSize) {
            atFiller.push_back(record);
        }
    }
    if (atFiller.empty()) {
        throw ReportError("the sweep has no rows with filler size " +
                          shortestNumber(options.fillerSize) + " (it has " + joined(allFillers) +
                          ")");
    }
    // Gathered from the rows left by the filler filter, so the error below lists only attack sizes
    // that exist at that filler size.
    std::set<double> allAttacks;
    std::vector<const SweepRecord*> selected;
    for (const SweepRecord* record : atFiller) {
        allAttacks.insert(record->attackSize);
        if (!(options.attackSize > 0.0) || record->attackSize == options.attackSize) {
            selected.push_back(record);
        }
    }
    if (selected.empty()) {
        throw ReportError(
            "the sweep has no rows with attack size " + shortestNumber(options.attackSize) +
            (options.fillerSize > 0.0 ? " at filler size " + shortestNumber(options.fillerSize)
                                      : std::string()) +
            " (it has " + joined(allAttacks) + ")");
    }
    std::vector<Placed> rows;
    for (const SweepRecord* record : selected) {
        // A log axis has no place for 0 or less. Rows without a positive tau are dropped silently
        // as long as others remain.
        const double tau = tauOfText(record->tau);
        if (tau > 0.0)
            rows.push_back({record, tau});
    }
    if (rows.empty()) {
        throw ReportError(
            "the sweep has no rows with a numeric tau to chart against tau "
            "(only 'default')");
    }
    std::string caption;
    std::vector<ChartMetric> metrics = options.metrics;
    // Metrics named by the caller win. Without them, a chosen tau or a band brings up precision@k
    // and AUC, and otherwise options.metric stands alone. The band test matches
    // ChartContent::hasBand, so a band that would not be drawn does not count.
    if (metrics.empty()) {
        const bool marks = options.chosenTau > 0.0 ||
                           (options.bandLow > 0.0 && options.bandLow <= options.bandHigh);
        metrics = marks ? std::vector<ChartMetric>{ChartMetric::PrecisionAtK, ChartMetric::Auc}
                        : std::vector<ChartMetric>{options.metric};
    }
    // One pool flag rules both sizes here. Unset, 2 attack sizes, 2 filler sizes and 2 metrics
    // make up to 8 panels; set, both sizes go into the means. No fixed tau is passed, since tau is
    // the x axis.
    ChartContent content = contentOf(rows, summary.intentVaries, metrics, false, !options.pool,
                                     !options.pool, "", &caption);
    std::string names;
    for (size_t m = 0; m < metrics.size(); ++m) {
        names += (m == 0                    ? ""
                  : m + 1 == metrics.size() ? " and "
                                            : ", ") +
                 chartMetricTitle(metrics[m]);
    }
    content.title = options.title.empty() ? names + " against tau" : options.title;
    content.caption = caption;
    content.xTitle = "tau (log scale)";
    // The panels share one y axis, so with several metrics its title cannot name just one; the
    // panel titles tell them apart.
    content.yTitle = metrics.size() == 1 ? names : "mean over the runs";
    content.logX = true;
    content.bandLow = options.bandLow;
    content.bandHigh = options.bandHigh;
    content.marked = options.chosenTau;
    // Both labels are filled in whatever the values are. drawPanel goes by hasBand and hasMarked,
    // not by the labels.
    content.bandLabel =
        "band of good taus (" + short3(options.bandLow) + " to " + short3(options.bandHigh) + ")";
    content.markedLabel = "chosen tau = " + short3(options.chosenTau);
    content.width = options.width;
    content.height = options.height;
    return layoutChart(std::move(content));
}

// Errors of both steps reach the caller: ReportError when no rows fit, std::invalid_argument when
// the size leaves no room, std::runtime_error when cairo fails.
std::string sweepChart(const std::vector<SweepRecord>& records, const ChartOptions& options,
                       ChartFormat format) {
    return renderChart(sweepChartLayout(records, options), format);
}

std::string tauChart(const std::vector<SweepRecord>& records, const TauChartOptions& options,
                     ChartFormat format) {
    return renderChart(tauChartLayout(records, options), format);
}

std::string sweepChartSvg(const std::vector<SweepRecord>& records, const ChartOptions& options) {
    return sweepChart(records, options, ChartFormat::Svg);
}

std::string tauChartSvg(const std::vector<SweepRecord>& records, const TauChartOptions& options) {
    return tauChart(records, options, ChartFormat::Svg);
}

}  // namespace vek
