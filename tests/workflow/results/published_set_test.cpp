/*
 * Exercises the writing of result files on a real temporary folder: FileSet collects files and
 * puts them in place on publish, FolderLock is held around it, and ResultFolder refuses folders it
 * must not write to. The tests put earlier files in place, run a set inside an inner scope so that
 * its destructors finish, then compare the folder's names and contents.
 */
#include "workflow/results/published_set.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "workflow/results/refused_output.h"
#include "workflow/results/result_folder.h"

namespace vek {
namespace {

// A fresh folder under the system's temporary folder, removed with its
// files afterwards.
class Folder {
public:
    Folder() {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/vek-results-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~Folder() {
        // rmdir removes empty folders only, so the files go first. names() returns a finished
        // copy, so the listing is closed before anything is deleted.
        for (const std::string& name : names()) ::unlink((path_ + "/" + name).c_str());
        ::rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; }
    void write(const std::string& name, const std::string& text) const {
        // The stream is a temporary, closed at the end of this statement, so the text is in the
        // file before the next step reads it.
        std::ofstream(path_ + "/" + name) << text;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path_ + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::set<std::string> names() const {
        std::set<std::string> out;
        DIR* dir = ::opendir(path_.c_str());
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // Other names that start with a dot are kept, so a hidden leftover would show up in
            // the comparisons.
            if (name != "." && name != "..") out.insert(name);
        }
        ::closedir(dir);
        return out;
    }

private:
    std::string path_;
};

TEST(FileSet, PublishingReplacesTheEarlierSetAndLeavesOtherFilesAlone) {
    Folder folder;
    folder.write("suspects.csv", "earlier\n");
    folder.write("metrics.json", "{}\n");
    folder.write("notes.txt", "the user's\n");
    {
        // Declared before the set, so it is destroyed after it and the lock covers the set's
        // cleanup too.
        FolderLock lock(folder.path());
        FileSet set(folder.path());
        set.add("suspects.csv", "user,score\n");
        set.add("run.json", "{\"run\": 1}\n");
        // Not yet published: the earlier set is whole.
        EXPECT_EQ(folder.read("suspects.csv"), "earlier\n");
        set.publish(resultFileNames());
    }
    // metrics.json is gone although the new set has no such file, so results of two runs do not
    // mix.
    EXPECT_EQ(folder.names(), (std::set<std::string>{"notes.txt", "run.json", "suspects.csv"}));
    EXPECT_EQ(folder.read("suspects.csv"), "user,score\n");
    EXPECT_EQ(folder.read("notes.txt"), "the user's\n");
}

TEST(FileSet, AnUnpublishedSetLeavesNoTemporaries) {
    Folder folder;
    folder.write("suspects.csv", "earlier\n");
    {
        FolderLock lock(folder.path());
        FileSet set(folder.path());
        set.add("suspects.csv", "new\n");
    }
    EXPECT_EQ(folder.names(), std::set<std::string>{"suspects.csv"});
    EXPECT_EQ(folder.read("suspects.csv"), "earlier\n");
}

TEST(ResultFolder, RefusesAFolderWhoseResultsWouldReplaceAnInput) {
    Folder folder;
    folder.write("suspects.csv", "user item rating\n");
    const std::string input = folder.path() + "/suspects.csv";
    // The input has the name of a result file, so publishing there would overwrite the ratings;
    // the constructor throws before anything is written.
    EXPECT_THROW(ResultFolder(folder.path(), "vek-test", {{input, "RATINGS"}}), RefusedOutput);
}

TEST(ResultFolder, OneRunAtATimePerFolder) {
    Folder folder;
    ResultFolder first(folder.path(), "vek-test", {});
    EXPECT_THROW(ResultFolder(folder.path(), "vek-test", {}), RefusedOutput);
    // The refused second attempt must leave the first holder able to open its folder.
    EXPECT_EQ(first.open().folder(), folder.path());
}

}  // namespace
}  // namespace vek
