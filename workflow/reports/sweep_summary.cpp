/*
 * Averages a sweep's rows over the runs of each setting and writes the result as Markdown, CSV or
 * LaTeX. summarizeSweep does the checking, grouping and averaging; the table writers read only the
 * SweepSummary it returns, whose groups already stand in display order. That order comes from
 * GroupKey, where a rank or number goes before the text it was made from. A metric that is nan
 * counts as undefined: it stays out of the mean, and a cell without any value shows as n/a, or as
 * an empty field in CSV.
 */
#include "sweep_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "workflow/attacks/inject_attack.h"
#include "workflow/common/csv_text.h"
#include "workflow/sweeps/sweep_grid.h"
#include "workflow/rating_files/number_text.h"

namespace vek {
namespace {

// A sort key only: -1 puts "default" ahead of the positive taus, and text that std::stod refuses
// goes to the end as HUGE_VAL.
double tauValue(const std::string& tau) {
    if (tau == "default") {
        return -1.0;
    }
    try {
        return std::stod(tau);
    } catch (const std::exception&) {
        return HUGE_VAL;
    }
}

// The count is of defined values, not of runs. None gives "n/a"; one gives the mean alone,
// "0.912", since its deviation is nan; two or more give "0.912 ± 0.034".
std::string cell(const MeanSd& value) {
    if (value.count == 0) {
        return "n/a";
    }
    char buffer[64];
    if (value.count == 1) {
        std::snprintf(buffer, sizeof buffer, "%.3f", value.mean);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.3f ± %.3f", value.mean, value.sd);
    }
    return buffer;
}

// A bare | would end the Markdown cell early and shift the rest of the row, so "a|b" becomes
// "a\|b".
std::string escapeCell(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '|') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

// What makes two rows runs of one group: all ten fields equal. The ranks come before the names to
// set the order, and the names keep apart values that share a rank, such as two unknown models at
// 1000. Likewise "0.1" and "0.10" have one tau value but differ in tauName, so they form two
// neighbouring groups.
struct GroupKey {
    int model;
    std::string modelName;
    int intent;
    std::string intentName;
    double attackSize;
    double fillerSize;
    double tau;
    std::string tauName;
    int detector;
    std::string detectorName;

