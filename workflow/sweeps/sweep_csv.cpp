/*
 * Defines the CSV layout of a sweep file and reads, writes and resumes such files by it. One
 * column table drives the header, the row writer and the row parser, so the three agree on order
 * and types. To resume, a file is read, its finished keys are taken off the grid's points, and the
 * writer is opened with the byte count and column count that the reading gave. Rows are then added
 * in the layout the file already has, each synced before the next.
 */
#include "sweep_csv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <type_traits>

#include "sweep_grid.h"
#include "workflow/rating_files/number_text.h"

namespace vek {
namespace {

using R = SweepRecord;

// Must be called before anything else that may change errno.
std::string errnoText() {
    return std::strerror(errno);
}

// What a field must hold, as said when it does not.
const char* expectation(SweepValue value) {
    switch (value) {
        case SweepValue::Whole:
            return "a whole number";
        case SweepValue::Finite:
            return "a finite number";
        case SweepValue::Setting:
            return "a finite number or nan";
        case SweepValue::Share:
            return "a number from 0 to 1 or nan";
        case SweepValue::Text:
            break;
    }
    return "text";
}

// The whole field must be used up: "12.0" stops at the point and is refused, as are a leading
// space and a number too large for the member's type. A minus sign is refused for the unsigned job
// seed but read for the signed members.
template <typename Integer>
bool readWhole(const std::string& field, Integer* value) {
    const auto result = std::from_chars(field.data(), field.data() + field.size(), *value);
    return !field.empty() && result.ec == std::errc() && result.ptr == field.data() + field.size();
}

// An inf or 1e308 among the shares would carry into every mean and choice
// made of the file.
bool readDouble(const std::string& field, SweepValue rule, double* value) {
    // from_chars also reads "nan" and "inf", so a field that parses still has to pass its column's
    // rule below.
    const auto result = std::from_chars(field.data(), field.data() + field.size(), *value);
    if (field.empty() || result.ec != std::errc() || result.ptr != field.data() + field.size()) {
        return false;
    }
    switch (rule) {
        case SweepValue::Finite:
            return std::isfinite(*value);
        case SweepValue::Setting:
            return !std::isinf(*value);
        case SweepValue::Share:
            return std::isnan(*value) || (*value >= 0.0 && *value <= 1.0);
        // No column of doubles has these two rules; one that had would refuse each value.
        case SweepValue::Text:
        case SweepValue::Whole:
            break;
    }
    return false;
}

// Reads fields back in column order; a failure names the column.
SweepRecord parseRecord(const std::vector<std::string>& fields) {
    // Starts from SweepRecord's own defaults, which is what the columns an earlier layout lacks
    // keep. There must be no more fields than columns in the table; parseSweepCsv checks the count
    // against the header before it calls this.
    SweepRecord r;
    const std::vector<SweepColumn>& columns = sweepColumns();
    for (size_t i = 0; i < fields.size(); ++i) {
        const SweepColumn& column = columns[i];
        const std::string& field = fields[i];
        // The member's type picks the parser, and only doubles also look at the column's rule. A
        // new member type in the variant has to fit one of these three branches.
        const bool read = std::visit(
            [&](auto member) {
                auto& value = r.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    value = field;
                    return true;
                } else if constexpr (std::is_same_v<T, double>) {
                    return readDouble(field, column.value, &value);
                } else {
                    return readWhole(field, &value);
                }
            },
            column.member);
        if (!read) {
            throw std::invalid_argument(std::string("column ") + column.name + " must hold " +
                                        expectation(column.value) + ", not '" + field + "'");
        }
    }
    return r;
}

// The names of the first columns alone, so an earlier layout's header is a prefix of the present
// one.
std::string headerOf(size_t columns) {
    std::string text;
    for (size_t i = 0; i < columns; ++i) {
        text += i == 0 ? "" : ",";
        text += sweepColumns()[i].name;
    }
    return text;
}

}  // namespace

