#include "published_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "file_writes.h"
#include "refused_output.h"
#include "workflow/common/mixing.h"

namespace vek {

namespace {

// The publishing journal: written before the first rename of a set and
// removed after the last, so that a run killed in between (SIGKILL, power)
// is finished by the next run into the folder, and the folder never keeps
// a mix of two sets beyond that. Its first line names the run that wrote
// it; every temporary it lists carries that run's id.
constexpr const char kJournal[] = ".vek-publishing";
constexpr const char kJournalHeader[] = "vek-publishing";
// Temporaries are ".vek-RUNID.NAME": a prefix no user file is likely to
// share, and a run id that ties each to the run (and journal) that made it.
constexpr const char kTemporaryPrefix[] = ".vek-";
constexpr size_t kRunIdLength = 12;
// The journal's own temporary, beside the result files'.
constexpr const char kJournalTemporaryName[] = "publishing";
// A journal lists a set of a dozen files; anything much larger is not one.
constexpr off_t kLargestJournal = 64 * 1024;

std::string systemError() {
    return std::strerror(errno);
}

void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A test-only fault point: VEK_TEST_KILL_AFTER_RENAMES=N kills the process
// after N renames of a set, as a kill -9 at that moment would.
void maybeKilledAfter(int renames) {
    const char* at = std::getenv("VEK_TEST_KILL_AFTER_RENAMES");
    if (at != nullptr && std::atoi(at) == renames) {
        ::raise(SIGKILL);
    }
}

std::string newRunId() {
    unsigned char bytes[kRunIdLength / 2];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += static_cast<size_t>(n);
    }
    if (got < sizeof bytes) {
        // No entropy source: the pid and the clock still keep two live
        // runs apart, and O_EXCL refuses a clash with a file already there.
        uint64_t mixed = splitMix64(
            static_cast<uint64_t>(::getpid()) ^
            splitMix64(static_cast<uint64_t>(
                std::chrono::steady_clock::now().time_since_epoch().count())));
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(mixed);
            mixed >>= 8;
        }
    }
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    for (const unsigned char byte : bytes) {
        id += kHex[byte >> 4];
        id += kHex[byte & 15];
    }
    return id;
}

bool isRunId(const std::string& text) {
    return text.size() == kRunIdLength &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string temporaryName(const std::string& runId, const std::string& name) {
    return kTemporaryPrefix + runId + "." + name;
}

bool isResultName(const std::string& name) {
    const std::vector<std::string>& names = resultFileNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// ".vek-RUNID.NAME" for a result file or the journal: what a run killed
// before publishing leaves. Sets runId to its run's id.
bool isTemporaryName(const std::string& entry, std::string* runId) {
    const size_t prefix = std::strlen(kTemporaryPrefix);
    if (entry.size() <= prefix + kRunIdLength + 1 || entry.compare(0, prefix, kTemporaryPrefix) != 0 ||
        entry[prefix + kRunIdLength] != '.') {
        return false;
    }
    const std::string id = entry.substr(prefix, kRunIdLength);
    const std::string name = entry.substr(prefix + kRunIdLength + 1);
    if (!isRunId(id) || !(isResultName(name) || name == kJournalTemporaryName)) {
        return false;
    }
    if (runId != nullptr) *runId = id;
    return true;
}

bool isRegularFile(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

const char* kindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

// Writes text to FOLDER/NAME, a file that must not exist yet, never
// through a link. Throws std::runtime_error naming what (the result name).
void writeNewFile(const std::string& path, const std::string& text, const std::string& what) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        throw std::runtime_error("cannot write " + what + ": " + systemError());
    }
    bool ok = writeAll(fd, text);
    std::string failure = ok ? std::string() : systemError();
    ok = ok && ::fsync(fd) == 0;
    if (!ok && failure.empty()) failure = systemError();
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = systemError();
    }
    if (!ok) {
        ::unlink(path.c_str());
        throw std::runtime_error("cannot write " + what + ": " + failure);
    }
}

struct JournalStep {
    bool rename;
    std::string first;   // rename: the temporary; remove: the result name
    std::string second;  // rename: the result name
};

