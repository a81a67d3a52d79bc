// Where everything of a chart goes, in points (1/72 inch), apart from how
// it is drawn: panels, axes and their ticks, each series' points with
// their spread, the legend. The drawing (chart_render.h) only follows it,
// so that tests can check a chart for faults without reading pixels.

#ifndef VEK_REPORTS_CHART_LAYOUT_H
#define VEK_REPORTS_CHART_LAYOUT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vek {

enum class Marker { Circle, Square, TriangleUp, Diamond, TriangleDown, Cross, Plus };

// How one series is told apart from the others without its colour too:
// marker and dash pattern change with the colour, so that lines lying on
// top of each other, or printed in grey, stay distinguishable.
struct SeriesStyle {
    uint32_t rgb = 0;  // 0xRRGGBB, from the Okabe-Ito palette
    Marker marker = Marker::Circle;
    std::vector<double> dash;  // on/off lengths in points; empty: solid
};
// The style of the index-th series (cycles after the palette's seven).
SeriesStyle seriesStyle(size_t index);
// The palette, in the order the series take it.
const std::vector<uint32_t>& okabeItoPalette();

struct Box {
    double x = 0.0;
    double y = 0.0;  // top edge; y grows downwards
    double width = 0.0;
    double height = 0.0;
    double right() const {
        return x + width;
    }
    double bottom() const {
        return y + height;
    }
    bool intersects(const Box& other) const;
    bool contains(double px, double py) const;
};

// True when the segment from a to b crosses or lies inside the box.
bool segmentMeetsBox(std::pair<double, double> a, std::pair<double, double> b, const Box& box);

// A point of a series: the mean over the runs it stands for and their
// standard deviation (NaN with fewer than two runs: no bar).
struct ChartPoint {
    double x = 0.0;
    double mean = 0.0;
    double spread = 0.0;
    int32_t runs = 0;
};

struct ChartSeries {
    std::string label;
    std::vector<ChartPoint> points;  // by x; means that are NaN are left out
    // A level that does not run along the x axis (a peer detector on a
    // chart against tau): one point, drawn as a line across the plot at
    // its mean; its x is ignored.
    bool flat = false;
    SeriesStyle style;               // set by layoutChart
    double dodge = 0.0;              // horizontal shift in points, set by layoutChart
};

struct Axis {
    bool log = false;
    double low = 0.0;  // the values at the plot's edges
    double high = 1.0;
    std::vector<double> ticks;
    std::vector<std::string> labels;
    // Where value sits: 0 at low, 1 at high.
    double fraction(double value) const;
};

struct ChartPanel {
    std::string title;  // what the panel holds fixed, e.g. "attack size 0.03"
    std::vector<ChartSeries> series;
    Box plot;  // set by layoutChart
};

// What a chart shows, before it is placed.
struct ChartContent {
    std::string title;
    std::string caption;  // what the points and bars are, what was pooled
    std::string xTitle;
    std::string yTitle;
    bool logX = false;
    std::vector<ChartPanel> panels;  // series of the same label in each panel
    // What the rows hold that the chart does not draw, each in a few words,
    // for the front end to tell.
    std::vector<std::string> leftOut;
    // Marked on the x axis of every panel when set (a calibration).
    double bandLow = 0.0;  // a band [bandLow, bandHigh] when 0 < bandLow <= bandHigh
    double bandHigh = 0.0;
    double marked = 0.0;  // a vertical line when > 0
    std::string bandLabel;
    std::string markedLabel;
    // The size of the whole chart in points; not positive: the default
    // (a paper's column for one panel, its text width for more).
    double width = 0.0;
    double height = 0.0;
    bool hasBand() const {
        return bandLow > 0.0 && bandLow <= bandHigh;
    }
    bool hasMarked() const {
        return marked > 0.0;
    }
};

struct TextLine {
    std::string text;
    double x = 0.0;     // where the text's anchor sits
    double y = 0.0;     // baseline
    double size = 8.0;  // font size in points
    bool bold = false;
    int anchor = 0;         // -1 right end at x, 0 centred, 1 left end at x
    bool vertical = false;  // turned a quarter anticlockwise about (x, y)
};

enum class LegendKind { Series, Band, Marked };
struct LegendEntry {
    LegendKind kind = LegendKind::Series;
    std::string label;
    SeriesStyle style;  // for Series
    Box sample;         // where the little line, marker or swatch goes
    Box box;            // sample and label together
};

struct ChartLayout {
    ChartContent content;  // panels with their plot boxes, series styles and dodges
    double width = 0.0;
    double height = 0.0;
    Axis x;  // shared by the panels, as is y
    Axis y;
    std::vector<TextLine> texts;  // title, caption, panel titles, ticks, axis titles
    Box legend;
    std::vector<LegendEntry> legendEntries;
    double fontSize = 7.5;
};

// Measures the width of text in points at a font size, with the font the
// drawing uses.
double textWidth(const std::string& text, double size, bool bold = false);
// Held while cairo draws or measures text for a chart: one chart at a time
// in the process, and when it ends the font caches cairo and fontconfig keep
// are emptied. Without that they stay allocated until the program ends,
// which leak checkers report (fontconfig loses track of a few blocks).
class ChartFontSession {
public:
    ChartFontSession();
    ~ChartFontSession();
    ChartFontSession(const ChartFontSession&) = delete;
    ChartFontSession& operator=(const ChartFontSession&) = delete;
};

// Sets the font the layout measures with on a cairo context (cairo_t*):
// sans-serif, metrics not hinted, so that a width measured at one scale
// holds at every scale (PNG is drawn three times larger).
void useChartFont(void* cairoContext, double size, bool bold);

// Places content. Throws std::invalid_argument when a size is given that
// leaves no room for the plots.
ChartLayout layoutChart(ChartContent content);

// A series' points on the page (dodge included) and the ends of its bars.
std::vector<std::pair<double, double>> seriesPolyline(const ChartLayout& layout,
                                                      const ChartPanel& panel,
                                                      const ChartSeries& series);
struct ErrorBar {
    double x = 0.0;
    double top = 0.0;     // page y of mean + spread
    double bottom = 0.0;  // page y of mean - spread
};
std::vector<ErrorBar> seriesErrorBars(const ChartLayout& layout, const ChartPanel& panel,
                                      const ChartSeries& series);
double pageX(const ChartLayout& layout, const ChartPanel& panel, double value);
double pageY(const ChartLayout& layout, const ChartPanel& panel, double value);

// A linear axis over [low, high] padded a little, from 0 when the data
// come near it, with round ticks; clamp keeps it inside [0, 1].
Axis linearAxis(double low, double high, bool clampToUnit);
// A log axis from the round value (1, 2, 5 times a power of ten) below the
// smallest value to the one above the largest.
Axis logAxis(double smallest, double largest);

}  // namespace vek

#endif
