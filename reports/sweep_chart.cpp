/*
 * Filters sweep records by tau and filler size, groups them into lines by model and perhaps
 * intent, averages each line per attack size and writes the result as SVG text. Two panels are
 * drawn side by side by the same routine and share one set of x ticks, followed by a legend.
 * Colours go by a line's index, so both panels and the legend must list the lines in the same
 * order.
 */
#include "sweep_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "sweep_summary.h"
#include "sweeps/sweep_grid.h"
#include "rating_files/number_text.h"

namespace vek {
namespace {

// Colour-blind-safe palette (Okabe and Ito), one colour per line.
const char* const kColours[] = {"#0072B2", "#D55E00", "#009E73", "#CC79A7",
                                "#E69F00", "#56B4E9", "#000000", "#F0E442"};

// The layout is fixed, in SVG user units; the total width and height are summed from these.
constexpr double kPanelWidth = 420.0;
constexpr double kPanelHeight = 300.0;
constexpr double kLeft = 70.0;     // room for the y tick labels and title
constexpr double kTop = 70.0;      // room for the titles
constexpr double kGap = 90.0;      // between the panels
constexpr double kBottom = 60.0;   // the x tick labels and title
constexpr double kLegendWidth = 170.0;

// Works on one character at a time, so the ampersands it adds are not escaped again. Single quotes
// stay as they are because the attributes here are written in double quotes.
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

// Tick values from 0 to at least top, a step of 1, 2 or 5 times a power
// of ten giving at most six intervals, with their labels.
struct Ticks {
    std::vector<double> values;
    std::vector<std::string> labels;
    double top = 1.0;
};

// For top 0.13 the rough step is 0.0217 and the power 0.01; 0.01 and 0.02 are too small, so the
// step is 0.05. That gives three intervals, two decimals and an axis ending at 0.15.
Ticks niceTicks(double top) {
    Ticks ticks;
    // The negated test catches NaN as well as zero and negatives, for which log10 gives no usable
    // step. If every attack size is 0, the axis therefore runs from 0 to 1.
    if (!(top > 0.0)) {
        top = 1.0;
    }
    const double rough = top / 6.0;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        step = factor * power;
        // The first step not below a sixth of the range keeps the count to six intervals or fewer.
        if (step >= rough) {
            break;
        }
    }
    // The small offset keeps a logarithm that lands just under a whole number, as it might for
    // 0.1, from costing an extra decimal. Steps of 1 and above get none.
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    // Without the tolerance, a quotient a hair above 5 from rounding would add a sixth, empty
    // interval.
    const int count = static_cast<int>(std::ceil(top / step - 1e-9));
    for (int i = 0; i <= count; ++i) {
        // Multiplied rather than summed up, so rounding errors do not build up along the axis.
        ticks.values.push_back(i * step);
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, i * step);
        ticks.labels.push_back(buffer);
    }
    ticks.top = count * step;
    return ticks;
}

// The values behind one drawn line, before averaging. The maps keep attack sizes ascending, so the
// polyline runs from left to right; sizes must be exactly equal to share a point.
struct Line {
    std::string label;
    std::map<double, std::vector<double>> precision;  // attack size -> values
    std::map<double, std::vector<double>> auc;
};

// Sorts the lines by the model's order number first; the name keeps models with equal numbers
// apart. The intent is left empty when it does not vary, so that it cannot split a line.
struct LineKey {
    int model;
    std::string modelName;
    std::string intent;
    bool operator<(const LineKey& other) const {
        return std::tie(model, modelName, intent) <
               std::tie(other.model, other.modelName, other.intent);
    }
};

