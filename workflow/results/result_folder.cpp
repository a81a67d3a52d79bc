#include "result_folder.h"

#include "output_folder.h"

namespace vek {

namespace {

// A folder that cannot be made or written is found before any work.
std::string checkedFolder(const std::string& out) {
    if (!out.empty()) checkOutputFolder(out);
    return out.empty() ? "." : out;
}

}  // namespace

ResultFolder::ResultFolder(const std::string& out, const std::string& prefix,
                           const std::vector<NamedPath>& inputs)
    : out_(out), prefix_(prefix), prepared_(checkedFolder(out)) {
    if (out_.empty()) return;
    std::vector<std::string> names = resultFileNames();
    names.push_back(kCalibrationJournal);
    // Outputs onto an input are found before the ratings are read.
    checkOutputsApart(inputs, folderFiles(out_, names));
    // One run per folder: a second is refused before any work.
    lock_ = std::make_unique<FolderLock>(out_);
}

FileSet& ResultFolder::open() {
    if (set_) return *set_;
    folder_ = out_.empty() ? makeNewRunFolder(prefix_) : out_;
    makeFolder(folder_);
    prepared_.keep();
    if (!lock_) lock_ = std::make_unique<FolderLock>(folder_);
    set_ = std::make_unique<FileSet>(folder_);
    return *set_;
}

}  // namespace vek
