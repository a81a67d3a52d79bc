#ifndef VEK_RATING_FILES_DATA_IDENTITY_H
#define VEK_RATING_FILES_DATA_IDENTITY_H

#include <string>

#include "rating_data.h"

namespace vek {

// The identity of ratings as read, "USERSxITEMS-HASH": the matrix size and
// a 64-bit FNV-1a hash (16 hex digits) over every rating's user id, item
// id and value in file order. Rows of a sweep or a calibration carry it,
// so that a resumed run or a report never mixes rows of other ratings.
std::string dataIdentity(const RatingData& data);

}  // namespace vek

#endif
