// Keeping a command's outputs apart from its inputs and from each other.

#ifndef VEK_WORKFLOW_RESULTS_OUTPUT_PATHS_H
#define VEK_WORKFLOW_RESULTS_OUTPUT_PATHS_H

#include <string>
#include <vector>

namespace vek {

// A file a command reads or writes, with the option that named it for
// messages ("RATINGS", "--labels", "--out").
struct NamedPath {
    std::string path;
    std::string option;
};

// Refuses (RefusedOutput: exit 2, before anything is written) an output that
// is one of the inputs or another output: the same file by device and
// inode, through any link or spelling. An output that does not exist yet
// is compared by its folder's device and inode and its name. Also refuses
// an output that exists and is not a regular file (a device, a FIFO, a
// socket, a folder), which the rename into place would replace, and
// an output another vek run holds the lock of (OutputFileLock,
// workflow/sweeps/output_lock.h):
// replacing it would send that run's rows to a file no name reaches.
void checkOutputsApart(const std::vector<NamedPath>& inputs,
                       const std::vector<NamedPath>& outputs);

// FOLDER/NAME for each name, each named "--out" in messages.
std::vector<NamedPath> folderFiles(const std::string& folder,
                                   const std::vector<std::string>& names);

// Refuses (RefusedOutput) a folder the results cannot go into, before any
// work: makes it and its missing parents, then creates and removes a
// probe file in it, so that a missing permission or a full disk shows
// now, not after the run. The folders it made are removed again when it
// is destroyed before keep(), if still empty: a refused run leaves
// nothing behind.
class PreparedFolder {
public:
    explicit PreparedFolder(const std::string& folder);
    ~PreparedFolder();
    PreparedFolder(const PreparedFolder&) = delete;
    PreparedFolder& operator=(const PreparedFolder&) = delete;
    void keep() { made_.clear(); }

private:
    void removeMade();  // innermost first, each only when empty
    std::vector<std::string> made_;  // outermost first
};

}  // namespace vek

#endif
