/*
 * Translates between a labels text and positions in a RatingData that has already been read.
 * parseLabels splits each data line, looks its ids up and collects rows or rating indices, then
 * derives the other list from the one the file gave. locationMatrix and formatLabels turn the
 * result into a matrix or back into text. Labels hold positions and not ids, so they fit only the
 * data they were parsed against: orderIds renumbers the rows and has to run before parsing, not
 * after.
 */
#include "labels_file.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "internal/matrix_size.h"
#include "internal/text_file.h"

namespace vek {
namespace {

using internal::isBlankChar;
using internal::quoteToken;
using internal::trimBlanks;

// The fields of a labels line: split at tabs when it has any (a space then
// belongs to its id, as in the rating files), else at commas when it has
// any, else at runs of spaces. More than two fields are only counted.
struct LabelFields {
    // Views into the line being split, valid only as long as its text; entries from count upward
    // are unset.
    std::string_view value[2];
    int count = 0;
    bool emptyField = false;
};

// Expects a line that is not blank. With a tab, "user 7\t12" gives the ids "user 7" and "12"; with
// a comma, "7, 12" gives "7" and "12", because blanks around each field are trimmed.
LabelFields splitLabelLine(std::string_view line) {
    LabelFields fields;
    auto add = [&fields](std::string_view value) {
        if (value.empty()) fields.emptyField = true;
        if (fields.count < 2) fields.value[fields.count] = value;
        ++fields.count;
    };
    const char separator = line.find('\t') != std::string_view::npos   ? '\t'
                           : line.find(',') != std::string_view::npos ? ','
                                                                      : ' ';
    // Every tab or comma separates, so "7,,12" has three fields and "7," has two, the last one
    // empty. The caller turns both into errors instead of guessing which id was meant.
    if (separator != ' ') {
        size_t p = 0;
        for (;;) {
            const size_t comma = line.find(separator, p);
            if (comma == std::string_view::npos) {
                add(trimBlanks(line.substr(p)));
                break;
            }
            add(trimBlanks(line.substr(p, comma - p)));
            p = comma + 1;
        }
        return fields;
    }
    // Runs of blanks count as one separator here, so this branch cannot produce an empty field.
    size_t p = 0;
    const size_t n = line.size();
    for (;;) {
        while (p < n && isBlankChar(line[p])) ++p;
        if (p == n) break;
        const size_t begin = p;
        while (p < n && !isBlankChar(line[p])) ++p;
        add(line.substr(begin, p - begin));
    }
    return fields;
}

// The keys are views of the strings in ids, so the vector must outlive the index and stay
// unchanged. For a repeated id emplace keeps the first row.
std::unordered_map<std::string_view, int32_t> indexOf(const std::vector<std::string>& ids) {
    std::unordered_map<std::string_view, int32_t> index;
    index.reserve(ids.size());
    for (size_t k = 0; k < ids.size(); ++k) index.emplace(ids[k], static_cast<int32_t>(k));
    return index;
}

// Packs the pair into one sortable number, user in the high half: user 2 and item 5 give
// 0x0000000200000005. The step through uint32_t stops a sign extension of the item from spilling
// into the user's half.
uint64_t pairKey(int32_t user, int32_t item) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(user)) << 32) |
           static_cast<uint32_t>(item);
}

const char* kindWords(Labels::Kind kind) {
    return kind == Labels::Kind::Users ? "a true attacker (one user id)"
                                       : "a true malicious rating (a user id and an item id)";
}

}  // namespace

