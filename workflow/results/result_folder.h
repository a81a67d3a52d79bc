// The folder a run's set of result files goes into: checked and locked
// before any work, made when the first file is due.

#ifndef VEK_WORKFLOW_RESULTS_RESULT_FOLDER_H
#define VEK_WORKFLOW_RESULTS_RESULT_FOLDER_H

#include <memory>
#include <string>
#include <vector>

#include "output_paths.h"
#include "published_set.h"

namespace vek {

class ResultFolder {
public:
    // out: the folder asked for (made with its missing parents, checked
    // writable), or empty for a new folder PREFIX-DATE-TIME[-N] in the
    // current folder. Refuses (RefusedOutput) an out that is not a folder,
    // cannot be written, would put a result file or the calibration's
    // journal onto one of inputs, or is another run's (its lock held).
    ResultFolder(const std::string& out, const std::string& prefix,
                 const std::vector<NamedPath>& inputs);
    ResultFolder(const ResultFolder&) = delete;
    ResultFolder& operator=(const ResultFolder&) = delete;

    // The run's set of files in the folder, made and locked at the first call.
    FileSet& open();
    // Empty until open().
    const std::string& folder() const { return folder_; }

private:
    std::string out_;
    std::string prefix_;
    PreparedFolder prepared_;
    std::unique_ptr<FolderLock> lock_;
    std::unique_ptr<FileSet> set_;
    std::string folder_;
};

}  // namespace vek

#endif
