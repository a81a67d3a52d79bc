/*
 * Turns a finished ChartLayout into the bytes of an SVG, PNG or PDF file with cairo. renderChart
 * opens a surface for the format, paints a white page, then draws panels, texts and legend with
 * the same helpers for all three. The SVG and PDF surfaces write into a string through
 * appendBytes, while a PNG is drawn in memory and encoded at the end. The helpers share one cairo
 * context whose colour, line width and dashes stay set between calls, so a helper that sets dashes
 * clears them after its stroke. cairo's errors become exceptions in check.
 */
#include "chart_render.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace vek {
namespace {

// cairo's write callback: the closure is the std::string that collects the output, and cairo may
// call this many times for one file, so each piece is appended.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

void setColour(cairo_t* cr, uint32_t rgb, double alpha = 1.0) {
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                          (rgb & 0xff) / 255.0, alpha);
}

// An empty vector means a solid line, since cairo turns dashing off when the count is 0. The
// pattern stays in the context until the next call.
void setDash(cairo_t* cr, const std::vector<double>& dash) {
    cairo_set_dash(cr, dash.empty() ? nullptr : dash.data(), static_cast<int>(dash.size()), 0.0);
}

// A marker centred on (x, y), filled in the series' colour with a thin
// white rim so that markers on top of each other stay apart.
void drawMarker(cairo_t* cr, Marker marker, uint32_t rgb, double x, double y) {
    const double r = 2.3;
    // Drops any current point left behind, because cairo_arc would otherwise join it to the circle
    // with a line.
    cairo_new_path(cr);
    setDash(cr, {});
    switch (marker) {
        case Marker::Circle:
            cairo_arc(cr, x, y, r, 0.0, 2 * M_PI);
            break;
        case Marker::Square:
            cairo_rectangle(cr, x - r * 0.85, y - r * 0.85, 2 * r * 0.85, 2 * r * 0.85);
            break;
        case Marker::TriangleUp:
            // y grows down the page, so the tip that points up lies at the smaller y.
            cairo_move_to(cr, x, y - r * 1.15);
            cairo_line_to(cr, x + r * 1.05, y + r * 0.75);
            cairo_line_to(cr, x - r * 1.05, y + r * 0.75);
            cairo_close_path(cr);
            break;
        case Marker::TriangleDown:
            cairo_move_to(cr, x, y + r * 1.15);
            cairo_line_to(cr, x + r * 1.05, y - r * 0.75);
            cairo_line_to(cr, x - r * 1.05, y - r * 0.75);
            cairo_close_path(cr);
            break;
        case Marker::Diamond:
            cairo_move_to(cr, x, y - r * 1.2);
            cairo_line_to(cr, x + r, y);
            cairo_line_to(cr, x, y + r * 1.2);
            cairo_line_to(cr, x - r, y);
            cairo_close_path(cr);
            break;
        case Marker::Cross:
        case Marker::Plus: {
            // Strokes, not areas: drawn twice, wide in white then in colour.
            const double d = r * 1.1;
            for (int pass = 0; pass < 2; ++pass) {
                cairo_new_path(cr);
                if (marker == Marker::Cross) {
                    cairo_move_to(cr, x - d, y - d);
                    cairo_line_to(cr, x + d, y + d);
                    cairo_move_to(cr, x - d, y + d);
                    cairo_line_to(cr, x + d, y - d);
                } else {
                    cairo_move_to(cr, x - d * 1.2, y);
                    cairo_line_to(cr, x + d * 1.2, y);
                    cairo_move_to(cr, x, y - d * 1.2);
                    cairo_line_to(cr, x, y + d * 1.2);
                }
                if (pass == 0) {
                    cairo_set_source_rgb(cr, 1, 1, 1);
                    cairo_set_line_width(cr, 2.4);
                } else {
                    setColour(cr, rgb);
                    cairo_set_line_width(cr, 1.1);
                }
                cairo_stroke(cr);
            }
            // Both strokes are done and the path is used up, so the shared fill and rim below must
            // not run for these two.
            return;
        }
    }
    setColour(cr, rgb);
    // Preserving the path lets the rim be stroked along the same outline; a plain fill would clear
    // it and leave nothing to stroke.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 0.5);
    cairo_stroke(cr);
}