// The order here is the file format: position i means the same column in the header, in a written
// row and in a parsed one. The earlier layouts are the first 30 and the first 35 entries, so a new
// column can only go at the end; one put in between would shift the fields of files already
// written.
const std::vector<SweepColumn>& sweepColumns() {
    static const std::vector<SweepColumn> columns = {
        {"key", SweepValue::Text, &R::key},
        {"model", SweepValue::Text, &R::model},
        {"intent", SweepValue::Text, &R::intent},
        {"attack_size", SweepValue::Finite, &R::attackSize},
        {"filler_size", SweepValue::Finite, &R::fillerSize},
        {"tau", SweepValue::Text, &R::tau},
        {"seed", SweepValue::Whole, &R::seed},
        {"users", SweepValue::Whole, &R::users},
        {"items", SweepValue::Whole, &R::items},
        {"attackers", SweepValue::Whole, &R::attackers},
        {"targets", SweepValue::Text, &R::targets},
        {"tau_used", SweepValue::Setting, &R::tauUsed},
        {"alpha_used", SweepValue::Setting, &R::alphaUsed},
        {"eta_used", SweepValue::Setting, &R::etaUsed},
        {"iterations_used", SweepValue::Setting, &R::iterationsUsed},
        {"seconds", SweepValue::Finite, &R::seconds},
        {"k", SweepValue::Whole, &R::k},
        {"precision_at_k", SweepValue::Share, &R::precisionAtK},
        {"recall_at_k", SweepValue::Share, &R::recallAtK},
        {"auc", SweepValue::Share, &R::auc},
        {"precision", SweepValue::Share, &R::precision},
        {"recall", SweepValue::Share, &R::recall},
        {"f1", SweepValue::Share, &R::f1},
        {"rating_precision", SweepValue::Share, &R::ratingPrecision},
        {"rating_recall", SweepValue::Share, &R::ratingRecall},
        {"rating_f1", SweepValue::Share, &R::ratingF1},
        {"flagged_users", SweepValue::Whole, &R::flaggedUsers},
        {"flagged_ratings", SweepValue::Whole, &R::flaggedRatings},
        {"job_seed", SweepValue::Whole, &R::jobSeed},
        {"settings", SweepValue::Text, &R::settings},
        // kEarlierSweepColumns end here.
        {"detector", SweepValue::Text, &R::detector},
        {"residual_precision_at_k", SweepValue::Share, &R::residualPrecisionAtK},
        {"residual_recall_at_k", SweepValue::Share, &R::residualRecallAtK},
        {"residual_auc", SweepValue::Share, &R::residualAuc},
        {"taste_rank", SweepValue::Whole, &R::tasteRank},
        // kResidualSweepColumns end here.
        {"items_precision_at_k", SweepValue::Share, &R::itemsPrecisionAtK},
        {"items_recall_at_k", SweepValue::Share, &R::itemsRecallAtK},
        {"items_auc", SweepValue::Share, &R::itemsAuc},
    };
    return columns;
}

const std::string& sweepCsvHeader() {
    static const std::string header = headerOf(sweepColumns().size());
    return header;
}

std::string formatSweepRecord(const SweepRecord& r, size_t columns) {
    const std::vector<SweepColumn>& all = sweepColumns();
    // Only the two known earlier layouts are kept as asked, which also means that columns never
    // exceeds the table in the loop below.
    if (columns != kEarlierSweepColumns && columns != kResidualSweepColumns) {
        columns = all.size();
    }
    std::string row;
    for (size_t i = 0; i < columns; ++i) {
        row += i == 0 ? "" : ",";
        std::visit(
            [&](auto member) {
                const auto& value = r.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    row += csvField(value);
                } else if constexpr (std::is_same_v<T, double>) {
                    row += shortestNumber(value);
                } else {
                    row += std::to_string(value);
                }
            },
            all[i].member);
    }
    return row + "\n";
}

