#include "sweep_bindings.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/stl.h>

#include "arrays.h"
#include "cluster_bindings.h"
#include "python_progress.h"
#include "workflow/reports/chart_render.h"
#include "workflow/reports/sweep_chart.h"
#include "workflow/reports/sweep_report.h"
#include "workflow/reports/sweep_summary.h"
#include "workflow/sweeps/sweep_csv.h"
#include "workflow/sweeps/sweep_grid.h"
#include "workflow/sweeps/sweep_plan.h"
#include "workflow/sweeps/sweep_warnings.h"
#include "workflow/sweeps/sweep_runner.h"
#include "workflow_bindings.h"

namespace py = pybind11;

namespace vek {
namespace {

// Ids in rows are the file's bytes; Python sees them as read_ratings
// gives ids, with surrogates for bytes that are not UTF-8.
py::str text(const std::string& bytes) {
    // The decoder returns a new reference, which reinterpret_steal takes over without raising the
    // count. The byte 0xFF, never valid in UTF-8, becomes the single code point U+DCFF, so
    // encoding with the same handler gives the byte back.
    return py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(
        bytes.data(), static_cast<py::ssize_t>(bytes.size()), "surrogateescape"));
}

// The columns of rows, in the order of the sweep file's header: numbers as
// arrays (whole numbers as int64, seeds as uint64), texts as lists of str.
// vek/__init__.py makes the structured array.
py::list recordColumns(const std::vector<SweepRecord>& records) {
    py::list columns;
    for (const SweepColumn& column : sweepColumns()) {
        std::visit(
            [&](auto member) {
                using T = std::decay_t<decltype(SweepRecord().*member)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    py::list values;
                    for (const SweepRecord& r : records) values.append(text(r.*member));
                    columns.append(py::make_tuple(column.name, values));
                } else {
                    using Column = std::conditional_t<std::is_integral_v<T> && std::is_signed_v<T>,
                                                      int64_t, T>;
                    std::vector<Column> values;
                    values.reserve(records.size());
                    for (const SweepRecord& r : records) values.push_back(r.*member);
                    columns.append(py::make_tuple(column.name, vectorArray(std::move(values))));
                }
            },
            column.member);
    }
    return columns;
}

// Rows back from such columns (texts as bytes), for a report of rows held
// in memory. Seeds reach 2^64: read as uint64, not through int64 or double.
std::vector<SweepRecord> recordsOfColumns(const py::dict& columns) {
    const size_t rows = columns["key"].cast<std::vector<std::string>>().size();
    std::vector<SweepRecord> records(rows);
    // Rows of a file without the items score's columns leave them NaN.
    const bool hasItems = columns.contains("items_auc");
    const std::vector<SweepColumn>& all = sweepColumns();
    for (size_t c = 0; c < all.size(); ++c) {
        const SweepColumn& column = all[c];
        if (c >= kResidualSweepColumns && !hasItems) continue;
        std::visit(
            [&](auto member) {
                using T = std::decay_t<decltype(SweepRecord().*member)>;
                using Column = std::conditional_t<std::is_integral_v<T> && std::is_signed_v<T>,
                                                  int64_t, T>;
                const std::vector<Column> values = columns[column.name].cast<std::vector<Column>>();
                if (values.size() != rows) {
                    throw py::value_error(std::string("rows: column ") + column.name + " has " +
                                          std::to_string(values.size()) + " values, key has " +
                                          std::to_string(rows));
                }
                for (size_t i = 0; i < rows; ++i) {
                    records[i].*member = static_cast<T>(values[i]);
                }
            },
            column.member);
    }
    return records;
}

