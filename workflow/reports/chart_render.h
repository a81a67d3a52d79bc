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

// The file's bytes. Throws std::runtime_error when cairo fails.
std::string renderChart(const ChartLayout& layout, ChartFormat format);

}  // namespace vek

#endif
