/*
 * Carries a sweep from its out file to its run, in four calls made in order: lockSweepOutput,
 * readSweepOutput, planSweep, runPlannedSweep. The SweepOutput filled by the first two is moved
 * into the SweepPlan, so lock, earlier rows and ratings' identity travel with the plan. Rows that
 * cannot be continued are refused as SweepPlanError before planSweep creates the writer. With an
 * empty path the same calls work without lock, earlier rows or writer.
 */
#include "sweep_plan.h"

#include <algorithm>
#include <utility>

#include "workflow/rating_files/data_identity.h"
#include "job_memory.h"

namespace vek {

SweepOutput lockSweepOutput(const std::string& path, const SweepPlanNames& names) {
    SweepOutput output;
    output.path = path;
    if (!path.empty()) {
        try {
            output.lock = std::make_unique<OutputFileLock>(path, names.out);
        } catch (const OutputLockError& error) {
            throw SweepPlanError(error.what());
        }
    }
    return output;
}

void readSweepOutput(SweepOutput* output, const RatingData& data, const SweepPlanNames& names) {
    // Set before the path check, because planSweep copies the identity into the grid's settings
    // even when there is no out file.
    output->dataIdentity = dataIdentity(data);
    if (output->path.empty()) {
        return;
    }
    const std::string file = names.out + " " + output->path;
    try {
        output->existing = readSweepFile(output->path);  // the lock made it when missing
    } catch (const SweepFileError& error) {
        throw SweepPlanError(std::string(error.what()) + "; give " + names.out +
                             " a new file or an earlier run's sweep file");
    }
    if (output->existing.earlierColumns) {
        throw SweepPlanError(file + " was written by an older vek, without the detector "
                             "columns: " + names.report + " still reads it, but new rows "
                             "cannot be added to it; give " + names.out + " a new file");
    }
    // Rows record the ratings they ran on: a resume on other ratings (or
    // on rows too old to tell) would mix two data sets in one file.
    for (const SweepRecord& record : output->existing.records) {
        // The identity is the last part of the settings, hence the search from the end. The marker
        // ";data=" is 6 characters long, so settings ending in ";data=ab12" give "ab12" from at +
        // 6.
        const size_t at = record.settings.rfind(";data=");
        if (at == std::string::npos) {
            throw SweepPlanError(file + " holds rows that do not record the ratings they ran "
                                 "on (written by an older vek), so they cannot be resumed on " +
                                 names.ratings + "; give " + names.out + " a new file");
        }
        const std::string theirs = record.settings.substr(at + 6);
        if (theirs != output->dataIdentity) {
            throw SweepPlanError(file + " holds rows of other ratings (data " + theirs + "; " +
                                 names.ratings + " is " + output->dataIdentity + "); give " +
                                 names.out + " another file");
        }
    }
}

SweepPlan planSweep(SweepOutput output, const RatingData& data, const SweepGrid& grid,
                    const std::vector<GridPoint>& points, int32_t requestedJobs,
                    const SweepPlanNames& names) {
    SweepPlan plan;
    plan.output = std::move(output);
    plan.grid = grid;
    // Must come before gridSettings below: the settings text includes the identity, and
    // pendingPoints compares that text with the rows already in the file.
    plan.grid.dataIdentity = plan.output.dataIdentity;
    plan.points = points;
    const SweepFile& existing = plan.output.existing;
    const std::string file = names.out + " " + plan.output.path;
    try {
        plan.pending = pendingPoints(points, existing, gridSettings(plan.grid), file);
    } catch (const SweepFileError& error) {
        // Sweeps ran on the exact route by default before: say how to go
        // on with one.
        const bool exactRows =
            plan.grid.fast && !existing.records.empty() &&
            existing.records.front().settings.find(";fast=off;") != std::string::npos;
        // The hint about the exact route is added only when this run is fast and the first earlier
        // row says fast=off; both forms of the message then end in the advice to give another
        // file.
        throw SweepPlanError(std::string(error.what()) +
                             (exactRows ? "; its rows ran on the exact route: add " +
                                              names.exact + " to go on with them, or"
                                        : std::string(";")) +
                             " give " + names.out + " another file");
    }
    // With 12 points of which 5 are pending, 7 were done by an earlier run.
    plan.earlier = static_cast<int64_t>(points.size() - plan.pending.size());
    // Only pending points count towards the largest job, so a big attack that is already done does
    // not lower the number of workers. With nothing pending it stays 0.
    for (const GridPoint& point : plan.pending) {
        plan.largestJob = std::max(
            plan.largestJob,
            estimatedJobBytes(attackedUsers(data.users(), point.attackSize), data.items()));
    }
    plan.availableBytes = availableMemoryBytes();
    plan.memoryBudget = sweepMemoryBudget(plan.availableBytes);
    plan.workers = sweepWorkerCount(requestedJobs, plan.largestJob, plan.memoryBudget,
                                    static_cast<int64_t>(plan.pending.size()));
    if (!plan.output.path.empty()) {
        try {
            plan.writer =
                std::make_unique<SweepCsvWriter>(plan.output.path, existing.completeBytes,
                                                 existing.columns);
        } catch (const std::runtime_error& error) {
            throw SweepPlanError(names.out + " " + error.what());
        }
    }
    return plan;
}

// Replaces the caller's workers and memoryBudget with the plan's. The callback holds a plain
// pointer to the plan's writer, so the plan must outlive the run.
SweepRunResult runPlannedSweep(SweepPlan& plan, const RatingData& data, SweepRunOptions options) {
    options.workers = plan.workers;
    options.memoryBudget = plan.memoryBudget;
    SweepCsvWriter* writer = plan.writer.get();
    options.onRecord = [writer, onRecord = std::move(options.onRecord)](
                           const SweepRecord& record) {
        // Written first, so a row the caller sees has already gone through append; if append
        // throws, the caller's callback is not run for that row.
        if (writer != nullptr) writer->append(record);
        if (onRecord) onRecord(record);
    };
    return runSweep(data, plan.grid, plan.pending, options);
}

}  // namespace vek