// Draws one line of text with its baseline at y. The anchor says where x falls: above 0 at the
// start of the text, 0 at its middle, below 0 at its end.
void drawText(cairo_t* cr, const TextLine& text) {
    useChartFont(cr, text.size, text.bold);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.text.c_str(), &extents);
    // The advance is measured in the font set just above, so useChartFont must come first. For an
    // advance of 40 the shift is 0, -20 or -40.
    const double shift = text.anchor > 0    ? 0.0
                         : text.anchor == 0 ? -extents.x_advance / 2
                                            : -extents.x_advance;
    cairo_save(cr);
    // Moving the origin to the anchor before turning makes vertical text rotate about its own
    // anchor and read upwards; the shift then runs along the text in both cases. The save and
    // restore keep the turn from reaching later drawing.
    cairo_translate(cr, text.x, text.y);
    if (text.vertical)
        cairo_rotate(cr, -M_PI / 2);
    cairo_move_to(cr, shift, 0.0);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_show_text(cr, text.text.c_str());
    cairo_restore(cr);
}

// The fill is translucent, so what lies beneath still shows. The legend uses it too, which keeps
// the sample the same shade as the band.
void drawBand(cairo_t* cr, double x, double y, double width, double height) {
    cairo_rectangle(cr, x, y, width, height);
    cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 0.2);
    cairo_fill(cr);
}

void drawMarkedLine(cairo_t* cr, double x, double top, double bottom) {
    cairo_move_to(cr, x, top);
    cairo_line_to(cr, x, bottom);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_set_line_width(cr, 0.9);
    setDash(cr, {3.0, 2.0});
    cairo_stroke(cr);
    // Back to solid, or the next stroke that sets no dash would come out dashed.
    setDash(cr, {});
}

// Draws one panel from back to front: band, grid, marked line, then each series as bars, line and
// markers, and last the frame. A later series therefore covers an earlier one.
void drawPanel(cairo_t* cr, const ChartLayout& layout, const ChartPanel& panel) {
    const ChartContent& content = layout.content;
    const Box& plot = panel.plot;
    // A cairo clip can only be made smaller, so the state is saved here to get the whole page back
    // after the plot's contents.
    cairo_save(cr);
    cairo_rectangle(cr, plot.x, plot.y, plot.width, plot.height);
    cairo_clip(cr);
    // The band first, so that grid and lines show through it.
    if (content.hasBand()) {
        const double left = pageX(layout, panel, content.bandLow);
        const double right = pageX(layout, panel, content.bandHigh);
        // At least 1 point wide, so that a band whose two ends fall on the same place can still be
        // seen.
        drawBand(cr, left, plot.y, std::max(1.0, right - left), plot.height);
    }
    cairo_set_line_width(cr, 0.4);
    cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
    for (double tick : layout.y.ticks) {
        const double y = pageY(layout, panel, tick);
        cairo_move_to(cr, plot.x, y);
        cairo_line_to(cr, plot.right(), y);
    }
    cairo_stroke(cr);
    if (content.hasMarked()) {
        drawMarkedLine(cr, pageX(layout, panel, content.marked), plot.y, plot.bottom());
    }
    for (const ChartSeries& series : panel.series) {
        const uint32_t rgb = series.style.rgb;
        // Bars under the line, thinner, with short caps.
        setColour(cr, rgb, 0.85);
        cairo_set_line_width(cr, 0.6);
        // All bars of a series go into one path and one stroke, so bars or caps that overlap do
        // not darken each other although the colour is translucent.
        for (const ErrorBar& bar : seriesErrorBars(layout, panel, series)) {
            cairo_move_to(cr, bar.x, bar.top);
            cairo_line_to(cr, bar.x, bar.bottom);
            cairo_move_to(cr, bar.x - 1.6, bar.top);
            cairo_line_to(cr, bar.x + 1.6, bar.top);
            cairo_move_to(cr, bar.x - 1.6, bar.bottom);
            cairo_line_to(cr, bar.x + 1.6, bar.bottom);
        }
        cairo_stroke(cr);
        const auto points = seriesPolyline(layout, panel, series);
        // A line needs two points; a series with a single point shows only its marker and bar, and
        // an empty one nothing.
        if (points.size() > 1) {
            cairo_move_to(cr, points[0].first, points[0].second);
            for (size_t i = 1; i < points.size(); ++i)
                cairo_line_to(cr, points[i].first, points[i].second);
            setColour(cr, rgb);
            cairo_set_line_width(cr, 1.1);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            setDash(cr, series.style.dash);
            cairo_stroke(cr);
            // Without this the error bars of the next series would take on this line's dashes.
            setDash(cr, {});
        }
        for (const auto& point : points)
            drawMarker(cr, series.style.marker, rgb, point.first, point.second);
    }
    // Lifts the clip: the tick marks reach 2.5 points outside the plot and half the frame's width
    // lies beyond its edge, so both would be cut off.
    cairo_restore(cr);
    // Frame and tick marks over everything inside.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 0.6);
    cairo_rectangle(cr, plot.x, plot.y, plot.width, plot.height);
    for (double tick : layout.x.ticks) {
        const double x = pageX(layout, panel, tick);
        cairo_move_to(cr, x, plot.bottom());
        cairo_line_to(cr, x, plot.bottom() + 2.5);
    }
    for (double tick : layout.y.ticks) {
        const double y = pageY(layout, panel, tick);
        cairo_move_to(cr, plot.x - 2.5, y);
        cairo_line_to(cr, plot.x, y);
    }
    cairo_stroke(cr);
}