// The first data line fixes the kind and every later one must match it. Any problem throws at
// once, so a caller never receives partly filled labels.
Labels parseLabels(std::string_view text, const std::string& name, const RatingData& data) {
    Labels labels;
    const std::unordered_map<std::string_view, int32_t> userIndex = indexOf(data.userIds);
    std::unordered_map<std::string_view, int32_t> itemIndex;
    // Observed ratings by (user, item), sorted for lookup; built only for a
    // file of malicious ratings.
    std::vector<std::pair<uint64_t, int64_t>> observed;

    internal::refuseNonText(text, name);
    internal::LineCursor cursor(text);
    std::string_view line;
    // Stays 0 until then, which is unambiguous because the cursor numbers lines from 1.
    int64_t kindLine = 0;  // the first data line, which fixed the kind
    bool anyLine = false;
    while (cursor.next(&line)) {
        const int64_t number = cursor.lineNumber();
        const std::string_view content = trimBlanks(line);
        // Set for comments too; it only selects the message when no data line turns up, and a file
        // of blank lines is reported as empty.
        if (!content.empty()) anyLine = true;
        if (content.empty() || content[0] == '#') continue;
        const LabelFields fields = splitLabelLine(content);
        if (fields.count > 2) {
            throw InputFileError(name, number,
                                 "expected one user id (a true attacker) or a user id and an item "
                                 "id (a true malicious rating), found " +
                                     std::to_string(fields.count) + " fields");
        }
        if (fields.emptyField) throw InputFileError(name, number, "an id is empty");
        const Labels::Kind kind = fields.count == 1 ? Labels::Kind::Users : Labels::Kind::Ratings;
        if (kindLine == 0) {
            kindLine = number;
            labels.kind = kind;
            if (kind == Labels::Kind::Ratings) {
                // Built on the first line of this kind, so a file of user ids does not pay for the
                // item index or the sorted pairs.
                itemIndex = indexOf(data.itemIds);
                observed.reserve(data.ratings.size());
                for (size_t k = 0; k < data.ratings.size(); ++k) {
                    // The position k goes along with the key because sorting loses the original
                    // order, and the labels store positions.
                    observed.emplace_back(pairKey(data.ratings[k].user, data.ratings[k].item),
                                          static_cast<int64_t>(k));
                }
                std::sort(observed.begin(), observed.end());
            }
        } else if (kind != labels.kind) {
            throw InputFileError(name, number,
                                 std::string("this line names ") + kindWords(kind) + " but line " +
                                     std::to_string(kindLine) + " names " +
                                     kindWords(labels.kind) +
                                     "; a labels file holds one kind only");
        }
        const auto user = userIndex.find(fields.value[0]);
        if (user == userIndex.end()) {
            throw InputFileError(name, number,
                                 "user " + quoteToken(fields.value[0]) +
                                     " is not among the users of " + data.path);
        }
        if (kind == Labels::Kind::Users) {
            labels.attackers.push_back(user->second);
            continue;
        }
        const auto item = itemIndex.find(fields.value[1]);
        if (item == itemIndex.end()) {
            throw InputFileError(name, number,
                                 "item " + quoteToken(fields.value[1]) +
                                     " is not among the items of " + data.path);
        }
        const uint64_t key = pairKey(user->second, item->second);
        // Positions start at 0, so a search for (key, -1) lands on the first entry with that key,
        // or on the next larger key if the pair was not rated. If a pair occurs twice in the
        // ratings, the one with the lower position is labelled.
        const auto found = std::lower_bound(observed.begin(), observed.end(),
                                            std::make_pair(key, int64_t{-1}));
        if (found == observed.end() || found->first != key) {
            throw InputFileError(name, number,
                                 "user " + quoteToken(fields.value[0]) + " has no rating of item " +
                                     quoteToken(fields.value[1]) + " in " + data.path);
        }
        labels.maliciousRatings.push_back(found->second);
    }
    if (kindLine == 0) {
        throw InputFileError(name, 0,
                             anyLine ? "the file names no attackers and no malicious ratings, "
                                       "only comments"
                                     : "the file is empty");
    }

    // unique removes only neighbouring repeats, so the sort has to come first.
    auto sortUnique = [](auto* values) {
        std::sort(values->begin(), values->end());
        values->erase(std::unique(values->begin(), values->end()), values->end());
    };
    if (labels.kind == Labels::Kind::Users) {
        sortUnique(&labels.attackers);
        // One flag per row makes the test for each rating constant time, however many attackers
        // there are.
        std::vector<char> attacker(data.userIds.size(), 0);
        for (int32_t row : labels.attackers) attacker[row] = 1;
        // Walking the ratings in order leaves the indices ascending and without repeats, so this
        // list needs no sorting. An attacker without ratings stays in attackers and adds nothing
        // here.
        for (size_t k = 0; k < data.ratings.size(); ++k) {
            if (attacker[data.ratings[k].user]) {
                labels.maliciousRatings.push_back(static_cast<int64_t>(k));
            }
        }
    } else {
        sortUnique(&labels.maliciousRatings);
        // A user appears once for each of its malicious ratings, so the rows are sorted and made
        // unique again afterwards.
        for (int64_t k : labels.maliciousRatings) labels.attackers.push_back(data.ratings[k].user);
        sortUnique(&labels.attackers);
    }
    return labels;
}

Labels readLabelsFile(const std::string& path, const RatingData& data) {
    // The views made while parsing point into this string, which lives until the labels are
    // complete.
    const std::string text = internal::readTextFile(path);
    return parseLabels(text, path, data);
}

std::vector<double> locationMatrix(const Labels& labels, const RatingData& data) {
    const int64_t m = data.users();
    const int64_t n = data.items();
    // Both the size limit and the indices are checked before the matrix is allocated, so bad input
    // costs no large allocation and no write outside it.
    internal::checkMatrixSize(data.path, m, n);
    for (int64_t k : labels.maliciousRatings) {
        if (k < 0 || k >= static_cast<int64_t>(data.ratings.size())) {
            throw std::out_of_range("locationMatrix: a malicious rating is not one of the ratings");
        }
        const Rating& r = data.ratings[k];
        if (r.user < 0 || r.user >= m || r.item < 0 || r.item >= n) {
            throw std::out_of_range("locationMatrix: a rating lies outside the matrix");
        }
    }
    std::vector<double> matrix(static_cast<size_t>(m * n), 0.0);
    for (int64_t k : labels.maliciousRatings) {
        const Rating& r = data.ratings[k];
        // Column-major, one column of m users per item: with m = 4, user 1 and item 2 land at 1 +
        // 2 x 4 = 9. ratingMatrix uses the same formula, so the two matrices match entry by entry.
        matrix[static_cast<size_t>(r.user) + static_cast<size_t>(r.item) * static_cast<size_t>(m)] =
            1.0;
    }
    return matrix;
}

// Writes the list that the kind names and leaves out the derived one, which parsing builds again.
// The at() calls throw std::out_of_range when the labels do not fit the data.
std::string formatLabels(const Labels& labels, const RatingData& data) {
    std::string out;
    if (labels.kind == Labels::Kind::Users) {
        for (int32_t row : labels.attackers) {
            out += data.userIds.at(row);
            out += '\n';
        }
        return out;
    }
    for (int64_t k : labels.maliciousRatings) {
        const Rating& r = data.ratings.at(k);
        out += data.userIds.at(r.user);
        out += '\t';
        out += data.itemIds.at(r.item);
        out += '\n';
    }
    return out;
}

}  // namespace vek
