/*
 * Loads a file into memory, turns away content that is not plain text, and hands the rest out as
 * lines and tokens without copying. readTextFile returns the one owned string; LineCursor and
 * trimBlanks give views into the text they receive, so that string must outlive them.
 * refuseNonText belongs before the first line is read, because the cursor looks at nothing but the
 * byte order mark and the line endings.
 */
#include "text_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "workflow/rating_files/rating_data.h"

namespace vek {
namespace internal {

std::string readTextFile(const std::string& path) {
    // Cleared so that the reason in the messages below is not one left over from an earlier call.
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                          &std::fclose);
    if (!file) {
        throw InputFileError(path, 0, std::string("cannot open the file: ") + std::strerror(errno));
    }
    std::string text;
    struct stat info;
    // The size is only a hint that saves reallocations; a pipe has no useful size, and its text
    // simply grows as it is read.
    if (fstat(fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        text.reserve(static_cast<size_t>(info.st_size) + 1);
    }
    // Read in chunks rather than trusting the size, so that pipes and files
    // that grow while being read still come in whole.
    char buffer[1 << 16];
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        text.append(buffer, got);
        // A short read means either the end of the file or an error; ferror below tells the two
        // apart.
        if (got < sizeof buffer) break;
    }
    if (std::ferror(file.get())) {
        throw InputFileError(path, 0, std::string("cannot read the file: ") + std::strerror(errno));
    }
    return text;
}

LineCursor::LineCursor(std::string_view text) : rest_(text) {
    // Left in place, the three bytes of the mark would become part of the first field of the first
    // line.
    if (rest_.size() >= 3 && rest_.compare(0, 3, "\xEF\xBB\xBF") == 0) rest_.remove_prefix(3);
}

// Finds the nearest \n, then looks for a lone \r in front of it. In "a\rb\r\n" the \n is at 4 and
// the \r at 3 belongs to it, so the search covers bytes 0 to 2, finds the \r at 1 and returns "a"
// with Cr. The next call returns "b" with CrLf.
bool LineCursor::next(std::string_view* line) {
    if (rest_.empty()) return false;
    const void* found = std::memchr(rest_.data(), '\n', rest_.size());
    size_t length = found ? static_cast<size_t>(static_cast<const char*>(found) - rest_.data())
                          : rest_.size();
    // A \r before the \n (or the end) that is not the last byte of the
    // line ends the line there: a lone \r is a line ending too.
    const size_t scan = found && length > 0 && rest_[length - 1] == '\r' ? length - 1 : length;
    const void* cr = std::memchr(rest_.data(), '\r', scan);
    if (cr) {
        length = static_cast<size_t>(static_cast<const char*>(cr) - rest_.data());
        *line = rest_.substr(0, length);
        rest_.remove_prefix(length + 1);
        ending_ = LineEnding::Cr;
    } else if (found) {
        *line = rest_.substr(0, length);
        rest_.remove_prefix(length + 1);
        // The \n is already cut off here, so a \r that is now the last byte is the first half of a
        // \r\n and is dropped as well.
        ending_ = length > 0 && (*line)[length - 1] == '\r' ? LineEnding::CrLf : LineEnding::Lf;
        if (ending_ == LineEnding::CrLf) line->remove_suffix(1);
    } else {
        *line = rest_;
        // Nothing is left, so the next call returns false; a text that ends in a line ending
        // therefore yields no extra empty line.
        rest_ = std::string_view();
        ending_ = LineEnding::None;
    }
    ++number_;
    return true;
}

size_t countLinesAtMost(std::string_view text) {
    const size_t lf = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    const size_t cr = static_cast<size_t>(std::count(text.begin(), text.end(), '\r'));
    return std::max(lf, cr) + 1;
}

size_t findControlByte(std::string_view token) {
    for (size_t k = 0; k < token.size(); ++k) {
        // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20; the
        // cast keeps UTF-8 ids from being reported.
        const unsigned char c = static_cast<unsigned char>(token[k]);
        if (c < 0x20 || c == 0x7F) return k;
    }
    return std::string_view::npos;
}

void refuseNonText(std::string_view text, const std::string& name) {
    struct Magic {
        const char* bytes;
        size_t size;
        const char* what;
        const char* fix;  // the command that makes the text, before the path
    };
    // Sizes are given because a magic may contain a NUL, where a C string would end. The fix text
    // leaves its bracket open for the name and ")", as in "(gunzip ratings.gz)".
    static const Magic kMagic[] = {
        {"\x1F\x8B", 2, "a gzip-compressed file", "decompress it first (gunzip "},
        // "BZh", the block size, then the magic of a block or of the end.
        {"BZh", 3, "a bzip2-compressed file", "decompress it first (bunzip2 "},
        {"\xFD" "7zXZ\x00", 6, "an xz-compressed file", "decompress it first (unxz "},
        {"\x28\xB5\x2F\xFD", 4, "a zstd-compressed file", "decompress it first (unzstd "},
        {"PK\x03\x04", 4, "a zip archive", "extract the rating file from it first (unzip "},
        {"PK\x05\x06", 4, "an empty zip archive", "extract the rating file from it first (unzip "},
        {"\xFF\xFE", 2, "UTF-16 text", "convert it to UTF-8 first (iconv -f UTF-16 -t UTF-8 "},
        {"\xFE\xFF", 2, "UTF-16 text", "convert it to UTF-8 first (iconv -f UTF-16 -t UTF-8 "},
    };
    for (const Magic& m : kMagic) {
        if (text.size() >= m.size && text.compare(0, m.size, std::string_view(m.bytes, m.size)) == 0) {
            // bzip2's "BZh" is printable text: only with what follows it.
            if (m.size == 3 && (text.size() < 10 || text[3] < '1' || text[3] > '9' ||
                                (text.compare(4, 6, "\x31\x41\x59\x26\x53\x59") != 0 &&
                                 text.compare(4, 6, "\x17\x72\x45\x38\x50\x90") != 0))) {
                // Ordinary text that happens to begin with "BZh" is let through; the full test
                // needs ten bytes, 3 + 1 + 6.
                continue;
            }
            throw InputFileError(name, 0,
                                 std::string("this is ") + m.what + "; " + m.fix + name + ")");
        }
    }
}

std::string_view trimBlanks(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isBlankChar(text[begin])) ++begin;
    while (end > begin && isBlankChar(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string quoteToken(std::string_view token) {
    // Counts bytes of the token, not of the output: an escaped byte prints as four characters, so
    // the longest result is 40 x 4 + 3 dots + 2 quotes = 165.
    constexpr size_t kShown = 40;
    std::string out = "'";
    for (size_t k = 0; k < token.size() && k < kShown; ++k) {
        const unsigned char c = static_cast<unsigned char>(token[k]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            // Holds the backslash, the x, two hex digits and the closing NUL.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    if (token.size() > kShown) out += "...";
    out += "'";
    return out;
}

}  // namespace internal
}  // namespace vek
