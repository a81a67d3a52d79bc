#ifndef VEK_RATING_FILES_NUMBER_TEXT_H
#define VEK_RATING_FILES_NUMBER_TEXT_H

#include <string>

namespace vek {

// The shortest decimal text that reads back as the same double ("4",
// "0.05", "1e+20", "nan", "inf", "-inf"), independent of the locale: how
// every file we write spells a number, so that reading it back gives the
// bits that were written.
std::string shortestNumber(double value);

// A metric, share or score for a person to read on a console: three decimals
// from 1 up ("1.000", "12.346") and for 0, three significant digits below 1
// ("0.500", "0.0199", "0.000123"), "%.3g" below 1e-4 and from 1e9 up, where
// fixed digits would be mostly zeros ("1.23e-05"). Never "-0.000". Not for
// files: they keep every digit (shortestNumber).
std::string formatMetric(double value);

// A tau (or any hyper-parameter) for a console: four significant digits,
// as "%.4g" ("0.01", "0.01235", "1e-05").
std::string formatTau(double value);

}  // namespace vek

#endif
