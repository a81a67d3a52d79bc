#ifndef VEK_RATING_FILES_INTERNAL_TEXT_FILE_H
#define VEK_RATING_FILES_INTERNAL_TEXT_FILE_H

// Helpers shared by the rating-file and labels-file readers.

#include <cstdint>
#include <string>
#include <string_view>

namespace vek {
namespace internal {

// The whole file as bytes; InputFileError (line 0) when it cannot be opened
// or read, with the system's reason.
std::string readTextFile(const std::string& path);

// The lines of a text one by one, numbered from 1: a leading UTF-8 byte
// order mark is dropped, lines end in \n or \r\n, and a last line without
// an ending is still a line.
class LineCursor {
public:
    explicit LineCursor(std::string_view text);
    // The next line without its ending; false after the last one.
    bool next(std::string_view* line);
    int64_t lineNumber() const { return number_; }
    // The line just returned ended in \r\n.
    bool endedInCrlf() const { return crlf_; }

private:
    std::string_view rest_;
    int64_t number_ = 0;
    bool crlf_ = false;
};

inline bool isBlankChar(char c) { return c == ' ' || c == '\t'; }

// Without leading and trailing spaces and tabs.
std::string_view trimBlanks(std::string_view text);
inline bool isBlankLine(std::string_view line) { return trimBlanks(line).empty(); }

// A token from the input as messages show it: in quotes, control and
// non-ASCII bytes escaped, long tokens shortened, so that a message stays
// one readable line whatever the file holds.
std::string quoteToken(std::string_view token);

}  // namespace internal
}  // namespace vek

#endif
