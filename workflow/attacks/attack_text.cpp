// The profiles' ratings as text, in the layout of the file they join.

#include "inject_attack.h"

#include <string>

#include "workflow/common/csv_text.h"
#include "workflow/rating_files/number_text.h"

namespace vek {

namespace {

// An id as a comma-layout field: in double quotes, a quote doubled, when
// the reader would otherwise split it, trim it or take it for quoted.
std::string commaField(const std::string& id) {
    const bool plain = id.find_first_of(",\"") == std::string::npos && !id.empty() &&
                       id.front() != ' ' && id.front() != '\t' && id.back() != ' ' &&
                       id.back() != '\t';
    return plain ? id : csvQuoted(id);
}

}  // namespace

std::string formatInjectedLines(const Injection& injection) {
    const RatingData& data = injection.attacked;
    const FileFormat& format = data.format;
    const std::string ending = format.cr ? "\r" : format.crlf ? "\r\n" : "\n";
    const std::string separator = fieldSeparator(format.layout, format.separator);
    std::string extra;
    for (int field = 4; field <= format.fieldCount; ++field)
        extra += separator + "0";

    std::string text;
    if (!injection.originalEndsWithNewline)
        text += ending;
    for (size_t k = static_cast<size_t>(injection.firstInjected); k < data.ratings.size(); ++k) {
        const Rating& r = data.ratings[k];
        if (format.layout == RatingLayout::Comma) {
            text += commaField(data.userIds[r.user]);
            text += separator;
            text += commaField(data.itemIds[r.item]);
        } else {
            text += data.userIds[r.user];
            text += separator;
            text += data.itemIds[r.item];
        }
        text += separator;
        text += shortestNumber(r.value);
        text += extra;
        text += ending;
    }
    return text;
}

}  // namespace vek
