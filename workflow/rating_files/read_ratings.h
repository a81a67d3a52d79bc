#ifndef VEK_RATING_FILES_READ_RATINGS_H
#define VEK_RATING_FILES_READ_RATINGS_H

#include <string>
#include <string_view>

#include "rating_data.h"

namespace vek {

// Reads a rating file in any of the layouts of RatingLayout; Auto
// recognises the layout from the file. Throws InputFileError for a missing,
// unreadable or empty file, a malformed line, an empty id, a rating that is
// not a finite number > 0, a duplicate (user, item) pair (naming both
// lines), and users x items over kMaxMatrixEntries. Nothing is returned on
// failure.
RatingData readRatingFile(const std::string& path, RatingLayout layout = RatingLayout::Auto);

// The same on text already in memory; name stands for the file in messages.
RatingData parseRatings(std::string_view text, const std::string& name,
                        RatingLayout layout = RatingLayout::Auto);

}  // namespace vek

#endif
