#include "published_set.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "command_line.h"

namespace vek {
namespace cli {

namespace {

// The publishing journal: written before the first rename of a set and
// removed after the last, so that a run killed in between (SIGKILL, power)
// is finished by the next run into the folder, and the folder never keeps
// a mix of two sets beyond that.
constexpr const char kJournal[] = ".vek-publishing";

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

// A temporary of writeTemporaryFile for one of the result files:
// ".NAME.XXXXXX".
bool isResultTemporary(const std::string& entry) {
    for (const std::string& name : resultFileNames()) {
        const std::string prefix = "." + name + ".";
        if (entry.size() == prefix.size() + 6 && entry.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

// Finishes a publication a killed run left (its journal), then removes the
// temporaries killed runs left behind. Runs under the folder's lock, so no
// other run is writing them.
void recoverFolder(const std::string& folder) {
    const std::string journal = folder + "/" + kJournal;
    std::ifstream in(journal);
    if (in) {
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string action, first, second;
            std::getline(fields, action, '\t');
            std::getline(fields, first, '\t');
            std::getline(fields, second, '\t');
            // Names only, never paths: a journal cannot reach outside the folder.
            if (first.empty() || first.find('/') != std::string::npos ||
                second.find('/') != std::string::npos) {
                continue;
            }
            if (action == "rename" && !second.empty()) {
                ::rename((folder + "/" + first).c_str(), (folder + "/" + second).c_str());
            } else if (action == "remove") {
                ::unlink((folder + "/" + first).c_str());
            }
        }
        in.close();
        syncFolder(folder);
        ::unlink(journal.c_str());
    }
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (isResultTemporary(entry->d_name)) {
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
        "calibration.pdf"};
    return names;
}

FileSet::FileSet(std::string folder) : folder_(std::move(folder)) {}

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
    entries_.push_back({name, writeTemporaryFile(folder_ + "/" + name, text), false});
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
    std::string plan;
    for (const Entry& entry : entries_) {
        plan += "rename\t" + baseName(entry.path) + "\t" + entry.name + "\n";
    }
    for (const std::string& name : managed) {
        if (!holds(name)) plan += "remove\t" + name + "\n";
    }
    const std::string journal = folder_ + "/" + kJournal;
    try {
        writeFileAtomically(journal, plan);
        syncFolder(folder_);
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
    }
    published_ = true;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (!failure.empty()) {
        throw std::runtime_error(failure);
    }
}

FolderLock::FolderLock(const std::string& folder) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        throw UsageError("--out " + folder + ": cannot open the folder: " + std::strerror(errno));
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        if (error == EWOULDBLOCK) {
            throw UsageError("--out " + folder +
                             " is being written by another vek run; wait for it to end or "
                             "give another folder");
        }
        throw UsageError("--out " + folder + ": cannot lock the folder: " +
                         std::strerror(error));
    }
    recoverFolder(folder);
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace cli
}  // namespace vek
