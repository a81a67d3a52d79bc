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

#include "sweep_grid.h"
#include "workflow/rating_files/number_text.h"

namespace vek {
namespace {

const char* const kColumns[] = {
    "key",          "model",         "intent",          "attack_size",  "filler_size",
    "tau",          "seed",          "users",           "items",        "attackers",
    "targets",      "tau_used",      "alpha_used",      "eta_used",     "iterations_used",
    "seconds",      "k",             "precision_at_k",  "recall_at_k",  "auc",
    "precision",    "recall",        "f1",              "rating_precision",
    "rating_recall", "rating_f1",    "flagged_users",   "flagged_ratings", "job_seed",
    "settings",     "detector",      "residual_precision_at_k", "residual_recall_at_k",
    "residual_auc", "taste_rank",  "items_precision_at_k", "items_recall_at_k", "items_auc"};
constexpr size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];
// Files written before the items score's columns end at "taste_rank"; they
// are read with NaN items metrics, and rows appended to them keep their layout.
constexpr size_t kResidualColumnCount = 35;
// Files written before the detector columns end at "settings"; they are
// still read, every row as the module's sum of |S| with no residual score.
constexpr size_t kEarlierColumnCount = 30;

std::string quoted(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string field = "\"";
    for (char c : text) {
        if (c == '"') {
            field += '"';
        }
        field += c;
    }
    return field + "\"";
}

std::string errnoText() {
    return std::strerror(errno);
}

// Reads fields back in column order; a failure names the column.
class FieldReader {
public:
    FieldReader(const std::vector<std::string>& fields) : fields_(fields) {}

    std::string text() {
        return fields_[next_++];
    }
    // A setting, a count or a time: finite.
    double number() {
        const double value = anyNumber("a finite number");
        if (!std::isfinite(value)) {
            fail("a finite number");
        }
        ++next_;
        return value;
    }
    // A hyper-parameter in force: finite, or nan for a peer's row.
    double setting() {
        const double value = anyNumber("a finite number or nan");
        if (std::isinf(value)) {
            fail("a finite number or nan");
        }
        ++next_;
        return value;
    }
    // A share (precision, recall, AUC, F1): in [0, 1], or nan where it is
    // undefined. An inf or 1e308 there would carry into every mean and
    // choice made of the file.
    double metric() {
        const double value = anyNumber("a number from 0 to 1 or nan");
        if (!std::isnan(value) && !(value >= 0.0 && value <= 1.0)) {
            fail("a number from 0 to 1 or nan");
        }
        ++next_;
        return value;
    }
    template <typename Integer>
    Integer integer() {
        const std::string& field = fields_[next_];
        Integer value = 0;
        const auto result = std::from_chars(field.data(), field.data() + field.size(), value);
        if (field.empty() || result.ec != std::errc() || result.ptr != field.data() + field.size()) {
            fail("a whole number");
        }
        ++next_;
        return value;
    }

private:
    double anyNumber(const char* expected) {
        const std::string& field = fields_[next_];
        double value = 0.0;
        const auto result = std::from_chars(field.data(), field.data() + field.size(), value);
        if (field.empty() || result.ec != std::errc() || result.ptr != field.data() + field.size()) {
            fail(expected);
        }
        return value;
    }
    [[noreturn]] void fail(const char* expected) {
        throw std::invalid_argument(std::string("column ") + kColumns[next_] + " must hold " +
                                    expected + ", not '" + fields_[next_] + "'");
    }
    const std::vector<std::string>& fields_;
    size_t next_ = 0;
};

SweepRecord parseRecord(const std::vector<std::string>& fields) {
    FieldReader in(fields);
    SweepRecord r;
    r.key = in.text();
    r.model = in.text();
    r.intent = in.text();
    r.attackSize = in.number();
    r.fillerSize = in.number();
    r.tau = in.text();
    r.seed = in.integer<int32_t>();
    r.users = in.integer<int32_t>();
    r.items = in.integer<int32_t>();
    r.attackers = in.integer<int32_t>();
    r.targets = in.text();
    r.tauUsed = in.setting();
    r.alphaUsed = in.setting();
    r.etaUsed = in.setting();
    r.iterationsUsed = in.setting();
    r.seconds = in.number();
    r.k = in.integer<int32_t>();
    r.precisionAtK = in.metric();
    r.recallAtK = in.metric();
    r.auc = in.metric();
    r.precision = in.metric();
    r.recall = in.metric();
    r.f1 = in.metric();
    r.ratingPrecision = in.metric();
    r.ratingRecall = in.metric();
    r.ratingF1 = in.metric();
    r.flaggedUsers = in.integer<int32_t>();
    r.flaggedRatings = in.integer<int64_t>();
    r.jobSeed = in.integer<uint64_t>();
    r.settings = in.text();
    if (fields.size() == kEarlierColumnCount) {
        r.residualPrecisionAtK = r.residualRecallAtK = r.residualAuc =
            std::numeric_limits<double>::quiet_NaN();
        return r;
    }
    r.detector = in.text();
    r.residualPrecisionAtK = in.metric();
    r.residualRecallAtK = in.metric();
    r.residualAuc = in.metric();
    r.tasteRank = in.integer<int32_t>();
    if (fields.size() == kResidualColumnCount) {
        return r;
    }
    r.itemsPrecisionAtK = in.metric();
    r.itemsRecallAtK = in.metric();
    r.itemsAuc = in.metric();
    return r;
}

std::string headerOf(size_t columns) {
    std::string text;
    for (size_t i = 0; i < columns; ++i) {
        text += i == 0 ? "" : ",";
        text += kColumns[i];
    }
    return text;
}

}  // namespace