    // The order of the fields here is the order of the table's rows: model, intent, attack size,
    // filler size, tau, detector. Both ties must list the same fields in the same order, and a
    // field left out would merge groups that differ only in it.
    bool operator<(const GroupKey& other) const {
        return std::tie(model, modelName, intent, intentName, attackSize, fillerSize, tau,
                        tauName, detector, detectorName) <
               std::tie(other.model, other.modelName, other.intent, other.intentName,
                        other.attackSize, other.fillerSize, other.tau, other.tauName,
                        other.detector, other.detectorName);
    }
};

// Every metric a table or chart may show: a share, or nan where undefined.
void checkMetrics(const SweepRecord& r) {
    // Each value is paired with a name so that the error can say which metric of the row is out of
    // range.
    const std::pair<const char*, double> metrics[] = {
        {"precision_at_k", r.precisionAtK},
        {"recall_at_k", r.recallAtK},
        {"auc", r.auc},
        {"precision", r.precision},
        {"recall", r.recall},
        {"f1", r.f1},
        {"rating_precision", r.ratingPrecision},
        {"rating_recall", r.ratingRecall},
        {"rating_f1", r.ratingF1},
        {"residual_precision_at_k", r.residualPrecisionAtK},
        {"residual_recall_at_k", r.residualRecallAtK},
        {"residual_auc", r.residualAuc}};
    for (const auto& metric : metrics) {
        // nan has to be let through first, because it fails both comparisons and would otherwise
        // be refused. 1.2, -0.1 and infinity all throw.
        if (!std::isnan(metric.second) && !(metric.second >= 0.0 && metric.second <= 1.0)) {
            throw ReportError("row " + r.key + ": " + metric.first + " is " +
                              shortestNumber(metric.second) +
                              "; a metric must lie in [0, 1], or be nan where undefined");
        }
    }
}

// Spells out every part of the setting, even those that do not vary in the sweep, so that a
// left-out message points to one group by itself.
std::string groupName(const SummaryGroup& group) {
    return group.model + " " + group.intent + ", attack size " +
           shortestNumber(group.attackSize) + ", filler " + shortestNumber(group.fillerSize) +
           ", tau " + tauLabel(group.tau) + ", " + group.detector;
}

}  // namespace

// Mean and sample standard deviation (divisor n - 1) of the values that are not nan. For {0.8,
// nan, 1.0} the count is 2, the mean 0.9, the squares add up to 0.02 and the deviation is the root
// of 0.02 / 1, about 0.141.
MeanSd meanSd(const std::vector<double>& values) {
    MeanSd result;
    double sum = 0.0;
    for (double value : values) {
        if (!std::isnan(value)) {
            sum += value;
            ++result.count;
        }
    }
    if (result.count == 0) {
        result.mean = std::nan("");
        result.sd = std::nan("");
        return result;
    }
    result.mean = sum / result.count;
    // One value has no spread to estimate: n - 1 would be zero, so the deviation is nan while the
    // mean stands.
    if (result.count < 2) {
        result.sd = std::nan("");
        return result;
    }
    double squares = 0.0;
    // This pass must skip the same nan values as the first, or a single one would turn the whole
    // deviation into nan.
    for (double value : values) {
        if (!std::isnan(value)) {
            squares += (value - result.mean) * (value - result.mean);
        }
    }
    result.sd = std::sqrt(squares / (result.count - 1));
    return result;
}

// VEK first, then the peers in the order a comparison reads them, the
// popularity-only leak check last.
int detectorOrder(const std::string& name) {
    static const char* const kOrder[] = {"vek", "rdma", "degsim", "pca-varselect", "popularity"};
    // The bound is the length of kOrder and has to change with it.
    for (int i = 0; i < 5; ++i) {
        if (name == kOrder[i])
            return i;
    }
    // Every unknown detector shares this rank, behind the five listed; GroupKey then orders them
    // by name.
    return 100;
}

// The order in which AttackModel declares its values is the order of the rows. Names that do not
// parse share the rank 1000 and are told apart by their text.
int modelOrder(const std::string& model) {
    AttackModel parsed;
    if (!parseAttackModel(model, &parsed)) {
        return 1000;
    }
    return static_cast<int>(parsed);
}

// Compares the values first and the text on a tie, so "default" comes before "0.1", "0.1" before
// "0.10", and "0.10" before "0.5".
bool tauBefore(const std::string& a, const std::string& b) {
    return std::make_pair(tauValue(a), a) < std::make_pair(tauValue(b), b);
}

SweepSummary summarizeSweep(const std::vector<SweepRecord>& records) {
    // This also guards records.front() below, which needs at least one row.
    if (records.empty()) {
        throw ReportError("no finished jobs to report on");
    }
    SweepSummary summary;
    std::set<std::string> keys;
    std::set<std::string> intents;
    std::set<std::string> taus;
    std::set<std::string> detectors;
    // The groups point into records instead of copying rows. That holds because records stays
    // unchanged during the call and no pointer is put into the summary.
    std::map<GroupKey, std::vector<const SweepRecord*>> groups;
    // Rows in key order: the same rows in any order (sorted, resumed, the
    // shards of one grid) give the same sums and so the same bytes.
    std::vector<const SweepRecord*> ordered;
    ordered.reserve(records.size());
    for (const SweepRecord& record : records) {
        ordered.push_back(&record);
    }
    // The sort is stable, so among rows with one key the one given first stays first, and it is
    // the one kept below.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const SweepRecord* a, const SweepRecord* b) { return a->key < b->key; });
    for (const SweepRecord* row : ordered) {
        const SweepRecord& record = *row;
        // Tested before the repeat check, so a repeated key with other settings is refused too,
        // not quietly dropped. Since all rows must agree, the choice of the first one as reference
        // affects only the message.
        if (record.settings != records.front().settings) {
            throw ReportError("rows of sweeps with different settings cannot be averaged "
                              "together ('" +
                              records.front().settings + "' and '" + record.settings +
                              "'); report each sweep on its own");
        }
        // Only the first row of a key is averaged; later ones are counted in repeated and skip the
        // metric check. Averaging them would give one run double weight and a deviation that is
        // too small.
        if (!keys.insert(record.key).second) {
            ++summary.repeated;
            continue;
        }
        checkMetrics(record);
        ++summary.rows;
        intents.insert(record.intent);
        taus.insert(record.tau);
        detectors.insert(record.detector);
        AttackIntent intent = AttackIntent::Push;
        // The initial Push is not used when parsing fails: the rank is then 1000, and the intent's
        // text still keeps the group separate.
        const int intentOrder = parseAttackIntent(record.intent, &intent)
                                    ? static_cast<int>(intent)
                                    : 1000;
        // The values are matched to GroupKey's fields by position, so they must follow the order
        // of its declaration.
        const GroupKey key{modelOrder(record.model), record.model,       intentOrder,
                           record.intent,            record.attackSize,  record.fillerSize,
                           tauValue(record.tau),     record.tau,
                           detectorOrder(record.detector), record.detector};
        groups[key].push_back(&record);
    }
    // These flags compare the text as written: "0.1" beside "0.10" counts as a tau that varies and
    // brings in the tau column.
    summary.intentVaries = intents.size() > 1;
    summary.tauVaries = taus.size() > 1;
    summary.detectorVaries = detectors.size() > 1;
    // The map walks its keys in GroupKey's order, so the groups come out sorted for display.
    for (const auto& entry : groups) {
        SummaryGroup group;
        group.model = entry.first.modelName;
        group.intent = entry.first.intentName;
        group.attackSize = entry.first.attackSize;
        group.fillerSize = entry.first.fillerSize;
        group.tau = entry.first.tauName;
        group.detector = entry.first.detectorName;
        // Counts every row of the group, also those where a metric is nan; each MeanSd's own count
        // tells how many values its mean rests on.
        group.runs = static_cast<int32_t>(entry.second.size());
        std::vector<double> precision, recall, auc, f1, residual, residualAuc;
        for (const SweepRecord* record : entry.second) {
            precision.push_back(record->precisionAtK);
            recall.push_back(record->recallAtK);
            auc.push_back(record->auc);
            f1.push_back(record->f1);
            residual.push_back(record->residualPrecisionAtK);
            residualAuc.push_back(record->residualAuc);
        }
        group.residualPrecisionAtK = meanSd(residual);
        group.residualAuc = meanSd(residualAuc);
        // One group with a residual precision turns on both residual columns for the whole table;
        // groups without one show n/a there.
        if (group.residualPrecisionAtK.count > 0)
            summary.hasResidual = true;
        group.precisionAtK = meanSd(precision);
        group.recallAtK = meanSd(recall);
        group.auc = meanSd(auc);
        group.f1 = meanSd(f1);
        const std::pair<const char*, const MeanSd*> shown[] = {
            {"precision@k", &group.precisionAtK}, {"recall@k", &group.recallAtK},
            {"auc", &group.auc}, {"f1", &group.f1},
            {"residual precision@k", &group.residualPrecisionAtK},
            {"residual auc", &group.residualAuc}};
        for (const auto& metric : shown) {
            const int32_t count = metric.second->count;
            // Reports only means taken over part of the runs: 4 values in 5 runs give "auc of 1 of
            // 5 runs is nan". A metric with no value at all needs no message, as its cell already
            // says n/a.
            if (count > 0 && count < group.runs) {
                summary.leftOut.push_back(
                    std::string(metric.first) + " of " + std::to_string(group.runs - count) +
                    " of " + std::to_string(group.runs) + " runs is nan, left out of the mean: " +
                    groupName(group));
            }
        }
        summary.groups.push_back(group);
    }
    return summary;
}

// Writes one row per group, leaving out intent, tau, detector and the residual scores when the
// summary's flags say they add nothing. Header, rule and rows are built under the same conditions,
// which must change together, or the cells would stand under the wrong headings.
std::string markdownTable(const SweepSummary& summary) {
    std::string header = "| model |";
    std::string rule = "|---|";
    if (summary.intentVaries) {
        header += " intent |";
        rule += "---|";
    }
    header += " attack size | filler |";
    // "---:" aligns a column to the right, for numbers; "---" leaves a text column at the default.
    rule += "---:|---:|";
    if (summary.tauVaries) {
        header += " tau |";
        rule += "---:|";
    }
    if (summary.detectorVaries) {
        header += " detector |";
        rule += "---|";
    }
    header += " runs | precision@k | recall@k | AUC | F1 (module) |";
    rule += "---:|---:|---:|---:|---:|";
    if (summary.hasResidual) {
        header += " precision@k (residual) | AUC (residual) |";
        rule += "---:|---:|";
    }
    header += "\n";
    rule += "\n";
    std::string table = header + rule;
    for (const SummaryGroup& group : summary.groups) {
        std::string row = "| " + escapeCell(group.model) + " |";
        if (summary.intentVaries) {
            row += " " + escapeCell(group.intent) + " |";
        }
        row += " " + shortestNumber(group.attackSize) + " | " + shortestNumber(group.fillerSize) +
               " |";
        if (summary.tauVaries) {
            row += " " + escapeCell(tauLabel(group.tau)) + " |";
        }
        if (summary.detectorVaries) {
            row += " " + escapeCell(group.detector) + " |";
        }
        row += " " + std::to_string(group.runs) + " | " + cell(group.precisionAtK) + " | " +
               cell(group.recallAtK) + " | " + cell(group.auc) + " | " + cell(group.f1) + " |";
        if (summary.hasResidual) {
            row += " " + cell(group.residualPrecisionAtK) + " | " + cell(group.residualAuc) + " |";
        }
        table += row + "\n";
    }
    return table;
}

}  // namespace vek

