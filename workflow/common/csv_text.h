// CSV fields as every file of vek writes and reads them: the one quoting
// rule and the one splitter.

#ifndef VEK_COMMON_CSV_TEXT_H
#define VEK_COMMON_CSV_TEXT_H

#include <string>
#include <string_view>
#include <vector>

namespace vek {

// text in double quotes, each quote doubled.
std::string csvQuoted(const std::string& text);

// A CSV field, in double quotes (a quote doubled) when it holds a comma, a
// quote or a line break, as is otherwise.
std::string csvField(const std::string& text);

// Splits one CSV line into fields: fields in double quotes may hold
// commas and doubled quotes. False when a quote is left open.
bool splitCsvLine(std::string_view line, std::vector<std::string>* fields);

}  // namespace vek

#endif
