#ifndef VEK_RATING_FILES_RATING_DATA_H
#define VEK_RATING_FILES_RATING_DATA_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vek {

// The layouts a rating file can have. Auto is only ever asked for; a read
// file always records the layout it was read in.
enum class RatingLayout {
    Auto,
    Whitespace,   // user item rating [timestamp ...], tab- or space-separated (u.data)
    DoubleColon,  // user::item::rating::timestamp (ratings.dat)
    Comma,        // user,item,rating[,timestamp ...], with or without a header line
};

// Name as written on the command line: "auto", "tab", "dat", "csv".
const char* layoutName(RatingLayout layout);
// Parses a layout name (also accepts "whitespace", "space", "u.data",
// "ratings.dat", "comma"); false when the name is unknown.
bool parseLayoutName(const std::string& name, RatingLayout* layout);
// What stands between a line's fields in layout, as the reader splits them:
// "::", ",", or blank (the tab or the space given) for Whitespace and Auto.
std::string fieldSeparator(RatingLayout layout, char blank = '\t');

// One observed rating, by row and column of the rating matrix.
struct Rating {
    int32_t user;   // row: index into RatingData::userIds
    int32_t item;   // column: index into RatingData::itemIds
    double value;   // > 0 and finite
    int64_t line;   // 1-based line of the file it came from
};

// How the file was written, so that rows can be added in the same layout
// (attack injection appends to a copy of the file).
struct FileFormat {
    RatingLayout layout = RatingLayout::Whitespace;
    char separator = '\t';         // Whitespace: the first separator seen (tab or space)
    bool header = false;           // Comma: the first line was a header
    std::string headerLine;        // that line, without its line ending
    int fieldCount = 3;            // fields on the first data line
    bool crlf = false;             // lines end in \r\n
    bool cr = false;               // lines end in a lone \r (old Mac exports)
    bool endsWithNewline = true;   // the last line has its line ending
};

// A rating file read into memory. Rows and columns are the users and items
// in the order of their ids: numerically ascending when every id of that
// kind is an integer, otherwise by byte-wise string order (ties between
// integers written differently, such as 7 and 007, by string order).
// Every output of the workflow speaks in these ids, never in row numbers.
struct RatingData {
    std::string path;                  // as given to the reader
    FileFormat format;
    std::vector<std::string> userIds;  // row i -> the user's id token
    std::vector<std::string> itemIds;  // column j -> the item's id token
    std::vector<Rating> ratings;       // in file order

    int32_t users() const { return static_cast<int32_t>(userIds.size()); }
    int32_t items() const { return static_cast<int32_t>(itemIds.size()); }
};

// Bad input: names the file, the line (0 when the problem is not on one
// line) and what was wrong. what() is the whole message, ready to print:
// "PATH:LINE: what was wrong" or "PATH: what was wrong".
class InputFileError : public std::runtime_error {
public:
    InputFileError(const std::string& path, int64_t line, const std::string& problem);
    const std::string& path() const { return path_; }
    int64_t line() const { return line_; }
    const std::string& problem() const { return problem_; }

private:
    std::string path_;
    int64_t line_;
    std::string problem_;
};

// The module's limit on the element count of the rating matrix.
constexpr int64_t kMaxMatrixEntries = 2147483647;

// Renumbers rows and columns by the id order above and rewrites every
// Rating's user and item to match. Readers call it once all ids are known;
// code that adds users or items calls it afterwards, so that the matrix is
// the one a reader would build from the same ratings written to a file.
// Throws std::invalid_argument when one id is on two rows (or columns) and
// std::out_of_range when a rating has no row or column; the data is then
// left as it was.
void orderIds(RatingData* data);

// The m x n column-major matrix the module takes: entry (user, item) is the
// rating, 0 where there is none. Throws InputFileError when users x items
// exceeds kMaxMatrixEntries (before allocating anything) and std::bad_alloc
// when the memory is not there.
std::vector<double> ratingMatrix(const RatingData& data);

// The other way: the ratings of an m x n column-major matrix as VEK takes
// it, as a reader would build them from a file listing them user by user,
// under the ids "1".."m" and "1".."n": an entry > 0 is a rating, any other
// finite value none. path is empty. Throws std::invalid_argument for a NaN
// or Inf entry (naming its 1-based row and column), a negative size, or
// more than kMaxMatrixEntries entries.
RatingData ratingDataOfMatrix(const double* values, int64_t m, int64_t n);

}  // namespace vek

#endif
