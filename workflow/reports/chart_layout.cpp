#include "chart_layout.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

namespace vek {
namespace {

// Lengths and type sizes are in points, 72 to the inch, with y growing down the page.
constexpr double kMargin = 6.0;
constexpr double kTitleSize = 9.5;
constexpr double kCaptionSize = 7.0;
constexpr double kPanelTitleSize = 7.5;
constexpr double kTickSize = 6.5;
constexpr double kAxisTitleSize = 7.5;
constexpr double kLegendSize = 7.0;
constexpr double kSampleWidth = 20.0;
constexpr double kColumnWidth = 252.0;  // 3.5 inches: one column of a paper
constexpr double kTextWidth = 504.0;    // 7 inches: both columns
constexpr double kMinPlot = 40.0;

// Text widths from the font the drawing uses, on a scratch surface.
class Measurer {
public:
    // The context is made from the surface, so surface_ must stay declared before cr_: members are
    // built in that order and destroyed in reverse. A ChartFontSession must be open for the whole
    // life of a Measurer.
    Measurer()
        : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1), cairo_surface_destroy),
          cr_(cairo_create(surface_.get()), cairo_destroy) {}
    double width(const std::string& text, double size, bool bold) {
        useChartFont(cr_.get(), size, bold);
        cairo_text_extents_t extents;
        cairo_text_extents(cr_.get(), text.c_str(), &extents);
        return extents.x_advance;
    }

private:
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface_;
    std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr_;
};

// Greedy word wrap to width.
std::vector<std::string> wrap(Measurer& measure, const std::string& text, double size, bool bold,
                              double width) {
    // Runs of spaces collapse to one, and empty text gives no lines and so takes no height on the
    // page.
    std::vector<std::string> lines;
    std::string line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        if (word.empty())
            continue;
        const std::string candidate = line.empty() ? word : line + " " + word;
        // A word wider than the limit is not broken: the empty-line test lets it start a line, and
        // the next word then goes to a new one.
        if (!line.empty() && measure.width(candidate, size, bold) > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = candidate;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// The step of 1, 2 or 5 times a power of ten nearest above rough.
double niceStep(double rough) {
    // rough must be above 0 for the logarithm. For 0.034 the power is 0.01, and 0.01 and 0.02 fall
    // short, so the step is 0.05. The small tolerance keeps a rough of 0.2 plus rounding error at
    // 0.2 instead of 0.5.
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (factor * power >= rough * (1.0 - 1e-9))
            return factor * power;
    }
    return 10.0 * power;
}

// The round values 1, 2, 5, 10, 20, 50 ... numbered so that index 0 is 1;
// an index of 3e + i is {1, 2, 5}[i] times 10^e.
double roundValue(int index) {
    // Integer division truncates towards zero, so a negative index needs its own rounding down.
    // Index -1 gives exponent -1 and mantissa 5, which is 0.5; index -4 gives exponent -2 and
    // mantissa 5, which is 0.05.
    const int exponent = index >= 0 ? index / 3 : -((-index + 2) / 3);
    const double mantissas[] = {1.0, 2.0, 5.0};
    const double mantissa = mantissas[index - 3 * exponent];
    // Dividing by an exact power of ten keeps 0.05 the closest double to 0.05.
    return exponent >= 0 ? mantissa * std::pow(10.0, exponent)
                         : mantissa / std::pow(10.0, -exponent);
}

// The index of the largest round value <= value (up: the smallest >=),
// within a tolerance so that 0.1 read from a file is 0.1 itself.
int roundIndex(double value, bool up) {
    // Starts a full decade below the value's own, so that rounding in log10 cannot put the start
    // too high, then climbs. For 0.3 it starts at index -6 (0.01) and stops at -2 (0.2); with up
    // it moves on to -1 (0.5). value must be above 0.
    int index = 3 * static_cast<int>(std::floor(std::log10(value))) - 3;
    while (roundValue(index + 1) <= value * (1.0 + 1e-9))
        ++index;
    if (up && roundValue(index) < value * (1.0 - 1e-9))
        ++index;
    return index;
}

// Room at each end of an axis beyond its outer ticks, so that a marker on
// the last tick is drawn whole inside the plot.
constexpr double kEndRoom = 0.04;

}  // namespace

