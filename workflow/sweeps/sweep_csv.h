// The file of a sweep: one CSV row per finished job, appended as each job
// ends, read back to resume a sweep and to report on it.

#ifndef VEK_SWEEPS_SWEEP_CSV_H
#define VEK_SWEEPS_SWEEP_CSV_H

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sweep_grid.h"
#include "workflow/common/csv_text.h"

namespace vek {

// One finished job. Numbers are written in their shortest exact form, NaN
// as "nan" (recall with no attacker, AUC with no honest user).
struct SweepRecord {
    std::string key;          // GridPoint::key
    std::string model;
    std::string intent;
    double attackSize = 0.0;
    double fillerSize = 0.0;
    std::string tau;          // as on the grid: "default" or the number
    int32_t seed = 0;         // seed number on the grid, from 1
    std::string settings;     // gridSettings of the sweep
    uint64_t jobSeed = 0;     // the injection's seed
    int32_t users = 0;        // real users and profiles
    int32_t items = 0;
    int32_t attackers = 0;
    std::string targets;      // target item ids, separated by spaces
    double tauUsed = 0.0;     // the hyper-parameters in force
    double alphaUsed = 0.0;
    double etaUsed = 0.0;
    double iterationsUsed = 0.0;
    double seconds = 0.0;     // the job's own time: injection, detection, metrics
    int32_t k = 0;            // k of precision@k after the cap at the user count
    double precisionAtK = 0.0;
    double recallAtK = 0.0;
    double auc = 0.0;
    double precision = 0.0;   // the module's per-user metrics of the final S
    double recall = 0.0;
    double f1 = 0.0;
    double ratingPrecision = 0.0;  // per-rating metrics of the flags
    double ratingRecall = 0.0;
    double ratingF1 = 0.0;
    int32_t flaggedUsers = 0;      // users with at least one flagged rating
    int64_t flaggedRatings = 0;
    // What ranked the users: "vek" (the metrics above are those of the
    // sum of |S|, and the residual ones those of the distance from the
    // shared taste in X over tasteRank directions), or a peer detector's
    // name (no module call: the module's metrics, flags and residual
    // columns are NaN or -1, tau "default").
    std::string detector = "vek";
    double residualPrecisionAtK = std::numeric_limits<double>::quiet_NaN();
    double residualRecallAtK = std::numeric_limits<double>::quiet_NaN();
    double residualAuc = std::numeric_limits<double>::quiet_NaN();
    int32_t tasteRank = 0;
    // VEK's items score (item_evidence.h) of the same decomposition; NaN for
    // peers and rows of files without its columns.
    double itemsPrecisionAtK = std::numeric_limits<double>::quiet_NaN();
    double itemsRecallAtK = std::numeric_limits<double>::quiet_NaN();
    double itemsAuc = std::numeric_limits<double>::quiet_NaN();
};

// What a column's text must hold when read: any text; a whole number; a
// finite number (a setting, a count, a time); a hyper-parameter in force
// (finite, or nan for a peer's row); a share (precision, recall, AUC, F1)
// in [0, 1], or nan where it is undefined.
enum class SweepValue { Text, Whole, Finite, Setting, Share };

// One column of a sweep file and the member of SweepRecord it holds. The
// file's reader and writer, Python's columns and a cluster's bytes all walk
// sweepColumns(), so that a member added there reaches each of them.
struct SweepColumn {
    const char* name;
    SweepValue value;
    std::variant<std::string SweepRecord::*, double SweepRecord::*, int32_t SweepRecord::*,
                 int64_t SweepRecord::*, uint64_t SweepRecord::*>
        member;
};

// The columns in the order of the header. Files written before the
// detector columns hold the first kEarlierSweepColumns of them; their rows
// read as detector "vek" with NaN residual metrics. Files written before
// the items score's columns hold the first kResidualSweepColumns; their
// rows read with NaN items metrics (SweepRecord's own values in both), and
// rows appended to either keep its layout.
const std::vector<SweepColumn>& sweepColumns();
constexpr size_t kEarlierSweepColumns = 30;
constexpr size_t kResidualSweepColumns = 35;

// The header line, without its line ending.
const std::string& sweepCsvHeader();
// One row with its line ending, in this version's columns, or in the
// first `columns` of them when that is the layout of an earlier file (30 or
// 35 columns; any other count: all).
std::string formatSweepRecord(const SweepRecord& record, size_t columns = 0);

// A sweep file that cannot be used: unreadable, not a sweep file, or a
// malformed row. what() names the file (and the line) and the problem.
class SweepFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A sweep file as read.
struct SweepFile {
    std::vector<SweepRecord> records;
    // Bytes of the file that hold whole lines; a last line without its
    // line ending (a run killed while writing it) is not among them.
    int64_t completeBytes = 0;
    bool tornLastLine = false;
    bool hasHeader = false;
    // Written by a version without the detector columns: readable, but
    // rows of this version must not be appended to it.
    bool earlierColumns = false;
    // Columns of the file's header: this version's, or an earlier layout's
    // (30 without the detector columns, 35 without the items score's); 0
    // with no header.
    size_t columns = 0;
};

// Parses sweep CSV text: the header first (this version's, the one
// without the detector columns, whose rows read as detector "vek" with
// NaN residual metrics, or the one without the items score's columns,
// whose rows read with NaN items metrics), then rows; a line equal to the
// header again (shard files concatenated) is skipped, and so are blank
// lines. A last line without its line ending is dropped, as is a header
// cut short in an otherwise empty file. Throws SweepFileError for a first
// line that is not the header and for a malformed row; name stands for the
// file in messages.
SweepFile parseSweepCsv(std::string_view text, const std::string& name);

// Reads a sweep file. Throws SweepFileError when it cannot be read or
// parsed. A file that does not exist is a SweepFileError too: callers that
// accept a new file check for it first.
SweepFile readSweepFile(const std::string& path);

// The points a run still has to do: those whose key no record holds.
// Throws SweepFileError (naming name) when a record comes from a sweep with
// other settings, since its rows and this run's must not be mixed.
std::vector<GridPoint> pendingPoints(const std::vector<GridPoint>& points,
                                     const SweepFile& existing, const std::string& settings,
                                     const std::string& name);

// Appends rows to a sweep file, each one whole and on disk (flushed and
// synced) before append returns. Opening drops what lies past
// completeBytes (a torn last line) and writes the header into an empty
// file. Throws std::runtime_error naming the file when a step fails.
class SweepCsvWriter {
public:
    // completeBytes: from readSweepFile of the same path; 0 for a new or
    // empty file. columns: that file's (SweepFile::columns), so that rows
    // appended to an earlier layout keep it; a new file gets this version's.
    SweepCsvWriter(const std::string& path, int64_t completeBytes, size_t columns = 0);
    ~SweepCsvWriter();
    SweepCsvWriter(const SweepCsvWriter&) = delete;
    SweepCsvWriter& operator=(const SweepCsvWriter&) = delete;

    void append(const SweepRecord& record);

private:
    void writeWhole(const std::string& text);
    std::string path_;
    size_t columns_ = 0;
    int fd_ = -1;
};

}  // namespace vek

#endif
