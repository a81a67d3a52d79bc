#ifndef VEK_RATING_FILES_INTERNAL_MATRIX_SIZE_H
#define VEK_RATING_FILES_INTERNAL_MATRIX_SIZE_H

#include <cstdint>
#include <string>

#include "workflow/rating_files/rating_data.h"

namespace vek {
namespace internal {

// Throws InputFileError (line 0) when a users x items matrix would exceed
// the module's limit. Counts come from vector sizes, so each is below 2^31
// in practice and the product cannot overflow int64.
inline void checkMatrixSize(const std::string& path, int64_t users, int64_t items) {
    if (users > 0 && items > 0 && users * items > kMaxMatrixEntries) {
        throw InputFileError(path, 0,
                             std::to_string(users) + " users x " + std::to_string(items) +
                                 " items = " + std::to_string(users * items) +
                                 " matrix entries, more than the module's limit of " +
                                 std::to_string(kMaxMatrixEntries));
    }
}

}  // namespace internal
}  // namespace vek

#endif