const std::vector<uint32_t>& okabeItoPalette() {
    // Yellow (#F0E442) is left out: it cannot be seen on white paper.
    static const std::vector<uint32_t> kPalette = {0x0072B2, 0xD55E00, 0x009E73, 0xCC79A7,
                                                   0xE69F00, 0x56B4E9, 0x000000};
    return kPalette;
}

SeriesStyle seriesStyle(size_t index) {
    const std::vector<uint32_t>& palette = okabeItoPalette();
    const Marker markers[] = {Marker::Circle,  Marker::Square,       Marker::TriangleUp,
                              Marker::Diamond, Marker::TriangleDown, Marker::Cross,
                              Marker::Plus};
    // Index 7 repeats colour 0 and marker 0 but takes dash (7 + 1) % 7 = 1. Index 49 is the first
    // to match index 0 in full.
    const std::vector<std::vector<double>> dashes = {
        {}, {4.0, 2.0}, {1.0, 1.6}, {5.0, 1.6, 1.0, 1.6}, {8.0, 2.5}, {2.5, 1.5}, {1.0, 3.0}};
    SeriesStyle style;
    style.rgb = palette[index % palette.size()];
    // The 7 is the length of the marker table and must change with it.
    style.marker = markers[index % 7];
    // Past seven the colour and marker repeat; a shifted dash keeps the
    // combination new for the next 42.
    style.dash = dashes[(index + index / 7) % dashes.size()];
    return style;
}

// Strict comparisons: boxes that share only an edge do not intersect, whereas contains counts a
// point on the edge as inside.
bool Box::intersects(const Box& other) const {
    return x < other.right() && other.x < right() && y < other.bottom() && other.y < bottom();
}

bool Box::contains(double px, double py) const {
    return px >= x && px <= right() && py >= y && py <= bottom();
}

bool segmentMeetsBox(std::pair<double, double> a, std::pair<double, double> b, const Box& box) {
    // Clip the segment's parameter range against each slab (Liang-Barsky).
    double t0 = 0.0;
    double t1 = 1.0;
    const double dx = b.first - a.first;
    const double dy = b.second - a.second;
    // A point a + t * (b - a) is within side i of the box when p[i] * t <= q[i]; the sides are
    // left, right, top and bottom.
    const double p[] = {-dx, dx, -dy, dy};
    const double q[] = {a.first - box.x, box.right() - a.first, a.second - box.y,
                        box.bottom() - a.second};
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this side, so no t changes the outcome: outside it means a
        // miss. A segment of zero length takes this branch for all four sides and becomes a
        // point-in-box test.
        if (p[i] == 0.0) {
            if (q[i] < 0.0)
                return false;
        } else {
            const double t = q[i] / p[i];
            // A negative p enters across this side and raises t0; a positive p leaves and lowers
            // t1. From (0, 5) to (20, 5) with a box spanning 5 to 10 in x and 0 to 10 in y, t runs
            // from 0.25 to 0.5, so they meet. Touching an edge counts.
            if (p[i] < 0.0) {
                t0 = std::max(t0, t);
            } else {
                t1 = std::min(t1, t);
            }
            if (t0 > t1)
                return false;
        }
    }
    return true;
}

// Gives 0 at low and 1 at high, and goes outside that range for values beyond the ends. A log axis
// needs value, low and high above 0.
double Axis::fraction(double value) const {
    if (log)
        return (std::log(value) - std::log(low)) / (std::log(high) - std::log(low));
    return (value - low) / (high - low);
}

