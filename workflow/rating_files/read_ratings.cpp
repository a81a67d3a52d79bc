#include "read_ratings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "internal/matrix_size.h"
#include "internal/text_file.h"

namespace vek {
namespace {

using internal::isBlankChar;
using internal::quoteToken;
using internal::trimBlanks;

// The first three fields of a line (user, item, rating); the rest of the
// line is never looked at, except on the first data line to count fields.
struct Fields {
    std::string_view value[3];
    bool escaped[3] = {false, false, false};  // a quoted field that holds ""
    int count = 0;                            // fields found, at most the limit asked
};

// Splits at each tab, each field without surrounding blanks: in a file
// that holds tabs, a space belongs to its field (an item "Apollo 13").
void splitTabs(std::string_view line, int limit, Fields* fields) {
    line = trimBlanks(line);
    if (line.empty()) return;
    size_t p = 0;
    while (fields->count < limit) {
        const size_t tab = line.find('\t', p);
        const size_t end = tab == std::string_view::npos ? line.size() : tab;
        if (fields->count < 3) fields->value[fields->count] = trimBlanks(line.substr(p, end - p));
        ++fields->count;
        if (tab == std::string_view::npos) return;
        p = tab + 1;
    }
}

// Splits on runs of spaces (a file without tabs).
void splitWhitespace(std::string_view line, int limit, Fields* fields) {
    size_t p = 0;
    const size_t n = line.size();
    while (fields->count < limit) {
        while (p < n && isBlankChar(line[p])) ++p;
        if (p == n) return;
        const size_t begin = p;
        while (p < n && !isBlankChar(line[p])) ++p;
        if (fields->count < 3) fields->value[fields->count] = line.substr(begin, p - begin);
        ++fields->count;
    }
}

// Splits on "::", each field without surrounding blanks.
void splitDoubleColon(std::string_view line, int limit, Fields* fields) {
    size_t p = 0;
    while (fields->count < limit) {
        const size_t sep = line.find("::", p);
        const size_t end = sep == std::string_view::npos ? line.size() : sep;
        if (fields->count < 3) fields->value[fields->count] = trimBlanks(line.substr(p, end - p));
        ++fields->count;
        if (sep == std::string_view::npos) return;
        p = sep + 2;
    }
}

const char* const kUnclosedQuote = "a quoted field has no closing quote";

// Splits on commas, each field without surrounding blanks. A field may be
// written in double quotes (then it may hold commas, and "" stands for one
// quote), as spreadsheet programs write ids. Returns a problem, or nullptr.
// Problems past the third field end the count instead: those columns are
// ignored.
const char* splitComma(std::string_view line, int limit, Fields* fields) {
    size_t p = 0;
    const size_t n = line.size();
    while (fields->count < limit) {
        const bool wanted = fields->count < 3;
        while (p < n && isBlankChar(line[p])) ++p;
        std::string_view value;
        bool escaped = false;
        if (p < n && line[p] == '"') {
            size_t q = p + 1;
            for (;;) {
                const size_t quote = line.find('"', q);
                if (quote == std::string_view::npos) {
                    if (!wanted) {
                        ++fields->count;
                        return nullptr;
                    }
                    return kUnclosedQuote;
                }
                if (quote + 1 < n && line[quote + 1] == '"') {
                    escaped = true;
                    q = quote + 2;
                    continue;
                }
                value = line.substr(p + 1, quote - p - 1);
                p = quote + 1;
                break;
            }
            while (p < n && isBlankChar(line[p])) ++p;
            if (p < n && line[p] != ',') {
                if (!wanted) {
                    ++fields->count;
                    return nullptr;
                }
                return "text follows the closing quote of a field";
            }
        } else {
            const size_t comma = line.find(',', p);
            const size_t end = comma == std::string_view::npos ? n : comma;
            value = trimBlanks(line.substr(p, end - p));
            p = end;
        }
        if (wanted) {
            fields->value[fields->count] = value;
            fields->escaped[fields->count] = escaped;
        }
        ++fields->count;
        if (p >= n) return nullptr;
        ++p;  // past the comma
        if (p == n && fields->count < limit) {
            // A trailing comma ends in one more, empty field.
            if (fields->count < 3) fields->value[fields->count] = std::string_view();
            ++fields->count;
            return nullptr;
        }
    }
    return nullptr;
}

const char* split(RatingLayout layout, bool tabs, std::string_view line, int limit,
                  Fields* fields) {
    switch (layout) {
        case RatingLayout::Whitespace:
            if (tabs) {
                splitTabs(line, limit, fields);
            } else {
                splitWhitespace(line, limit, fields);
            }
            return nullptr;
        case RatingLayout::DoubleColon: splitDoubleColon(line, limit, fields); return nullptr;
        default: return splitComma(line, limit, fields);
    }
}

const char* separatorWords(RatingLayout layout, bool tabs) {
    switch (layout) {
        case RatingLayout::Whitespace: return tabs ? "tabs" : "spaces";
        case RatingLayout::DoubleColon: return "'::'";
        default: return "commas";
    }
}

// A number in the sense of the header test: the whole token parses.
bool parsesAsNumber(std::string_view token, double* value) {
    if (token.size() > 1 && token[0] == '+' && token[1] != '-' && token[1] != '+') {
        token.remove_prefix(1);
    }
    const std::from_chars_result result =
        std::from_chars(token.data(), token.data() + token.size(), *value);
    return result.ptr == token.data() + token.size() && result.ec != std::errc::invalid_argument;
}

// A column name as headers write them: it starts with a letter or '_'.
bool readsAsName(std::string_view token) {
    if (token.empty()) {
        return false;
    }
    const unsigned char c = static_cast<unsigned char>(token[0]);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// "4,5": a number written with one decimal comma, as spreadsheets write
// it in many languages; *point is it written with a decimal point.
bool decimalCommaNumber(std::string_view token, std::string* point) {
    *point = std::string(token);
    const size_t comma = point->find(',');
    if (comma == std::string::npos || point->find(',', comma + 1) != std::string::npos) return false;
    (*point)[comma] = '.';
    double ignored = 0;
    return parsesAsNumber(*point, &ignored);
}

// The rating of a line, or a problem in *problem.
double parseRating(std::string_view token, std::string* problem) {
    if (token.empty()) {
        *problem = "the rating is empty";
        return 0;
    }
    std::string_view digits = token;
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-' && digits[1] != '+') {
        digits.remove_prefix(1);  // from_chars takes no plus sign
    }
    double value = 0;
    const std::from_chars_result result =
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (result.ec == std::errc::invalid_argument || result.ptr != digits.data() + digits.size()) {
        *problem = "the rating " + quoteToken(token) + " is not a number";
        std::string point;
        if (decimalCommaNumber(digits, &point)) {
            *problem += ": it is written with a decimal comma; write ratings with a decimal "
                        "point (" + point + ")";
        }
        return 0;
    }
    if (result.ec == std::errc::result_out_of_range) {
        *problem = "the rating " + quoteToken(token) + " is out of the range of a double";
        return 0;
    }
    if (!std::isfinite(value)) {
        *problem = "the rating " + quoteToken(token) + " is not a finite number";
        return 0;
    }
    if (value <= 0) {
        *problem = "the rating " + quoteToken(token) +
                   " is not above 0 (0 means \"no rating\" in the matrix, so a rating must be "
                   "greater than 0)";
        return 0;
    }
    // The module centres ratings by 3 and squares them; past about 1.3e154
    // that square is infinite and the run would fail far from the cause.
    const double centred = value - 3;
    if (!std::isfinite(centred * centred)) {
        *problem = "the rating " + quoteToken(token) +
                   " is too large: the module squares (rating - 3), which overflows a double "
                   "above about 1.3e154";
        return 0;
    }
    return value;
}

// A fast hash of a short token; the tables below need spread, not
// resistance to chosen collisions.
uint64_t hashToken(std::string_view token) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ token.size();
    const char* p = token.data();
    size_t n = token.size();
    while (n >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
        p += 8;
        n -= 8;
    }
    uint64_t word = 0;
    if (n > 0) std::memcpy(&word, p, n);
    h = (h ^ word) * 0x94D049BB133111EBull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

// Ids of one kind (users or items), numbered in the order first seen.
// Look-ups are most of the reading time, and each one is a cache miss in a
// node-based map, so:
// - an id written as a plain decimal number below a bound (no sign, no
//   leading zero: the usual user and movie ids) is found in an array by
//   its value; the token is a function of the value, so no string compare;
// - any other id goes to an open-addressing table whose slots hold the
//   first 16 bytes of the id, so that a look-up reads one slot and, only
//   for longer ids, the rest of the id in a compact pool.
class IdTable {
public:
    explicit IdTable(size_t lineCount)
        : denseLimit_(std::min<uint64_t>(uint64_t{1} << 26, 8 * uint64_t{lineCount} + 65536)) {
        rebuild(1024);
    }

