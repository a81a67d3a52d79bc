// Files written whole or not at all.

#ifndef VEK_WORKFLOW_RESULTS_FILE_WRITES_H
#define VEK_WORKFLOW_RESULTS_FILE_WRITES_H

#include <string>

namespace vek {

// Writes text to path through a temporary file in the same folder, renamed
// over path once complete, so an interrupted or failed write leaves path
// as it was and no partial file behind. Throws std::runtime_error naming
// the path on failure.
void writeFileAtomically(const std::string& path, const std::string& text);
// The first half of that: text written whole and synced under a temporary
// name beside path (".NAME.XXXXXX"), whose path is returned; the caller
// renames or removes it.
std::string writeTemporaryFile(const std::string& path, const std::string& text);
// Writes all of text to fd, through short writes and EINTR; false (errno
// set) on a failed write.
bool writeAll(int fd, const std::string& text);

}  // namespace vek

#endif