Axis linearAxis(double low, double high, bool clampToUnit) {
    double range = high - low;
    if (!(range > 1e-12)) {
        // One value: an axis around it.
        range = clampToUnit ? 0.2 : std::max(std::fabs(high) * 0.2, 0.02);
        low -= range / 2;
        high += range / 2;
    }
    // Pads the data by 5% at each end. With data from 0.1 to 0.9 the low value is within a quarter
    // of the span, 0.2, so the axis starts at 0; with 0.5 to 0.9 the quarter is 0.1 and from stays
    // 0.48.
    double from = low - 0.05 * range;
    double to = high + 0.05 * range;
    // From 0 only when the data come near it: a gap below the data smaller
    // than a quarter of their span.
    if (low >= 0.0 && (from < 0.0 || low <= 0.25 * range))
        from = 0.0;
    if (clampToUnit) {
        from = std::max(from, 0.0);
        to = std::min(to, 1.0);
        if (to <= from)
            to = std::min(1.0, from + 0.02);
    }
    // Aims at about five steps, then rounds both ends outwards to multiples of the step. Clamped
    // data from 0.5 to 0.9 give 0.48 to 0.92, a step of 0.1 and ticks from 0.4 to 1.0.
    const double step = niceStep((to - from) / 5.0);
    // The 1e-9 absorbs division error: 0.6 / 0.2 comes out just under 3, and a bare floor would
    // add a needless tick at 0.4.
    const double first = std::floor(from / step + 1e-9) * step;
    const double last = std::ceil(to / step - 1e-9) * step;
    Axis axis;
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    const int count = static_cast<int>(std::lround((last - first) / step));
    for (int i = 0; i <= count; ++i) {
        double value = first + i * step;
        // Rounding can leave a tiny negative value where 0 belongs, which would print as -0.0.
        if (std::fabs(value) < step * 1e-6)
            value = 0.0;
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
        axis.ticks.push_back(value);
        axis.labels.push_back(buffer);
    }
    const double span = last - first;
    axis.low = first - kEndRoom * span;
    axis.high = last + kEndRoom * span;
    return axis;
}

// Both bounds must be above 0. Data from 3 to 60 get the ticks 5, 10, 20 and 50. Data from 3 to 4
// hold no round value, so the ticks move out to 2 and 5.
Axis logAxis(double smallest, double largest) {
    // Round ticks inside the data's span; the round values just outside it
    // as well when fewer than two fall inside.
    int low = roundIndex(smallest, true);
    int high = roundIndex(largest, false);
    const bool inside = high - low >= 1;
    if (!inside) {
        low = roundIndex(smallest, false);
        high = roundIndex(largest, true);
        // Both bounds are the same round value, such as 2; one neighbour on each side, 1 and 5,
        // keeps the span above zero.
        if (low == high) {
            --low;
            ++high;
        }
    }
    int stride = 1;
    // Too many ticks to label. Bounds 2 to 5000 cover indices 1 to 11, which shrink to 3 and 9,
    // leaving the ticks 10, 100 and 1000.
    if (high - low > 8) {
        // Powers of ten alone, at most about eight of them.
        low += (3 - ((low % 3) + 3) % 3) % 3;
        high -= ((high % 3) + 3) % 3;
        stride = 3 * std::max(1, ((high - low) / 3 + 7) / 8);
    }
    Axis axis;
    axis.log = true;
    for (int index = low; index <= high; index += stride) {
        const double value = roundValue(index);
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", value);
        axis.ticks.push_back(value);
        axis.labels.push_back(buffer);
    }
    // With ticks inside the data the axis follows the data; otherwise it follows the ticks.
    // Padding in logarithms adds the same share of the axis length at both ends.
    const double logLow = std::log(inside ? smallest : roundValue(low));
    const double logHigh = std::log(inside ? largest : roundValue(high));
    const double room = inside ? 0.05 : kEndRoom;
    axis.low = std::exp(logLow - room * (logHigh - logLow));
    axis.high = std::exp(logHigh + room * (logHigh - logLow));
    return axis;
}

namespace {
// The one lock of the charts: cairo's font caches are the process's.
std::mutex& chartFontMutex() {
    static std::mutex mutex;
    return mutex;
}
}  // namespace

ChartFontSession::ChartFontSession() {
    // The mutex is not recursive: a thread that already holds a session must not open another or
    // call textWidth.
    chartFontMutex().lock();
}

ChartFontSession::~ChartFontSession() {
    // Every cairo object of the chart is gone by now, as these require.
    cairo_debug_reset_static_data();
    // Fontconfig goes after cairo, whose caches hold fontconfig data, and the lock goes last so
    // that no other session starts using fonts midway.
    FcFini();
    chartFontMutex().unlock();
}

void useChartFont(void* cairoContext, double size, bool bold) {
    cairo_t* cr = static_cast<cairo_t*>(cairoContext);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_font_options_t* options = cairo_font_options_create();
    // Without hinting, widths grow in proportion to size and do not depend on the surface, so what
    // the scratch surface measures holds for other surfaces. The shrinking of panel titles relies
    // on this.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
}

double textWidth(const std::string& text, double size, bool bold) {
    // Declared before measure so that it is destroyed after it; the session's end requires the
    // cairo objects to be gone.
    const ChartFontSession session;
    Measurer measure;
    return measure.width(text, size, bold);
}

