/*
 * Loads input files as raw bytes and cuts them into lines and tokens for the readers. Lines and
 * trimmed pieces are views into the caller's text, not copies, so the loaded string must outlive
 * the cursor and whatever it handed out. quoteToken instead builds a new string, for error
 * messages.
 */
#include "text_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "../rating_data.h"

namespace vek {
namespace internal {

std::string readTextFile(const std::string& path) {
    // Cleared so that the message below cannot report a stale error from an earlier call.
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                          &std::fclose);
    if (!file) {
        throw InputFileError(path, 0, std::string("cannot open the file: ") + std::strerror(errno));
    }
    std::string text;
    struct stat info;
    if (fstat(fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        text.reserve(static_cast<size_t>(info.st_size) + 1);
    }
    // Read in chunks rather than trusting the size, so that pipes and files
    // that grow while being read still come in whole.
    char buffer[1 << 16];
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        text.append(buffer, got);
        // A short read means end of file or an error; ferror below tells which.
        if (got < sizeof buffer) break;
    }
    if (std::ferror(file.get())) {
        throw InputFileError(path, 0, std::string("cannot read the file: ") + std::strerror(errno));
    }
    return text;
}

LineCursor::LineCursor(std::string_view text) : rest_(text) {
    if (rest_.size() >= 3 && rest_.compare(0, 3, "\xEF\xBB\xBF") == 0) rest_.remove_prefix(3);
}

bool LineCursor::next(std::string_view* line) {
    // Text ending in a newline yields no extra empty line: "a\n" gives just "a".
    if (rest_.empty()) return false;
    const void* found = std::memchr(rest_.data(), '\n', rest_.size());
    size_t length = found ? static_cast<size_t>(static_cast<const char*>(found) - rest_.data())
                          : rest_.size();
    *line = rest_.substr(0, length);
    rest_.remove_prefix(found ? length + 1 : length);
    // A carriage return counts as part of the ending only before a newline; at the very end of the
    // text it stays in the line.
    crlf_ = found && length > 0 && (*line)[length - 1] == '\r';
    if (crlf_) line->remove_suffix(1);
    ++number_;
    return true;
}

std::string_view trimBlanks(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isBlankChar(text[begin])) ++begin;
    while (end > begin && isBlankChar(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string quoteToken(std::string_view token) {
    constexpr size_t kShown = 40;
    std::string out = "'";
    for (size_t k = 0; k < token.size() && k < kShown; ++k) {
        // Unsigned, or a byte such as 0xE9 could turn negative and print as more than two hex
        // digits.
        const unsigned char c = static_cast<unsigned char>(token[k]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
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
