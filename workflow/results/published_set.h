// A run's result files published into their folder as one set: the folder
// holds exactly the files of the last complete run, never a mix of two.

#ifndef VEK_WORKFLOW_RESULTS_PUBLISHED_SET_H
#define VEK_WORKFLOW_RESULTS_PUBLISHED_SET_H

#include <string>
#include <utility>
#include <vector>

namespace vek {

// Every file a vek detect or vek calibrate run may leave in its folder: a
// run removes those of an earlier run that it does not write itself.
const std::vector<std::string>& resultFileNames();

// The journal a calibration appends its rows to while it runs, in its
// folder; it becomes calibration.csv when the run's set is published.
constexpr const char kCalibrationJournal[] = ".calibration.csv.partial";

// The files of one run. Each is written whole under a temporary name as it
// is added (the slow part, which may fail or be interrupted: the earlier
// set stays as it was); publish() then renames them over their names and
// removes the earlier run's other files, with Ctrl-C, termination and
// hangup held off meanwhile, so that no signal leaves half of each set. A
// journal in the folder lists the set first; should the process die all
// the same (SIGKILL, power), the next FolderLock on the folder finishes the
// set and removes the temporaries such runs left.
// Temporaries are named ".vek-RUNID.NAME" and the journal lists only those
// of its run: nothing else in the folder is ever moved or removed.
// Temporaries not published are removed when the set is destroyed.
class FileSet {
public:
    explicit FileSet(std::string folder);
    ~FileSet();
    FileSet(const FileSet&) = delete;
    FileSet& operator=(const FileSet&) = delete;

    // Writes text for FOLDER/name, name one of resultFileNames(). Throws
    // std::runtime_error naming it.
    void add(const std::string& name, const std::string& text);
    // A file this run wrote itself (a journal appended to as the run goes)
    // that becomes FOLDER/name on publishing. It is left where it is when
    // the set is not published: it is what a rerun goes on from.
    void adopt(const std::string& name, const std::string& path);
    // Replaces the folder's earlier set with this one; every name of
    // `managed` that this set lacks is removed. Throws std::runtime_error
    // when a rename fails (the files renamed by then stay).
    void publish(const std::vector<std::string>& managed);
    bool holds(const std::string& name) const;
    const std::string& folder() const { return folder_; }

private:
    struct Entry {
        std::string name;
        std::string path;
        bool adopted;
    };
    std::string folder_;
    // Names this run's temporaries and its journal, so that a later run
    // acts only on files a run of vek made.
    std::string runId_;
    std::vector<Entry> entries_;
    bool published_ = false;
};

// An exclusive advisory lock (flock) on the folder itself, held until
// destroyed: a second vek run into the same folder is refused at once
// (RefusedOutput) instead of both publishing over each other. Taking it
// finishes what a killed run's journal lists; a journal vek did not write
// (another kind of file, or lines no run writes) is refused (RefusedOutput
// naming it) before anything in the folder changes.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace vek

#endif
