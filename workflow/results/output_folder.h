// The folder a command writes its set of results into.

#ifndef VEK_WORKFLOW_RESULTS_OUTPUT_FOLDER_H
#define VEK_WORKFLOW_RESULTS_OUTPUT_FOLDER_H

#include <string>

namespace vek {

bool isDirectory(const std::string& path);
bool pathExists(const std::string& path);
// Refuses (RefusedOutput) an --out that exists and is not a folder; called
// before any work, so bad usage writes nothing.
void checkOutputFolder(const std::string& folder);
// Makes the folder unless it is there; std::runtime_error on failure.
void makeFolder(const std::string& folder);
// A new folder PREFIX-DATE-TIME[-N] in the current folder, never an
// earlier run's: mkdir fails on an existing name, so two runs started in
// the same second still get different folders.
std::string makeNewRunFolder(const std::string& prefix);

}  // namespace vek

#endif
