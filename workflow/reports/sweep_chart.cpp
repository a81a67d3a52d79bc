/*
 * Builds charts of sweep rows: a metric against attack size at one tau, or one or more metrics
 * against tau. Both layout functions run summarizeSweep's checks, drop rows whose key repeats,
 * narrow the rest by the options, and pass them to placeRows and then contentOf, which groups them
 * into panels, lines and points. Grouping decides which fields tell lines apart and which split
 * panels, and chartCaption words what was pooled, split or held fixed. Rows are held by pointer
 * meanwhile, so the caller's records must not change during a build. Rows that cannot make a chart
 * end in a ReportError.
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

// One metric's two spellings: name is what parseChartMetric accepts and chartMetricNames lists,
// title is what appears on the chart.
struct MetricName {
    ChartMetric metric;
    const char* name;
    const char* title;
};
// The order here is the order of chartMetricNames. A new metric needs a row here and a case in
// metricOf, or it has no name, no title and only NaN values.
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

// The set gives each value once and in ascending order, so 0.05, 0.01 and 0.05 read "0.01, 0.05".
std::string joined(const std::set<double>& values) {
    std::string text;
    for (double value : values)
        text += (text.empty() ? "" : ", ") + shortestNumber(value);
    return text;
}

// Three significant digits: enough to read a tau off a label.
std::string short3(double value) {
    // 0.012345 becomes "0.0123". Even the longest result, with a sign and a three-digit exponent,
    // fits well within the buffer.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3g", value);
    return buffer;
}

// The residual score's column of a metric; NaN for a metric without one.
double residualOf(const SweepRecord& record, ChartMetric metric) {
    switch (metric) {
        case ChartMetric::PrecisionAtK:
            return record.residualPrecisionAtK;
        case ChartMetric::RecallAtK:
            return record.residualRecallAtK;
        case ChartMetric::Auc:
            return record.residualAuc;
        // The F1 has no residual counterpart, and the residual metrics are already that score's
        // own columns.
        default:
            return std::nan("");
    }
}

// Must name the same metrics that residualOf returns a column for; placeRows asks here whether a
// residual line is worth adding.
bool hasResidualColumn(ChartMetric metric) {
    return metric == ChartMetric::PrecisionAtK || metric == ChartMetric::RecallAtK ||
           metric == ChartMetric::Auc;
}

// What tells lines (or panels) apart, in the table's order: detector (VEK's
// sum before its residual score), model, push before nuke. A field that
// does not tell them apart is left at its zero.
struct LineKey {
    int detector = 0;
    std::string detectorName;
    int model = 0;
    std::string modelName;
    int intent = 0;
    std::string intentName;
    bool operator<(const LineKey& other) const {
        // Order numbers are compared before names, so lines follow the table's order and the name
        // only separates two entries that share a number.
        return std::tie(detector, detectorName, model, modelName, intent, intentName) <
               std::tie(other.detector, other.detectorName, other.model, other.modelName,
                        other.intent, other.intentName);
    }
};

// One charted row: where it goes, which of its scores it stands for.
struct Placed {
    // Points into the caller's records and owns nothing.
    const SweepRecord* record;
    // Attack size or tau, depending on the chart. contentOf does not read it when flat is set.
    double x;
    bool residual = false;  // VEK's residual score, a line of its own
    bool flat = false;      // a peer on a chart against tau: no x
};

const char kResidualName[] = "vek residual";

// What the lines and panels are made of, from the fields the series take
// and what varies in the rows.
struct Grouping {
    ChartSeriesFields series;
    bool intentVaries = false;
    bool modelVaries = false;
    // The fields that split panels: those the lines leave that vary.
    bool panelModel() const {
        // With lines by detector and two models in the sweep, each model gets its own panel; with
        // lines by model, or only one model, this is false.
        return !series.model && modelVaries;
    }
    bool panelIntent() const {
        return !series.intent && intentVaries;
    }
    int intentOrder(const SweepRecord& record) const {
        AttackIntent intent = AttackIntent::Push;
        // An intent that does not parse sorts behind the known ones; its name in the key still
        // keeps it apart from other such intents.
        return parseAttackIntent(record.intent, &intent) ? static_cast<int>(intent) : 1000;
    }
    // The key of the line a row belongs to. Rows with equal keys in one panel are drawn as one
    // line, and their values at the same x are averaged.
    LineKey line(const Placed& placed) const {
        const SweepRecord& r = *placed.record;
        LineKey key;
        if (series.detector) {
            // Doubling leaves a free number after each detector for its residual line: order 3
            // gives 6 for the detector and 7 for its residual score.
            key.detector = 2 * detectorOrder(r.detector) + (placed.residual ? 1 : 0);
            key.detectorName = placed.residual ? kResidualName : r.detector;
        }
        if (series.model) {
            key.model = modelOrder(r.model);
            key.modelName = r.model;
        }
        // Unlike the model, the intent enters only when it varies, so a sweep with one intent does
        // not repeat it in every label.
        if (series.intent && intentVaries) {
            key.intent = intentOrder(r);
            key.intentName = r.intent;
        }
        return key;
    }
    // The key of the panel a row belongs to. The detector is never part of it, and when nothing
    // splits the panels every row gets the same zero key.
    LineKey panel(const Placed& placed) const {
        const SweepRecord& r = *placed.record;
        LineKey key;
        if (panelModel()) {
            key.model = modelOrder(r.model);
            key.modelName = r.model;
        }
        if (panelIntent()) {
            key.intent = intentOrder(r);
            key.intentName = r.intent;
        }
        return key;
    }
};

// "average (push)", "rdma, average", "push": the names a key holds.
std::string keyLabel(const LineKey& key) {
    std::string label = key.detectorName;
    if (!key.modelName.empty())
        label += (label.empty() ? "" : ", ") + key.modelName;
    if (!key.intentName.empty()) {
        // The intent goes in brackets after a model, but after a detector alone, or with nothing
        // before it, it is a plain list item: "vek, push" or "push".
        label += key.modelName.empty() ? (label.empty() ? "" : ", ") + key.intentName
                                       : " (" + key.intentName + ")";
    }
    return label;
}

// The rows a chart draws: VEK's (each twice when its residual score is a
// line of its own) and, when the lines are detectors, the peers' (flat
// on a chart against tau). What it leaves out goes to leftOut.
std::vector<Placed> placeRows(const std::vector<std::pair<const SweepRecord*, double>>& rows,
                              const ChartSeriesFields& series,
                              const std::vector<ChartMetric>& metrics, bool againstTau,
                              std::vector<std::string>* leftOut) {
    bool residualColumn = false;
    for (ChartMetric metric : metrics)
        residualColumn = residualColumn || hasResidualColumn(metric);
    // A number in residualPrecisionAtK on any VEK row is taken as the sign that the sweep has
    // residual scores. Without one, no residual line is added, so none turns up empty.
    bool anyResidual = false;
    for (const auto& row : rows) {
        anyResidual = anyResidual || (row.first->detector == "vek" &&
                                      !std::isnan(row.first->residualPrecisionAtK));
    }
    std::vector<Placed> placed;
    // Counts the dropped rows per detector; the map also puts the names in the note in
    // alphabetical order.
    std::map<std::string, int64_t> peersLeft;
    for (const auto& row : rows) {
        const SweepRecord& record = *row.first;
        const bool peer = record.detector != "vek";
        // Without the detector in the key a peer's rows would be averaged into VEK's lines, so
        // they are dropped here and counted for the note.
        if (peer && !series.detector) {
            ++peersLeft[record.detector];
            continue;
        }
        // A VEK row may be placed twice, as its main score and as its residual score, both entries
        // pointing at the same record. contentOf later picks the column by the residual flag.
        placed.push_back({row.first, row.second, false, peer && againstTau});
        if (!peer && series.detector && residualColumn && anyResidual)
            placed.push_back({row.first, row.second, true, false});
    }
    if (!peersLeft.empty()) {
        int64_t count = 0;
        std::string names;
        for (const auto& entry : peersLeft) {
            count += entry.second;
            names += (names.empty() ? "" : ", ") + entry.first;
        }
        leftOut->push_back(std::to_string(count) + (count == 1 ? " row" : " rows") +
                           " of peer detectors (" + names +
                           "), which the lines by model leave out");
    }
    return placed;
}

// What a chart's points stand for: the facts its caption is made of.
struct CaptionFacts {
    // Distinct attack sizes, filler sizes and seeds among the placed rows, not in the whole sweep.
    std::set<double> attacks;
    std::set<double> fillers;
    size_t seeds = 0;
    int32_t fewest = 0;  // runs behind a point, fewest and most
    int32_t most = 0;
    bool single = false;  // a point of one run (no bar)
    bool anyFlat = false;
    bool alongAttack = false;
    bool splitAttack = false;
    bool splitFiller = false;
    bool panelModel = false;
    bool panelIntent = false;
    size_t metrics = 1;
    // A ready phrase for something held fixed that the sets above do not show, such as the tau;
    // empty when there is none.
    std::string alsoFixed;
};

// What a point and its bar stand for, what was pooled, what the panels
// split and what the chart holds fixed.
std::string chartCaption(const CaptionFacts& f) {
    // Equal ends give one number, "3"; otherwise a range, "2 to 5".
    const auto count = [](int32_t low, int32_t high) {
        return low == high ? std::to_string(low)
                           : std::to_string(low) + " to " + std::to_string(high);
    };
    std::vector<std::string> pooled;
    // Attack sizes were pooled only if neither the x axis nor the panels keep them apart and there
    // is more than one. Filler sizes are never an axis, so their test is shorter.
    if (!f.alongAttack && !f.splitAttack && f.attacks.size() > 1)
        pooled.push_back("attack sizes " + joined(f.attacks));
    if (!f.splitFiller && f.fillers.size() > 1)
        pooled.push_back("filler sizes " + joined(f.fillers));
    std::string text;
    // With nothing pooled, the runs of a point are counted as seeds. Otherwise runs and seeds
    // differ and both are given: 5 seeds at 2 attack sizes make 10 runs behind a point.
    if (pooled.empty()) {
        // The plural follows the larger count, giving "1 seed" but "1 to 3 seeds".
        text = "Mean ± standard deviation over " + count(f.fewest, f.most) + " seed" +
               (f.most == 1 ? "" : "s") + " (error bars)";
    } else {
        text = "Mean ± standard deviation over the " + count(f.fewest, f.most) +
               " runs of each point (error bars): " + std::to_string(f.seeds) + " seed" +
               (f.seeds == 1 ? "" : "s") + ", pooled over ";
        for (size_t i = 0; i < pooled.size(); ++i)
            text += (i > 0 ? " and " : "") + pooled[i];
    }
    if (f.single)
        text += "; no bar on a point of one run";
    text += ".";
    std::vector<std::string> splits;
    if (f.panelModel)
        splits.push_back("model");
    if (f.panelIntent)
        splits.push_back("intent");
    if (f.splitAttack || f.splitFiller) {
        splits.push_back(f.splitAttack && f.splitFiller ? "attack and filler size"
                         : f.splitAttack              ? "attack size"
                                                    : "filler size");
    }
    // Several metrics with no other split get no sentence here; the panel titles already name the
    // metric.
    if (!splits.empty()) {
        text += std::string(" One panel per ") + (f.metrics > 1 ? "metric and " : "");
        for (size_t i = 0; i < splits.size(); ++i) {
            // Commas between the items and "and" before the last: "model, intent and attack size",
            // or "model and intent" for two.
            text += (i == 0 ? "" : i + 1 == splits.size() ? " and " : ", ") + splits[i];
        }
        text += ".";
    }
    if (f.anyFlat) {
        text += " Peer detectors have no tau: each is a flat line at its mean over its runs.";
    }
    std::vector<std::string> fixed;
    // A single attack size is a fixed condition worth stating, except where it is the x axis.
    if (!f.alongAttack && f.attacks.size() == 1)
        fixed.push_back("attack size " + joined(f.attacks));
    if (f.fillers.size() == 1)
        fixed.push_back("filler size " + joined(f.fillers));
    if (!f.alsoFixed.empty())
        fixed.push_back(f.alsoFixed);
    if (!fixed.empty()) {
        text += " At ";
        for (size_t i = 0; i < fixed.size(); ++i) {
            text += (i == 0 ? "" : i + 1 == fixed.size() ? " and " : ", ") + fixed[i];
        }
        text += ".";
    }
    return text;
}

// The panels of the rows: split by attack size and by filler size where
// asked (and where they take several values), and by the fields the lines
// leave; lines by the fields chosen, points by x, each the mean and standard
// deviation of the metric over its rows. The caption says what each point
// stands for.
ChartContent contentOf(const std::vector<Placed>& rows, const Grouping& grouping,
                       const std::vector<ChartMetric>& metrics, bool alongAttack, bool splitAttack,
                       bool splitFiller, const std::string& alsoFixed, std::string* caption) {
    // Collected over all placed rows before grouping, since the splits and the caption depend on
    // how many distinct values there are.
    std::set<double> attacks, fillers;
    std::set<int32_t> seeds;
    for (const Placed& placed : rows) {
        attacks.insert(placed.record->attackSize);
        fillers.insert(placed.record->fillerSize);
        seeds.insert(placed.record->seed);
    }
    // Splitting on a single value would give the same panels but put the size in each title.
    // Switched off, the caption states the size once as held fixed.
    splitAttack = splitAttack && attacks.size() > 1;
    splitFiller = splitFiller && fillers.size() > 1;
    using PanelKey = std::tuple<size_t, LineKey, double, double>;
    // Per panel, per line: the line's values at each x (one x for a flat line).
    using Values = std::map<double, std::vector<double>>;
    struct Line {
        std::string label;
        bool flat = false;
        Values values;
    };
    // The order of the maps is the order of the chart: panels by metric, then model and intent,
    // then attack and filler size ascending; lines by LineKey; points by x.
    std::map<PanelKey, std::map<LineKey, Line>> grouped;
    for (const Placed& placed : rows) {
        const SweepRecord& record = *placed.record;
        const LineKey key = grouping.line(placed);
        // Each row gives one value per metric, and each metric has panels of its own, so two
        // metrics double the number of panels.
        for (size_t m = 0; m < metrics.size(); ++m) {
            // A size that does not split is set to 0.0 for every row, so that all sizes land in
            // the same panel.
            const PanelKey panel(m, grouping.panel(placed), splitAttack ? record.attackSize : 0.0,
                                 splitFiller ? record.fillerSize : 0.0);
            Line& line = grouped[panel][key];
            line.label = keyLabel(key) + (placed.flat ? " (no tau)" : "");
            line.flat = placed.flat;
            // All values of a flat line are gathered at x 0, which makes them a single point: the
            // mean over all its runs in the panel. A residual line gets NaN for a metric without
            // such a column.
            line.values[placed.flat ? 0.0 : placed.x].push_back(
                placed.residual ? residualOf(record, metrics[m]) : metricOf(record, metrics[m]));
        }
    }
    ChartContent content;
    int32_t fewest = 0, most = 0;
    bool single = false;
    bool any = false;
    bool anyFlat = false;
    std::set<std::string> drawn;
    std::vector<std::string> labels;  // in the legend's order
    for (const auto& panelEntry : grouped) {
        ChartPanel panel;
        std::string title;
        // With one metric the chart's title and y axis already name it.
        if (metrics.size() > 1)
            title = chartMetricTitle(metrics[std::get<0>(panelEntry.first)]);
        const std::string facet = keyLabel(std::get<1>(panelEntry.first));
        if (!facet.empty())
            title += (title.empty() ? "" : ", ") + facet;
        if (splitAttack) {
            title += (title.empty() ? "" : ", ") + std::string("attack size ") +
                     shortestNumber(std::get<2>(panelEntry.first));
        }
        if (splitFiller) {
            title += (title.empty() ? "" : ", ") + std::string("filler size ") +
                     shortestNumber(std::get<3>(panelEntry.first));
        }
        panel.title = title;
        for (const auto& lineEntry : panelEntry.second) {
            ChartSeries series;
            series.label = lineEntry.second.label;
            series.flat = lineEntry.second.flat;
            // A linear search on a vector and not a set, because the order of first appearance
            // must be kept for the note on undrawn lines.
            if (std::find(labels.begin(), labels.end(), series.label) == labels.end())
                labels.push_back(series.label);
            for (const auto& point : lineEntry.second.values) {
                const MeanSd value = meanSd(point.second);
                // An x with no countable value leaves no point, so the line runs straight on to
                // the next one.
                if (value.count == 0)
                    continue;
                ChartPoint chartPoint;
                chartPoint.x = point.first;
                chartPoint.mean = value.mean;
                chartPoint.spread = value.sd;
                chartPoint.runs = value.count;
                series.points.push_back(chartPoint);
                // The first point sets fewest, since starting from 0 would keep the minimum at 0.
                // Counts of 4, 2 and 3 end as fewest 2 and most 4. Flat lines count here, but not
                // for single below.
                fewest = any ? std::min(fewest, value.count) : value.count;
                most = std::max(most, value.count);
                single = single || (value.count == 1 && !series.flat);
                any = true;
            }
            // A line with no value in this panel has nothing to draw; one
            // with none anywhere is named in the note.
            if (series.points.empty())
                continue;
            anyFlat = anyFlat || series.flat;
            drawn.insert(series.label);
            panel.series.push_back(series);
        }
        // Pushed even if no line had a value, so the panel keeps its place among the others.
        content.panels.push_back(panel);
    }
    std::string undrawn;
    for (const std::string& label : labels) {
        if (drawn.count(label) == 0)
            undrawn += (undrawn.empty() ? "" : ", ") + label;
    }
    // Only lines empty in every panel are named. If nothing at all was drawn, the error below says
    // so instead.
    if (any && !undrawn.empty()) {
        content.leftOut.push_back(undrawn + ": no value of " + chartMetricTitle(metrics.front()) +
                                  " to draw");
    }
    if (!any) {
        const ChartMetric metric = metrics.front();
        // The comparison picks the hint for the residual metrics and relies on ChartMetric
        // declaring them after all the others; a new plain metric must go before
        // ResidualPrecisionAtK.
        throw ReportError("the rows charted hold no value of " + chartMetricTitle(metric) +
                          (metric >= ChartMetric::ResidualPrecisionAtK
                               ? " (peer detectors and files of earlier versions have none)"
                               : std::string(" (every one is nan)")));
    }

    CaptionFacts facts;
    facts.attacks = attacks;
    facts.fillers = fillers;
    facts.seeds = seeds.size();
    facts.fewest = fewest;
    facts.most = most;
    facts.single = single;
    facts.anyFlat = anyFlat;
    facts.alongAttack = alongAttack;
    // These are the narrowed flags from above, not the caller's wish, so the caption speaks of
    // panels only where there are several.
    facts.splitAttack = splitAttack;
    facts.splitFiller = splitFiller;
    facts.panelModel = grouping.panelModel();
    facts.panelIntent = grouping.panelIntent();
    facts.metrics = metrics.size();
    facts.alsoFixed = alsoFixed;
    *caption = chartCaption(facts);
    return content;
}

}  // namespace

// The match is exact and case matters. On false, *metric is left as it was.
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

// Returns an empty title for a metric that has no row in kMetrics.
std::string chartMetricTitle(ChartMetric metric) {
    for (const MetricName& entry : kMetrics) {
        if (entry.metric == metric)
            return entry.title;
    }
    return "";
}

namespace {

// Looks at the whole sweep, before any choice of tau or size, so whether models and intents are
// named or split does not change with those options.
Grouping groupingOf(const std::vector<SweepRecord>& records, const ChartSeriesFields& series) {
    Grouping grouping;
    grouping.series = series;
    std::set<std::string> models, intents;
    for (const SweepRecord& record : records) {
        models.insert(record.model);
        intents.insert(record.intent);
    }
    grouping.modelVaries = models.size() > 1;
    grouping.intentVaries = intents.size() > 1;
    return grouping;
}

}  // namespace

// Reads a comma-separated list in any order, such as "intent,detector". *fields is written only
// once the whole text has been accepted.
bool parseChartSeries(const std::string& text, ChartSeriesFields* fields) {
    ChartSeriesFields parsed;
    // Cleared first, so that only the fields named in the text are on, whatever the struct's
    // defaults are.
    parsed.detector = parsed.model = parsed.intent = false;
    size_t start = 0;
    // The test includes the end of the text, so an empty text or a trailing comma still yields one
    // empty name, which is refused.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string name = text.substr(start, end - start);
        bool* field = name == "detector" ? &parsed.detector
                      : name == "model"  ? &parsed.model
                      : name == "intent" ? &parsed.intent
                                         : nullptr;
        // Refuses an unknown name and also one given twice, such as "model,model".
        if (field == nullptr || *field)
            return false;
        *field = true;
        start = end + 1;
    }
    *fields = parsed;
    return true;
}

std::string chartSeriesNames() {
    return "detector, model, intent";
}

// Lines by detector when the sweep holds both VEK and peer rows, as placeRows would drop the peers
// otherwise. With only one kind, the defaults of ChartSeriesFields stand.
ChartSeriesFields defaultChartSeries(const std::vector<SweepRecord>& records) {
    bool vek = false, peer = false;
    for (const SweepRecord& record : records) {
        (record.detector == "vek" ? vek : peer) = true;
    }
    ChartSeriesFields fields;
    if (vek && peer) {
        // The peers beside VEK; the models, then, one panel each.
        fields.detector = true;
        fields.model = false;
        fields.intent = false;
    }
    return fields;
}

// Joins the notes with semicolons; empty when the chart leaves nothing out.
std::string chartLeftOut(const ChartLayout& layout) {
    std::string text;
    for (const std::string& part : layout.content.leftOut)
        text += (text.empty() ? "" : "; ") + part;
    return text;
}

// The chart against attack size. It settles on one tau, picks VEK's rows at that tau and all the
// peers' rows, and applies the filler size to both. Throws ReportError when the options match no
// rows.
ChartLayout sweepChartLayout(const std::vector<SweepRecord>& records, const ChartOptions& options) {
    // The same checks and repeats rule as the table.
    summarizeSweep(records);

    // The tau is VEK's: the peers have none, and every chart holds their rows.
    std::set<std::string> taus;
    std::set<std::string> tausAtFiller;
    for (const SweepRecord& record : records) {
        if (record.detector != "vek")
            continue;
        taus.insert(record.tau);
        // A filler size of 0, below 0 or NaN means no filter; the negated test covers all three.
        if (!(options.fillerSize > 0.0) || record.fillerSize == options.fillerSize) {
            tausAtFiller.insert(record.tau);
        }
    }
    std::string tau = options.tau;
    if (taus.empty()) {
        // placeRows drops peers unless the lines are by detector, so with peer rows alone there
        // would be nothing to draw.
        if (!options.series.detector) {
            throw ReportError("no VEK rows to chart (the rows are peer detectors' only): lines "
                              "by detector draw them");
        }
        if (!tau.empty())
            throw ReportError("the sweep has no VEK rows, so no rows with tau " + tau);
    } else if (tau.empty()) {
        // The first tau that has rows of the filler size asked for.
        const std::set<std::string>& from = tausAtFiller.empty() ? taus : tausAtFiller;
        // tauBefore decides which comes first, not the text order of the set. Falling back to all
        // taus when none has the filler size keeps the range from being empty, as the result is
        // dereferenced.
        tau = *std::min_element(from.begin(), from.end(), tauBefore);
    } else if (taus.count(tau) == 0) {
        std::string known;
        for (const std::string& t : taus)
            known += (known.empty() ? "" : ", ") + t;
        throw ReportError("the sweep has no rows with tau " + tau + " (it has " + known + ")");
    }

    std::vector<std::pair<const SweepRecord*, double>> picked;
    std::set<std::string> keys;
    for (const SweepRecord& record : records) {
        // The first row with a key wins and later repeats are skipped, so no run counts twice in a
        // mean. Peers pass the tau test whatever their tau says.
        if (!keys.insert(record.key).second || (record.detector == "vek" && record.tau != tau) ||
            (options.fillerSize > 0.0 && record.fillerSize != options.fillerSize)) {
            continue;
        }
        picked.emplace_back(&record, record.attackSize);
    }
    std::vector<std::string> leftOut;
    const std::vector<Placed> rows =
        placeRows(picked, options.series, {options.metric}, false, &leftOut);
    if (rows.empty()) {
        throw ReportError("the sweep has no rows with filler size " +
                          shortestNumber(options.fillerSize) + " at tau " + tau);
    }
    std::string caption;
    // Attack size is the axis, so it never splits panels. Filler sizes get a panel each unless
    // pooling is asked for, and the tau goes to the caption as held fixed, if there is one.
    ChartContent content =
        contentOf(rows, groupingOf(records, options.series), {options.metric}, true, false,
                  !options.pool, tau.empty() ? "" : "tau " + tauLabel(tau), &caption);
    // Put in front, so the note on dropped peer rows comes before contentOf's note on lines
    // without values.
    content.leftOut.insert(content.leftOut.begin(), leftOut.begin(), leftOut.end());
    content.title = chartMetricTitle(options.metric) + " against attack size";
    content.caption = caption;
    content.xTitle = "attack size (share of the real users)";
    content.yTitle = chartMetricTitle(options.metric);
    content.width = options.width;
    content.height = options.height;
    return layoutChart(std::move(content));
}

// Compares numbers, not texts, so two texts that read as the same tau count once, and a tau that
// is not above 0 does not count. It stops at the second distinct value.
bool hasSeveralTaus(const std::vector<SweepRecord>& records) {
    std::set<double> taus;
    for (const SweepRecord& record : records) {
        const double tau = tauOfText(record.tau);
        if (tau > 0.0 && taus.insert(tau).second && taus.size() > 1)
            return true;
    }
    return false;
}

// The chart against tau. Rows are narrowed by filler size, then attack size, then whether they
// have a numeric tau, and each step that comes out empty has its own ReportError.
ChartLayout tauChartLayout(const std::vector<SweepRecord>& records,
                           const TauChartOptions& options) {
    // The same checks and repeats rule as the table.
    summarizeSweep(records);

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
        // Noted before the filter, so that the error can list the filler sizes the sweep does
        // have.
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
    std::set<double> allAttacks;
    std::vector<const SweepRecord*> selected;
    for (const SweepRecord* record : atFiller) {
        // Only sizes found at the chosen filler size are listed, so each size the error offers
        // works together with it.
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
    std::vector<std::pair<const SweepRecord*, double>> picked;
    bool numeric = false;
    for (const SweepRecord* record : selected) {
        const double tau = tauOfText(record->tau);
        // A peer's tau is always "default": it has none, and lies flat.
        if (tau > 0.0 || record->detector != "vek") {
            // VEK rows with a tau that is not a number above 0 are dropped. Peers are kept, and
            // their x does not matter because placeRows marks them flat.
            picked.emplace_back(record, tau);
            numeric = numeric || tau > 0.0;
        }
    }
    // Peer rows alone do not count: at least one row must have a real tau, or the axis would have
    // no values.
    if (!numeric) {
        throw ReportError(
            "the sweep has no rows with a numeric tau to chart against tau "
            "(only 'default')");
    }
    std::string caption;
    std::vector<ChartMetric> metrics = options.metrics;
    if (metrics.empty()) {
        // With no metrics chosen, a marked tau or a valid band brings up precision@k and AUC side
        // by side; without either, only options.metric is drawn. A band counts as valid when its
        // low end is above 0 and not beyond its high end.
        const bool marks = options.chosenTau > 0.0 ||
                           (options.bandLow > 0.0 && options.bandLow <= options.bandHigh);
        metrics = marks ? std::vector<ChartMetric>{ChartMetric::PrecisionAtK, ChartMetric::Auc}
                        : std::vector<ChartMetric>{options.metric};
    }
    std::vector<std::string> leftOut;
    const std::vector<Placed> rows = placeRows(picked, options.series, metrics, true, &leftOut);
    // Here attack size is not the axis, so both sizes split panels unless pooled. Tau is the axis,
    // so nothing more is given as held fixed.
    ChartContent content = contentOf(rows, groupingOf(records, options.series), metrics, false,
                                     !options.pool, !options.pool, "", &caption);
    content.leftOut.insert(content.leftOut.begin(), leftOut.begin(), leftOut.end());
    std::string names;
    for (size_t m = 0; m < metrics.size(); ++m) {
        // One title stands alone, two are joined by "and", three read "A, B and C".
        names += (m == 0                    ? ""
                  : m + 1 == metrics.size() ? " and "
                                            : ", ") +
                 chartMetricTitle(metrics[m]);
    }
    content.title = options.title.empty() ? names + " against tau" : options.title;
    content.caption = caption;
    content.xTitle = "tau (log scale)";
    // Panels of different metrics share one y title, so it cannot name a single metric.
    content.yTitle = metrics.size() == 1 ? names : "mean over the runs";
    // A log axis needs values above 0, which the filter on VEK's rows ensures; flat lines sit at x
    // 0 and carry the flat flag instead.
    content.logX = true;
    content.bandLow = options.bandLow;
    content.bandHigh = options.bandHigh;
    content.marked = options.chosenTau;
    // Both labels are made even when there is no band or chosen tau; drawPanel asks hasBand and
    // hasMarked before drawing either.
    content.bandLabel =
        "band of good taus (" + short3(options.bandLow) + " to " + short3(options.bandHigh) + ")";
    content.markedLabel = "chosen tau = " + short3(options.chosenTau);
    content.width = options.width;
    content.height = options.height;
    return layoutChart(std::move(content));
}

// Layout problems leave as ReportError and drawing problems as std::runtime_error from
// renderChart, so a caller can see two kinds of failure.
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
