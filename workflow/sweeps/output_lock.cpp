/*
 * Guards a file with a non-blocking flock, so that a second writer is turned away at once instead
 * of waiting. The constructor opens the file, creating it when missing, and locks it; closing the
 * descriptor in the destructor gives the lock up. A separate probe asks for a shared lock to learn
 * whether a writer is there.
 */
#include "output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vek {

std::string lockedFileMessage(const std::string& what) {
    return what + " is being written by another vek run (it holds the file's lock); wait for "
                  "that run to end, or give this one another file";
}

bool lockedByAnotherRun(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    // A shared lock clashes with an exclusive one but not with another shared one, so two probes
    // do not mistake each other for a writer.
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

OutputFileLock::OutputFileLock(const std::string& path, const std::string& option) : path_(path) {
    // With O_EXCL the open succeeds only if this call made the file, which is what created_
    // records.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
        created_ = true;
    } else if (errno == EEXIST) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd_ < 0) {
        throw OutputLockError(option + " " + path + ": cannot open: " + std::strerror(errno),
                              false);
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // Kept before close, which may change errno.
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        if (error == EWOULDBLOCK) {
            throw OutputLockError(lockedFileMessage(option + " " + path), true);
        }
        throw OutputLockError(option + " " + path + ": cannot lock: " + std::strerror(error),
                              false);
    }
}

OutputFileLock::~OutputFileLock() {
    if (fd_ < 0) return;
    struct stat info;
    // Nothing was written: leave no empty file behind a refused run.
    if (created_ && ::fstat(fd_, &info) == 0 && info.st_size == 0) ::unlink(path_.c_str());
    ::close(fd_);
}

}  // namespace vek