double pageX(const ChartLayout& layout, const ChartPanel& panel, double value) {
    return panel.plot.x + panel.plot.width * layout.x.fraction(value);
}

double pageY(const ChartLayout& layout, const ChartPanel& panel, double value) {
    return panel.plot.bottom() - panel.plot.height * layout.y.fraction(value);
}

std::vector<std::pair<double, double>> seriesPolyline(const ChartLayout& layout,
                                                      const ChartPanel& panel,
                                                      const ChartSeries& series) {
    std::vector<std::pair<double, double>> points;
    if (series.flat) {
        // Across the plot, short of the frame, with markers at both ends
        // and the middle so that the line reads in grey too.
        if (!series.points.empty() && !std::isnan(series.points.front().mean)) {
            const double y = pageY(layout, panel, series.points.front().mean);
            for (double at : {0.04, 0.5, 0.96})
                points.emplace_back(panel.plot.x + panel.plot.width * at, y);
        }
        return points;
    }
    for (const ChartPoint& point : series.points) {
        if (std::isnan(point.mean))
            continue;
        points.emplace_back(pageX(layout, panel, point.x) + series.dodge,
                            pageY(layout, panel, point.mean));
    }
    return points;
}

std::vector<ErrorBar> seriesErrorBars(const ChartLayout& layout, const ChartPanel& panel,
                                      const ChartSeries& series) {
    std::vector<ErrorBar> bars;
    if (series.flat)
        return bars;
    for (const ChartPoint& point : series.points) {
        if (std::isnan(point.mean) || !(point.spread > 0.0))
            continue;
        ErrorBar bar;
        bar.x = pageX(layout, panel, point.x) + series.dodge;
        bar.top = pageY(layout, panel, point.mean + point.spread);
        bar.bottom = pageY(layout, panel, point.mean - point.spread);
        bars.push_back(bar);
    }
    return bars;
}

namespace {

// How the panels sit: up to three side by side, four as two by two, more
// in rows of three.
struct GridShape {
    size_t columns = 1;
    size_t rows = 1;
};

GridShape gridShape(size_t panels) {
    GridShape shape;
    shape.columns = panels <= 3 ? panels : (panels == 4 ? 2 : 3);
    shape.rows = (panels + shape.columns - 1) / shape.columns;
    return shape;
}

// One style per label, the same in every panel, in the order of first
// appearance.
std::vector<std::string> seriesLabels(const ChartContent& content) {
    std::vector<std::string> labels;
    for (const ChartPanel& panel : content.panels) {
        for (const ChartSeries& series : panel.series) {
            if (std::find(labels.begin(), labels.end(), series.label) == labels.end())
                labels.push_back(series.label);
        }
    }
    return labels;
}

size_t labelIndex(const std::vector<std::string>& labels, const std::string& label) {
    return static_cast<size_t>(std::find(labels.begin(), labels.end(), label) - labels.begin());
}

// What the axes must cover: every point with its bar, and the band and the
// marked value when there are.
struct DataSpan {
    double xLow = HUGE_VAL;
    double xHigh = -HUGE_VAL;
    double yLow = HUGE_VAL;
    double yHigh = -HUGE_VAL;
};

DataSpan dataSpan(const ChartContent& content) {
    DataSpan span;
    for (const ChartPanel& panel : content.panels) {
        for (const ChartSeries& series : panel.series) {
            for (const ChartPoint& point : series.points) {
                if (std::isnan(point.mean))
                    continue;
                if (!series.flat) {
                    span.xLow = std::min(span.xLow, point.x);
                    span.xHigh = std::max(span.xHigh, point.x);
                }
                const double spread = point.spread > 0.0 && !series.flat ? point.spread : 0.0;
                span.yLow = std::min(span.yLow, point.mean - spread);
                span.yHigh = std::max(span.yHigh, point.mean + spread);
            }
        }
    }
    if (!(span.xLow <= span.xHigh))
        throw std::invalid_argument("a chart needs a point");
    if (content.hasBand()) {
        span.xLow = std::min(span.xLow, content.bandLow);
        span.xHigh = std::max(span.xHigh, content.bandHigh);
    }
    if (content.hasMarked()) {
        span.xLow = std::min(span.xLow, content.marked);
        span.xHigh = std::max(span.xHigh, content.marked);
    }
    return span;
}

// A few x values (the attack sizes or taus a sweep tried) are the best
// ticks: each point then sits on a labelled tick. Empty (the round ticks
// then) for one value or more than six.
Axis dataTicks(const ChartContent& content, const DataSpan& dataSpan) {
    std::set<double> xs;
    for (const ChartPanel& panel : content.panels) {
        for (const ChartSeries& series : panel.series) {
            for (const ChartPoint& point : series.points) {
                if (!std::isnan(point.mean) && !series.flat)
                    xs.insert(point.x);
            }
        }
    }
    Axis axis;
    if (xs.size() >= 2 && xs.size() <= 6) {
        axis.log = content.logX;
        const auto at = [&](double v) { return axis.log ? std::log(v) : v; };
        const auto back = [&](double v) { return axis.log ? std::exp(v) : v; };
        const double span = at(dataSpan.xHigh) - at(dataSpan.xLow);
        axis.low = back(at(dataSpan.xLow) - 0.06 * span);
        axis.high = back(at(dataSpan.xHigh) + 0.06 * span);
        for (double value : xs) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%g", value);
            axis.ticks.push_back(value);
            axis.labels.push_back(buffer);
        }
    }
    return axis;
}

