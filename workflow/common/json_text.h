// The pieces of JSON that vek's files are written from: one escaping of
// strings and one spelling of numbers for metrics.json, calibration.json
// and the run record.

#ifndef VEK_COMMON_JSON_TEXT_H
#define VEK_COMMON_JSON_TEXT_H

#include <string>

namespace vek {

// text as a JSON string: quotes and backslashes escaped, \n and \t as
// such, other control characters as \u00XX; other bytes (UTF-8) as they are.
std::string jsonQuoted(const std::string& text);

// The shortest decimal that reads back as value; null for NaN and
// infinities, which JSON cannot hold.
std::string jsonNumber(double value);

}  // namespace vek

#endif
