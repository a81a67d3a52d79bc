#include "sweep_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>

#include "sweep_summary.h"
#include "workflow/attacks/inject_attack.h"
#include "workflow/sweeps/sweep_grid.h"
#include "workflow/rating_files/number_text.h"

namespace vek {
namespace {

// Colour-blind-safe palette (Okabe and Ito), one colour per line.
const char* const kColours[] = {"#0072B2", "#D55E00", "#009E73", "#CC79A7",
                                "#E69F00", "#56B4E9", "#000000", "#F0E442"};

constexpr double kPanelWidth = 420.0;
constexpr double kPanelHeight = 300.0;
constexpr double kLeft = 70.0;     // room for the y tick labels and title
constexpr double kTop = 70.0;      // room for the titles
constexpr double kHeading = 20.0;  // more room when the chart has a heading
constexpr double kGap = 90.0;      // between the panels
constexpr double kBottom = 60.0;   // the x tick labels and title
constexpr double kLegendWidth = 170.0;

std::string escapeXml(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

std::string fixed3(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

std::string px(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

// Three significant digits: enough to read a tau off a label.
std::string short3(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3g", value);
    return buffer;
}

std::string joined(const std::set<double>& values) {
    std::string text;
    for (double value : values) {
        text += (text.empty() ? "" : ", ") + shortestNumber(value);
    }
    return text;
}

// Tick values from 0 to at least top, a step of 1, 2 or 5 times a power
// of ten giving at most six intervals, with their labels.
struct Ticks {
    std::vector<double> values;
    std::vector<std::string> labels;
    double top = 1.0;
};

Ticks niceTicks(double top) {
    Ticks ticks;
    if (!(top > 0.0)) {
        top = 1.0;
    }
    const double rough = top / 6.0;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        step = factor * power;
        if (step >= rough) {
            break;
        }
    }
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    const int count = static_cast<int>(std::ceil(top / step - 1e-9));
    for (int i = 0; i <= count; ++i) {
        ticks.values.push_back(i * step);
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, i * step);
        ticks.labels.push_back(buffer);
    }
    ticks.top = count * step;
    return ticks;
}

// The x axis of both panels: linear from 0 or logarithmic, the span, the
// ticks, and the names of what it shows.
struct XAxis {
    bool log = false;
    double low = 0.0;
    double high = 1.0;
    Ticks ticks;
    std::string title;      // under each panel
    std::string pointName;  // in each point's tooltip
    // Where value sits, 0 at low and 1 at high.
    double fraction(double value) const {
        if (log) {
            return (std::log(value) - std::log(low)) / (std::log(high) - std::log(low));
        }
        return (value - low) / (high - low);
    }
};

// The round values 1, 2, 5, 10, 20, 50 ... numbered so that index 0 is 1
// and each step up is the next one; an index of 3e + i is {1, 2, 5}[i]
// times 10^e.
double roundValue(int index) {
    const int exponent = index >= 0 ? index / 3 : -((-index + 2) / 3);
    static const double kMantissas[] = {1.0, 2.0, 5.0};
    const double mantissa = kMantissas[index - 3 * exponent];
    // Dividing by an exact power of ten keeps 0.05 the closest double to 0.05.
    return exponent >= 0 ? mantissa * std::pow(10.0, exponent)
                         : mantissa / std::pow(10.0, -exponent);
}

// The index of the largest round value <= value (up: the smallest >=),
// within a tolerance so that 0.1 read from a file is 0.1 itself.
int roundIndex(double value, bool up) {
    int index = 3 * static_cast<int>(std::floor(std::log10(value))) - 3;
    while (roundValue(index + 1) <= value * (1.0 + 1e-9)) {
        ++index;
    }
    if (up && roundValue(index) < value * (1.0 - 1e-9)) {
        ++index;
    }
    return index;
}

// A log axis from the round value below the smallest of values to the
// round value above the largest, ticks at every round value between (at
// powers of ten alone when that would be more than nine ticks).
XAxis logAxis(const std::vector<double>& values) {
    const double smallest = *std::min_element(values.begin(), values.end());
    const double largest = *std::max_element(values.begin(), values.end());
    int low = roundIndex(smallest, false);
    int high = roundIndex(largest, true);
    if (low == high) {
        --low;
        ++high;
    }
    int stride = 1;
    if (high - low > 8) {
        // Snap the ends to powers of ten and keep at most about eight.
        low -= ((low % 3) + 3) % 3;
        high += (3 - ((high % 3) + 3) % 3) % 3;
        stride = 3 * std::max(1, ((high - low) / 3 + 7) / 8);
    }
    XAxis axis;
    axis.log = true;
    axis.low = roundValue(low);
    axis.high = roundValue(high);
    for (int index = low; index <= high; index += stride) {
        const double value = roundValue(index);
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", value);
        axis.ticks.values.push_back(value);
        axis.ticks.labels.push_back(buffer);
    }
    axis.title = "tau (log scale)";
    axis.pointName = "tau";
    return axis;
}

// What a calibration marks on the tau axis.
struct Overlays {
    double bandLow = 0.0;
    double bandHigh = 0.0;
    double chosen = 0.0;
    bool hasBand() const { return bandLow > 0.0 && bandLow <= bandHigh; }
    bool hasChosen() const { return chosen > 0.0; }
};

using Series = std::vector<std::pair<std::string, std::map<double, double>>>;

void drawPanel(std::string* svg, double x0, double y0, const std::string& title,
               const Series& lines, const XAxis& axis, const Overlays& overlays,
               const std::string& metric) {
    const auto sx = [&](double value) { return x0 + kPanelWidth * axis.fraction(value); };
    const auto sy = [&](double value) { return y0 + kPanelHeight * (1.0 - value); };
    const double bottom = y0 + kPanelHeight;
    std::string& out = *svg;
    out += "<g class=\"panel\" data-metric=\"" + metric + "\">\n";
    out += "<text x=\"" + px(x0 + kPanelWidth / 2) + "\" y=\"" + px(y0 - 14) +
           "\" text-anchor=\"middle\" font-size=\"15\" font-weight=\"bold\">" +
           escapeXml(title) + "</text>\n";
    // The band goes first so that the grid and the lines show through it.
    if (overlays.hasBand()) {
        const double left = sx(overlays.bandLow);
        const double width = std::max(1.0, sx(overlays.bandHigh) - left);
        out += "<rect class=\"band\" x=\"" + px(left) + "\" y=\"" + px(y0) + "\" width=\"" +
               px(width) + "\" height=\"" + px(kPanelHeight) +
               "\" fill=\"#808080\" fill-opacity=\"0.2\"><title>band " +
               shortestNumber(overlays.bandLow) + " to " + shortestNumber(overlays.bandHigh) +
               "</title></rect>\n";
        // At the band's left edge, clear of a chosen tau inside it.
        out += "<text class=\"band-label\" x=\"" + px(left + 4) + "\" y=\"" +
               px(bottom - 8) + "\" font-size=\"12\" fill=\"#555\">band</text>\n";
    }
    // Grid, ticks and labels; y runs over [0, 1] as both metrics do.
    const Ticks yTicks = niceTicks(1.0);
    for (size_t i = 0; i < yTicks.values.size(); ++i) {
        const double y = sy(yTicks.values[i]);
        out += "<line x1=\"" + px(x0) + "\" y1=\"" + px(y) + "\" x2=\"" + px(x0 + kPanelWidth) +
               "\" y2=\"" + px(y) + "\" stroke=\"#e0e0e0\"/>\n";
        out += "<line x1=\"" + px(x0 - 5) + "\" y1=\"" + px(y) + "\" x2=\"" + px(x0) +
               "\" y2=\"" + px(y) + "\" stroke=\"#000\"/>\n";
        out += "<text x=\"" + px(x0 - 8) + "\" y=\"" + px(y + 4) +
               "\" text-anchor=\"end\" font-size=\"12\">" + yTicks.labels[i] + "</text>\n";
    }
    for (size_t i = 0; i < axis.ticks.values.size(); ++i) {
        const double x = sx(axis.ticks.values[i]);
        out += "<line x1=\"" + px(x) + "\" y1=\"" + px(bottom) + "\" x2=\"" + px(x) + "\" y2=\"" +
               px(bottom + 5) + "\" stroke=\"#000\"/>\n";
        out += "<text class=\"x-tick\" x=\"" + px(x) + "\" y=\"" + px(bottom + 20) +
               "\" text-anchor=\"middle\" font-size=\"12\">" + axis.ticks.labels[i] +
               "</text>\n";
    }
    out += "<rect x=\"" + px(x0) + "\" y=\"" + px(y0) + "\" width=\"" + px(kPanelWidth) +
           "\" height=\"" + px(kPanelHeight) + "\" fill=\"none\" stroke=\"#000\"/>\n";
    out += "<text x=\"" + px(x0 + kPanelWidth / 2) + "\" y=\"" + px(bottom + 45) +
           "\" text-anchor=\"middle\" font-size=\"13\">" + escapeXml(axis.title) + "</text>\n";
    out += "<text x=\"" + px(x0 - 45) + "\" y=\"" + px(y0 + kPanelHeight / 2) +
           "\" text-anchor=\"middle\" font-size=\"13\" transform=\"rotate(-90 " + px(x0 - 45) +
           " " + px(y0 + kPanelHeight / 2) + ")\">" + escapeXml(title) + "</text>\n";
    for (size_t l = 0; l < lines.size(); ++l) {
        const char* colour = kColours[l % (sizeof kColours / sizeof kColours[0])];
        std::string points;
        std::string marks;
        for (const auto& point : lines[l].second) {
            if (std::isnan(point.second)) {
                continue;
            }
            const std::string x = px(sx(point.first));
            const std::string y = px(sy(point.second));
            points += (points.empty() ? "" : " ") + x + "," + y;
            marks += "<circle cx=\"" + x + "\" cy=\"" + y + "\" r=\"3.5\" fill=\"" + colour +
                     "\"><title>" + escapeXml(lines[l].first) + ", " + axis.pointName + " " +
                     shortestNumber(point.first) + ": " + fixed3(point.second) +
                     "</title></circle>\n";
        }
        out += "<polyline class=\"line\" data-model=\"" + escapeXml(lines[l].first) +
               "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\" points=\"" +
               points + "\"/>\n" + marks;
    }
    // The chosen tau on top of the lines, its label on the side with room.
    if (overlays.hasChosen()) {
        const double x = sx(overlays.chosen);
        const bool right = axis.fraction(overlays.chosen) < 0.6;
        out += "<line class=\"chosen-tau\" x1=\"" + px(x) + "\" y1=\"" + px(y0) + "\" x2=\"" +
               px(x) + "\" y2=\"" + px(bottom) +
               "\" stroke=\"#333\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"/>\n";
        out += "<text class=\"chosen-tau-label\" x=\"" + px(right ? x + 5 : x - 5) + "\" y=\"" +
               px(y0 + 16) + "\" text-anchor=\"" + (right ? "start" : "end") +
               "\" font-size=\"12\" fill=\"#333\">chosen tau = " + short3(overlays.chosen) +
               "</text>\n";
    }
    out += "</g>\n";
}

// The whole file: an optional heading, a subtitle, the two panels and the
// legend.
std::string chartSvg(const std::string& documentTitle, const std::string& heading,
                     const std::string& subtitle, const Series& precision, const Series& auc,
                     const XAxis& axis, const Overlays& overlays) {
    const double top = kTop + (heading.empty() ? 0.0 : kHeading);
    const double width = kLeft + kPanelWidth + kGap + kPanelWidth + 30.0 + kLegendWidth;
    const double height = top + kPanelHeight + kBottom + 10.0;
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + px(width) +
           "\" height=\"" + px(height) + "\" viewBox=\"0 0 " + px(width) + " " + px(height) +
           "\" font-family=\"sans-serif\">\n";
    svg += "<title>" + escapeXml(documentTitle) + "</title>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    double y = 22.0;
    if (!heading.empty()) {
        svg += "<text x=\"" + px(kLeft) + "\" y=\"" + px(y) +
               "\" font-size=\"16\" font-weight=\"bold\">" + escapeXml(heading) + "</text>\n";
        y += kHeading;
    }
    svg += "<text x=\"" + px(kLeft) + "\" y=\"" + px(y) + "\" font-size=\"13\" fill=\"#444\">" +
           escapeXml(subtitle) + "</text>\n";
    drawPanel(&svg, kLeft, top, "precision@k", precision, axis, overlays, "precision_at_k");
    drawPanel(&svg, kLeft + kPanelWidth + kGap, top, "AUC", auc, axis, overlays, "auc");

    const double legendX = kLeft + 2 * kPanelWidth + kGap + 30.0;
    svg += "<g class=\"legend\">\n";
    for (size_t l = 0; l < precision.size(); ++l) {
        const char* colour = kColours[l % (sizeof kColours / sizeof kColours[0])];
        const double ly = top + 10.0 + 22.0 * static_cast<double>(l);
        svg += "<line x1=\"" + px(legendX) + "\" y1=\"" + px(ly) + "\" x2=\"" +
               px(legendX + 24) + "\" y2=\"" + px(ly) + "\" stroke=\"" + colour +
               "\" stroke-width=\"2\"/>\n";
        svg += "<text x=\"" + px(legendX + 30) + "\" y=\"" + px(ly + 4) +
               "\" font-size=\"13\">" + escapeXml(precision[l].first) + "</text>\n";
    }
    svg += "</g>\n</svg>\n";
    return svg;
}

// One line of the chart: its values per x (attack size or tau).
struct Line {
    std::string label;
    std::map<double, std::vector<double>> precision;
    std::map<double, std::vector<double>> auc;
};

// Lines in the table's order: by model, then push before nuke.
struct LineKey {
    int model;
    std::string modelName;
    int intent;
    std::string intentName;
    bool operator<(const LineKey& other) const {
        return std::tie(model, modelName, intent, intentName) <
               std::tie(other.model, other.modelName, other.intent, other.intentName);
    }
};

void addPoint(std::map<LineKey, Line>* lines, const SweepRecord& record, bool intentVaries,
              double x) {
    AttackIntent intent = AttackIntent::Push;
    const int intentOrder =
        intentVaries ? (parseAttackIntent(record.intent, &intent) ? static_cast<int>(intent)
                                                                  : 1000)
                     : 0;
    const LineKey key{modelOrder(record.model), record.model, intentOrder,
                      intentVaries ? record.intent : std::string()};
    Line& line = (*lines)[key];
    line.label = record.model + (intentVaries ? " (" + record.intent + ")" : "");
    line.precision[x].push_back(record.precisionAtK);
    line.auc[x].push_back(record.auc);
}

// Each line's mean per x, in the table's model order.
void meansOf(const std::map<LineKey, Line>& lines, Series* precision, Series* auc) {
    for (const auto& entry : lines) {
        std::map<double, double> p;
        std::map<double, double> a;
        for (const auto& point : entry.second.precision) {
            p[point.first] = meanSd(point.second).mean;
        }
        for (const auto& point : entry.second.auc) {
            a[point.first] = meanSd(point.second).mean;
        }
        precision->emplace_back(entry.second.label, p);
        auc->emplace_back(entry.second.label, a);
    }
}

}  // namespace

std::string sweepChartSvg(const std::vector<SweepRecord>& records, const ChartOptions& options) {
    // The same checks and repeats rule as the table.
    const SweepSummary summary = summarizeSweep(records);

    std::set<std::string> taus;
    std::set<std::string> tausAtFiller;
    for (const SweepRecord& record : records) {
        taus.insert(record.tau);
        if (!(options.fillerSize > 0.0) || record.fillerSize == options.fillerSize) {
            tausAtFiller.insert(record.tau);
        }
    }
    std::string tau = options.tau;
    if (tau.empty()) {
        // The first tau that has rows of the filler size asked for.
        const std::set<std::string>& from = tausAtFiller.empty() ? taus : tausAtFiller;
        tau = *std::min_element(from.begin(), from.end(), tauBefore);
    } else if (taus.count(tau) == 0) {
        std::string known;
        for (const std::string& t : taus) {
            known += (known.empty() ? "" : ", ") + t;
        }
        throw ReportError("the sweep has no rows with tau " + tau + " (it has " + known + ")");
    }

    std::map<LineKey, Line> lines;
    std::set<double> fillers;
    std::set<std::string> keys;
    double largest = 0.0;
    for (const SweepRecord& record : records) {
        if (!keys.insert(record.key).second || record.tau != tau ||
            (options.fillerSize > 0.0 && record.fillerSize != options.fillerSize)) {
            continue;
        }
        addPoint(&lines, record, summary.intentVaries, record.attackSize);
        fillers.insert(record.fillerSize);
        largest = std::max(largest, record.attackSize);
    }
    if (lines.empty()) {
        throw ReportError("the sweep has no rows with filler size " +
                          shortestNumber(options.fillerSize) + " at tau " + tau);
    }
    Series precision;
    Series auc;
    meansOf(lines, &precision, &auc);

    const std::string fillerText = joined(fillers);
    const std::string subtitle =
        "tau " + tau + "; mean over seeds" +
        (fillers.size() > 1 ? " and filler sizes " + fillerText : "; filler size " + fillerText);

    XAxis axis;
    axis.ticks = niceTicks(largest);
    axis.high = axis.ticks.top;
    axis.title = "attack size (share of the real users)";
    axis.pointName = "attack size";
    return chartSvg("Detection against attack size", "", subtitle, precision, auc, axis,
                    Overlays());
}

bool hasSeveralTaus(const std::vector<SweepRecord>& records) {
    std::set<double> taus;
    for (const SweepRecord& record : records) {
        const double tau = tauOfText(record.tau);
        if (tau > 0.0 && taus.insert(tau).second && taus.size() > 1) {
            return true;
        }
    }
    return false;
}

std::string tauChartSvg(const std::vector<SweepRecord>& records, const TauChartOptions& options) {
    // The same checks and repeats rule as the table.
    const SweepSummary summary = summarizeSweep(records);

    // Narrow down step by step so that a refusal names what the rows have.
    std::set<std::string> keys;
    std::vector<const SweepRecord*> unique;
    for (const SweepRecord& record : records) {
        if (keys.insert(record.key).second) {
            unique.push_back(&record);
        }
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
                          shortestNumber(options.fillerSize) + " (it has " +
                          joined(allFillers) + ")");
    }
    std::set<double> allAttacks;
    std::vector<const SweepRecord*> selected;
    for (const SweepRecord* record : atFiller) {
        allAttacks.insert(record->attackSize);
        if (!(options.attackSize > 0.0) || record->attackSize == options.attackSize) {
            selected.push_back(record);
        }
    }
    if (selected.empty()) {
        throw ReportError("the sweep has no rows with attack size " +
                          shortestNumber(options.attackSize) +
                          (options.fillerSize > 0.0
                               ? " at filler size " + shortestNumber(options.fillerSize)
                               : std::string()) +
                          " (it has " + joined(allAttacks) + ")");
    }