// Appends one complete group to svg. x0 is the left edge of the plot area itself; tick labels and
// the y title go to the left of it, into the margin or gap.
void drawPanel(std::string* svg, double x0, const std::string& title,
               const std::vector<std::pair<std::string, std::map<double, double>>>& lines,
               const Ticks& xTicks, const std::string& metric) {
    const double y0 = kTop;
    const double xOf = kPanelWidth / xTicks.top;
    const auto sx = [&](double value) { return x0 + value * xOf; };
    // SVG y grows downwards, so the value is flipped: 1 lands on y0 and 0 at the bottom edge. With
    // y0 at 70, 0.25 gives 70 + 300 * 0.75 = 295.
    const auto sy = [&](double value) { return y0 + kPanelHeight * (1.0 - value); };
    std::string& out = *svg;
    out += "<g class=\"panel\" data-metric=\"" + metric + "\">\n";
    out += "<text x=\"" + px(x0 + kPanelWidth / 2) + "\" y=\"" + px(y0 - 14) +
           "\" text-anchor=\"middle\" font-size=\"15\" font-weight=\"bold\">" +
           escapeXml(title) + "</text>\n";
    // Grid, ticks and labels; y runs over [0, 1] as both metrics do.
    const Ticks yTicks = niceTicks(1.0);
    for (size_t i = 0; i < yTicks.values.size(); ++i) {
        const double y = sy(yTicks.values[i]);
        out += "<line x1=\"" + px(x0) + "\" y1=\"" + px(y) + "\" x2=\"" + px(x0 + kPanelWidth) +
               "\" y2=\"" + px(y) + "\" stroke=\"#e0e0e0\"/>\n";
        out += "<line x1=\"" + px(x0 - 5) + "\" y1=\"" + px(y) + "\" x2=\"" + px(x0) +
               "\" y2=\"" + px(y) + "\" stroke=\"#000\"/>\n";
        // Text is placed by its baseline; moving it down by 4 roughly centres it on the tick.
        out += "<text x=\"" + px(x0 - 8) + "\" y=\"" + px(y + 4) +
               "\" text-anchor=\"end\" font-size=\"12\">" + yTicks.labels[i] + "</text>\n";
    }
    for (size_t i = 0; i < xTicks.values.size(); ++i) {
        const double x = sx(xTicks.values[i]);
        const double bottom = y0 + kPanelHeight;
        out += "<line x1=\"" + px(x) + "\" y1=\"" + px(bottom) + "\" x2=\"" + px(x) + "\" y2=\"" +
               px(bottom + 5) + "\" stroke=\"#000\"/>\n";
        out += "<text x=\"" + px(x) + "\" y=\"" + px(bottom + 20) +
               "\" text-anchor=\"middle\" font-size=\"12\">" + xTicks.labels[i] + "</text>\n";
    }
    // Drawn after the grid, because later SVG elements paint over earlier ones and the frame
    // should cover the grid lines at 0 and 1.
    out += "<rect x=\"" + px(x0) + "\" y=\"" + px(y0) + "\" width=\"" + px(kPanelWidth) +
           "\" height=\"" + px(kPanelHeight) + "\" fill=\"none\" stroke=\"#000\"/>\n";
    out += "<text x=\"" + px(x0 + kPanelWidth / 2) + "\" y=\"" +
           px(y0 + kPanelHeight + 45) +
           "\" text-anchor=\"middle\" font-size=\"13\">attack size (share of the real "
           "users)</text>\n";
    // The rotation names the text's own anchor as its centre; without it the text would turn about
    // the origin and land elsewhere.
    out += "<text x=\"" + px(x0 - 45) + "\" y=\"" + px(y0 + kPanelHeight / 2) +
           "\" text-anchor=\"middle\" font-size=\"13\" transform=\"rotate(-90 " + px(x0 - 45) +
           " " + px(y0 + kPanelHeight / 2) + ")\">" + escapeXml(title) + "</text>\n";
    for (size_t l = 0; l < lines.size(); ++l) {
        // Colours repeat from the ninth line on.
        const char* colour = kColours[l % (sizeof kColours / sizeof kColours[0])];
        std::string points;
        std::string marks;
        for (const auto& point : lines[l].second) {
            // A NaN has no position to draw. The point is skipped and the polyline joins its
            // neighbours directly.
            if (std::isnan(point.second)) {
                continue;
            }
            const std::string x = px(sx(point.first));
            const std::string y = px(sy(point.second));
            points += (points.empty() ? "" : " ") + x + "," + y;
            marks += "<circle cx=\"" + x + "\" cy=\"" + y + "\" r=\"3.5\" fill=\"" + colour +
                     "\"><title>" + escapeXml(lines[l].first) + ", attack size " +
                     shortestNumber(point.first) + ": " + fixed3(point.second) +
                     "</title></circle>\n";
        }
        // The marks follow the polyline so that they lie on top of it. A line with a single point
        // has no visible stroke, and its circle alone shows it.
        out += "<polyline class=\"line\" data-model=\"" + escapeXml(lines[l].first) +
               "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\" points=\"" +
               points + "\"/>\n" + marks;
    }
    out += "</g>\n";
}

}  // namespace

