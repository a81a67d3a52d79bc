#include "published_set.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "command_line.h"

namespace vek {
namespace cli {

const std::vector<std::string>& resultFileNames() {
    static const std::vector<std::string> names = {
        "suspects.csv",    "flagged_ratings.csv", "console.txt",    "metrics.json",
        "calibration.csv", "calibration.json",    "calibration.svg"};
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
    for (const Entry& entry : entries_) {
        const std::string target = folder_ + "/" + entry.name;
        if (::rename(entry.path.c_str(), target.c_str()) != 0 && failure.empty()) {
            failure = "cannot write " + target + ": " + std::strerror(errno);
        }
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
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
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
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace cli
}  // namespace vek