    std::map<LineKey, Line> lines;
    std::set<double> fillers;
    std::set<double> attacks;
    std::vector<double> span;
    for (const SweepRecord* record : selected) {
        const double tau = tauOfText(record->tau);
        if (!(tau > 0.0)) {
            continue;
        }
        addPoint(&lines, *record, summary.intentVaries, tau);
        fillers.insert(record->fillerSize);
        attacks.insert(record->attackSize);
        span.push_back(tau);
    }
    if (lines.empty()) {
        throw ReportError("the sweep has no rows with a numeric tau to chart against tau "
                          "(only 'default')");
    }
    Series precision;
    Series auc;
    meansOf(lines, &precision, &auc);

    Overlays overlays;
    overlays.bandLow = options.bandLow;
    overlays.bandHigh = options.bandHigh;
    overlays.chosen = options.chosenTau;
    // The axis spans what it marks as well as the taus tried.
    if (overlays.hasBand()) {
        span.push_back(overlays.bandLow);
        span.push_back(overlays.bandHigh);
    }
    if (overlays.hasChosen()) {
        span.push_back(overlays.chosen);
    }
    const XAxis axis = logAxis(span);

    std::string averaged;
    std::string fixed;
    const auto describe = [&](const std::set<double>& values, const std::string& one,
                              const std::string& several) {
        if (values.size() > 1) {
            averaged += ", " + several + " " + joined(values);
        } else {
            fixed += "; " + one + " " + joined(values);
        }
    };
    describe(attacks, "attack size", "attack sizes");
    describe(fillers, "filler size", "filler sizes");
    const std::string subtitle = "mean over seeds" + averaged + fixed;
    const std::string heading = options.title.empty() ? "Detection against tau" : options.title;
    return chartSvg(heading, heading, subtitle, precision, auc, axis, overlays);
}

}  // namespace vek