// Walks the text once, line by line. The first line settles which of the three layouts the file
// has, and header and columns then hold that layout for the rest: repeated headers are compared
// with it and rows are counted against it. completeBytes moves along with the lines taken in, so
// that a writer can cut the file exactly there.
SweepFile parseSweepCsv(std::string_view text, const std::string& name) {
    SweepFile file;
    static const std::string earlierHeader = headerOf(kEarlierSweepColumns);
    static const std::string residualHeader = headerOf(kResidualSweepColumns);
    std::string header = sweepCsvHeader();
    size_t columns = sweepColumns().size();
    size_t start = 0;
    int64_t lineNumber = 0;
    std::vector<std::string> fields;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        ++lineNumber;
        if (end == std::string_view::npos) {
            // Rows are written whole with their line ending, so a last line
            // without one was cut short; even if it parses, its last number
            // may have lost digits.
            file.tornLastLine = true;
            break;
        }
        std::string_view line = text.substr(start, end - start);
        // Already past the line ending, so that completeBytes, taken from start, includes it: a
        // first line of 300 bytes and its newline give 301.
        start = end + 1;
        // Accepts files with CRLF endings. The carriage return is still counted in completeBytes,
        // which comes from start and not from the shortened line.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Nothing may come before the header: even a blank first line is refused here, though
        // blank lines are skipped later on. When neither earlier layout matches, header still
        // holds the present one and is what the line must equal.
        if (!file.hasHeader) {
            if (line == earlierHeader) {
                header = earlierHeader;
                columns = kEarlierSweepColumns;
                file.earlierColumns = true;
            } else if (line == residualHeader) {
                header = residualHeader;
                columns = kResidualSweepColumns;
            }
            if (line != header) {
                throw SweepFileError(name + ":" + std::to_string(lineNumber) +
                                     ": not a sweep file of this program: the first line must "
                                     "be the header '" +
                                     header.substr(0, 40) + "...'");
            }
            file.hasHeader = true;
            file.columns = columns;
            file.completeBytes = static_cast<int64_t>(start);
            continue;
        }
        // Blank lines and repeated headers count as well, since they are whole lines that stay in
        // the file. A malformed row throws, so a count that includes one is not returned.
        file.completeBytes = static_cast<int64_t>(start);
        // Only a repeat of this file's own layout is skipped. The header of another layout goes on
        // as a row and fails the count of fields: 30 names in a file of 38 columns, for example.
        if (line.empty() || line == header) {
            continue;
        }
        // Lines are cut at each newline before quotes are looked at, so a quoted field cannot run
        // over several lines.
        if (!splitCsvLine(line, &fields)) {
            throw SweepFileError(name + ":" + std::to_string(lineNumber) +
                                 ": malformed row: a quoted field is not closed");
        }
        if (fields.size() != columns) {
            throw SweepFileError(name + ":" + std::to_string(lineNumber) + ": malformed row: " +
                                 std::to_string(fields.size()) + " fields where the header has " +
                                 std::to_string(columns));
        }
        try {
            file.records.push_back(parseRecord(fields));
        } catch (const std::invalid_argument& problem) {
            throw SweepFileError(name + ":" + std::to_string(lineNumber) + ": malformed row: " +
                                 problem.what());
        }
    }
    if (!file.hasHeader && file.tornLastLine) {
        // A header cut short counts as an empty file; anything else is not ours.
        const std::string_view rest = text.substr(start);
        // The present header serves for all layouts here, because the earlier ones are prefixes of
        // it. A torn header leaves completeBytes at 0 and hasHeader false, so a writer opened with
        // these starts the file afresh.
        if (header.compare(0, rest.size(), rest.data(), rest.size()) != 0) {
            throw SweepFileError(name + ":1: not a sweep file of this program: the first line "
                                        "must be the header '" +
                                 header.substr(0, 40) + "...'");
        }
    }
    return file;
}

