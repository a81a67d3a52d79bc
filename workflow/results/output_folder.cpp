/*
 * Answers questions about a path with stat, which follows links, and creates folders for results
 * with mkdir. Bad usage found by checkOutputFolder is a RefusedOutput, while a failed creation is
 * a std::runtime_error carrying the errno text.
 */
#include "output_folder.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "file_writes.h"
#include "refused_output.h"

namespace vek {

bool isDirectory(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool pathExists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

void checkOutputFolder(const std::string& folder) {
    if (pathExists(folder) && !isDirectory(folder)) {
        throw RefusedOutput("--out " + folder + " exists and is not a folder");
    }
}

void makeFolder(const std::string& folder) {
    // mkdir is tried before looking, so a folder another process makes at the same moment counts
    // as success, while a plain file of that name does not.
    if (::mkdir(folder.c_str(), 0777) != 0 && !(errno == EEXIST && isDirectory(folder))) {
        throw std::runtime_error("cannot create the folder " + folder + ": " +
                                 std::strerror(errno));
    }
}

std::string makeNewRunFolder(const std::string& prefix) {
    char stamp[32];
    const std::time_t t = std::time(nullptr);
    std::tm local;
    localtime_r(&t, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = prefix + "-" + stamp;
    for (int attempt = 1; attempt < 10000; ++attempt) {
        // Tries BASE, then BASE-2, BASE-3 and so on up to BASE-9999.
        const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        if (::mkdir(name.c_str(), 0777) == 0) {
            return name;
        }
        // Only a taken name is worth another number; other errors end the search at once.
        if (errno != EEXIST) {
            throw std::runtime_error("cannot create the folder " + name + ": " +
                                     std::strerror(errno));
        }
    }
    throw std::runtime_error("cannot find a new folder name like " + base);
}

}  // namespace vek