// Draws each entry's sample and its label. The samples use the same helpers, line width and dashes
// as the panels, so the two match.
void drawLegend(cairo_t* cr, const ChartLayout& layout) {
    for (const LegendEntry& entry : layout.legendEntries) {
        const Box& s = entry.sample;
        const double middle = s.y + s.height / 2;
        switch (entry.kind) {
            case LegendKind::Series:
                cairo_move_to(cr, s.x, middle);
                cairo_line_to(cr, s.right(), middle);
                setColour(cr, entry.style.rgb);
                cairo_set_line_width(cr, 1.1);
                setDash(cr, entry.style.dash);
                cairo_stroke(cr);
                setDash(cr, {});
                drawMarker(cr, entry.style.marker, entry.style.rgb, s.x + s.width / 2, middle);
                break;
            case LegendKind::Band:
                // Inset by 2 points on each side: a sample 20 points wide holds a block of 16.
                drawBand(cr, s.x + 2, s.y, s.width - 4, s.height);
                break;
            case LegendKind::Marked:
                drawMarkedLine(cr, s.x + s.width / 2, s.y, s.bottom());
                break;
        }
        // The baseline sits 0.35 of the font size below the sample's middle, which centres the
        // letters on it by eye: 3.5 points for size 10. Anchor 1 starts the text 3 points right of
        // the sample.
        TextLine label{entry.label,
                       s.right() + 3.0,
                       middle + layout.fontSize * 0.35,
                       layout.fontSize,
                       false,
                       1,
                       false};
        drawText(cr, label);
    }
}

// Makes text fit for XML content. It goes over the input once, so the ampersands it writes are not
// escaped again, and the bytes of multi-byte UTF-8 characters pass through unchanged.
std::string escapeXml(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// cairo draws the words as glyph outlines; a title and a description in
// words keep the SVG searchable and readable to screen readers.
std::string withTitleAndDescription(const std::string& svg, const ChartLayout& layout) {
    // The search for the closing bracket starts at the root element, because an XML declaration
    // before it has a closing bracket of its own. If either is not found, the SVG is returned as
    // it came.
    const size_t root = svg.find("<svg");
    const size_t end = root == std::string::npos ? root : svg.find('>', root);
    if (end == std::string::npos)
        return svg;
    std::string legend;
    for (const LegendEntry& entry : layout.legendEntries) {
        legend += (legend.empty() ? "" : "; ") + entry.label;
    }
    const std::string text = "\n<title>" + escapeXml(layout.content.title) + "</title>\n<desc>" +
                             escapeXml(layout.content.caption + " Legend: " + legend + ".") +
                             "</desc>";
    // Inserted right after the root's opening tag, so the title is the first child, where SVG
    // readers look for it.
    return svg.substr(0, end + 1) + text + svg.substr(end + 1);
}

// Turns a cairo status into a std::runtime_error carrying cairo's own wording; success passes
// silently.
void check(cairo_status_t status) {
    if (status != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error(std::string("drawing the chart failed: ") +
                                 cairo_status_to_string(status));
    }
}

}  // namespace

