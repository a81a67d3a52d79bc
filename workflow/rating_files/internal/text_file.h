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

// InputFileError (line 0) when the text starts with the magic bytes of a
// compressed file or archive (gzip, bzip2, xz, zstd, zip) or is UTF-16:
// read as text, such a file would only be reported as a layout problem.
void refuseNonText(std::string_view text, const std::string& name);

// How a line ended.
enum class LineEnding { None, Lf, CrLf, Cr };

// The lines of a text one by one, numbered from 1: a leading UTF-8 byte
// order mark is dropped, lines end in \n, \r\n or a lone \r (old Mac
// exports), and a last line without an ending is still a line.
class LineCursor {
public:
    explicit LineCursor(std::string_view text);
    // The next line without its ending; false after the last one.
    bool next(std::string_view* line);
    int64_t lineNumber() const { return number_; }
    // How the line just returned ended.
    LineEnding ending() const { return ending_; }
    bool endedInCrlf() const { return ending_ == LineEnding::CrLf; }
    // The text after the line just returned.
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
    int64_t number_ = 0;
    LineEnding ending_ = LineEnding::None;
};

// The number of lines the cursor will return, at most (for sizing tables).
size_t countLinesAtMost(std::string_view text);

// The first control byte (below 0x20, or 0x7F) of token, or npos: such
// bytes cannot be part of an id written to the outputs.
size_t findControlByte(std::string_view token);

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