// The grid of vek sweep's options; the Python layer has checked kinds and
// gridPoints checks the values.
SweepGrid gridOf(const py::dict& options) {
    SweepGrid grid;
    appendModels(options["models"], &grid.models, &grid.hiddenModels);
    // The names below are appended, so an intent that SweepGrid starts with would otherwise run
    // beside those asked for.
    grid.intents.clear();
    for (const std::string& name : options["intents"].cast<std::vector<std::string>>()) {
        AttackIntent intent;
        // A misspelt name stops the call here with the list of valid ones, before any ratings are
        // checked or any file is read.
        if (!parseAttackIntent(name, &intent)) {
            throw py::value_error("intents: unknown intent '" + name + "' (push, nuke)");
        }
        grid.intents.push_back(intent);
    }
    grid.attackSizes = options["attack_sizes"].cast<std::vector<double>>();
    grid.fillerSizes = options["fillers"].cast<std::vector<double>>();
    grid.seeds = options["seeds"].cast<int32_t>();
    grid.taus = options["taus"].cast<std::vector<double>>();
    grid.params = options["params"].cast<std::vector<double>>();
    grid.detectors = options["detectors"].cast<std::vector<std::string>>();
    // The attack's model, intent, sizes and seed are set at each point.
    grid.attack = attackSpecOf(options["attack"].cast<py::dict>());
    grid.k = options["k"].cast<int32_t>();
    grid.fast = options["fast"].cast<bool>();
    grid.baseSeed = options["base_seed"].cast<uint64_t>();
    return grid;
}

// The plan's pending jobs, on this process's threads or a Dask client's
// cluster; Ctrl-C stops them and is raised once they have stopped.
SweepRunResult runPlan(SweepPlan* plan, const RatingData& data, const py::dict& options,
                       std::function<void(const SweepRecord&)> onRecord) {
    SweepRunResult result;
    if (plan->pending.empty()) {
        return result;
    }
    std::unique_ptr<py::error_already_set> signal;
    std::atomic<bool> stop{false};
    SweepRunOptions run;
    run.blasThreads = options["threads"].cast<int32_t>();
    run.interrupted = [&stop] { return stop.load(); };
    run.onRecord = std::move(onRecord);
    // verbose: the lines vek sweep writes into a log.
    PythonProgress lines(options.contains("progress") ? py::object(options["progress"])
                                                      : py::object(py::none()),
                         plan->earlier, false);
    // Progress comes on this thread about once a second: the moment to
    // look for Ctrl-C, which Python sees only on its main thread with
    // the GIL held.
    run.onProgress = [&](const SweepProgress& progress) {
        lines.observe(progress);
        if (stop) return;
        py::gil_scoped_acquire gil;
        lines.flush();
        if (PyErr_CheckSignals() != 0) {
            signal = std::make_unique<py::error_already_set>();
            stop = true;
        }
    };
    // A Dask client: the jobs run on its cluster, Ctrl-C reaching the
    // runner on this thread.
    ClusterStop cluster;
    if (options.contains("cluster") && !options["cluster"].is_none()) {
        useCluster(&run, options["cluster"], &cluster);
        run.interrupted = [&cluster] { return cluster.requested.load(); };
        // Progress comes while the runner hands back a row: a signal
        // taken there would not reach the runner, but its lines are shown.
        run.onProgress = nullptr;
        if (lines.active()) {
            run.onProgress = [&lines](const SweepProgress& progress) {
                lines.observe(progress);
                py::gil_scoped_acquire gil;
                lines.flush();
            };
        }
    }
    {
        py::gil_scoped_release release;
        result = runPlannedSweep(*plan, data, run);
    }
    if (cluster.signal) {
        signal = std::move(cluster.signal);
    }
    if (signal) {
        throw std::move(*signal);
    }
    lines.finish();
    return result;
}

