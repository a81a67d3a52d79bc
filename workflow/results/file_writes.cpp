/*
 * Puts a text on disk in two stages: the bytes go to a hidden temporary beside the target, and a
 * single rename then gives them the target's name. The temporary shares the target's folder
 * because rename cannot cross file systems. A system call that fails ends in std::runtime_error
 * with the errno text, after any temporary already made is unlinked.
 */
#include "file_writes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vek {

namespace {

std::string errnoText() {
    return std::strerror(errno);
}

}  // namespace

bool writeAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A short write moves the offset on: if 4 of 10 bytes are taken, the next pass sends 6
        // from offset 4.
        written += static_cast<size_t>(n);
    }
    return true;
}

std::string writeTemporaryFile(const std::string& path, const std::string& text) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // "out/a.csv" gives "out/.a.csv.XXXXXX"; mkstemp overwrites the X's in place, so the string
    // cannot be const.
    std::string temporary = folder + "/." + name + ".XXXXXX";
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        throw std::runtime_error("cannot create a file in " + folder + ": " + errnoText());
    }
    bool ok = writeAll(fd, text);
    // Saved here because the calls below, close among them, can change errno.
    const std::string failure = ok ? std::string() : errnoText();
    // Readable like any file the user makes; mkstemp creates it private.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022 the mode becomes 0644. The fsync precedes the caller's rename, so the
    // final name is not given to unsynced data.
    ok = ok && ::fchmod(fd, 0666 & ~mask) == 0 && ::fsync(fd) == 0;
    // close stands on the left so the descriptor is released even when ok is already false.
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        const std::string reason = failure.empty() ? errnoText() : failure;
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": " + reason);
    }
    return temporary;
}

void writeFileAtomically(const std::string& path, const std::string& text) {
    const std::string temporary = writeTemporaryFile(path, text);
    // Only a regular file (or a link) is ever renamed over: a device or FIFO
    // that appeared since the checks stays as it is.
    struct stat target;
    // lstat looks at a link itself, which is what rename replaces, not the file it points to.
    if (::lstat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode) &&
        !S_ISLNK(target.st_mode)) {
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": it is not a regular file");
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = errnoText();
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": " + reason);
    }
}

}  // namespace vek
