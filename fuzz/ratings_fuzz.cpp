// libFuzzer target: arbitrary bytes through the rating-file reader in every
// layout and, when a read succeeds, through the labels reader against it.
// The input splits at its first NUL byte: ratings before, labels after (the
// whole input when there is none). Bad input must end in InputFileError;
// good input must give data that keeps every promise of the interface.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/rating_files/labels_file.h"
#include "workflow/rating_files/internal/text_file.h"
#include "workflow/rating_files/read_ratings.h"

namespace {

using vek::Labels;
using vek::RatingData;

// Parses the input under each layout and aborts at the first broken invariant, which the fuzzer
// records as a crash. A successful read is compared with the same text under other line endings,
// then its ids, indices and matrix are checked, and only then is it used for labels, because the
// label checks index by numbers that must already be known to be in range. Labels come from the
// input and are also built from the data itself, and both kinds go through a write and read round
// trip. An InputFileError is an accepted outcome only where it is caught and its details fit.
void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// One optional sign and at least one digit, of any length: "-12" and "+007" pass, while "" and "+"
// do not. Tokens too long for an int64 pass as well, so compareValues has to cope with them.
bool isInteger(const std::string& id) {
    size_t start = (!id.empty() && (id[0] == '-' || id[0] == '+')) ? 1 : 0;
    return start < id.size() &&
           std::all_of(id.begin() + static_cast<std::ptrdiff_t>(start), id.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// a < b by value for integer tokens; through int64 where both fit, so that
// the check does not share the reader's digit-string comparison.
int compareValues(const std::string& a, const std::string& b) {
    // Strips the sign and leading zeros: "-007" becomes "7" with negative set. The token must not
    // be empty, as v[0] is read at once. The view points into the caller's string, so that string
    // must outlive it.
    auto magnitude = [](const std::string& t, bool* negative) {
        std::string_view v = t;
        *negative = v[0] == '-';
        if (v[0] == '-' || v[0] == '+') v.remove_prefix(1);
        while (v.size() > 1 && v[0] == '0') v.remove_prefix(1);
        // Minus zero counts as zero; otherwise "-0" would sort before "0" in the branch for long
        // tokens.
        if (v == "0") *negative = false;
        return v;
    };
    bool negA = false, negB = false;
    const std::string_view ma = magnitude(a, &negA), mb = magnitude(b, &negB);
    // Eighteen digits reach at most 999999999999999999, below the int64 limit of about 9.22e18, so
    // neither the conversion nor the negation can overflow. Nineteen digits could.
    if (ma.size() <= 18 && mb.size() <= 18) {
        int64_t x = 0, y = 0;
        std::from_chars(ma.data(), ma.data() + ma.size(), x);
        std::from_chars(mb.data(), mb.data() + mb.size(), y);
        if (negA) x = -x;
        if (negB) y = -y;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (negA != negB) return negA ? -1 : 1;
    // With leading zeros gone, the longer digit string is the larger number, and strings of equal
    // length compare digit by digit. The sign flip at the end is needed because, among negatives,
    // the larger magnitude is the smaller value.
    int c = ma.size() != mb.size() ? (ma.size() < mb.size() ? -1 : 1) : ma.compare(mb);
    c = c < 0 ? -1 : (c > 0 ? 1 : 0);
    return negA ? -c : c;
}

// Ids must be strictly ascending, which also rules out repeats. They compare by value only if all
// of them are integers, so "2", "10" is right on its own, but adding "x" makes the list compare as
// text, with "10" before "2".
void checkIdOrder(const std::vector<std::string>& ids) {
    const bool numeric = std::all_of(ids.begin(), ids.end(), isInteger);
    // Written as k + 1 < size because size - 1 would wrap around for an empty list.
    for (size_t k = 0; k + 1 < ids.size(); ++k) {
        check(!ids[k].empty(), "an id is empty");
        const std::string& a = ids[k];
        const std::string& b = ids[k + 1];
        bool before = a < b;
        if (numeric) {
            const int c = compareValues(a, b);
            // Different spellings of one number are distinct ids, and the text breaks the tie:
            // "007" comes before "7". Identical text gives false here and so fails as a repeat.
            before = c != 0 ? c < 0 : a < b;
        }
        check(before, "ids out of order or repeated");
    }
}

bool hasControlByte(const std::string& id) {
    return std::any_of(id.begin(), id.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control bytes,
        // so ids in UTF-8 would be flagged without this cast.
        const unsigned char b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

void checkRatings(const RatingData& data) {
    check(!data.ratings.empty(), "success without ratings");
    check(std::none_of(data.userIds.begin(), data.userIds.end(), hasControlByte) &&
              std::none_of(data.itemIds.begin(), data.itemIds.end(), hasControlByte),
          "a control byte in an id");
    checkIdOrder(data.userIds);
    checkIdOrder(data.itemIds);
    // Widened before multiplying, since the product of two int counts could overflow before it is
    // compared with the limit.
    check(static_cast<int64_t>(data.users()) * data.items() <= vek::kMaxMatrixEntries,
          "matrix over the limit");
    std::vector<char> userSeen(data.userIds.size(), 0), itemSeen(data.itemIds.size(), 0);
    std::vector<uint64_t> pairs;
    int64_t lastLine = 0;
    for (const vek::Rating& r : data.ratings) {
        check(r.user >= 0 && r.user < data.users(), "user index out of range");
        check(r.item >= 0 && r.item < data.items(), "item index out of range");
        check(std::isfinite(r.value) && r.value > 0, "rating not finite and > 0");
        // A finite rating can still be too large: 1e200 is finite, but its centred square would be
        // 1e400, past the range of a double.
        check(std::isfinite((r.value - 3) * (r.value - 3)), "a rating whose centred square overflows");
        // Strictly increasing from 0, so line numbers start at 1 or later and no two ratings share
        // a line.
        check(r.line > lastLine, "ratings not in file order");
        lastLine = r.line;
        userSeen[r.user] = itemSeen[r.item] = 1;
        // Packs the user into the high 32 bits and the item into the low ones, so user 2 with item
        // 5 becomes 2 * 2^32 + 5 = 8589934597. Equal keys therefore mean an equal pair, and
        // sorting puts them side by side.
        pairs.push_back((static_cast<uint64_t>(r.user) << 32) | static_cast<uint32_t>(r.item));
    }
    check(std::all_of(userSeen.begin(), userSeen.end(), [](char c) { return c != 0; }),
          "a user without ratings");
    check(std::all_of(itemSeen.begin(), itemSeen.end(), [](char c) { return c != 0; }),
          "an item without ratings");
    std::sort(pairs.begin(), pairs.end());
    check(std::adjacent_find(pairs.begin(), pairs.end()) == pairs.end(), "duplicate pair");

    // The matrix is dense, so it is built only up to 1048576 entries, 8 MiB of doubles, to bound
    // the memory and time of one run.
    if (static_cast<int64_t>(data.users()) * data.items() <= (1 << 20)) {
        const std::vector<double> matrix = vek::ratingMatrix(data);
        size_t nonZero = 0;
        for (double v : matrix) nonZero += v != 0;
        // Ratings are above 0 and their pairs are distinct by now, so each fills one non-zero
        // cell. This count and the comparison below together show that the remaining cells are
        // zero.
        check(nonZero == data.ratings.size(), "matrix entries differ from the ratings");
        for (const vek::Rating& r : data.ratings) {
            // Column-major, one column per item: with 10 users, user 1 and item 2 are at 1 + 2 *
            // 10 = 21.
            check(matrix[static_cast<size_t>(r.user) + static_cast<size_t>(r.item) * data.users()] ==
                      r.value,
                  "matrix entry differs from its rating");
        }
    }
}

bool sortedUnique(const std::vector<int64_t>& v) {
    // Looks for a neighbouring pair that fails to ascend. The >= makes equal neighbours count as a
    // failure; empty and single-element lists pass.
    return std::adjacent_find(v.begin(), v.end(), [](int64_t a, int64_t b) { return a >= b; }) ==
           v.end();
}

void checkLabels(const Labels& labels, const RatingData& data) {
    std::vector<int64_t> attackers(labels.attackers.begin(), labels.attackers.end());
    check(sortedUnique(attackers), "attackers not ascending and unique");
    check(sortedUnique(labels.maliciousRatings), "malicious ratings not ascending and unique");
    // Must come before the loop below, which uses these values as indices.
    for (int64_t a : attackers) check(a >= 0 && a < data.users(), "attacker out of range");
    std::vector<char> isAttacker(data.userIds.size(), 0);
    for (int64_t a : attackers) isAttacker[a] = 1;
    std::vector<char> seen(data.userIds.size(), 0);
    for (int64_t k : labels.maliciousRatings) {
        check(k >= 0 && k < static_cast<int64_t>(data.ratings.size()), "rating index out of range");
        check(isAttacker[data.ratings[k].user], "malicious rating of a user not an attacker");
        seen[data.ratings[k].user] = 1;
    }
    // With the ownership check above, this makes the attackers exactly the users who own a
    // malicious rating.
    for (int64_t a : attackers) check(seen[a], "attacker without a malicious rating");
    if (labels.kind == Labels::Kind::Users) {
        size_t count = 0;
        for (const vek::Rating& r : data.ratings) count += isAttacker[r.user];
        // The listed ratings are already known to be unique and to belong to attackers, so equal
        // counts prove that none of the attackers' ratings was left out.
        check(count == labels.maliciousRatings.size(), "attacker ratings missing");
    }
    if (static_cast<int64_t>(data.users()) * data.items() <= (1 << 20)) {
        const std::vector<double> matrix = vek::locationMatrix(labels, data);
        size_t ones = 0;
        for (double v : matrix) ones += v == 1.0;
        check(ones == labels.maliciousRatings.size(), "location matrix differs from the labels");
    }
}

// Ids that formatLabels can write and parseLabels read back unchanged.
bool writableId(const std::string& id) {
    if (id.empty() || id[0] == '#' || id.compare(0, 3, "\xEF\xBB\xBF") == 0) return false;
    // A labels file that starts with a compressed file's magic bytes is
    // refused as such.
    try {
        vek::internal::refuseNonText(id, "id");
    } catch (const vek::InputFileError&) {
        return false;
    }
    return id.find_first_of(" \t,\r\n") == std::string::npos;
}

void checkRoundTrip(const Labels& labels, const RatingData& data) {
    auto writable = [&](const std::vector<std::string>& ids) {
        return std::all_of(ids.begin(), ids.end(), writableId);
    };
    // One unwritable id anywhere skips the whole round trip, even if that user or item is not in
    // the labels.
    if (!writable(data.userIds) || !writable(data.itemIds)) return;
    // No refusal is expected here. The separate name "round trip" matters: a refusal caught by the
    // handler for the input's own labels fails its path check, and for the made labels nothing
    // catches it.
    const Labels back = vek::parseLabels(vek::formatLabels(labels, data), "round trip", data);
    check(back.kind == labels.kind, "round trip changed the kind");
    check(back.attackers == labels.attackers, "round trip changed the attackers");
    check(back.maliciousRatings == labels.maliciousRatings, "round trip changed the ratings");
}

// The same text with every \n written as a lone \r (old Mac) or as \r\n
// must read the same: ids, values and lines, or the same error line.
void checkLineEndings(std::string_view text, vek::RatingLayout layout, const RatingData* data,
                      int64_t errorLine) {
    // Text that already holds a \r is skipped: replacing the \n in an existing \r\n would give
    // \r\r, which is no longer the same text with other line endings.
    if (text.find('\r') != std::string_view::npos) return;
    for (const char* ending : {"\r", "\r\n"}) {
        std::string other;
        for (char c : text) {
            if (c == '\n') {
                other += ending;
            } else {
                other += c;
            }
        }
        try {
            const RatingData again = vek::parseRatings(other, "fuzz", layout);
            // A null data means that the original text was refused. As check aborts, this line
            // also guards the dereferences that follow.
            check(data != nullptr, "other line endings made a bad file good");
            check(again.userIds == data->userIds && again.itemIds == data->itemIds,
                  "other line endings changed the ids");
            check(again.ratings.size() == data->ratings.size(),
                  "other line endings changed the ratings");
            for (size_t k = 0; k < again.ratings.size(); ++k) {
                const vek::Rating& a = again.ratings[k];
                const vek::Rating& b = data->ratings[k];
                check(a.user == b.user && a.item == b.item && a.value == b.value && a.line == b.line,
                      "other line endings changed a rating");
            }
            // Line 1 ends at the first \n of the text.
            const bool ended = text.find('\n') != std::string_view::npos;
            // The second character tells the endings apart: it is the terminator in "\r" and \n in
            // "\r\n". Text without any \n was not changed, so neither flag may be set.
            check(again.format.cr == (ended && ending[1] == '\0') &&
                      again.format.crlf == (ended && ending[1] == '\n') &&
                      again.format.endsWithNewline == data->format.endsWithNewline,
                  "line ending not recorded");
        } catch (const vek::InputFileError& error) {
            check(data == nullptr, "other line endings made a good file bad");
            check(error.line() == errorLine, "other line endings moved the error");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(bytes), size);
    const size_t nul = input.find('\0');
    // When there is no NUL, nul is npos and substr takes the whole input, which then serves as the
    // labels text too.
    const std::string_view ratingsText = input.substr(0, nul);
    const std::string_view labelsText = nul == std::string_view::npos ? input : input.substr(nul + 1);

    for (vek::RatingLayout layout : {vek::RatingLayout::Auto, vek::RatingLayout::Whitespace,
                                     vek::RatingLayout::DoubleColon, vek::RatingLayout::Comma}) {
        RatingData data;
        try {
            data = vek::parseRatings(ratingsText, "fuzz", layout);
        } catch (const vek::InputFileError& error) {
            check(error.path() == "fuzz" && error.line() >= 0, "error without file and line");
            checkLineEndings(ratingsText, layout, nullptr, error.line());
            // Nothing was read, so there is no data for the remaining checks; the next layout may
            // still accept the same bytes.
            continue;
        }
        checkLineEndings(ratingsText, layout, &data, 0);
        check(layout == vek::RatingLayout::Auto || data.format.layout == layout,
              "forced layout not kept");
        check(data.format.layout != vek::RatingLayout::Auto, "read layout is Auto");
        checkRatings(data);

        try {
            const Labels labels = vek::parseLabels(labelsText, "fuzz labels", data);
            checkLabels(labels, data);
            checkRoundTrip(labels, data);
        } catch (const vek::InputFileError& error) {
            // Refused labels are a normal outcome for arbitrary bytes, provided that the error
            // names the labels and not the ratings.
            check(error.path() == "fuzz labels", "labels error without its file");
        }

        // Labels that must be accepted: the users of the first ratings, and
        // those ratings themselves.
        for (Labels::Kind kind : {Labels::Kind::Users, Labels::Kind::Ratings}) {
            Labels made;
            made.kind = kind;
            // At least one, because checkRatings has already ruled out data without ratings.
            const size_t take = std::min<size_t>(data.ratings.size(), 3);
            for (size_t k = 0; k < take; ++k) made.attackers.push_back(data.ratings[k].user);
            std::sort(made.attackers.begin(), made.attackers.end());
            // Several of the first ratings may share a user: users 4, 2, 4 become the attackers 2,
            // 4. The sort is needed for unique here and for the binary search below.
            made.attackers.erase(std::unique(made.attackers.begin(), made.attackers.end()),
                                 made.attackers.end());
            if (kind == Labels::Kind::Ratings) {
                for (size_t k = 0; k < take; ++k) made.maliciousRatings.push_back(static_cast<int64_t>(k));
            } else {
                // For the Users kind, every rating of a chosen user is malicious, not just the
                // first three. If the ratings belong to users 4, 2, 4, 4, 7, the attackers are 2
                // and 4 and the malicious ratings are 0 to 3, already in ascending order.
                for (size_t k = 0; k < data.ratings.size(); ++k) {
                    if (std::binary_search(made.attackers.begin(), made.attackers.end(),
                                           data.ratings[k].user)) {
                        made.maliciousRatings.push_back(static_cast<int64_t>(k));
                    }
                }
            }
            checkRoundTrip(made, data);
        }
    }
    return 0;
}
