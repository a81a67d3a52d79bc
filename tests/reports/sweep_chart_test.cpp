/*
 * Builds small sets of sweep records in memory, renders them with sweepChartSvg and checks the
 * returned SVG text. Structure is checked by a real XML parser in a child process, which reduces
 * the chart to one line of counts per panel. Labels, escaping and point heights are checked by
 * searching the string directly. The tests share no state, but parsing needs a writable /tmp and
 * Python at /usr/bin/python3.
 */
#include "reports/sweep_chart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include "reports/sweep_summary.h"

namespace vek {
namespace {

SweepRecord row(const std::string& model, double attack, double filler, int32_t seed,
                double precision, double auc, const std::string& tau = "default") {
    SweepRecord r;
    r.model = model;
    r.intent = "push";
    r.attackSize = attack;
    r.fillerSize = filler;
    r.tau = tau;
    r.seed = seed;
    // The key joins the fields that vary between rows, so two rows differing in model, tau or seed
    // never share one. The sizes go through std::to_string, which keeps six decimals: 0.05 becomes
    // "0.050000".
    r.key = model + ";" + std::to_string(attack) + ";" + std::to_string(filler) + ";" + tau +
            ";" + std::to_string(seed);
    r.settings = "s";
    r.precisionAtK = precision;
    r.auc = auc;
    return r;
}

// Gives 3 models x 4 attack sizes x 2 seeds x 2 taus = 48 records. The two seeds of a setting
// carry equal values, and a chart line should still have 4 points, not 8.
std::vector<SweepRecord> threeModels() {
    std::vector<SweepRecord> records;
    const char* models[] = {"random", "average", "bandwagon"};
    int m = 0;
    for (const char* model : models) {
        for (double attack : {0.01, 0.03, 0.05, 0.1}) {
            for (int32_t seed : {1, 2}) {
                // Precision depends on both model and attack size here: "average" (m = 1) at 0.03
                // gets 0.13. The tau "0.1" rows below are flat, so a chart drawn from the wrong
                // tau shows up as several heights.
                records.push_back(row(model, attack, 0.05, seed, 0.1 * m + attack, 0.5 + attack));
                records.push_back(row(model, attack, 0.05, seed, 0.2, 0.6, "0.1"));
            }
        }
        ++m;
    }
    return records;
}

// Parses the SVG with a real XML parser (Python's minidom) and prints, per
// panel, the number of polylines and of points in each.
std::string parsedSummary(const std::string& svg) {
    char path[] = "/tmp/vek-chart-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    // The temporary stream is destroyed at the end of this statement, which flushes the file
    // before Python opens it.
    std::ofstream(path) << svg;
    const std::string command =
        "/usr/bin/python3 -c \""
        "import sys, xml.dom.minidom as m\n"
        "d = m.parse(sys.argv[1])\n"
        "assert d.documentElement.tagName == 'svg'\n"
        "for g in d.getElementsByTagName('g'):\n"
        "    if g.getAttribute('class') != 'panel': continue\n"
        "    lines = g.getElementsByTagName('polyline')\n"
        "    print(g.getAttribute('data-metric'), len(lines),"
        " ' '.join(l.getAttribute('data-model') + ':' + str(len(l.getAttribute('points').split()))"
        " for l in lines))\n"
        "\" " + std::string(path) + " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    char buffer[512];
    while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    // A pipe that never opened gives -1 and so fails the check below. Because stderr is merged
    // into the output, a Python traceback appears in the failure message.
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    std::remove(path);
    EXPECT_EQ(status, 0) << output;
    return output;
}

TEST(SweepChart, ParsesAsXmlWithOneLinePerModelInEachPanel) {
    const std::string svg = sweepChartSvg(threeModels(), ChartOptions());
    EXPECT_EQ(parsedSummary(svg),
              "precision_at_k 3 random:4 average:4 bandwagon:4\n"
              "auc 3 random:4 average:4 bandwagon:4\n");
    // Self-contained: no scripts, no links to anything outside.
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    EXPECT_EQ(svg.find("href"), std::string::npos);
    EXPECT_EQ(svg.find("url("), std::string::npos);
    // Labelled axes and a legend.
    EXPECT_NE(svg.find(">attack size (share of the real users)</text>"), std::string::npos);
    EXPECT_NE(svg.find(">precision@k</text>"), std::string::npos);
    EXPECT_NE(svg.find(">AUC</text>"), std::string::npos);
    EXPECT_NE(svg.find("<g class=\"legend\">"), std::string::npos);
    EXPECT_NE(svg.find(">bandwagon</text>"), std::string::npos);
}

TEST(SweepChart, PlotsTheChosenTauAndFiller) {
    std::vector<SweepRecord> records = threeModels();
    // At tau 0.1 every precision is 0.2: every point of the first panel
    // sits at one height.
    ChartOptions options;
    options.tau = "0.1";
    const std::string svg = sweepChartSvg(records, options);
    // [\s\S] also crosses line breaks, which a dot would not, and the lazy match stops at the
    // first points list after the metric name.
    const std::regex points("data-metric=\"precision_at_k\"[\\s\\S]*?points=\"([^\"]*)\"");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(svg, match, points));
    std::set<std::string> heights;
    // A named copy is needed because the regex iterators point into this string throughout the
    // loop.
    const std::string list = match[1];
    const std::regex pair("[0-9.]+,([0-9.]+)");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), pair);
         it != std::sregex_iterator(); ++it) {
        heights.insert((*it)[1]);
    }
    EXPECT_EQ(heights.size(), 1u) << list;
    EXPECT_NE(svg.find("tau 0.1;"), std::string::npos);

    options.tau = "0.3";
    EXPECT_THROW(sweepChartSvg(records, options), ReportError);
    // Dropping "0.3" first keeps it from causing the second throw; each record has filler 0.05, so
    // 0.5 matches none.
    options.tau.clear();
    options.fillerSize = 0.5;
    EXPECT_THROW(sweepChartSvg(records, options), ReportError);
}

TEST(SweepChart, EscapesNamesFromTheFile) {
    std::vector<SweepRecord> records = {row("<b>&\"x\"", 0.05, 0.05, 1, 0.5, 0.5)};
    const std::string svg = sweepChartSvg(records, ChartOptions());
    EXPECT_EQ(svg.find("<b>"), std::string::npos);
    // The parser turns entities back into characters, so finding the original name shows that
    // escaping lost nothing. One record gives one line with one point.
    EXPECT_NE(parsedSummary(svg).find("precision_at_k 1 <b>&\"x\":1"), std::string::npos);
}

}  // namespace
}  // namespace vek