// True when the tick labels, centred on their ticks across plotWidth, keep
// apart.
bool ticksFitApart(Measurer& measure, const Axis& axis, double plotWidth) {
    double previousRight = -HUGE_VAL;
    bool fits = true;
    for (size_t t = 0; t < axis.ticks.size(); ++t) {
        const double centre = plotWidth * axis.fraction(axis.ticks[t]);
        const double half = measure.width(axis.labels[t], kTickSize, false) / 2;
        fits = fits && centre - half > previousRight + 3.0;
        previousRight = centre + half;
    }
    return fits;
}

// Title and caption across the top; returns where the panels start.
double placeHeading(Measurer& measure, const ChartContent& content, double inner,
                    std::vector<TextLine>* texts) {
    double cursor = kMargin;
    for (const std::string& line : wrap(measure, content.title, kTitleSize, true, inner)) {
        TextLine text{line, kMargin, cursor + kTitleSize, kTitleSize, true, 1, false};
        texts->push_back(text);
        cursor += kTitleSize * 1.25;
    }
    cursor += 1.0;
    for (const std::string& line : wrap(measure, content.caption, kCaptionSize, false, inner)) {
        TextLine text{line, kMargin, cursor + kCaptionSize, kCaptionSize, false, 1, false};
        texts->push_back(text);
        cursor += kCaptionSize * 1.3;
    }
    cursor += 4.0;
    return cursor;
}

// The legend: below the panels, outside every plot, entries flowing in
// rows across the width. Placed once the panels' height is known.
struct LegendPlan {
    std::vector<LegendEntry> entries;
    std::vector<std::vector<size_t>> rows;  // entries by row
    std::vector<double> entryWidths;
    double rowHeight = kLegendSize * 1.7;
    double entryGap = 10.0;
    double height = 0.0;
};

LegendPlan planLegend(Measurer& measure, const ChartContent& content,
                      const std::vector<std::string>& labels, double inner) {
    LegendPlan legend;
    std::vector<LegendEntry>& entries = legend.entries;
    for (const std::string& label : labels) {
        LegendEntry entry;
        entry.kind = LegendKind::Series;
        entry.label = label;
        entry.style = seriesStyle(labelIndex(labels, label));
        entries.push_back(entry);
    }
    if (content.hasBand()) {
        LegendEntry entry;
        entry.kind = LegendKind::Band;
        entry.label = content.bandLabel;
        entries.push_back(entry);
    }
    if (content.hasMarked()) {
        LegendEntry entry;
        entry.kind = LegendKind::Marked;
        entry.label = content.markedLabel;
        entries.push_back(entry);
    }
    legend.rows.resize(1);
    double rowWidth = 0.0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const double width =
            kSampleWidth + 3.0 + measure.width(entries[i].label, kLegendSize, false);
        legend.entryWidths.push_back(width);
        const double needed = rowWidth + (rowWidth > 0.0 ? legend.entryGap : 0.0) + width;
        if (rowWidth > 0.0 && needed > inner) {
            legend.rows.emplace_back();
            rowWidth = width;
        } else {
            rowWidth = needed;
        }
        legend.rows.back().push_back(i);
    }
    legend.height = legend.rows.size() * legend.rowHeight + 2.0;
    return legend;
}