    // The number of the id, adding it when new; -1 past the int32 limit.
    int32_t find(std::string_view id) {
        uint64_t value = 0;
        if (denseValue(id, &value)) {
            if (value >= byValue_.size()) {
                const size_t grown = std::max<size_t>(value + 1, 2 * byValue_.size());
                byValue_.resize(std::min<size_t>(grown, denseLimit_), -1);
            }
            int32_t& number = byValue_[value];
            if (number < 0) number = add(id);
            return number;
        }
        const uint64_t h = hashToken(id);
        Slot key;
        fillHead(id, &key);
        size_t slot = static_cast<size_t>(h >> shift_);
        for (;;) {
            const Slot& s = slots_[slot];
            if (s.number < 0) break;
            if (s.length == id.size() && s.head[0] == key.head[0] && s.head[1] == key.head[1] &&
                (id.size() <= kHead ||
                 std::memcmp(pool_.data() + spans_[s.number].offset + kHead, id.data() + kHead,
                             id.size() - kHead) == 0)) {
                return s.number;
            }
            slot = (slot + 1) & mask_;
        }
        key.number = add(id);
        if (key.number < 0) return -1;
        if (2 * ++hashed_ > slots_.size()) {
            rebuild(2 * slots_.size());
            place(key);
        } else {
            slots_[slot] = key;
        }
        return key.number;
    }
    size_t size() const { return spans_.size(); }
    std::string_view view(size_t number) const {
        return std::string_view(pool_.data() + spans_[number].offset, spans_[number].length);
    }

    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        out.reserve(spans_.size());
        for (size_t k = 0; k < spans_.size(); ++k) out.emplace_back(view(k));
        return out;
    }

private:
    static constexpr size_t kHead = 16;
    struct Slot {
        uint64_t head[2] = {0, 0};  // the first 16 bytes, zero-padded
        uint32_t length = 0;
        int32_t number = -1;        // -1: empty
    };
    struct Span {
        size_t offset;
        size_t length;
    };