// On false, *format is left as it was. The characters go through unsigned char because
// std::tolower is undefined for negative values.
bool parseChartFormat(const std::string& text, ChartFormat* format) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "svg") {
        *format = ChartFormat::Svg;
    } else if (lower == "png") {
        *format = ChartFormat::Png;
    } else if (lower == "pdf") {
        *format = ChartFormat::Pdf;
    } else {
        return false;
    }
    return true;
}

// A dot counts only after the last slash: "out.d/chart" has no extension, "out/chart.PNG" gives
// Png, and "chart." fails on its empty extension.
bool chartFormatOfPath(const std::string& path, ChartFormat* format) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    return parseChartFormat(path.substr(dot + 1), format);
}

const char* chartFormatName(ChartFormat format) {
    switch (format) {
        case ChartFormat::Svg:
            return "svg";
        case ChartFormat::Png:
            return "png";
        case ChartFormat::Pdf:
            return "pdf";
    }
    return "svg";
}

void checkChartSize(double width, double height) {
    // Written as a negated test so that NaN, which fails every comparison, is refused as well.
    if (!(width > 0.0 && height > 0.0 && width <= kMaxChartSide && height <= kMaxChartSide)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "each side of the chart must be above 0 and at most %g points (%.1f "
                      "inches), not %gx%g",
                      kMaxChartSide, kMaxChartSide / 72.0, width, height);
        throw std::invalid_argument(text);
    }
}

// Takes the layout's size as given, without calling checkChartSize. Any cairo failure leaves as an
// exception, and the surface and context are released on the way out.
std::string renderChart(const ChartLayout& layout, ChartFormat format) {
    // Must outlive the surface: an SVG or PDF surface can still write into it while being
    // destroyed, also when an exception unwinds this function.
    std::string bytes;
    // Declared first: it ends after the surface and context below.
    const ChartFontSession session;
    cairo_surface_t* surface = nullptr;
    switch (format) {
        case ChartFormat::Svg:
            surface = cairo_svg_surface_create_for_stream(appendBytes, &bytes, layout.width,
                                                          layout.height);
            break;
        case ChartFormat::Pdf:
            surface = cairo_pdf_surface_create_for_stream(appendBytes, &bytes, layout.width,
                                                          layout.height);
            cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE,
                                           layout.content.title.c_str());
            cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "vek");
            break;
        case ChartFormat::Png:
            // Rounded up so that no part of a pixel is lost: 400.5 points at scale 3 are 1201.5,
            // so 1202 pixels. An image surface has no stream; its bytes are written further down.
            surface = cairo_image_surface_create(
                CAIRO_FORMAT_RGB24, static_cast<int>(std::ceil(layout.width * kPngScale)),
                static_cast<int>(std::ceil(layout.height * kPngScale)));
            break;
    }
    // Owned before the status is checked, since cairo reports failure through an error surface and
    // not a null pointer, and check may throw.
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> owned(surface,
                                                                       cairo_surface_destroy);
    check(cairo_surface_status(surface));
    {
        // The inner scope ends the context before the surface is written out or finished.
        std::unique_ptr<cairo_t, void (*)(cairo_t*)> context(cairo_create(surface), cairo_destroy);
        cairo_t* cr = context.get();
        // All drawing is in points; this scale alone turns it into pixels, so the helpers need not
        // know the format.
        if (format == ChartFormat::Png)
            cairo_scale(cr, kPngScale, kPngScale);
        // A new image surface is all zeros, which is black in RGB24, and the vector pages have no
        // background of their own.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        for (const ChartPanel& panel : layout.content.panels)
            drawPanel(cr, layout, panel);
        for (const TextLine& text : layout.texts)
            drawText(cr, text);
        drawLegend(cr, layout);
        // An error sticks to the context and later calls do nothing, so one check after all the
        // drawing is enough.
        check(cairo_status(cr));
    }
    if (format == ChartFormat::Png) {
        check(cairo_surface_write_to_png_stream(surface, appendBytes, &bytes));
    } else {
        // Finishing writes out the rest of the file, so the bytes are complete only after it, and
        // the status must be read again to catch an error in that last step.
        cairo_surface_finish(surface);
        check(cairo_surface_status(surface));
    }
    return format == ChartFormat::Svg ? withTitleAndDescription(bytes, layout) : bytes;
}

}  // namespace vek