void placeLegend(LegendPlan legend, double top, double inner, ChartLayout* layout) {
    layout->legend = Box{kMargin, top, inner, legend.height};
    for (size_t r = 0; r < legend.rows.size(); ++r) {
        double x = kMargin;
        const double y = layout->legend.y + 1.0 + r * legend.rowHeight;
        for (size_t i : legend.rows[r]) {
            LegendEntry& entry = legend.entries[i];
            entry.box = Box{x, y, legend.entryWidths[i], legend.rowHeight};
            entry.sample =
                Box{x, y + legend.rowHeight * 0.15, kSampleWidth, legend.rowHeight * 0.7};
            x += legend.entryWidths[i] + legend.entryGap;
        }
    }
    layout->legendEntries = std::move(legend.entries);
}

// The panels' grid. Each cell holds its title, the plot, the x ticks and
// title; the y ticks sit left of each plot, the y title left of the first
// column only.
struct PanelGrid {
    GridShape shape;
    double top = 0.0;  // of the first row
    double yTickRoom = 0.0;
    double yTitleRoom = kAxisTitleSize * 1.5;
    double columnGap = 8.0;
    double rowGap = 4.0;
    double above = 0.0;  // a cell's room above its plot
    double below = 0.0;  // and below it
    double cellWidth = 0.0;
    double plotWidth = 0.0;
    double plotHeight = 0.0;
    double bottom() const {
        return top + shape.rows * (above + plotHeight + below) + (shape.rows - 1) * rowGap;
    }
};

// Everything of the grid but the plots' height.
PanelGrid planGrid(Measurer& measure, const ChartContent& content, const Axis& y, GridShape shape,
                   double inner, double top) {
    PanelGrid grid;
    grid.shape = shape;
    grid.top = top;
    double yTickWidth = 0.0;
    for (const std::string& label : y.labels)
        yTickWidth = std::max(yTickWidth, measure.width(label, kTickSize, false));
    grid.yTickRoom = yTickWidth + 5.0;
    bool titled = false;
    for (const ChartPanel& panel : content.panels)
        titled = titled || !panel.title.empty();
    grid.above = titled ? kPanelTitleSize * 1.6 : 3.0;
    grid.below = kTickSize * 1.8 + kAxisTitleSize * 1.5;
    grid.cellWidth = (inner - grid.yTitleRoom - (shape.columns - 1) * grid.columnGap) /
                     static_cast<double>(shape.columns);
    grid.plotWidth = grid.cellWidth - grid.yTickRoom - 4.0;
    return grid;
}

// The plots' height and the chart's: from the size asked for, or the plots
// in proportion to their width. Refuses a size that leaves no room.
void sizePlots(const ChartContent& content, double legendHeight, PanelGrid* grid,
               ChartLayout* layout) {
    const size_t rows = grid->shape.rows;
    if (content.height > 0.0) {
        layout->height = content.height;
        grid->plotHeight =
            (layout->height - grid->top - legendHeight - kMargin - (rows - 1) * grid->rowGap) /
                static_cast<double>(rows) -
            grid->above - grid->below;
    } else {
        grid->plotHeight = std::min(170.0, std::max(90.0, 0.62 * grid->plotWidth));
        layout->height = grid->top + rows * (grid->above + grid->plotHeight + grid->below) +
                         (rows - 1) * grid->rowGap + legendHeight + kMargin;
    }
    if (grid->plotHeight < kMinPlot || grid->plotWidth < kMinPlot) {
        const size_t panels = content.panels.size();
        char buffer[160];
        std::snprintf(buffer, sizeof buffer,
                      "a chart of %gx%g points leaves no room for %zu panel%s; it needs a "
                      "larger size",
                      layout->width, layout->height, panels, panels == 1 ? "" : "s");
        throw std::invalid_argument(buffer);
    }
}