    // A plain decimal number: digits only, no leading zero, below the bound.
    bool denseValue(std::string_view id, uint64_t* value) const {
        if (id.empty() || id.size() > 9 || (id[0] == '0' && id.size() > 1)) return false;
        uint64_t v = 0;
        for (char c : id) {
            if (c < '0' || c > '9') return false;
            v = 10 * v + static_cast<uint64_t>(c - '0');
        }
        if (v >= denseLimit_) return false;
        *value = v;
        return true;
    }

    static void fillHead(std::string_view id, Slot* slot) {
        char head[kHead] = {};
        std::memcpy(head, id.data(), std::min(id.size(), kHead));
        std::memcpy(slot->head, head, kHead);
        slot->length = static_cast<uint32_t>(std::min<size_t>(id.size(), 0xFFFFFFFFu));
    }

    int32_t add(std::string_view id) {
        if (spans_.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) return -1;
        spans_.push_back(Span{pool_.size(), id.size()});
        pool_.append(id.data(), id.size());
        return static_cast<int32_t>(spans_.size() - 1);
    }

    void rebuild(size_t capacity) {
        std::vector<Slot> old;
        old.swap(slots_);
        shift_ = 64;
        for (size_t c = capacity; c > 1; c /= 2) --shift_;
        mask_ = capacity - 1;
        slots_.assign(capacity, Slot());
        for (const Slot& s : old) {
            if (s.number >= 0) place(s);
        }
    }
    void place(const Slot& entry) {
        const std::string_view id = view(entry.number);
        size_t slot = static_cast<size_t>(hashToken(id) >> shift_);
        while (slots_[slot].number >= 0) slot = (slot + 1) & mask_;
        slots_[slot] = entry;
    }

