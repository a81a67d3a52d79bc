/*
 * Converts ratings between a list of indexed entries with id tables and a dense column-major
 * matrix, and renumbers the list into id order. orderIds sorts users and items separately through
 * sortIds, which picks numeric or string order for a whole kind, then maps each rating through the
 * old-to-new indices. ratingMatrix does not sort: its rows and columns follow the id tables as
 * they stand, so orderIds must run first where id order matters. The layout names, field
 * separators and error message text are defined here too.
 */
#include "rating_data.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "internal/matrix_size.h"
#include "internal/text_file.h"

namespace vek {

const char* layoutName(RatingLayout layout) {
    switch (layout) {
        case RatingLayout::Auto: return "auto";
        case RatingLayout::Whitespace: return "tab";
        case RatingLayout::DoubleColon: return "dat";
        case RatingLayout::Comma: return "csv";
    }
    return "unknown";
}

// Case is ignored, so "CSV" matches. layout may be null to test a name only, and an unknown name
// leaves *layout untouched.
bool parseLayoutName(const std::string& name, RatingLayout* layout) {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Entry {
        const char* name;
        RatingLayout layout;
    };
    static const Entry kNames[] = {
        {"auto", RatingLayout::Auto},
        {"tab", RatingLayout::Whitespace},
        {"whitespace", RatingLayout::Whitespace},
        {"space", RatingLayout::Whitespace},
        {"u.data", RatingLayout::Whitespace},
        {"dat", RatingLayout::DoubleColon},
        {"ratings.dat", RatingLayout::DoubleColon},
        {"csv", RatingLayout::Comma},
        {"comma", RatingLayout::Comma},
    };
    for (const Entry& entry : kNames) {
        if (lower == entry.name) {
            if (layout) *layout = entry.layout;
            return true;
        }
    }
    return false;
}

std::string fieldSeparator(RatingLayout layout, char blank) {
    switch (layout) {
        case RatingLayout::DoubleColon: return "::";
        case RatingLayout::Comma: return ",";
        case RatingLayout::Whitespace:
        case RatingLayout::Auto: break;
    }
    return std::string(1, blank);
}

namespace {

std::string errorMessage(const std::string& path, int64_t line, const std::string& problem) {
    if (line > 0) return path + ":" + std::to_string(line) + ": " + problem;
    return path + ": " + problem;
}

// An integer token: an optional sign and at least one digit, any length, so
// that ids longer than int64 still sort as numbers.
bool isInteger(std::string_view token) {
    size_t start = (!token.empty() && (token[0] == '-' || token[0] == '+')) ? 1 : 0;
    // Refuses an empty token and a lone sign, both of which have no digits left to check.
    if (start == token.size()) return false;
    for (size_t k = start; k < token.size(); ++k) {
        if (token[k] < '0' || token[k] > '9') return false;
    }
    return true;
}

// Compares two integer tokens by value without converting them: -1, 0, 1.
int compareIntegers(std::string_view a, std::string_view b) {
    // Strips the sign and leading zeros but keeps one digit: "-007" becomes "7" with negative set,
    // and "000" becomes "0".
    auto split = [](std::string_view t, bool* negative) {
        *negative = !t.empty() && t[0] == '-';
        if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
        while (t.size() > 1 && t[0] == '0') t.remove_prefix(1);
        if (t == "0") *negative = false;  // -0 is 0
        return t;
    };
    bool negA = false, negB = false;
    std::string_view ma = split(a, &negA), mb = split(b, &negB);
    if (negA != negB) return negA ? -1 : 1;
    int magnitude = 0;
    // With no leading zeros left, more digits means a larger magnitude ("10" over "9"), and at
    // equal length byte order is numeric order.
    if (ma.size() != mb.size()) {
        magnitude = ma.size() < mb.size() ? -1 : 1;
    } else {
        int c = ma.compare(mb);
        magnitude = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Between two negatives the larger magnitude is the smaller number: for -12 and -5 magnitude
    // is 1, so the result is -1.
    return negA ? -magnitude : magnitude;
}

// The ids sorted by the rule of RatingData, and old index -> new index.
struct SortedIds {
    std::vector<std::string> ids;
    std::vector<int32_t> newIndex;
};

SortedIds sortIds(const std::vector<std::string>& v, const char* kind) {
    const size_t count = v.size();
    // A single id that is not an integer switches the whole kind to string order, where "10" sorts
    // before "9".
    const bool numeric = count > 0 && std::all_of(v.begin(), v.end(), [](const std::string& id) {
                             return isInteger(id);
                         });
    std::vector<int32_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    if (numeric) {
        std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
            int c = compareIntegers(v[a], v[b]);
            // 7 and 007 are equal by value but remain two ids; the string comparison puts 007
            // first, so the result does not depend on the input order.
            return c != 0 ? c < 0 : v[a] < v[b];
        });
    } else {
        std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return v[a] < v[b]; });
    }
    SortedIds sorted;
    sorted.ids.reserve(count);
    sorted.newIndex.resize(count);
    // Either sort leaves identical strings side by side, so comparing neighbours finds every
    // repeated id.
    for (size_t k = 0; k < count; ++k) {
        // Two rows for one id would split its ratings and hide duplicate
        // pairs, so it is the caller's mistake, not something to merge.
        if (k > 0 && v[order[k]] == v[order[k - 1]]) {
            throw std::invalid_argument(std::string("orderIds: the ") + kind + " id " +
                                        internal::quoteToken(v[order[k]]) + " is on two rows");
        }
        sorted.ids.push_back(v[order[k]]);
        // Inverts order: for ids "10", "9" order is {1, 0}, so old index 0 becomes 1 and old index
        // 1 becomes 0.
        sorted.newIndex[order[k]] = static_cast<int32_t>(k);
    }
    return sorted;
}

}  // namespace