// The p-th panel: its plot box, its series' styles and dodges, and its
// texts (title, ticks, axis titles).
void placePanel(Measurer& measure, const PanelGrid& grid, const std::vector<std::string>& labels,
                size_t p, ChartContent* content, ChartLayout* layout) {
    ChartPanel& panel = content->panels[p];
    const size_t column = p % grid.shape.columns;
    const size_t row = p / grid.shape.columns;
    const double cellX = kMargin + grid.yTitleRoom + column * (grid.cellWidth + grid.columnGap);
    const double cellY = grid.top + row * (grid.above + grid.plotHeight + grid.below + grid.rowGap);
    panel.plot = Box{cellX + grid.yTickRoom, cellY + grid.above, grid.plotWidth, grid.plotHeight};
    // Series of one panel side by side, so that equal values keep
    // their bars apart.
    const double step = std::min(2.0, grid.plotWidth * 0.01);
    const double count = static_cast<double>(panel.series.size());
    for (size_t s = 0; s < panel.series.size(); ++s) {
        ChartSeries& series = panel.series[s];
        series.style = seriesStyle(labelIndex(labels, series.label));
        series.dodge = series.flat ? 0.0 : (static_cast<double>(s) - (count - 1.0) / 2.0) * step;
        std::sort(series.points.begin(), series.points.end(),
                  [](const ChartPoint& a, const ChartPoint& b) { return a.x < b.x; });
    }
    const Box& plot = panel.plot;
    std::vector<TextLine>& texts = layout->texts;
    if (!panel.title.empty()) {
        // Smaller type for a title wider than its plot, never past it.
        const double natural = measure.width(panel.title, kPanelTitleSize, true);
        const double size = natural > plot.width ? kPanelTitleSize * plot.width / natural * 0.98
                                                 : kPanelTitleSize;
        texts.push_back(TextLine{panel.title, plot.x + plot.width / 2,
                                 plot.y - kPanelTitleSize * 0.5, size, true, 0, false});
    }
    const Axis& x = layout->x;
    for (size_t t = 0; t < x.ticks.size(); ++t) {
        texts.push_back(TextLine{x.labels[t], plot.x + plot.width * x.fraction(x.ticks[t]),
                                 plot.bottom() + kTickSize * 1.5, kTickSize, false, 0, false});
    }
    texts.push_back(TextLine{content->xTitle, plot.x + plot.width / 2,
                             plot.bottom() + kTickSize * 1.8 + kAxisTitleSize * 1.1,
                             kAxisTitleSize, false, 0, false});
    const Axis& y = layout->y;
    for (size_t t = 0; t < y.ticks.size(); ++t) {
        const double tickY = plot.bottom() - plot.height * y.fraction(y.ticks[t]);
        texts.push_back(TextLine{y.labels[t], plot.x - 3.0, tickY + kTickSize * 0.35, kTickSize,
                                 false, -1, false});
    }
    if (column == 0) {
        texts.push_back(TextLine{content->yTitle, cellX - grid.yTitleRoom + kAxisTitleSize,
                                 plot.y + plot.height / 2, kAxisTitleSize, false, 0, true});
    }
}

}  // namespace

ChartLayout layoutChart(ChartContent content) {
    if (content.panels.empty())
        throw std::invalid_argument("a chart needs a panel");
    const ChartFontSession session;
    Measurer measure;
    ChartLayout layout;
    const size_t panels = content.panels.size();
    const GridShape shape = gridShape(panels);
    layout.width = content.width > 0.0 ? content.width : (panels == 1 ? kColumnWidth : kTextWidth);
    const double inner = layout.width - 2 * kMargin;
    const std::vector<std::string> labels = seriesLabels(content);

    // The axes, shared by the panels so that they compare at a glance.
    const DataSpan span = dataSpan(content);
    layout.x = content.logX ? logAxis(span.xLow, span.xHigh)
                            : linearAxis(span.xLow, span.xHigh, false);
    const Axis ticksAtData = dataTicks(content, span);
    // The metrics lie in [0, 1]; the axis does too.
    layout.y = linearAxis(span.yLow, span.yHigh, true);

    const double panelsTop = placeHeading(measure, content, inner, &layout.texts);
    LegendPlan legend = planLegend(measure, content, labels, inner);
    PanelGrid grid = planGrid(measure, content, layout.y, shape, inner, panelsTop);
    // The ticks at the data only when their labels fit apart.
    if (!ticksAtData.ticks.empty() && ticksFitApart(measure, ticksAtData, grid.plotWidth))
        layout.x = ticksAtData;
    sizePlots(content, legend.height, &grid, &layout);
    for (size_t p = 0; p < panels; ++p)
        placePanel(measure, grid, labels, p, &content, &layout);

    placeLegend(std::move(legend), grid.bottom() + 1.0, inner, &layout);
    layout.fontSize = kLegendSize;
    layout.content = std::move(content);
    return layout;
}

}  // namespace vek