namespace vek {

// Puts precision@k of every detector side by side, one row per VEK group. Peers are looked up by
// setting without tau, so a sweep of VEK at three taus repeats a peer's value on three rows. A
// setting that only peers ran gets no row.
std::string comparisonTable(const SweepSummary& summary) {
    // Columns: VEK's two scores, then every other detector in order.
    std::vector<std::string> peers;
    for (const SummaryGroup& group : summary.groups) {
        if (group.detector != "vek" &&
            std::find(peers.begin(), peers.end(), group.detector) == peers.end())
            peers.push_back(group.detector);
    }
    // Peers were collected in the order they first appear, and the stable sort keeps that order
    // among unknown detectors, which share one rank.
    std::stable_sort(peers.begin(), peers.end(), [](const std::string& a, const std::string& b) {
        return detectorOrder(a) < detectorOrder(b);
    });
    using Setting = std::tuple<std::string, std::string, double, double>;
    // Tau is left out on purpose of the match: a peer has none, so including it would leave the
    // peers' cells at n/a. The sizes can be compared exactly, since both sides carry the values of
    // the rows unchanged.
    const auto settingOf = [](const SummaryGroup& g) {
        return Setting(g.model, g.intent, g.attackSize, g.fillerSize);
    };
    std::string header = "| model |";
    std::string rule = "|---|";
    if (summary.intentVaries) {
        header += " intent |";
        rule += "---|";
    }
    header += " attack size | filler | tau | vek (sum) | vek (residual) |";
    rule += "---:|---:|---:|---:|---:|";
    for (const std::string& peer : peers) {
        header += " " + escapeCell(peer) + " |";
        rule += "---:|";
    }
    std::string table = header + "\n" + rule + "\n";
    for (const SummaryGroup& group : summary.groups) {
        if (group.detector != "vek")
            continue;
        std::string row = "| " + escapeCell(group.model) + " |";
        if (summary.intentVaries)
            row += " " + escapeCell(group.intent) + " |";
        row += " " + shortestNumber(group.attackSize) + " | " + shortestNumber(group.fillerSize) +
               " | " + escapeCell(tauLabel(group.tau)) + " | " + cell(group.precisionAtK) + " | " +
               cell(group.residualPrecisionAtK) + " |";
        for (const std::string& peer : peers) {
            // Stays "n/a" when the peer has no group at this setting, which keeps the number of
            // cells equal to that of the header.
            std::string value = "n/a";
            for (const SummaryGroup& other : summary.groups) {
                if (other.detector == peer && settingOf(other) == settingOf(group))
                    value = cell(other.precisionAtK);
            }
            row += " " + value + " |";
        }
        table += row + "\n";
    }
    return table;
}

}  // namespace vek