    const uint64_t denseLimit_;
    std::vector<int32_t> byValue_;  // value -> number, -1 where not seen
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    int shift_ = 64;
    size_t hashed_ = 0;        // ids in slots_
    std::string pool_;         // the ids' bytes, one after another
    std::vector<Span> spans_;  // number -> its bytes in pool_
};

// The first duplicate (user, item) pair, as the pair of ratings whose
// second comes earliest in the file; false when there is none. Ratings are
// bucketed by user and each bucket sorted by item: the memory is touched
// almost in order, where a hash set of pairs over a million ratings would
// miss the cache on every insert.
bool findDuplicate(const std::vector<Rating>& ratings, size_t users, size_t* first,
                   size_t* second) {
    std::vector<size_t> start(users + 1, 0);
    for (const Rating& r : ratings) ++start[static_cast<size_t>(r.user) + 1];
    for (size_t u = 0; u < users; ++u) start[u + 1] += start[u];
    // Item in the high half, rating index in the low half: sorting a bucket
    // orders it by item, then by file order.
    std::vector<uint64_t> entries(ratings.size());
    std::vector<size_t> next(start.begin(), start.end() - 1);
    for (size_t k = 0; k < ratings.size(); ++k) {
        entries[next[ratings[k].user]++] =
            (static_cast<uint64_t>(static_cast<uint32_t>(ratings[k].item)) << 32) | k;
    }
    bool found = false;
    for (size_t u = 0; u < users; ++u) {
        const auto begin = entries.begin() + static_cast<std::ptrdiff_t>(start[u]);
        const auto end = entries.begin() + static_cast<std::ptrdiff_t>(start[u + 1]);
        std::sort(begin, end);
        for (auto e = begin; e + 1 < end; ++e) {
            if ((*e >> 32) != (*(e + 1) >> 32)) continue;
            const size_t later = static_cast<size_t>(*(e + 1) & 0xFFFFFFFFu);
            if (!found || later < *second) {
                found = true;
                *first = static_cast<size_t>(*e & 0xFFFFFFFFu);
                *second = later;
            }
        }
    }
    return found;
}

RatingLayout recogniseLayout(std::string_view firstLine) {
    if (firstLine.find("::") != std::string_view::npos) return RatingLayout::DoubleColon;
    // A line of three or more tab-separated fields is tab-separated even
    // when a field holds a comma (a decimal comma, an item "Paris, Texas"),
    // unless its commas sit at field edges as blanks around commas do.
    if (firstLine.find('\t') != std::string_view::npos) {
        Fields fields;
        splitTabs(firstLine, 3, &fields);
        bool tabbed = fields.count >= 3;
        for (int k = 0; k < fields.count && tabbed; ++k) {
            const std::string_view v = fields.value[k];
            if (v.empty() || v.front() == ',' || v.back() == ',') tabbed = false;
        }
        if (tabbed) return RatingLayout::Whitespace;
    }
    if (firstLine.find(',') != std::string_view::npos) return RatingLayout::Comma;
    return RatingLayout::Whitespace;
}

// A control byte in an id, with its 1-based column in the line: such an
// id (a NUL, a stray escape) would be written into every output.
void refuseControlBytes(std::string_view id, std::string_view line, const char* kind,
                        const std::string& name, int64_t number) {
    const size_t at = internal::findControlByte(id);
    if (at == std::string_view::npos) return;
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(id[at]));
    const size_t column = static_cast<size_t>(id.data() - line.data()) + at + 1;
    throw InputFileError(name, number,
                         std::string("column ") + std::to_string(column) + ": the " + kind +
                             " id " + quoteToken(id) + " holds the control byte " + byte +
                             "; ids must not hold control characters");
}

// Undoes the "" of a quoted field; the id tables copy what they keep, so
// the storage only has to outlive the line.
std::string_view unescape(std::string_view value, std::string* storage) {
    storage->clear();
    for (size_t k = 0; k < value.size(); ++k) {
        *storage += value[k];
        if (value[k] == '"' && k + 1 < value.size() && value[k + 1] == '"') ++k;
    }
    return *storage;
}

}  // namespace

