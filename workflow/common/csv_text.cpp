/*
 * Quotes CSV fields and splits lines back into them; the splitter walks the line once, with one
 * flag for being inside quotes.
 */
#include "csv_text.h"

namespace vek {

std::string csvField(const std::string& text) {
    return text.find_first_of(",\"\r\n") == std::string::npos ? text : csvQuoted(text);
}

std::string csvQuoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') {
            quoted += '"';
        }
        quoted += c;
    }
    return quoted + "\"";
}

bool splitCsvLine(std::string_view line, std::vector<std::string>* fields) {
    fields->clear();
    std::string field;
    bool inQuotes = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inQuotes) {
            if (c == '"') {
                if (i + 1 < line.size() && line[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field += c;
            }
        } else if (c == '"') {
            // A quote opens quoting anywhere in a field, not just at its start: ab"c,d" is the one
            // field abc,d.
            inQuotes = true;
        } else if (c == ',') {
            fields->push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // No comma ends the last field, so it is added here; an empty line gives one empty field.
    fields->push_back(field);
    return !inQuotes;
}

}  // namespace vek