InputFileError::InputFileError(const std::string& path, int64_t line, const std::string& problem)
    : std::runtime_error(errorMessage(path, line, problem)),
      path_(path),
      line_(line),
      problem_(problem) {}

void orderIds(RatingData* data) {
    const int64_t userCount = static_cast<int64_t>(data->userIds.size());
    const int64_t itemCount = static_cast<int64_t>(data->itemIds.size());
    // Everything is checked before anything changes, so that a refusal
    // leaves the data as it was.
    for (const Rating& r : data->ratings) {
        if (r.user < 0 || r.user >= userCount || r.item < 0 || r.item >= itemCount) {
            throw std::out_of_range("orderIds: a rating refers to a row or column with no id");
        }
    }
    // Both sorts work on copies and may throw on a repeated id, so they must finish before the
    // loop below rewrites the first rating. The ratings keep their places in the vector; only
    // their indices change.
    SortedIds users = sortIds(data->userIds, "user");
    SortedIds items = sortIds(data->itemIds, "item");
    for (Rating& r : data->ratings) {
        r.user = users.newIndex[r.user];
        r.item = items.newIndex[r.item];
    }
    data->userIds = std::move(users.ids);
    data->itemIds = std::move(items.ids);
}

RatingData ratingDataOfMatrix(const double* values, int64_t m, int64_t n) {
    if (m < 0 || n < 0 || (m > 0 && n > 0 && m * n > kMaxMatrixEntries)) {
        throw std::invalid_argument("a " + std::to_string(m) + " x " + std::to_string(n) +
                                    " rating matrix; at most " +
                                    std::to_string(kMaxMatrixEntries) + " entries are supported");
    }
    RatingData data;
    data.userIds.reserve(static_cast<size_t>(m));
    data.itemIds.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < m; ++i)
        data.userIds.push_back(std::to_string(i + 1));
    for (int64_t j = 0; j < n; ++j)
        data.itemIds.push_back(std::to_string(j + 1));
    // Numbers the ratings found, not the cells scanned, like the lines of a file with one rating
    // per line and no header.
    int64_t line = 0;
    for (int64_t i = 0; i < m; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            // Column-major: with m = 3, row 1 and column 2 (both from 0) lie at 1 + 2 * 3 = 7.
            const double value = values[static_cast<size_t>(i + j * m)];
            if (!std::isfinite(value)) {
                throw std::invalid_argument("ratings(" + std::to_string(i + 1) + "," +
                                            std::to_string(j + 1) + ") is " +
                                            (std::isnan(value) ? "NaN" : value > 0 ? "Inf" : "-Inf") +
                                            "; a rating must be finite, and 0 means none");
            }
            // Zero and negative entries are dropped without an error, which keeps every stored
            // value above 0.
            if (value > 0.0) {
                data.ratings.push_back(
                    Rating{static_cast<int32_t>(i), static_cast<int32_t>(j), value, ++line});
            }
        }
    }
    // The ids are already in numeric order: nothing is renumbered.
    return data;
}

std::vector<double> ratingMatrix(const RatingData& data) {
    const int64_t m = data.users();
    const int64_t n = data.items();
    internal::checkMatrixSize(data.path, m, n);
    // The indices are checked before the fill below, which writes through them unchecked and would
    // otherwise land outside the vector.
    for (const Rating& r : data.ratings) {
        if (r.user < 0 || r.user >= m || r.item < 0 || r.item >= n) {
            throw std::out_of_range("ratingMatrix: a rating lies outside the matrix");
        }
    }
    std::vector<double> matrix(static_cast<size_t>(m * n), 0.0);
    for (const Rating& r : data.ratings) {
        // Widened to size_t before multiplying, since item * m can pass the int32 range. If a pair
        // occurs twice, the later rating overwrites the earlier one.
        matrix[static_cast<size_t>(r.user) + static_cast<size_t>(r.item) * static_cast<size_t>(m)] =
            r.value;
    }
    return matrix;
}

}  // namespace vek
