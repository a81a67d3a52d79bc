#include "workflow/reports/sweep_chart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "workflow/reports/sweep_summary.h"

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
    r.key = model + ";" + std::to_string(attack) + ";" + std::to_string(filler) + ";" + tau +
            ";" + std::to_string(seed);
    r.settings = "s";
    r.precisionAtK = precision;
    r.auc = auc;
    return r;
}

std::vector<SweepRecord> threeModels() {
    std::vector<SweepRecord> records;
    const char* models[] = {"random", "average", "bandwagon"};
    int m = 0;
    for (const char* model : models) {
        for (double attack : {0.01, 0.03, 0.05, 0.1}) {
            for (int32_t seed : {1, 2}) {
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
    const std::regex points("data-metric=\"precision_at_k\"[\\s\\S]*?points=\"([^\"]*)\"");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(svg, match, points));
    std::set<std::string> heights;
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
    options.tau.clear();
    options.fillerSize = 0.5;
    EXPECT_THROW(sweepChartSvg(records, options), ReportError);
}

TEST(SweepChart, EscapesNamesFromTheFile) {
    std::vector<SweepRecord> records = {row("<b>&\"x\"", 0.05, 0.05, 1, 0.5, 0.5)};
    const std::string svg = sweepChartSvg(records, ChartOptions());
    EXPECT_EQ(svg.find("<b>"), std::string::npos);
    EXPECT_NE(parsedSummary(svg).find("precision_at_k 1 <b>&\"x\":1"), std::string::npos);
}

// ---- The chart against tau ----

// Rows of a calibration-like sweep: models random, average and bandwagon,
// taus 0.05, 0.1 and 0.2 (and "default" rows far off every mean), two
// seeds, two attack sizes and two filler sizes. Precision is the model's
// base plus offsets that cancel over the seeds, and whose mean over the
// attack sizes (over the filler sizes) is 0, so each mean is known.
const char* const kModels[] = {"random", "average", "bandwagon"};
double basePrecision(int model, double tau) {
    return 0.3 + 0.1 * model + tau;
}

std::vector<SweepRecord> tauSweep(bool withDefault = true) {
    std::vector<SweepRecord> records;
    for (int m = 0; m < 3; ++m) {
        for (const char* tau : {"0.2", "0.05", "default", "0.1"}) {
            if (!withDefault && std::string(tau) == "default") {
                continue;
            }
            for (double attack : {0.02, 0.04}) {
                for (double filler : {0.05, 0.1}) {
                    for (int32_t seed : {1, 2}) {
                        double p = 0.99;
                        if (std::string(tau) != "default") {
                            p = basePrecision(m, std::stod(tau)) + (seed == 1 ? 0.04 : -0.04) +
                                (attack == 0.02 ? -0.1 : 0.1) + (filler == 0.05 ? -0.02 : 0.02);
                        }
                        records.push_back(row(kModels[m], attack, filler, seed, p, 0.7, tau));
                    }
                }
            }
        }
    }
    return records;
}

// The points of each line of one panel, in document order.
std::map<std::string, std::vector<std::pair<double, double>>> panelPoints(
    const std::string& svg, const std::string& metric) {
    std::map<std::string, std::vector<std::pair<double, double>>> lines;
    const size_t begin = svg.find("data-metric=\"" + metric + "\"");
    const std::string panel = svg.substr(begin, svg.find("</g>", begin) - begin);
    const std::regex polyline("data-model=\"([^\"]*)\"[^>]*points=\"([^\"]*)\"");
    const std::regex pair("([0-9.]+),([0-9.]+)");
    for (auto it = std::sregex_iterator(panel.begin(), panel.end(), polyline);
         it != std::sregex_iterator(); ++it) {
        const std::string list = (*it)[2];
        auto& points = lines[(*it)[1]];
        for (auto p = std::sregex_iterator(list.begin(), list.end(), pair);
             p != std::sregex_iterator(); ++p) {
            points.emplace_back(std::stod((*p)[1]), std::stod((*p)[2]));
        }
    }
    return lines;
}

// The numbers of one attribute of every element with a class, in order.
std::vector<double> attributeOf(const std::string& svg, const std::string& element,
                                const std::string& cls, const std::string& attribute) {
    std::vector<double> values;
    const std::regex tag("<" + element + " class=\"" + cls + "\"[^>]*\\b" + attribute +
                         "=\"([-0-9.]+)\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tag);
         it != std::sregex_iterator(); ++it) {
        values.push_back(std::stod((*it)[1]));
    }
    return values;
}

std::vector<std::string> tickLabels(const std::string& svg) {
    std::vector<std::string> labels;
    const size_t end = svg.find("</g>");  // the first panel's ticks
    const std::string panel = svg.substr(0, end);
    const std::regex tick("class=\"x-tick\"[^>]*>([^<]*)<");
    for (auto it = std::sregex_iterator(panel.begin(), panel.end(), tick);
         it != std::sregex_iterator(); ++it) {
        labels.push_back((*it)[1]);
    }
    return labels;
}

// The panel's plot spans y 90 (value 1) to 390 (value 0) under a heading.
double valueAt(double y) {
    return 1.0 - (y - 90.0) / 300.0;
}

TEST(TauChart, OneLinePerModelWithPointsInLogTauOrder) {
    const std::string svg = tauChartSvg(tauSweep(), TauChartOptions());
    // Three points per line: the "default" rows are left out.
    EXPECT_EQ(parsedSummary(svg),
              "precision_at_k 3 random:3 average:3 bandwagon:3\n"
              "auc 3 random:3 average:3 bandwagon:3\n");
    // Each panel's plot starts at its own left edge.
    const std::pair<const char*, double> panels[] = {{"precision_at_k", 70.0}, {"auc", 580.0}};
    for (const auto& panel : panels) {
        for (const auto& line : panelPoints(svg, panel.first)) {
            ASSERT_EQ(line.second.size(), 3u) << line.first;
            const double x05 = line.second[0].first;
            const double x1 = line.second[1].first;
            const double x2 = line.second[2].first;
            // 0.05 at the left edge, 0.2 at the right, 0.1 half way: log spacing.
            EXPECT_NEAR(x05, panel.second, 0.1);
            EXPECT_NEAR(x2, panel.second + 420.0, 0.1);
            EXPECT_NEAR(x1 - x05, x2 - x1, 0.15) << line.first;
        }
    }
    EXPECT_EQ(tickLabels(svg), (std::vector<std::string>{"0.05", "0.1", "0.2"}));
    EXPECT_NE(svg.find(">tau (log scale)</text>"), std::string::npos);
    EXPECT_NE(svg.find(">Detection against tau</text>"), std::string::npos);
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    EXPECT_EQ(svg.find("href"), std::string::npos);
    EXPECT_EQ(svg.find("url("), std::string::npos);
}

TEST(TauChart, EachPointIsTheMeanOfTheRowsTheOptionsPick) {
    struct Case {
        double filler;
        double attack;
        double offset;         // of every point from its model's base
        const char* subtitle;
    };
    const Case cases[] = {
        {0.0, 0.0, 0.0, "mean over seeds, attack sizes 0.02, 0.04, filler sizes 0.05, 0.1"},
        {0.0, 0.02, -0.1, "mean over seeds, filler sizes 0.05, 0.1; attack size 0.02"},
        {0.1, 0.0, 0.02, "mean over seeds, attack sizes 0.02, 0.04; filler size 0.1"},
        {0.05, 0.04, 0.08, "mean over seeds; attack size 0.04; filler size 0.05"},
    };
    for (const Case& c : cases) {
        TauChartOptions options;
        options.fillerSize = c.filler;
        options.attackSize = c.attack;
        const std::string svg = tauChartSvg(tauSweep(), options);
        EXPECT_NE(svg.find(std::string(">") + c.subtitle + "</text>"), std::string::npos)
            << c.subtitle;
        const auto lines = panelPoints(svg, "precision_at_k");
        for (int m = 0; m < 3; ++m) {
            const auto& points = lines.at(kModels[m]);
            ASSERT_EQ(points.size(), 3u);
            const double taus[] = {0.05, 0.1, 0.2};
            for (int t = 0; t < 3; ++t) {
                EXPECT_NEAR(valueAt(points[t].second), basePrecision(m, taus[t]) + c.offset,
                            0.001)
                    << c.subtitle << ", " << kModels[m] << ", tau " << taus[t];
            }
        }
    }
}

TEST(TauChart, BandAndChosenTauOnlyWhenAsked) {
    struct Case {
        double bandLow, bandHigh, chosen;
        size_t bands, chosens;   // drawn per chart: one in each panel
    };
    const Case cases[] = {
        {0.0, 0.0, 0.0, 0, 0},
        {0.07, 0.14, 0.0, 2, 0},
        {0.0, 0.0, 0.105, 0, 2},
        {0.07, 0.14, 0.105, 2, 2},
        {0.14, 0.07, 0.0, 0, 0},     // low above high: no band
        {-0.1, 0.14, -1.0, 0, 0},    // not positive: neither
        {0.1, 0.1, 0.0, 2, 0},       // one tau wide still shows
    };
    for (const Case& c : cases) {
        TauChartOptions options;
        options.bandLow = c.bandLow;
        options.bandHigh = c.bandHigh;
        options.chosenTau = c.chosen;
        const std::string svg = tauChartSvg(tauSweep(), options);
        const std::vector<double> bandX = attributeOf(svg, "rect", "band", "x");
        const std::vector<double> chosenX = attributeOf(svg, "line", "chosen-tau", "x1");
        ASSERT_EQ(bandX.size(), c.bands) << c.bandLow << " " << c.bandHigh;
        ASSERT_EQ(chosenX.size(), c.chosens) << c.chosen;
        EXPECT_EQ(svg.find(">band</text>") != std::string::npos, c.bands > 0);
        EXPECT_EQ(svg.find(">chosen tau = 0.105</text>") != std::string::npos, c.chosens > 0);
        // Both on the tau axis of the points: the band starts between the
        // points of 0.05 and 0.1, the chosen tau lies between 0.1 and 0.2.
        const auto points = panelPoints(svg, "precision_at_k").at("random");
        if (c.bands > 0 && c.bandLow < 0.1) {
            EXPECT_GT(bandX[0], points[0].first);
            EXPECT_LT(bandX[0], points[1].first);
            const double width = attributeOf(svg, "rect", "band", "width")[0];
            EXPECT_GT(bandX[0] + width, points[1].first);
            EXPECT_LT(bandX[0] + width, points[2].first);
        }
        if (c.chosens > 0) {
            EXPECT_GT(chosenX[0], points[1].first);
            EXPECT_LT(chosenX[0], points[2].first);
        }
        EXPECT_NE(parsedSummary(svg).find("precision_at_k 3"), std::string::npos);
    }
}

TEST(TauChart, TheAxisSpansTheTausAndWhatItMarks) {
    struct Case {
        std::vector<std::string> taus;
        double chosen;
        std::vector<std::string> ticks;
    };
    const Case cases[] = {
        {{"0.03", "0.7"}, 0.0, {"0.02", "0.05", "0.1", "0.2", "0.5", "1"}},
        {{"0.1", "0.2"}, 3.0, {"0.1", "0.2", "0.5", "1", "2", "5"}},
        {{"0.105", "0.11"}, 0.0, {"0.1", "0.2"}},
        // A single tau at a round value still gets an axis around it.
        {{"0.1"}, 0.0, {"0.05", "0.1", "0.2"}},
        // Many decades: powers of ten alone.
        {{"0.0003", "40"}, 0.0, {"0.0001", "0.001", "0.01", "0.1", "1", "10", "100"}},
    };
    for (const Case& c : cases) {
        std::vector<SweepRecord> records;
        for (const std::string& tau : c.taus) {
            records.push_back(row("random", 0.02, 0.05, 1, 0.5, 0.5, tau));
        }
        TauChartOptions options;
        options.chosenTau = c.chosen;
        const std::string svg = tauChartSvg(records, options);
        EXPECT_EQ(tickLabels(svg), c.ticks) << c.taus.front();
        // Every point and mark inside the first panel's plot.
        std::vector<double> xs = attributeOf(svg, "line", "chosen-tau", "x1");
        xs.resize(std::min<size_t>(xs.size(), 1));
        const auto points = panelPoints(svg, "precision_at_k").at("random");
        ASSERT_EQ(points.size(), c.taus.size());
        for (const auto& point : points) {
            xs.push_back(point.first);
        }
        for (double x : xs) {
            EXPECT_GE(x, 70.0 - 0.05);
            EXPECT_LE(x, 490.0 + 0.05);
        }
    }
}

TEST(TauChart, OneLinePerModelAndIntentWhenIntentsVary) {
    std::vector<SweepRecord> records = tauSweep(false);
    for (SweepRecord r : tauSweep(false)) {
        if (r.model == "random") {
            r.intent = "nuke";
            r.key += ";nuke";
            records.push_back(r);
        }
    }
    EXPECT_EQ(parsedSummary(tauChartSvg(records, TauChartOptions())).substr(0, 72),
              "precision_at_k 4 random (push):3 random (nuke):3 average (push):3 bandwa");
}

TEST(TauChart, RefusesRowsItCannotDraw) {
    std::vector<SweepRecord> onlyDefault;
    for (const SweepRecord& r : tauSweep()) {
        if (r.tau == "default") {
            onlyDefault.push_back(r);
        }
    }
    TauChartOptions noFiller;
    noFiller.fillerSize = 0.3;
    TauChartOptions noAttack;
    noAttack.attackSize = 0.03;
    const struct {
        std::vector<SweepRecord> records;
        TauChartOptions options;
        const char* message;
    } cases[] = {
        {onlyDefault, TauChartOptions(), "no rows with a numeric tau"},
        {tauSweep(), noFiller, "no rows with filler size 0.3 (it has 0.05, 0.1)"},
        {tauSweep(), noAttack, "no rows with attack size 0.03 (it has 0.02, 0.04)"},
        {{}, TauChartOptions(), "no finished jobs"},
    };
    for (const auto& c : cases) {
        try {
            tauChartSvg(c.records, c.options);
            ADD_FAILURE() << "no refusal: " << c.message;
        } catch (const ReportError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << error.what();
        }
    }
}

TEST(TauChart, SeveralTausMeansTwoDistinctNumbers) {
    const struct {
        std::vector<std::string> taus;
        bool several;
    } cases[] = {
        {{}, false},
        {{"default"}, false},
        {{"0.1", "0.1"}, false},
        {{"default", "0.1"}, false},    // one tau still charts against attack size
        {{"0.1", "0.10"}, false},       // one number, two spellings
        {{"0.1", "default", "0.2"}, true},
    };
    for (const auto& c : cases) {
        std::vector<SweepRecord> records;
        int32_t seed = 0;
        for (const std::string& tau : c.taus) {
            records.push_back(row("random", 0.02, 0.05, ++seed, 0.5, 0.5, tau));
        }
        EXPECT_EQ(hasSeveralTaus(records), c.several) << c.taus.size();
    }
}

TEST(SweepChart, DefaultTauIsTheFirstOneWithTheFillerAskedFor) {
    // Filler 0.1 was tried at tau 0.2 alone: its chart is at tau 0.2, not
    // at the sweep's first tau.
    std::vector<SweepRecord> records = {row("random", 0.05, 0.05, 1, 0.5, 0.5, "0.1"),
                                        row("random", 0.05, 0.1, 1, 0.5, 0.5, "0.2")};
    ChartOptions options;
    options.fillerSize = 0.1;
    const std::string svg = sweepChartSvg(records, options);
    EXPECT_NE(svg.find("tau 0.2; mean over seeds; filler size 0.1"), std::string::npos);
    EXPECT_NE(svg.find(">attack size (share of the real users)</text>"), std::string::npos);
}

}  // namespace
}  // namespace vek
