/*
 * Guards a command's output paths before results are written. checkOutputsApart reduces each path
 * to an Identity, compares every output with the inputs and the earlier outputs, then looks at its
 * file kind and lock. PreparedFolder creates the output folder and tries a write in it, and made_
 * holds the folders it created until keep() clears the list or they are removed again.
 */
#include "output_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_writes.h"
#include "refused_output.h"
#include "workflow/sweeps/output_lock.h"

namespace vek {
namespace {

// A file's identity: device and inode when it exists, else its folder's
// device and inode and its last name.
struct Identity {
    bool exists = false;
    // The file's own numbers, or its folder's when exists is false, so the two cases must not be
    // compared with each other.
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // when it does not exist
    // False when neither the path nor its folder could be examined; such an identity matches
    // nothing.
    bool known = false;
    mode_t mode = 0;  // when it exists
};

Identity identityOf(const std::string& path) {
    Identity id;
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) {
        id.exists = id.known = true;
        id.mode = info.st_mode;
        id.device = info.st_dev;
        id.inode = info.st_ino;
        return id;
    }
    const size_t slash = path.find_last_of('/');
    // The slash stays on the folder, so that "/x" looks in "/" and not in an empty path.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    id.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (::stat(folder.c_str(), &info) == 0) {
        id.known = true;
        id.device = info.st_dev;
        id.inode = info.st_ino;
    }
    return id;
}

bool same(const Identity& a, const Identity& b) {
    return a.known && b.known && a.exists == b.exists && a.device == b.device &&
           a.inode == b.inode && a.name == b.name;
}

std::string describe(const NamedPath& p) { return p.option + " " + p.path; }

// The caller has already ruled out regular files, so the last return covers only kinds not named
// above it.
const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

void checkOutputsApart(const std::vector<NamedPath>& inputs,
                       const std::vector<NamedPath>& outputs) {
    std::vector<Identity> in, out;
    for (const NamedPath& p : inputs) in.push_back(identityOf(p.path));
    for (const NamedPath& p : outputs) out.push_back(identityOf(p.path));
    for (size_t k = 0; k < outputs.size(); ++k) {
        for (size_t j = 0; j < inputs.size(); ++j) {
            if (same(out[k], in[j])) {
                throw RefusedOutput(describe(outputs[k]) + " is " + describe(inputs[j]) +
                                 ", which this command reads: writing it would destroy the "
                                 "input; choose another output");
            }
        }
        // Looking only at earlier outputs tests each pair once and never compares an output with
        // itself.
        for (size_t j = 0; j < k; ++j) {
            if (same(out[k], out[j])) {
                throw RefusedOutput(describe(outputs[k]) + " is the same file as " +
                                 describe(outputs[j]) + ": one would overwrite the other");
            }
        }
        // Outputs are written under a temporary name and renamed over the
        // target: that would replace a device, FIFO or socket with a file.
        if (out[k].exists && !S_ISREG(out[k].mode)) {
            throw RefusedOutput(describe(outputs[k]) + " is " + kindOf(out[k].mode) +
                             ": vek writes its outputs as regular files, renamed into place, "
                             "which would replace it; name a regular file");
        }
        if (out[k].exists && lockedByAnotherRun(outputs[k].path)) {
            throw RefusedOutput(lockedFileMessage(describe(outputs[k])));
        }
    }
}

std::vector<NamedPath> folderFiles(const std::string& folder,
                                   const std::vector<std::string>& names) {
    std::vector<NamedPath> files;
    for (const std::string& name : names) files.push_back({folder + "/" + name, "--out"});
    return files;
}

PreparedFolder::PreparedFolder(const std::string& folder) {
    // Each missing parent in turn, as mkdir -p.
    for (size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
        const std::string part = slash == std::string::npos ? folder : folder.substr(0, slash);
        struct stat info;
        if (!part.empty() && ::stat(part.c_str(), &info) != 0) {
            if (::mkdir(part.c_str(), 0777) == 0) {
                // Only folders this call created are listed, so one that was there before, or that
                // another process made meanwhile (EEXIST), is not removed.
                made_.push_back(part);
            } else if (errno != EEXIST) {
                const int error = errno;
                // Called by hand before each throw, because a destructor does not run for an
                // object whose constructor throws. errno is copied first, since rmdir can change
                // it.
                removeMade();
                throw RefusedOutput("--out " + folder + ": cannot create the folder " + part +
                                 ": " + std::strerror(error));
            }
        } else if (!part.empty() && !S_ISDIR(info.st_mode)) {
            removeMade();
            throw RefusedOutput("--out " + folder + ": " + part + " is not a folder");
        }
        if (slash == std::string::npos) break;
    }
    // A probe file with a byte in it: creating one shows a missing write
    // permission, writing one a full disk.
    const std::string probe = folder + "/.vek-write-test";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        removeMade();
        throw RefusedOutput("--out " + folder + ": cannot write in the folder: " +
                         std::strerror(error));
    }
    // The fsync makes the system put the byte on the disk now, so an error that write alone would
    // not report shows here.
    const bool wrote = ::write(fd, "\n", 1) == 1 && ::fsync(fd) == 0;
    // Copied before close and unlink can change it; it has meaning only when wrote is false.
    const int error = errno;
    ::close(fd);
    ::unlink(probe.c_str());
    if (!wrote) {
        removeMade();
        throw RefusedOutput("--out " + folder + ": cannot write in the folder: " +
                         std::strerror(error));
    }
}

void PreparedFolder::removeMade() {
    // "a/b" goes before "a", because rmdir refuses a folder that is not empty. Its failure is
    // ignored, so a folder that has gained files stays.
    for (auto k = made_.rbegin(); k != made_.rend(); ++k) ::rmdir(k->c_str());
    made_.clear();
}

// Does nothing after keep(), which leaves the list empty.
PreparedFolder::~PreparedFolder() { removeMade(); }

}  // namespace vek