// As vek sweep: every check before the first byte goes to out, then the
// jobs not yet in out, their rows appended to it as each one ends.
// Returns (columns of out's earlier rows and this run's, jobs in the grid,
// jobs done earlier, workers).
py::tuple sweepData(const RatingData& data, const py::dict& options, const std::string& name) {
    const SweepGrid grid = gridOf(options);
    Shard shard;
    shard.index = options["shard_index"].cast<int32_t>();
    shard.count = options["shard_count"].cast<int32_t>();
    SweepPlanNames names;
    names.out = "out";
    names.ratings = name;
    names.exact = "fast=False";
    names.report = "vek.report";
    const std::vector<GridPoint> points = shardPoints(gridPoints(grid), shard);
    SweepPlan plan;
    try {
        // One writer per sweep file, as vek sweep: from before the resume
        // read to the last row, so that a vek sweep or another vek.sweep
        // on the same file is refused, not interleaved with this one.
        SweepOutput output = lockSweepOutput(options["out"].cast<std::string>(), names);
        {
            py::gil_scoped_release release;
            checkGridAttacks(data, grid);
            checkGridTaus(data, grid);
        }
        readSweepOutput(&output, data, names);
        plan = planSweep(std::move(output), data, grid, points, options["jobs"].cast<int32_t>(),
                         names);
    } catch (const SweepPlanError& error) {
        throw py::value_error(error.what());
    }
    std::vector<SweepRecord> records = plan.output.existing.records;
    FlagTally tally;
    const SweepRunResult result = runPlan(&plan, data, options, [&](const SweepRecord& r) {
        records.push_back(r);
        tally.add(r);
    });
    const std::string kept = plan.output.path.empty() ? "" : " and kept in " + plan.output.path;
    if (!result.error.empty()) {
        throw std::runtime_error("sweep failed: " + result.error + "; " +
                                 std::to_string(result.finished) + " of " +
                                 std::to_string(plan.pending.size()) + " jobs finished" + kept);
    }
    return py::make_tuple(recordColumns(records), static_cast<int64_t>(points.size()),
                          plan.earlier, plan.pending.empty() ? 0 : result.workers,
                          tally.warnings(options["calibrated"].cast<bool>(), "taus"));
}

py::tuple sweepFile(const std::string& path, const std::string& layout, const py::dict& options) {
    return sweepData(ratingsOfFile(path, layout), options, path);
}

py::tuple sweepMatrix(const Matrix& ratings, const std::vector<std::string>& userIds,
                      const std::vector<std::string>& itemIds, const py::dict& options) {
    return sweepData(ratingsOfMatrix(ratings, userIds, itemIds), options, "the data given");
}

// (columns, paths whose last row was cut short) of sweep files read as one.
py::tuple readSweeps(const std::vector<std::string>& paths) {
    // Rows are joined in the order of paths and none are dropped, so a path given twice gives its
    // rows twice. One unreadable file fails the whole call.
    std::vector<SweepRecord> records;
    py::list torn;
    for (const std::string& path : paths) {
        SweepFile file;
        try {
            file = readSweepFile(path);
        } catch (const SweepFileError& error) {
            throw py::value_error(error.what());
        }
        // A cut last row is not an error here: the path is returned beside the columns, so the
        // caller can say which files were affected.
        if (file.tornLastLine) {
            torn.append(text(path));
        }
        records.insert(records.end(), file.records.begin(), file.records.end());
    }
    return py::make_tuple(recordColumns(records), torn);
}

py::list groupColumns(const SweepSummary& summary) {
    const std::vector<SummaryGroup>& groups = summary.groups;
    py::list columns;
    // The helpers take a pointer to a member, so one loop serves every field of that type. The
    // lists all run over groups in the same order, which makes entry i of each column belong to
    // group i.
    const auto texts = [&](const char* name, std::string SummaryGroup::*member) {
        py::list values;
        for (const SummaryGroup& g : groups) values.append(text(g.*member));
        columns.append(py::make_tuple(name, values));
    };
    const auto numbers = [&](const char* name, double SummaryGroup::*member) {
        std::vector<double> values;
        for (const SummaryGroup& g : groups) values.push_back(g.*member);
        columns.append(py::make_tuple(name, vectorArray(std::move(values))));
    };
    // One field of the summary becomes two columns: "auc" gives "auc_mean" and "auc_sd".
    const auto meanSds = [&](const std::string& name, MeanSd SummaryGroup::*member) {
        std::vector<double> means, sds;
        for (const SummaryGroup& g : groups) {
            means.push_back((g.*member).mean);
            sds.push_back((g.*member).sd);
        }
        columns.append(py::make_tuple(name + "_mean", vectorArray(std::move(means))));
        columns.append(py::make_tuple(name + "_sd", vectorArray(std::move(sds))));
    };
    texts("model", &SummaryGroup::model);
    texts("intent", &SummaryGroup::intent);
    numbers("attack_size", &SummaryGroup::attackSize);
    numbers("filler_size", &SummaryGroup::fillerSize);
    texts("tau", &SummaryGroup::tau);
    texts("detector", &SummaryGroup::detector);
    std::vector<int64_t> runs;
    for (const SummaryGroup& g : groups) runs.push_back(g.runs);
    columns.append(py::make_tuple("runs", vectorArray(std::move(runs))));
    meanSds("precision_at_k", &SummaryGroup::precisionAtK);
    meanSds("recall_at_k", &SummaryGroup::recallAtK);
    meanSds("auc", &SummaryGroup::auc);
    meanSds("f1", &SummaryGroup::f1);
    meanSds("residual_precision_at_k", &SummaryGroup::residualPrecisionAtK);
    meanSds("residual_auc", &SummaryGroup::residualAuc);
    return columns;
}