// The steps of a journal, each checked to be what a run of vek writes:
// a rename of one of that run's temporaries (or of the calibration's own
// journal) onto its result name, or the removal of a result name. Throws
// RefusedOutput naming the journal and the first line that is not.
std::vector<JournalStep> journalSteps(const std::string& journal, const std::string& text) {
    const auto refuse = [&journal](const std::string& why) {
        return RefusedOutput(journal + ": " + why +
                          "; vek did not write it, so it does not act on it: remove it or "
                          "give --out another folder");
    };
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    const std::string header = std::string(kJournalHeader) + "\t";
    if (line.compare(0, header.size(), header) != 0 || !isRunId(line.substr(header.size()))) {
        throw refuse("its first line is not a vek run's publishing journal");
    }
    const std::string runId = line.substr(header.size());
    std::vector<JournalStep> steps;
    int number = 1;
    while (std::getline(lines, line)) {
        ++number;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        std::string field;
        while (std::getline(parts, field, '\t')) fields.push_back(field);
        const bool rename = fields.size() == 3 && fields[0] == "rename" && isResultName(fields[2]) &&
                            (fields[1] == temporaryName(runId, fields[2]) ||
                             (fields[1] == kCalibrationJournal && fields[2] == "calibration.csv"));
        const bool remove = fields.size() == 2 && fields[0] == "remove" && isResultName(fields[1]);
        if (!rename && !remove) {
            std::string shown = line.size() > 60 ? line.substr(0, 60) + "..." : line;
            std::replace(shown.begin(), shown.end(), '\t', ' ');
            throw refuse("line " + std::to_string(number) + " ('" + shown +
                         "') is not a step of publishing a vek result set");
        }
        steps.push_back(rename ? JournalStep{true, fields[1], fields[2]}
                               : JournalStep{false, fields[1], ""});
    }
    return steps;
}

// The journal's text, read without following a link or blocking on a FIFO;
// empty when there is none. Throws RefusedOutput when the name holds anything
// but a regular file of a journal's size.
std::string readJournal(const std::string& journal, bool* present) {
    *present = false;
    struct stat status;
    if (::lstat(journal.c_str(), &status) != 0) {
        if (errno == ENOENT) return "";
        throw RefusedOutput("cannot read " + journal + ": " + systemError());
    }
    const std::string advice =
        ": vek keeps its publishing journal under that name; move it out of the folder or give "
        "--out another folder";
    if (!S_ISREG(status.st_mode)) {
        throw RefusedOutput(journal + " is " + kindOf(status.st_mode) + advice);
    }
    const int fd = ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw RefusedOutput("cannot read " + journal + ": " + systemError());
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size > kLargestJournal) {
        ::close(fd);
        throw RefusedOutput(journal + " is not a vek run's publishing journal" + advice);
    }
    std::string text(static_cast<size_t>(opened.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    *present = true;
    return text;
}

// Finishes a publication a killed run left (its journal), then removes the
// temporaries killed runs left behind. Runs under the folder's lock, so no
// other run is writing them. Every step is checked before the first is
// taken: a journal that is not vek's changes nothing.
void recoverFolder(const std::string& folder) {
    const std::string journal = folder + "/" + kJournal;
    bool present = false;
    const std::string text = readJournal(journal, &present);
    if (present) {
        for (const JournalStep& step : journalSteps(journal, text)) {
            const std::string first = folder + "/" + step.first;
            // Only regular files move or go: a step already taken, or a
            // name that now holds something else, is passed by.
            if (!isRegularFile(first)) continue;
            if (step.rename) {
                const std::string second = folder + "/" + step.second;
                struct stat target;
                if (::lstat(second.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) continue;
                ::rename(first.c_str(), second.c_str());
            } else {
                ::unlink(first.c_str());
            }
        }
        syncFolder(folder);
        ::unlink(journal.c_str());
    }
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (isTemporaryName(entry->d_name, nullptr) &&
                isRegularFile(folder + "/" + entry->d_name)) {
                ::unlinkat(::dirfd(dir), entry->d_name, 0);
            }
        }
        ::closedir(dir);
    }
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

const std::vector<std::string>& resultFileNames() {
    static const std::vector<std::string> names = {
        "suspects.csv",    "flagged_ratings.csv", "console.txt",    "metrics.json",
        "calibration.csv", "calibration.json",    "calibration.svg", "calibration.png",
        "calibration.pdf", "suspect_items.csv", "run.json"};
    return names;
}

FileSet::FileSet(std::string folder) : folder_(std::move(folder)), runId_(newRunId()) {}

FileSet::~FileSet() {
    if (published_) {
        return;
    }
    for (const Entry& entry : entries_) {
        if (!entry.adopted) {
            ::unlink(entry.path.c_str());
        }
    }
}

bool FileSet::holds(const std::string& name) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&name](const Entry& entry) { return entry.name == name; });
}