const std::string& sweepCsvHeader() {
    static const std::string header = headerOf(kColumnCount);
    return header;
}

std::string formatSweepRecord(const SweepRecord& r, size_t columns) {
    if (columns != kEarlierColumnCount && columns != kResidualColumnCount) {
        columns = kColumnCount;
    }
    const auto n = [](double value) { return shortestNumber(value); };
    std::string row;
    const std::string fields[] = {quoted(r.key),
                                  quoted(r.model),
                                  quoted(r.intent),
                                  n(r.attackSize),
                                  n(r.fillerSize),
                                  quoted(r.tau),
                                  std::to_string(r.seed),
                                  std::to_string(r.users),
                                  std::to_string(r.items),
                                  std::to_string(r.attackers),
                                  quoted(r.targets),
                                  n(r.tauUsed),
                                  n(r.alphaUsed),
                                  n(r.etaUsed),
                                  n(r.iterationsUsed),
                                  n(r.seconds),
                                  std::to_string(r.k),
                                  n(r.precisionAtK),
                                  n(r.recallAtK),
                                  n(r.auc),
                                  n(r.precision),
                                  n(r.recall),
                                  n(r.f1),
                                  n(r.ratingPrecision),
                                  n(r.ratingRecall),
                                  n(r.ratingF1),
                                  std::to_string(r.flaggedUsers),
                                  std::to_string(r.flaggedRatings),
                                  std::to_string(r.jobSeed),
                                  quoted(r.settings),
                                  quoted(r.detector),
                                  n(r.residualPrecisionAtK),
                                  n(r.residualRecallAtK),
                                  n(r.residualAuc),
                                  std::to_string(r.tasteRank),
                                  n(r.itemsPrecisionAtK),
                                  n(r.itemsRecallAtK),
                                  n(r.itemsAuc)};
    static_assert(sizeof fields / sizeof fields[0] == kColumnCount, "one field per column");
    for (size_t i = 0; i < columns; ++i) {
        row += i == 0 ? "" : ",";
        row += fields[i];
    }
    return row + "\n";
}

SweepFile parseSweepCsv(std::string_view text, const std::string& name) {
    SweepFile file;
    static const std::string earlierHeader = headerOf(kEarlierColumnCount);
    static const std::string residualHeader = headerOf(kResidualColumnCount);
    std::string header = sweepCsvHeader();
    size_t columns = kColumnCount;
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
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!file.hasHeader) {
            if (line == earlierHeader) {
                header = earlierHeader;
                columns = kEarlierColumnCount;
                file.earlierColumns = true;
            } else if (line == residualHeader) {
                header = residualHeader;
                columns = kResidualColumnCount;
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
        file.completeBytes = static_cast<int64_t>(start);
        if (line.empty() || line == header) {
            continue;
        }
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
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        throw SweepFileError(path + ": is a folder, not a sweep file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw SweepFileError(path + ": cannot read the file: " + errnoText());
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        throw SweepFileError(path + ": cannot read the file: " + errnoText());
    }
    return parseSweepCsv(content.str(), path);
}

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

SweepCsvWriter::SweepCsvWriter(const std::string& path, int64_t completeBytes, size_t columns)
    : path_(path), columns_(completeBytes == 0 ? kColumnCount : columns) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        throw std::runtime_error(path + ": cannot open for writing: " + errnoText());
    }
    struct stat info;
    if (fstat(fd_, &info) != 0 ||
        (info.st_size != completeBytes && ftruncate(fd_, completeBytes) != 0) ||
        lseek(fd_, 0, SEEK_END) < 0) {
        const std::string problem = errnoText();
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error(path + ": cannot prepare the file for appending: " + problem);
    }
    if (completeBytes == 0) {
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

void SweepCsvWriter::append(const SweepRecord& record) {
    writeWhole(formatSweepRecord(record, columns_));
}

void SweepCsvWriter::writeWhole(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd_, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(path_ + ": cannot write: " + errnoText());
        }
        done += static_cast<size_t>(written);
    }
    if (::fsync(fd_) != 0 && errno != EINVAL) {
        throw std::runtime_error(path_ + ": cannot sync to disk: " + errnoText());
    }
}

}  // namespace vek
