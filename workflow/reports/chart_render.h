// A chart's layout drawn with cairo into the bytes of an SVG, PNG or PDF
// file: one drawing for the three formats.

#ifndef VEK_REPORTS_CHART_RENDER_H
#define VEK_REPORTS_CHART_RENDER_H

#include <string>

#include "chart_layout.h"

namespace vek {

enum class ChartFormat { Svg, Png, Pdf };

// "svg", "png" or "pdf" (any case); false for anything else.
bool parseChartFormat(const std::string& text, ChartFormat* format);
// The format a file name's extension names; false when it names none.
bool chartFormatOfPath(const std::string& path, ChartFormat* format);
const char* chartFormatName(ChartFormat format);

// PNG pixels per point: 3 gives 216 dots per inch, sharp in print.
constexpr double kPngScale = 3.0;

// The largest side of a chart in points, in every format: 33 1/3 inches,
// an A1 poster's long side. It keeps a PNG within 7200 x 7200 pixels,
// 207 MB of image while drawing (cairo refuses images above 32767 pixels a
// side, 10922 points, and at that size would need 4.3 GB).
constexpr double kMaxChartSide = 2400.0;

// Throws std::invalid_argument naming the size when width or height is not
// a number above 0 and at most kMaxChartSide.
void checkChartSize(double width, double height);

// The file's bytes. Throws std::runtime_error when cairo fails.
std::string renderChart(const ChartLayout& layout, ChartFormat format);

}  // namespace vek

#endif
