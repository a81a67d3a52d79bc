// One writer per file a run appends to (a sweep file), whichever front end
// runs it: the vek command and the Python package take the same lock.

#ifndef VEK_SWEEPS_OUTPUT_LOCK_H
#define VEK_SWEEPS_OUTPUT_LOCK_H

#include <stdexcept>
#include <string>

namespace vek {

// A file that cannot be locked for writing: another run holds its lock
// (busy()), or it cannot be opened or locked at all. what() names the file
// by what (the option that named it, then the path).
class OutputLockError : public std::runtime_error {
public:
    OutputLockError(const std::string& message, bool busy)
        : std::runtime_error(message), busy_(busy) {}
    bool busy() const { return busy_; }

private:
    bool busy_;
};

// An exclusive advisory lock (flock) on a file a run appends to, held
// until destroyed: a second run on the same file, in this process or
// another, is refused at once with OutputLockError, instead of both
// appending rows over each other. The file is created when missing (the
// lock needs it), and removed again by the destructor when this run
// created it and left it empty. option names the file in messages
// ("--out", "out").
class OutputFileLock {
public:
    OutputFileLock(const std::string& path, const std::string& option);
    ~OutputFileLock();
    OutputFileLock(const OutputFileLock&) = delete;
    OutputFileLock& operator=(const OutputFileLock&) = delete;

private:
    std::string path_;
    int fd_ = -1;
    bool created_ = false;
};

// True when another run holds an OutputFileLock on path.
bool lockedByAnotherRun(const std::string& path);

// The refusal of a file another run holds the lock of; what names it.
std::string lockedFileMessage(const std::string& what);

}  // namespace vek

#endif