void FileSet::add(const std::string& name, const std::string& text) {
    if (!isResultName(name)) {
        throw std::logic_error("not a result file name: " + name);
    }
    const std::string path = folder_ + "/" + temporaryName(runId_, name);
    writeNewFile(path, text, folder_ + "/" + name);
    entries_.push_back({name, path, false});
}

void FileSet::adopt(const std::string& name, const std::string& path) {
    entries_.push_back({name, path, true});
}

void FileSet::publish(const std::vector<std::string>& managed) {
    // Held off, not lost: a Ctrl-C now is seen once the set is whole.
    sigset_t held;
    sigset_t previous;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    sigprocmask(SIG_BLOCK, &held, &previous);
    std::string failure;
    // The whole set goes into the journal first: the next run finishes
    // what a kill leaves half done.
    std::string plan = std::string(kJournalHeader) + "\t" + runId_ + "\n";
    for (const Entry& entry : entries_) {
        plan += "rename\t" + baseName(entry.path) + "\t" + entry.name + "\n";
    }
    for (const std::string& name : managed) {
        if (!holds(name)) plan += "remove\t" + name + "\n";
    }
    const std::string journal = folder_ + "/" + kJournal;
    const std::string journalTemporary = folder_ + "/" + temporaryName(runId_, kJournalTemporaryName);
    try {
        writeNewFile(journalTemporary, plan, journal);
        struct stat status;
        if (::lstat(journal.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
            ::unlink(journalTemporary.c_str());
            failure = "cannot write " + journal + ": it is " + kindOf(status.st_mode);
        } else if (::rename(journalTemporary.c_str(), journal.c_str()) != 0) {
            failure = "cannot write " + journal + ": " + systemError();
            ::unlink(journalTemporary.c_str());
        } else {
            syncFolder(folder_);
        }
    } catch (const std::runtime_error& error) {
        failure = error.what();
    }
    int renames = 0;
    for (const Entry& entry : entries_) {
        if (!failure.empty()) break;
        const std::string target = folder_ + "/" + entry.name;
        if (::rename(entry.path.c_str(), target.c_str()) != 0 && failure.empty()) {
            failure = "cannot write " + target + ": " + std::strerror(errno);
        }
        maybeKilledAfter(++renames);
    }
    if (failure.empty()) {
        for (const std::string& name : managed) {
            if (!holds(name)) {
                const std::string stale = folder_ + "/" + name;
                if (::unlink(stale.c_str()) != 0 && errno != ENOENT && failure.empty()) {
                    failure = "cannot remove the earlier run's " + stale + ": " +
                              std::strerror(errno);
                }
            }
        }
        // The renames on disk before the run reports success.
        syncFolder(folder_);
        ::unlink(journal.c_str());
    } else {
        // Nothing was renamed: the temporaries go, the earlier set stays.
        published_ = false;
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        throw std::runtime_error(failure);
    }
    published_ = true;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

FolderLock::FolderLock(const std::string& folder) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        throw RefusedOutput("--out " + folder + ": cannot open the folder: " + std::strerror(errno));
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        if (error == EWOULDBLOCK) {
            throw RefusedOutput("--out " + folder +
                             " is being written by another vek run; wait for it to end or "
                             "give another folder");
        }
        throw RefusedOutput("--out " + folder + ": cannot lock the folder: " +
                         std::strerror(error));
    }
    recoverFolder(folder);
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace vek
