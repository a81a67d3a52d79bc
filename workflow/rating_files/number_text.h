#ifndef VEK_RATING_FILES_NUMBER_TEXT_H
#define VEK_RATING_FILES_NUMBER_TEXT_H

#include <string>

namespace vek {

// The shortest decimal text that reads back as the same double ("4",
// "0.05", "1e+20", "nan", "inf", "-inf"), independent of the locale: how
// every file we write spells a number, so that reading it back gives the
// bits that were written.
std::string shortestNumber(double value);

}  // namespace vek

#endif