SweepFile readSweepFile(const std::string& path) {
    struct stat info;
    // Some systems let a folder be opened as a stream and fail only at the read, so it is told
    // apart first to get a clear message.
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        throw SweepFileError(path + ": is a folder, not a sweep file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw SweepFileError(path + ": cannot read the file: " + errnoText());
    }
    std::ostringstream content;
    content << in.rdbuf();
    // Asks the input stream, not content: copying an empty file sets the fail bit of content, yet
    // an empty file is valid and parses to no records and no header.
    if (in.bad()) {
        throw SweepFileError(path + ": cannot read the file: " + errnoText());
    }
    return parseSweepCsv(content.str(), path);
}

// Settings are compared as whole strings, and the first record that differs stops the run before
// any point is chosen. Keys go into a set, so a job recorded twice does no harm, and records whose
// key is not on the grid are ignored. The pending points keep the order of the grid.
std::vector<GridPoint> pendingPoints(const std::vector<GridPoint>& points,
                                     const SweepFile& existing, const std::string& settings,
                                     const std::string& name) {
    std::set<std::string> done;
    for (const SweepRecord& record : existing.records) {
        if (record.settings != settings) {
            throw SweepFileError(name + " holds rows of a sweep with other settings ('" +
                                 record.settings + "'; this run has '" + settings + "')");
        }
        done.insert(record.key);
    }
    std::vector<GridPoint> pending;
    for (const GridPoint& point : points) {
        if (done.count(point.key) == 0) {
            pending.push_back(point);
        }
    }
    return pending;
}

// A file started from nothing gets the present header below, so its rows must have the present
// columns whatever count was passed in. completeBytes has to come from a reading of the file as it
// now stands, because the file is set to exactly that size.
SweepCsvWriter::SweepCsvWriter(const std::string& path, int64_t completeBytes, size_t columns)
    : path_(path), columns_(completeBytes == 0 ? sweepColumns().size() : columns) {
    // Opened without O_TRUNC, since the rows already there must survive; only what lies past
    // completeBytes is cut off.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        throw std::runtime_error(path + ": cannot open for writing: " + errnoText());
    }
    struct stat info;
    // The seek has to come after the cut. With 1000 bytes of which 960 are whole lines, the next
    // row must begin at 960; the old end would leave a gap of zero bytes before it.
    if (fstat(fd_, &info) != 0 ||
        (info.st_size != completeBytes && ftruncate(fd_, completeBytes) != 0) ||
        lseek(fd_, 0, SEEK_END) < 0) {
        const std::string problem = errnoText();
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error(path + ": cannot prepare the file for appending: " + problem);
    }
    if (completeBytes == 0) {
        // The destructor does not run for an object whose constructor throws, so the descriptor is
        // closed here.
        try {
            writeWhole(sweepCsvHeader() + "\n");
        } catch (...) {
            ::close(fd_);
            fd_ = -1;
            throw;
        }
    }
}

SweepCsvWriter::~SweepCsvWriter() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// The row is built whole in memory before any of it is written, so a run killed midway leaves at
// most an unfinished last line, which the next reading drops.
void SweepCsvWriter::append(const SweepRecord& record) {
    writeWhole(formatSweepRecord(record, columns_));
}

// Returns only when all bytes are written and synced. When it throws, part of the text may already
// be in the file.
void SweepCsvWriter::writeWhole(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than offered, so the loop goes on from done. EINTR means that
        // nothing was taken, and the same piece is offered again.
        const ssize_t written = ::write(fd_, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(path_ + ": cannot write: " + errnoText());
        }
        done += static_cast<size_t>(written);
    }
    // EINVAL says that the descriptor cannot be synced at all, as with a pipe, and is no sign of
    // lost data.
    if (::fsync(fd_) != 0 && errno != EINVAL) {
        throw std::runtime_error(path_ + ": cannot sync to disk: " + errnoText());
    }
}

}  // namespace vek