std::string sweepChartSvg(const std::vector<SweepRecord>& records, const ChartOptions& options) {
    // The same checks and repeats rule as the table.
    const SweepSummary summary = summarizeSweep(records);

    // Collected before any filtering, so the error message below can list every tau in the
    // records.
    std::set<std::string> taus;
    for (const SweepRecord& record : records) {
        taus.insert(record.tau);
    }
    std::string tau = options.tau;
    if (tau.empty()) {
        // The set is in plain string order, so the first tau has to be picked with tauBefore.
        tau = *std::min_element(taus.begin(), taus.end(), tauBefore);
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
        // The key is recorded before the other tests, so a row that is filtered out still makes
        // later rows with its key count as repeats. The filler size must match exactly, with no
        // tolerance.
        if (!keys.insert(record.key).second || record.tau != tau ||
            (options.fillerSize > 0.0 && record.fillerSize != options.fillerSize)) {
            continue;
        }
        const LineKey key{modelOrder(record.model), record.model,
                          summary.intentVaries ? record.intent : std::string()};
        // Creates the line on its first matching row, so no line is ever without values.
        Line& line = lines[key];
        line.label = record.model + (summary.intentVaries ? " (" + record.intent + ")" : "");
        line.precision[record.attackSize].push_back(record.precisionAtK);
        line.auc[record.attackSize].push_back(record.auc);
        fillers.insert(record.fillerSize);
        largest = std::max(largest, record.attackSize);
    }
    if (lines.empty()) {
        throw ReportError("the sweep has no rows with filler size " +
                          shortestNumber(options.fillerSize) + " at tau " + tau);
    }

    // Both vectors are filled from one pass over the map, so an index means the same line in
    // either panel and in the legend.
    std::vector<std::pair<std::string, std::map<double, double>>> precision;
    std::vector<std::pair<std::string, std::map<double, double>>> auc;
    for (const auto& entry : lines) {
        std::map<double, double> p;
        std::map<double, double> a;
        for (const auto& point : entry.second.precision) {
            // Each row weighs the same: two filler sizes with three seeds each are averaged as six
            // values, not as a mean of two means.
            p[point.first] = meanSd(point.second).mean;
        }
        for (const auto& point : entry.second.auc) {
            a[point.first] = meanSd(point.second).mean;
        }
        precision.emplace_back(entry.second.label, p);
        auc.emplace_back(entry.second.label, a);
    }

    // Holds just the filler sizes of rows that were drawn, so the subtitle tells what the means
    // cover.
    std::string fillerText;
    for (double filler : fillers) {
        fillerText += (fillerText.empty() ? "" : ", ") + shortestNumber(filler);
    }
    const std::string subtitle =
        "tau " + tau + "; mean over seeds" +
        (fillers.size() > 1 ? " and filler sizes " + fillerText : "; filler size " + fillerText);

    // One scale for both panels, so a given attack size sits at the same place in each.
    const Ticks xTicks = niceTicks(largest);
    // Comes to 70 + 420 + 90 + 420 + 30 + 170 = 1200 wide, and the height to 440.
    const double width = kLeft + kPanelWidth + kGap + kPanelWidth + 30.0 + kLegendWidth;
    const double height = kTop + kPanelHeight + kBottom + 10.0;
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + px(width) +
           "\" height=\"" + px(height) + "\" viewBox=\"0 0 " + px(width) + " " + px(height) +
           "\" font-family=\"sans-serif\">\n";
    svg += "<title>Detection against attack size</title>\n";
    // Painted first, as the background; otherwise the page behind the image would show through.
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    svg += "<text x=\"" + px(kLeft) + "\" y=\"22\" font-size=\"13\" fill=\"#444\">" +
           escapeXml(subtitle) + "</text>\n";
    drawPanel(&svg, kLeft, "precision@k", precision, xTicks, "precision_at_k");
    drawPanel(&svg, kLeft + kPanelWidth + kGap, "AUC", auc, xTicks, "auc");

    // Starts 30 to the right of the second panel, at 1030, which leaves the legend its 170.
    const double legendX = kLeft + 2 * kPanelWidth + kGap + 30.0;
    svg += "<g class=\"legend\">\n";
    for (size_t l = 0; l < precision.size(); ++l) {
        // Must stay the same rule as in drawPanel, or the legend would name the wrong colours.
        const char* colour = kColours[l % (sizeof kColours / sizeof kColours[0])];
        // Entries are 22 apart, the first at 80 and the second at 102.
        const double y = kTop + 10.0 + 22.0 * static_cast<double>(l);
        svg += "<line x1=\"" + px(legendX) + "\" y1=\"" + px(y) + "\" x2=\"" + px(legendX + 24) +
               "\" y2=\"" + px(y) + "\" stroke=\"" + colour + "\" stroke-width=\"2\"/>\n";
        svg += "<text x=\"" + px(legendX + 30) + "\" y=\"" + px(y + 4) +
               "\" font-size=\"13\">" + escapeXml(precision[l].first) + "</text>\n";
    }
    svg += "</g>\n</svg>\n";
    return svg;
}

}  // namespace vek
