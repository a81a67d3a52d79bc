#include "read_ratings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <unordered_map>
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

// Splits on runs of tabs and spaces.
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
                    return "a quoted field has no closing quote";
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

const char* split(RatingLayout layout, std::string_view line, int limit, Fields* fields) {
    switch (layout) {
        case RatingLayout::Whitespace: splitWhitespace(line, limit, fields); return nullptr;
        case RatingLayout::DoubleColon: splitDoubleColon(line, limit, fields); return nullptr;
        default: return splitComma(line, limit, fields);
    }
}

const char* separatorWords(RatingLayout layout) {
    switch (layout) {
        case RatingLayout::Whitespace: return "tabs or spaces";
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
    return value;
}

// Ids of one kind (users or items), numbered in the order first seen.
class IdTable {
public:
    IdTable(const char* kind, size_t expected) : kind_(kind) { index_.reserve(expected); }

    // The number of the id, adding it when new; -1 past the int32 limit.
    int32_t find(std::string_view id) {
        auto found = index_.find(id);
        if (found != index_.end()) return found->second;
        if (order_.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) return -1;
        const int32_t number = static_cast<int32_t>(order_.size());
        index_.emplace(id, number);
        order_.push_back(id);
        return number;
    }
    std::string_view id(int32_t number) const { return order_[number]; }
    size_t size() const { return order_.size(); }
    const char* kind() const { return kind_; }

    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        out.reserve(order_.size());
        for (std::string_view id : order_) out.emplace_back(id);
        return out;
    }

private:
    const char* kind_;
    std::unordered_map<std::string_view, int32_t> index_;
    std::vector<std::string_view> order_;
};

// (user, item) pairs seen so far, by first-seen numbers, each with the
// rating that holds it: open addressing on one 64-bit key, sized once from
// the line count (there are never more ratings than lines).
class PairTable {
public:
    explicit PairTable(size_t capacityHint) {
        size_t capacity = 16;
        shift_ = 60;
        while (capacity < 2 * capacityHint) {
            capacity *= 2;
            --shift_;
        }
        keys_.assign(capacity, kEmpty);
        values_.resize(capacity);
        mask_ = capacity - 1;
    }

    // Adds the pair with the given rating index; when the pair is already
    // there, returns the index of the rating that holds it, else -1.
    int64_t insert(int32_t user, int32_t item, int64_t rating) {
        const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(user)) << 32) |
                             static_cast<uint32_t>(item);
        size_t slot = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
        for (;;) {
            if (keys_[slot] == kEmpty) {
                keys_[slot] = key;
                values_[slot] = rating;
                return -1;
            }
            if (keys_[slot] == key) return values_[slot];
            slot = (slot + 1) & mask_;
        }
    }

private:
    // Both halves of a real key are below 2^31, so this is never one.
    static constexpr uint64_t kEmpty = ~uint64_t{0};
    std::vector<uint64_t> keys_;
    std::vector<int64_t> values_;
    size_t mask_ = 0;
    int shift_ = 60;  // the top bits of the product pick the slot
};

RatingLayout recogniseLayout(std::string_view firstLine) {
    if (firstLine.find("::") != std::string_view::npos) return RatingLayout::DoubleColon;
    if (firstLine.find(',') != std::string_view::npos) return RatingLayout::Comma;
    return RatingLayout::Whitespace;
}

// Undoes the "" of a quoted field into storage that outlives the parse.
std::string_view unescape(std::string_view value, std::deque<std::string>* storage) {
    std::string plain;
    plain.reserve(value.size());
    for (size_t k = 0; k < value.size(); ++k) {
        plain += value[k];
        if (value[k] == '"' && k + 1 < value.size() && value[k + 1] == '"') ++k;
    }
    storage->push_back(std::move(plain));
    return storage->back();
}

}  // namespace

RatingData parseRatings(std::string_view text, const std::string& name, RatingLayout layout) {
    RatingData data;
    data.path = name;
    FileFormat& format = data.format;

    // Sizes every table once: a line holds at most one rating.
    const size_t lineCount = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    IdTable users("user", std::min<size_t>(lineCount, 1 << 20));
    IdTable items("item", std::min<size_t>(lineCount, 1 << 16));
    PairTable pairs(lineCount);
    std::deque<std::string> unescaped;
    data.ratings.reserve(lineCount);

    internal::LineCursor cursor(text);
    std::string_view line;
    bool first = true;      // no non-blank line seen yet
    bool firstData = true;  // no data line seen yet
    std::string problem;
    while (cursor.next(&line)) {
        const int64_t number = cursor.lineNumber();
        if (number == 1) format.crlf = cursor.endedInCrlf();
        if (internal::isBlankLine(line)) continue;
        if (first) {
            format.layout = layout == RatingLayout::Auto ? recogniseLayout(line) : layout;
            format.separator = format.layout == RatingLayout::Comma         ? ','
                               : format.layout == RatingLayout::DoubleColon ? ':'
                                                                            : '\t';
        }
        Fields fields;
        const char* splitProblem =
            split(format.layout, line, firstData ? std::numeric_limits<int>::max() : 3, &fields);
        if (splitProblem) throw InputFileError(name, number, splitProblem);
        if (first) {
            first = false;
            double ignored = 0;
            if (format.layout == RatingLayout::Comma && fields.count >= 3 &&
                !fields.value[2].empty() && !parsesAsNumber(fields.value[2], &ignored)) {
                format.header = true;
                format.headerLine = std::string(line);
                continue;
            }
        }
        if (fields.count < 3) {
            throw InputFileError(
                name, number,
                "expected a user id, an item id and a rating separated by " +
                    std::string(separatorWords(format.layout)) + ", found " +
                    std::to_string(fields.count) + (fields.count == 1 ? " field" : " fields") +
                    (firstData ? std::string(" (read in the '") + layoutName(format.layout) +
                                     "' layout; name another layout if the file is written "
                                     "differently)"
                               : std::string()));
        }
        if (firstData) {
            firstData = false;
            format.fieldCount = fields.count;
            if (format.layout == RatingLayout::Whitespace) {
                const size_t sep = trimBlanks(line).find_first_of(" \t");
                if (sep != std::string_view::npos) format.separator = trimBlanks(line)[sep];
            }
        }
        for (int k = 0; k < 2; ++k) {
            if (fields.value[k].empty()) {
                throw InputFileError(name, number,
                                     std::string("the ") + (k == 0 ? "user" : "item") +
                                         " id is empty");
            }
            if (fields.escaped[k]) fields.value[k] = unescape(fields.value[k], &unescaped);
        }
        std::string_view ratingToken = fields.value[2];
        if (fields.escaped[2]) ratingToken = unescape(ratingToken, &unescaped);
        const double value = parseRating(ratingToken, &problem);
        if (!problem.empty()) {
            if (data.ratings.empty() && !format.header && format.layout != RatingLayout::Comma) {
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
        const int64_t earlier =
            pairs.insert(user, item, static_cast<int64_t>(data.ratings.size()));
        if (earlier >= 0) {
            throw InputFileError(name, number,
                                 "user " + quoteToken(fields.value[0]) + " rated item " +
                                     quoteToken(fields.value[1]) + " twice: on line " +
                                     std::to_string(data.ratings[earlier].line) + " and on line " +
                                     std::to_string(number));
        }
        data.ratings.push_back(Rating{user, item, value, number});
    }
    format.endsWithNewline = !text.empty() && text.back() == '\n';

    if (data.ratings.empty()) {
        throw InputFileError(name, 0,
                             format.header ? "the file holds a header line and no ratings"
                                           : "the file is empty: it holds no ratings");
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