RatingData parseRatings(std::string_view text, const std::string& name, RatingLayout layout) {
    RatingData data;
    data.path = name;
    FileFormat& format = data.format;

    // Sizes every table once: a line holds at most one rating.
    internal::refuseNonText(text, name);
    const size_t lineCount = internal::countLinesAtMost(text);
    IdTable users(lineCount);
    IdTable items(lineCount);
    std::string unescaped[3];  // quoted fields of the current line that held ""
    data.ratings.reserve(lineCount);

    internal::LineCursor cursor(text);
    std::string_view line;
    bool first = true;      // no non-blank line seen yet
    bool firstData = true;  // no data line seen yet
    bool tabs = false;      // Whitespace: the file holds tabs, so only tabs separate
    std::string problem;
    while (cursor.next(&line)) {
        const int64_t number = cursor.lineNumber();
        if (number == 1) {
            format.crlf = cursor.ending() == internal::LineEnding::CrLf;
            format.cr = cursor.ending() == internal::LineEnding::Cr;
        }
        if (internal::isBlankLine(line)) continue;
        if (first) {
            format.layout = layout == RatingLayout::Auto ? recogniseLayout(line) : layout;
            format.separator = format.layout == RatingLayout::Comma         ? ','
                               : format.layout == RatingLayout::DoubleColon ? ':'
                                                                            : '\t';
            tabs = format.layout == RatingLayout::Whitespace &&
                   std::memchr(text.data(), '\t', text.size()) != nullptr;
        }
        Fields fields;
        const char* splitProblem = split(format.layout, tabs, line,
                                         firstData ? std::numeric_limits<int>::max() : 3, &fields);
        if (splitProblem == kUnclosedQuote && cursor.rest().find('"') != std::string_view::npos) {
            splitProblem =
                "a quoted field runs past the end of the line (it holds a line break?): each "
                "rating must be on one line, so ids and ratings cannot hold line breaks";
        }
        if (splitProblem) throw InputFileError(name, number, splitProblem);
        if (first) {
            first = false;
            double ignored = 0;
            std::string point;
            // A header names its columns: its rating field is no number and
            // the user, item and rating fields are all names. A first line
            // whose rating is merely malformed ("3.5x") is data, and refused
            // as such.
            if (format.layout == RatingLayout::Comma && fields.count >= 3 &&
                !fields.value[2].empty() && !parsesAsNumber(fields.value[2], &ignored) &&
                !decimalCommaNumber(fields.value[2], &point) && readsAsName(fields.value[0]) &&
                readsAsName(fields.value[1]) && readsAsName(fields.value[2])) {
                format.header = true;
                format.headerLine = std::string(line);
                continue;
            }
        }
        if (fields.count < 3) {
            throw InputFileError(
                name, number,
                "expected a user id, an item id and a rating separated by " +
                    std::string(separatorWords(format.layout, tabs)) + ", found " +
                    std::to_string(fields.count) + (fields.count == 1 ? " field" : " fields") +
                    (firstData ? std::string(" (read in the '") + layoutName(format.layout) +
                                     "' layout; name another layout if the file is written "
                                     "differently)"
                               : std::string()));
        }
        if (firstData) {
            firstData = false;
            format.fieldCount = fields.count;
            if (format.layout == RatingLayout::Whitespace) format.separator = tabs ? '\t' : ' ';
        }
        for (int k = 0; k < 2; ++k) {
            if (fields.value[k].empty()) {
                throw InputFileError(name, number,
                                     std::string("the ") + (k == 0 ? "user" : "item") +
                                         " id is empty");
            }
            refuseControlBytes(fields.value[k], line, k == 0 ? "user" : "item", name, number);
            if (fields.escaped[k]) fields.value[k] = unescape(fields.value[k], &unescaped[k]);
        }
        std::string_view ratingToken = fields.value[2];
        if (fields.escaped[2]) ratingToken = unescape(ratingToken, &unescaped[2]);
        const double value = parseRating(ratingToken, &problem);
        if (!problem.empty()) {
            double ignored = 0;
            if (data.ratings.empty() && !format.header && format.layout != RatingLayout::Comma &&
                !parsesAsNumber(ratingToken, &ignored)) {
                problem += " (a header line is only recognised in the comma layout)";
            }
            throw InputFileError(name, number, problem);
        }
        const int32_t user = users.find(fields.value[0]);
        const int32_t item = items.find(fields.value[1]);
        if (user < 0 || item < 0) {
            throw InputFileError(name, number,
                                 std::string("more than 2147483647 distinct ") +
                                     (user < 0 ? "user" : "item") + " ids");
        }
        if (data.ratings.size() >= 0xFFFFFFFFu) {
            throw InputFileError(name, number, "more than 4294967295 ratings");
        }
        data.ratings.push_back(Rating{user, item, value, number});
    }
    format.endsWithNewline = !text.empty() && (text.back() == '\n' || text.back() == '\r');

    if (data.ratings.empty()) {
        throw InputFileError(name, 0,
                             format.header ? "the file holds a header line and no ratings"
                                           : "the file is empty: it holds no ratings");
    }
    // Once every line is read, so that a malformed line anywhere is
    // reported before a duplicate.
    size_t earlier = 0, second = 0;
    if (findDuplicate(data.ratings, users.size(), &earlier, &second)) {
        const Rating& later = data.ratings[second];
        throw InputFileError(name, later.line,
                             "user " + quoteToken(users.view(later.user)) + " rated item " +
                                 quoteToken(items.view(later.item)) + " twice: on line " +
                                 std::to_string(data.ratings[earlier].line) + " and on line " +
                                 std::to_string(later.line));
    }
    internal::checkMatrixSize(name, static_cast<int64_t>(users.size()),
                              static_cast<int64_t>(items.size()));
    data.userIds = users.ids();
    data.itemIds = items.ids();
    orderIds(&data);
    return data;
}

RatingData readRatingFile(const std::string& path, RatingLayout layout) {
    const std::string text = internal::readTextFile(path);
    return parseRatings(text, path, layout);
}

}  // namespace vek