// vek report on rows: the summary's groups as columns, the table in the
// format asked for, and the chart (empty bytes unless asked for), chosen
// and drawn as vek report draws it.
py::dict report(const py::dict& columns, const py::dict& options) {
    const std::vector<SweepRecord> records = recordsOfColumns(columns);
    SweepReportOptions report;
    report.format = options["format"].cast<std::string>();
    ReportChartOptions& chart = report.chart;
    chart.tau = options["tau"].cast<std::string>();
    chart.fillerSize = options["filler"].cast<double>();
    chart.attackSize = options["attack_size"].cast<double>();
    chart.pool = options["pool"].cast<bool>();
    chart.width = options["width"].cast<double>();
    chart.height = options["height"].cast<double>();
    chart.seriesName = "series='detector'";
    const std::string series = options["series"].cast<std::string>();
    if (!series.empty()) {
        if (!parseChartSeries(series, &chart.series)) {
            throw py::value_error("series: unknown lines '" + series + "' (one of " +
                                  chartSeriesNames() + ", or several joined by commas, each "
                                  "once)");
        }
        chart.seriesGiven = true;
    }
    const std::string metric = options["metric"].cast<std::string>();
    if (!parseChartMetric(metric, &chart.metric)) {
        throw py::value_error("metric: unknown metric '" + metric + "' (one of " +
                              chartMetricNames() + ")");
    }
    const std::string formatName = options["chart_format"].cast<std::string>();
    report.charting = !formatName.empty();
    if (report.charting && !parseChartFormat(formatName, &report.chartFormat)) {
        throw py::value_error("chart_format: unknown format '" + formatName +
                              "' (svg, png or pdf)");
    }
    SweepReport made;
    try {
        made = reportSweep(records, report);
    } catch (const ReportError& error) {
        throw py::value_error(error.what());
    } catch (const ChartSizeError& error) {
        throw py::value_error(std::string("size: ") + error.what());
    }
    const SweepSummary& summary = made.summary;
    py::dict out;
    out["groups"] = groupColumns(summary);
    out["text"] = py::str(made.table);
    out["chart"] = py::bytes(made.chart);
    out["caption"] = py::str(made.caption);
    out["note"] = py::str(made.note);
    out["rows"] = summary.rows;
    out["repeated"] = summary.repeated;
    out["left_out"] = summary.leftOut;
    return out;
}

}  // namespace

void addSweepBindings(py::module_& module) {
    module.attr("SWEEP_CSV_HEADER") = py::str(sweepCsvHeader());
    module.attr("MAX_CHART_SIDE") = kMaxChartSide;
    module.def("sweep_file", &sweepFile, py::arg("path"), py::arg("layout"), py::arg("options"));
    module.def("sweep_matrix", &sweepMatrix, py::arg("ratings").noconvert(), py::arg("user_ids"),
               py::arg("item_ids"), py::arg("options"));
    module.def("read_sweeps", &readSweeps, py::arg("paths"));
    module.def("sweep_taus", &tausAroundCalibration, py::arg("tau"), py::arg("band_found"),
               py::arg("band_low"), py::arg("band_high"));
    module.def("report", &report, py::arg("columns"), py::arg("options"));
}

}  // namespace vek