namespace vek {
namespace {

// nan becomes an empty string, not the text "nan".
std::string decimals3(double value) {
    if (std::isnan(value)) return "";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

// Makes a name printable in LaTeX text: "a_b" becomes "a\_b". Each input character is handled
// once, so the backslashes added here are not escaped again.
std::string escapeLatex(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&': case '%': case '$': case '#': case '_': case '{': case '}':
                escaped += '\\';
                escaped += c;
                break;
            case '~': escaped += "\\textasciitilde{}"; break;
            case '^': escaped += "\\textasciicircum{}"; break;
            case '\\': escaped += "\\textbackslash{}"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// The dollars are needed because \pm works only in math mode. The deviation is printed only from
// two values on, for example $0.900 \pm 0.141$; with one value it is nan and would leave a gap
// after the sign.
std::string latexCell(const MeanSd& value) {
    if (value.count == 0) return "n/a";
    if (value.count == 1) return decimals3(value.mean);
    return "$" + decimals3(value.mean) + " \\pm " + decimals3(value.sd) + "$";
}

}  // namespace

std::string tauLabel(const std::string& tau) {
    const double value = tauOfText(tau);
    // Written as a negation so that nan also lands here; such a tau, "default" for one, is shown
    // as given.
    if (!(value > 0.0)) return tau;
    char buffer[32];
    // %g drops trailing zeros and keeps six significant digits, so a value of 0.10 is shown as
    // 0.1.
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// Unlike the Markdown and LaTeX tables, this one ignores the summary's flags and writes every
// column, so a script reading it finds the same columns for any sweep.
std::string csvTable(const SweepSummary& summary) {
    std::string table = "model,intent,attack_size,filler_size,tau,detector,runs";
    // Each name becomes a _mean and an _sd column. The values below are listed in the same order,
    // and the two lists must change together.
    const char* const metrics[] = {"precision_at_k", "recall_at_k", "auc", "f1",
                                   "residual_precision_at_k", "residual_auc"};
    for (const char* metric : metrics) {
        table += std::string(",") + metric + "_mean," + metric + "_sd";
    }
    table += "\n";
    for (const SummaryGroup& group : summary.groups) {
        table += csvField(group.model) + "," + csvField(group.intent) + "," +
                 shortestNumber(group.attackSize) + "," + shortestNumber(group.fillerSize) + "," +
                 csvField(tauLabel(group.tau)) + "," + csvField(group.detector) + "," +
                 std::to_string(group.runs);
        for (const MeanSd* value : {&group.precisionAtK, &group.recallAtK, &group.auc, &group.f1,
                                    &group.residualPrecisionAtK, &group.residualAuc}) {
            // The commas are written even where the number is not, to keep the fields in place:
            // one run gives ",0.912," with an empty deviation, and no value gives ",,".
            table += "," + (value->count > 0 ? decimals3(value->mean) : std::string()) + "," +
                     (value->count > 1 ? decimals3(value->sd) : std::string());
        }
        table += "\n";
    }
    return table;
}

// Builds a tabular with the rules of the booktabs package, which the document must load. The
// column letters, the header and the rows follow the same flags and must agree in number: with
// nothing varying and no residual scores, "l", "rr" and "rrrrr" make eight columns for eight
// cells.
std::string latexTable(const SweepSummary& summary) {
    std::string columns = "l";
    std::string header = "model";
    if (summary.intentVaries) {
        columns += "l";
        header += " & intent";
    }
    columns += "rr";
    header += " & attack size & filler";
    if (summary.tauVaries) {
        columns += "r";
        header += " & $\\tau$";
    }
    if (summary.detectorVaries) {
        columns += "l";
        header += " & detector";
    }
    columns += "rrrrr";
    header += " & runs & precision@$k$ & recall@$k$ & AUC & F1 (module)";
    if (summary.hasResidual) {
        columns += "rr";
        header += " & precision@$k$ (residual) & AUC (residual)";
    }
    std::string table = "\\begin{tabular}{" + columns + "}\n\\toprule\n" + header +
                        " \\\\\n\\midrule\n";
    for (const SummaryGroup& group : summary.groups) {
        std::string row = escapeLatex(group.model);
        if (summary.intentVaries) row += " & " + escapeLatex(group.intent);
        // Numbers go in unescaped, while names and the tau label pass through escapeLatex, as a
        // character such as _ or & in them would break the row.
        row += " & " + shortestNumber(group.attackSize) + " & " + shortestNumber(group.fillerSize);
        if (summary.tauVaries) row += " & " + escapeLatex(tauLabel(group.tau));
        if (summary.detectorVaries) row += " & " + escapeLatex(group.detector);
        row += " & " + std::to_string(group.runs) + " & " + latexCell(group.precisionAtK) +
               " & " + latexCell(group.recallAtK) + " & " + latexCell(group.auc) + " & " +
               latexCell(group.f1);
        if (summary.hasResidual) {
            row += " & " + latexCell(group.residualPrecisionAtK) + " & " +
                   latexCell(group.residualAuc);
        }
        table += row + " \\\\\n";
    }
    table += "\\bottomrule\n\\end{tabular}\n";
    return table;
}

}  // namespace vek
