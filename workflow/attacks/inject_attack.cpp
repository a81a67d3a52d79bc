/*
 * Appends simulated profiles to a copy of real ratings and labels every row it adds, so that the
 * effect of such profiles can be measured. injectAttack validates the spec, takes statistics and
 * the star scale from the data, settles targets, companion items and the filler pool, then builds
 * the profiles one after another. Real ratings keep their places in front, and firstInjected marks
 * where the added ones start; the labels and formatInjectedLines both depend on that boundary.
 * Moving any draw of the shared random stream changes everything drawn after it.
 */
#include "inject_attack.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "random_stream.h"
#include "workflow/rating_files/number_text.h"

// Everything here that decides a number goes through IEEE + - * /, sqrt and
// round in a fixed order (this library is built with -ffp-contract=off, so no
// fused multiply-add changes a bit), every sort has a total order, and every
// draw comes from RandomStream in this order: the band targets, then for
// each profile its real user (real profile sizes only), its filler items,
// then their values in id order. Filler noise comes from a second stream in
// the same profile and id order; the target shift draws nothing. An option
// at its default adds no draw, so the plain attack keeps its bytes.

namespace vek {

namespace {

// The cast to unsigned char is required: tolower is undefined for negative values, which a signed
// char gives for bytes above 127. The name parsers use this to accept any letter case.
std::string lowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// For messages only: never part of the output.
std::string number(double value) {
    // %g keeps six significant digits and its longest result is far shorter than 32 characters.
    // The rounding makes it unfit for data, which goes through shortestNumber.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// Zero takes the plural form, as in "0 items".
std::string plural(int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string theTargets(int32_t count) {
    return count == 1 ? "the target" : "the " + std::to_string(count) + " targets";
}

// ---- Integer ids, read as orderIds reads them: optional sign, digits, any length.

bool isIntegerId(std::string_view token) {
    // An empty token and a lone sign both leave start equal to the size, so neither counts as an
    // integer.
    size_t start = (!token.empty() && (token[0] == '-' || token[0] == '+')) ? 1 : 0;
    if (start == token.size())
        return false;
    for (size_t k = start; k < token.size(); ++k) {
        if (token[k] < '0' || token[k] > '9')
            return false;
    }
    return true;
}

// An integer as sign and magnitude without leading zeros; zero is never negative.
struct BigInteger {
    // Comparison and arithmetic below rely on this form: digits is never empty and has no leading
    // zero unless it is exactly "0".
    bool negative = false;
    std::string digits = "0";
};

// The token must have passed isIntegerId, since its first character is read without a check.
// "-007" becomes negative with digits "7", and "-0" becomes plain "0".
BigInteger parseInteger(std::string_view token) {
    BigInteger value;
    value.negative = token[0] == '-';
    if (token[0] == '-' || token[0] == '+')
        token.remove_prefix(1);
    // Stopping at one character keeps a digit when the token is all zeros.
    while (token.size() > 1 && token[0] == '0')
        token.remove_prefix(1);
    value.digits = std::string(token);
    if (value.digits == "0")
        value.negative = false;
    return value;
}

// Without leading zeros a longer digit string is the larger magnitude, and at equal length text
// order is numeric order. For two negatives the result is reversed: -12 is less than -7 because 12
// is the greater magnitude.
bool lessThan(const BigInteger& a, const BigInteger& b) {
    if (a.negative != b.negative)
        return a.negative;
    int magnitude = a.digits.size() != b.digits.size()
                        ? (a.digits.size() < b.digits.size() ? -1 : 1)
                        : a.digits.compare(b.digits);
    return a.negative ? magnitude > 0 : magnitude < 0;
}

// Adds one to a magnitude of decimal digits.
void incrementDigits(std::string* digits) {
    // The carry moves left over nines and stops at the first other digit, so "199" becomes "200".
    for (size_t k = digits->size(); k-- > 0;) {
        if ((*digits)[k] != '9') {
            ++(*digits)[k];
            return;
        }
        (*digits)[k] = '0';
    }
    // Reached only when every digit was 9: "999" has become "000", and the inserted 1 makes it
    // "1000".
    digits->insert(digits->begin(), '1');
}

// Subtracts one from a magnitude of decimal digits that is at least 1.
void decrementDigits(std::string* digits) {
    // The borrow turns trailing zeros into nines until a digit can be lowered: "100" passes
    // through "099" and ends as "99".
    size_t k = digits->size();
    while (k-- > 0) {
        if ((*digits)[k] != '0') {
            --(*digits)[k];
            break;
        }
        (*digits)[k] = '9';
    }
    // One digit is kept even if it is 0, so "1" becomes "0" and not an empty string.
    if (digits->size() > 1 && (*digits)[0] == '0')
        digits->erase(digits->begin());
}

// Going up from a negative number shrinks its magnitude. -1 gives "0", whose sign has to be
// cleared, or the next step would try to decrement zero.
void increment(BigInteger* value) {
    if (!value->negative) {
        incrementDigits(&value->digits);
        return;
    }
    decrementDigits(&value->digits);
    if (value->digits == "0")
        value->negative = false;
}

std::string toToken(const BigInteger& value) {
    return value.negative ? "-" + value.digits : value.digits;
}

// Makes ids that no real user has and that differ from each other. Integer ids continue after the
// largest, so "7" and "0012" are followed by "13" and "14". If a single real id is not an integer,
// or there are none, the result is numbered names under an unused prefix.
std::vector<std::string> newUserIds(const std::vector<std::string>& realIds, int32_t count) {
    std::vector<std::string> ids;
    ids.reserve(count);
    const bool integers =
        !realIds.empty() && std::all_of(realIds.begin(), realIds.end(),
                                        [](const std::string& id) { return isIntegerId(id); });
    if (integers) {
        // Every new value is above every real one, so neither the value nor
        // (written canonically) the token can match a real id.
        BigInteger next = parseInteger(realIds[0]);
        // Finds the largest value, not the last one, since the ids may come in any order.
        // Arbitrary length arithmetic means an id of twenty or more digits can't overflow.
        for (const std::string& id : realIds) {
            BigInteger value = parseInteger(id);
            if (lessThan(next, value))
                next = std::move(value);
        }
        for (int32_t k = 0; k < count; ++k) {
            increment(&next);
            ids.push_back(toToken(next));
        }
        return ids;
    }
    // Only ids starting with the stem can block a prefix, and each blocks at
    // most one: "vek-attackK-" is never a prefix of "vek-attackL-".
    const std::string stem = "vek-attack";
    // These views point into realIds, which stays unchanged while they are in use.
    std::vector<std::string_view> nearby;
    for (const std::string& id : realIds) {
        if (id.compare(0, stem.size(), stem) == 0)
            nearby.push_back(id);
    }
    std::string prefix = stem + "-";
    // The search ends after at most one more prefix than there are nearby ids. A real id
    // "vek-attack-1" blocks the first prefix, and the next one tried is "vek-attack2-".
    for (int64_t k = 2;; ++k) {
        const bool taken = std::any_of(nearby.begin(), nearby.end(), [&](std::string_view id) {
            return id.compare(0, prefix.size(), prefix) == 0;
        });
        if (!taken)
            break;
        prefix = stem + std::to_string(k) + "-";
    }
    // Padding to the width of the count makes text order match number order: with 12 profiles the
    // names run from "vek-attack-01" to "vek-attack-12".
    const size_t width = std::to_string(count).size();
    for (int32_t k = 1; k <= count; ++k) {
        const std::string digits = std::to_string(k);
        ids.push_back(prefix + std::string(width - digits.size(), '0') + digits);
    }
    return ids;
}

// ---- Statistics of the real ratings.

struct Moments {
    // An item without ratings keeps all three at zero, so code that uses mean or deviation has to
    // look at count first.
    int64_t count = 0;
    double mean = 0.0;
    double deviation = 0.0;  // with n - 1; 0 below 2 ratings
};

struct RatingStatistics {
    Moments global;
    std::vector<Moments> items;
};

// Two passes (mean, then squared deviations) in file order: stable and the
// same sums on every machine.
RatingStatistics ratingStatistics(const RatingData& data) {
    RatingStatistics stats;
    stats.items.assign(static_cast<size_t>(data.items()), Moments());
    std::vector<double> sums(stats.items.size(), 0.0);
    double total = 0.0;
    for (const Rating& r : data.ratings) {
        total += r.value;
        // Items index the vectors without a check here, so injectAttack verifies all rows and
        // columns before calling.
        sums[r.item] += r.value;
        ++stats.items[r.item].count;
    }
    stats.global.count = static_cast<int64_t>(data.ratings.size());
    if (stats.global.count > 0)
        stats.global.mean = total / static_cast<double>(stats.global.count);
    for (size_t j = 0; j < stats.items.size(); ++j) {
        // Guards the division for items nobody rated.
        if (stats.items[j].count > 0) {
            stats.items[j].mean = sums[j] / static_cast<double>(stats.items[j].count);
        }
        // The same vector gathers the squared deviations in the second pass, so the value sums
        // must be cleared once the mean is taken.
        sums[j] = 0.0;
    }
    double squares = 0.0;
    for (const Rating& r : data.ratings) {
        const double d = r.value - stats.global.mean;
        squares += d * d;
        const double e = r.value - stats.items[r.item].mean;
        sums[r.item] += e * e;
    }
    auto deviation = [](double sumOfSquares, int64_t count) {
        // Ratings 3 and 5 have mean 4 and squared deviations summing to 2, which gives sqrt(2 /
        // 1), about 1.41. A count of 1 would divide by zero, hence the 0.
        return count >= 2 ? std::sqrt(sumOfSquares / static_cast<double>(count - 1)) : 0.0;
    };
    stats.global.deviation = deviation(squares, stats.global.count);
    for (size_t j = 0; j < stats.items.size(); ++j) {
        stats.items[j].deviation = deviation(sums[j], stats.items[j].count);
    }
    return stats;
}

// ---- The pieces of a spec, resolved against the data.

void checkShare(const char* what, double share, const char* meaning) {
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(share > 0.0 && share <= 1.0)) {
        throw AttackError(std::string(what) + " " + number(share) +
                          " is outside (0, 1]: " + meaning);
    }
}

// Item ids to columns, in the order given, a repeat once.
std::vector<int32_t> lookUpItems(const RatingData& data, const std::vector<std::string>& ids,
                                 const char* what) {
    // The keys are views of data.itemIds, which outlives the map. If an id occurred twice, emplace
    // would keep the first column.
    std::unordered_map<std::string_view, int32_t> columns;
    columns.reserve(data.itemIds.size());
    for (int32_t j = 0; j < data.items(); ++j)
        columns.emplace(data.itemIds[j], j);
    std::vector<int32_t> found;
    for (const std::string& id : ids) {
        auto it = columns.find(id);
        if (it == columns.end()) {
            throw AttackError(std::string(what) + " '" + id + "' is not an item of the ratings");
        }
        // The result can be shorter than the list of ids, so callers count the returned columns
        // and not the ids.
        if (std::find(found.begin(), found.end(), it->second) == found.end()) {
            found.push_back(it->second);
        }
    }
    return found;
}

// The band as messages say it: "at least 1", "between 10 and 30".
std::string bandText(const AttackSpec& spec) {
    // A negative bandHigh means that the band has no upper limit.
    return spec.bandHigh < 0 ? "at least " + std::to_string(spec.bandLow)
                             : "between " + std::to_string(spec.bandLow) + " and " +
                                   std::to_string(spec.bandHigh);
}

// Picks targetCount different items whose number of ratings lies in the band, each such item being
// equally likely. It takes one draw per target from the main stream, before any profile is built.
std::vector<int32_t> drawBandTargets(const RatingStatistics& stats, const AttackSpec& spec,
                                     RandomStream* rng) {
    std::vector<int32_t> band;
    // The extremes cover all items, not just those in the band, and serve only the error message;
    // -1 stands for no item seen yet.
    int64_t fewest = -1, most = -1;
    for (int32_t j = 0; j < static_cast<int32_t>(stats.items.size()); ++j) {
        const int64_t count = stats.items[j].count;
        if (fewest < 0 || count < fewest)
            fewest = count;
        if (count > most)
            most = count;
        if (count >= spec.bandLow && (spec.bandHigh < 0 || count <= spec.bandHigh)) {
            band.push_back(j);
        }
    }
    if (band.empty()) {
        throw AttackError("no item has " + bandText(spec) +
                          " ratings to be the target (the items have " +
                          std::to_string(fewest) + " to " + std::to_string(most) + " ratings)");
    }
    // The count is at least 1 here because injectAttack has checked it; a negative number would
    // turn into a huge size.
    const size_t count = static_cast<size_t>(spec.targetCount);
    if (count > band.size()) {
        throw AttackError("target count " + std::to_string(spec.targetCount) + " asks for " +
                          plural(spec.targetCount, "target", "targets") + " from the band, but " +
                          plural(static_cast<int64_t>(band.size()), "item has", "items have") +
                          " " + bandText(spec) + " ratings");
    }
    // A partial Fisher-Yates shuffle; for one target it is the single draw
    // band[below(size)] it always was.
    for (size_t k = 0; k < count; ++k) {
        // Places before k hold finished picks, so the draw covers only the rest. With band {2, 5,
        // 9} and two targets, draws 2 and 0 swap it to {9, 5, 2}, and the first two places are
        // kept.
        const size_t pick = k + static_cast<size_t>(rng->below(band.size() - k));
        std::swap(band[k], band[pick]);
    }
    band.resize(count);
    // The targets leave in column order, whichever was drawn first.
    std::sort(band.begin(), band.end());
    return band;
}

// Orders columns by a score, highest first, then by more ratings, then by
// column: a total order, so the result does not depend on the sort.
std::vector<int32_t> rankColumns(const std::vector<int64_t>& score, const RatingStatistics& stats,
                                 const std::vector<char>& excluded) {
    // Excluded columns are left out before sorting, so the result can be shorter than the item
    // count, and callers must check its size before cutting it to length.
    std::vector<int32_t> columns;
    for (int32_t j = 0; j < static_cast<int32_t>(score.size()); ++j) {
        if (!excluded[j])
            columns.push_back(j);
    }
    std::sort(columns.begin(), columns.end(), [&](int32_t a, int32_t b) {
        if (score[a] != score[b])
            return score[a] > score[b];
        if (stats.items[a].count != stats.items[b].count) {
            return stats.items[a].count > stats.items[b].count;
        }
        return a < b;
    });
    return columns;
}

// Takes the most rated items that are not targets, in rank order. Ties in the count go to the
// lower column.
std::vector<int32_t> popularItems(const RatingStatistics& stats, const AttackSpec& spec,
                                  const std::vector<char>& isTarget, int32_t targets) {
    const int32_t others = static_cast<int32_t>(stats.items.size()) - targets;
    // With this bound the resize below can only shrink the list; growing it would add column 0 as
    // a false entry.
    if (spec.popularCount < 1 || spec.popularCount > others) {
        throw AttackError("bandwagon popular count " + std::to_string(spec.popularCount) +
                          " is outside 1.." + std::to_string(others) +
                          ", the number of items besides " + theTargets(targets));
    }
    std::vector<int64_t> counts(stats.items.size());
    for (size_t j = 0; j < counts.size(); ++j)
        counts[j] = stats.items[j].count;
    std::vector<int32_t> ranked = rankColumns(counts, stats, isTarget);
    ranked.resize(spec.popularCount);
    return ranked;
}

// The popular filler pool: the round(share * items) most rated columns that
// are not excluded (at least 1, at most all of them), in column order as
// the uniform pool is, so that a share of 1 draws exactly as uniform does.
std::vector<int32_t> popularPool(const RatingStatistics& stats, const std::vector<char>& excluded,
                                 double share) {
    std::vector<int64_t> counts(stats.items.size());
    for (size_t j = 0; j < counts.size(); ++j)
        counts[j] = stats.items[j].count;
    std::vector<int32_t> ranked = rankColumns(counts, stats, excluded);
    // The share is taken of all items, excluded ones included: 0.25 of 10 items is 2.5, which
    // rounds to 3. The limits on the next line then apply to the columns that are left.
    const double wanted = std::round(share * static_cast<double>(stats.items.size()));
    const size_t size = std::min(ranked.size(), static_cast<size_t>(std::max(1.0, wanted)));
    ranked.resize(size);
    std::sort(ranked.begin(), ranked.end());
    return ranked;
}

// Yields the segment either from the ids in the spec or, if none are given, as the items most
// often rated by users who also rated a target. Only the second way uses segmentSize, and neither
// draws a random number.
std::vector<int32_t> segmentItems(const RatingData& data, const RatingStatistics& stats,
                                  const AttackSpec& spec, const std::vector<char>& isTarget,
                                  int32_t targets) {
    if (!spec.segment.empty()) {
        std::vector<int32_t> segment = lookUpItems(data, spec.segment, "segment item");
        for (int32_t j : segment) {
            // An item in both lists would be rated twice by the same profile, once as target and
            // once as segment item.
            if (isTarget[j]) {
                throw AttackError("segment item '" + data.itemIds[j] + "' is also a target");
            }
        }
        return segment;
    }
    if (spec.segmentSize < 1) {
        throw AttackError("segment size " + std::to_string(spec.segmentSize) +
                          " is below 1 and no segment is given");
    }
    // Users who rated a target, then per item how many of them rated it.
    std::vector<char> ratedTarget(static_cast<size_t>(data.users()), 0);
    for (const Rating& r : data.ratings) {
        if (isTarget[r.item])
            ratedTarget[r.user] = 1;
    }
    // If two users rated a target and both also rated item 8, together[8] is 2. The targets
    // collect counts here as well, which is why they start out excluded below.
    std::vector<int64_t> together(stats.items.size(), 0);
    for (const Rating& r : data.ratings) {
        if (ratedTarget[r.user])
            ++together[r.item];
    }
    std::vector<char> excluded(isTarget);
    // Items that share no user with a target are dropped and not ranked last, so a segment never
    // gets filled up with unrelated items.
    for (size_t j = 0; j < together.size(); ++j) {
        if (together[j] == 0)
            excluded[j] = 1;
    }
    std::vector<int32_t> ranked = rankColumns(together, stats, excluded);
    if (static_cast<int64_t>(ranked.size()) < spec.segmentSize) {
        throw AttackError("segment size " + std::to_string(spec.segmentSize) + " asks for " +
                          plural(spec.segmentSize, "item", "items") + " rated together with " +
                          theTargets(targets) + ", but only " + std::to_string(ranked.size()) +
                          " are");
    }
    ranked.resize(spec.segmentSize);
    return ranked;
}

// An id as a comma-layout field: in double quotes, a quote doubled, when
// the reader would otherwise split it, trim it or take it for quoted.
std::string commaField(const std::string& id) {
    // The emptiness test comes before front and back, which are undefined on an empty string. An
    // empty id is therefore written as a pair of quotes.
    const bool plain = id.find_first_of(",\"") == std::string::npos && !id.empty() &&
                       id.front() != ' ' && id.front() != '\t' && id.back() != ' ' &&
                       id.back() != '\t';
    if (plain)
        return id;
    std::string quoted = "\"";
    for (char c : id) {
        // The extra quote goes in front of the one in the id, so a"b is written as "a""b".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

// The switch has no default, so a value outside the enumeration falls through to "unknown".
const char* attackModelName(AttackModel model) {
    switch (model) {
        case AttackModel::Random:
            return "random";
        case AttackModel::Average:
            return "average";
        case AttackModel::Bandwagon:
            return "bandwagon";
        case AttackModel::Segment:
            return "segment";
        case AttackModel::LoveHate:
            return "lovehate";
    }
    return "unknown";
}

// Accepts any letter case and three spellings of love/hate. On failure *model is left as it was,
// and a null model just tests the name.
bool parseAttackModel(const std::string& name, AttackModel* model) {
    struct Entry {
        const char* name;
        AttackModel model;
    };
    static const Entry kNames[] = {
        {"random", AttackModel::Random},       {"average", AttackModel::Average},
        {"bandwagon", AttackModel::Bandwagon}, {"segment", AttackModel::Segment},
        {"lovehate", AttackModel::LoveHate},   {"love/hate", AttackModel::LoveHate},
        {"love-hate", AttackModel::LoveHate},
    };
    const std::string lower = lowerCase(name);
    for (const Entry& entry : kNames) {
        if (lower == entry.name) {
            if (model)
                *model = entry.model;
            return true;
        }
    }
    return false;
}

const char* attackIntentName(AttackIntent intent) {
    switch (intent) {
        case AttackIntent::Push:
            return "push";
        case AttackIntent::Nuke:
            return "nuke";
    }
    return "unknown";
}

// The output is written only after the name is accepted, and a null pointer asks for the test
// alone.
bool parseAttackIntent(const std::string& name, AttackIntent* intent) {
    const std::string lower = lowerCase(name);
    if (lower != "push" && lower != "nuke")
        return false;
    if (intent)
        *intent = lower == "push" ? AttackIntent::Push : AttackIntent::Nuke;
    return true;
}

// Reads "uniform", "popular" or "popular:" with a number. Only the form is checked, so "popular:7"
// is accepted here and refused later by checkShare in injectAttack. For "uniform" *share stays
// unchanged, and either pointer may be null.
bool parseFillerPool(const std::string& text, FillerPool* pool, double* share) {
    const std::string lower = lowerCase(text);
    if (lower == "uniform") {
        if (pool)
            *pool = FillerPool::Uniform;
        return true;
    }
    // Plain "popular" takes the default share of AttackSpec, so the default has one place of
    // definition.
    double value = AttackSpec().popularShare;
    if (lower != "popular") {
        const std::string prefix = "popular:";
        if (lower.compare(0, prefix.size(), prefix) != 0)
            return false;
        const char* first = lower.data() + prefix.size();
        const char* last = lower.data() + lower.size();
        // from_chars ignores the locale, so the decimal sign is always a point. Requiring it to
        // stop at the end rejects trailing text such as "0.2x".
        const auto result = std::from_chars(first, last, value);
        if (first == last || result.ec != std::errc() || result.ptr != last)
            return false;
    }
    if (pool)
        *pool = FillerPool::Popular;
    if (share)
        *share = value;
    return true;
}

// Writes the form that parseFillerPool reads. The share is left out for a uniform pool, where it
// has no effect.
std::string fillerPoolText(FillerPool pool, double share) {
    return pool == FillerPool::Popular ? "popular:" + shortestNumber(share) : "uniform";
}

const char* profileSizesName(ProfileSizes sizes) {
    return sizes == ProfileSizes::Real ? "real" : "fixed";
}

bool parseProfileSizes(const std::string& name, ProfileSizes* sizes) {
    const std::string lower = lowerCase(name);
    if (lower != "fixed" && lower != "real")
        return false;
    if (sizes)
        *sizes = lower == "fixed" ? ProfileSizes::Fixed : ProfileSizes::Real;
    return true;
}

// Infers the scale from the values present. Whole numbers from 1 to 5 give step 1, while a single
// 3.5 among them changes the step to 0.5. With no ratings the defaults of RatingScale are
// returned.
RatingScale ratingScale(const RatingData& data) {
    RatingScale scale;
    if (data.ratings.empty())
        return scale;
    double lowest = data.ratings[0].value, highest = lowest;
    bool whole = true;
    for (const Rating& r : data.ratings) {
        lowest = std::min(lowest, r.value);
        highest = std::max(highest, r.value);
        if (r.value != std::floor(r.value))
            whole = false;
    }
    scale.step = whole ? 1.0 : 0.5;
    // The minimum is never below one step, so whole ratings that start at 0 give a minimum of 1.
    // Both ends are rounded onto the grid of steps.
    scale.minimum = std::max(scale.step, std::round(lowest / scale.step) * scale.step);
    scale.maximum = std::max(scale.minimum, std::round(highest / scale.step) * scale.step);
    return scale;
}

// Rounds to the nearest step and then limits to the scale: with step 0.5, 3.3 is 6.6 steps, rounds
// to 7 and gives 3.5. On a scale of 1 to 5, 6.2 gives 5.
double toScale(double value, const RatingScale& scale) {
    const double rounded = std::round(value / scale.step) * scale.step;
    if (!(rounded >= scale.minimum))
        return scale.minimum;  // also NaN
    return std::min(rounded, scale.maximum);
}

// Every refusal comes before the ratings are copied, so a failed call costs little and leaves no
// partial result. The input is const, and all additions go into the copy inside the returned
// Injection.
Injection injectAttack(const RatingData& data, const AttackSpec& spec) {
    checkShare("attack size", spec.attackSize, "the profiles as a share of the real users");
    checkShare("filler size", spec.fillerSize, "the filler items as a share of the items");
    // The share is checked only where it is used, so a uniform pool ignores whatever value it
    // holds.
    if (spec.fillerPool == FillerPool::Popular) {
        checkShare("popular filler pool share", spec.popularShare,
                   "the most rated items that filler is drawn from, as a share of the items");
    }
    if (!(spec.fillerNoise >= 0.0 && std::isfinite(spec.fillerNoise))) {
        throw AttackError("filler noise " + number(spec.fillerNoise) +
                          " is not a standard deviation: it must be a finite number of 0 or more");
    }
    if (!(spec.targetShift >= 0.0 && spec.targetShift <= 1.0)) {
        throw AttackError("target shift " + number(spec.targetShift) +
                          " is outside [0, 1]: the share of the profiles that rate the targets "
                          "one step inside the extreme");
    }
    if (spec.targetCount < 1) {
        throw AttackError("target count " + std::to_string(spec.targetCount) + " is below 1");
    }
    // A given list already fixes how many targets there are, so a separate count could contradict
    // it.
    if (spec.targetCount != 1 && !spec.targets.empty()) {
        throw AttackError("target count " + std::to_string(spec.targetCount) +
                          " is for targets drawn from the band, but the targets are given");
    }
    if (spec.model == AttackModel::LoveHate && spec.intent == AttackIntent::Push) {
        throw AttackError(
            "the love/hate model only nukes (filler at the maximum, target at the minimum): "
            "ask for intent nuke");
    }
    if (data.ratings.empty()) {
        throw AttackError("the ratings hold no rating to draw an attack from");
    }
    const int32_t users = data.users();
    const int32_t items = data.items();
    // Later steps index vectors by user and item without checks, so this loop has to run before
    // ratingStatistics. It throws out_of_range and not AttackError because the data is
    // inconsistent, not the spec.
    for (const Rating& r : data.ratings) {
        if (r.user < 0 || r.user >= users || r.item < 0 || r.item >= items) {
            throw std::out_of_range("injectAttack: a rating refers to a row or column with no id");
        }
    }

    const RatingStatistics stats = ratingStatistics(data);
    const RatingScale scale = ratingScale(data);
    RandomStream rng(spec.seed);

    // Given targets take no draw, so the stream then begins with the first profile.
    std::vector<int32_t> targets = spec.targets.empty()
                                       ? drawBandTargets(stats, spec, &rng)
                                       : lookUpItems(data, spec.targets, "target item");
    // Counted from the resolved list, since repeated ids in the spec were merged and
    // spec.targetCount stays 1 for a given list.
    const int32_t targetCount = static_cast<int32_t>(targets.size());
    std::vector<char> isTarget(static_cast<size_t>(items), 0);
    for (int32_t j : targets)
        isTarget[j] = 1;

    // Items every profile rates at the maximum besides its targets.
    std::vector<int32_t> chosen;
    if (spec.model == AttackModel::Bandwagon) {
        chosen = popularItems(stats, spec, isTarget, targetCount);
    } else if (spec.model == AttackModel::Segment) {
        chosen = segmentItems(data, stats, spec, isTarget, targetCount);
    }
    // Targets and chosen items are kept out of the filler, so no profile can rate one item twice.
    std::vector<char> reserved(isTarget);
    for (int32_t j : chosen)
        reserved[j] = 1;
    // The pool starts in column order. That order is part of the result, because the draws select
    // places in the pool and not items.
    std::vector<int32_t> pool;
    for (int32_t j = 0; j < items; ++j) {
        if (!reserved[j])
            pool.push_back(j);
    }
    std::string besides = theTargets(targetCount);
    if (!chosen.empty()) {
        besides += spec.model == AttackModel::Bandwagon
                       ? " and the " + plural(static_cast<int64_t>(chosen.size()),
                                              "popular item", "popular items")
                       : " and the " + plural(static_cast<int64_t>(chosen.size()),
                                              "segment item", "segment items");
    }
    const bool realSizes = spec.profileSizes == ProfileSizes::Real;
    // Real sizes are cut to the pool, and an empty pool would leave a count of zero. With this
    // check each profile has at least one filler item.
    if (realSizes && pool.empty()) {
        throw AttackError("profile sizes from the real users need at least 1 filler item per "
                          "profile, but the ratings have no item besides " + besides + " (" +
                          std::to_string(items) + " items in all)");
    }

    // At least one filler item is used however small the share. A filler size of 0.05 with 1682
    // items is 84.1, so 84 items.
    const int64_t fillers =
        std::max<int64_t>(1, static_cast<int64_t>(std::round(spec.fillerSize * items)));
    // Each profile needs that many different places in the pool; with fewer, the shuffle below
    // would run past its end.
    if (!realSizes && fillers > static_cast<int64_t>(pool.size())) {
        throw AttackError("filler size " + number(spec.fillerSize) + " asks for " +
                          plural(fillers, "filler item", "filler items") +
                          " per profile, but the ratings have only " +
                          plural(static_cast<int64_t>(pool.size()), "item", "items") + " besides " +
                          besides + " (" + std::to_string(items) + " items in all): a filler "
                          "size of at most " +
                          number(static_cast<double>(pool.size()) / items) + " fits");
    }
    // The popular pool is a subset of the one just checked, so the size has to be tested again.
    // The first test still matters, because its message names the limit that no larger share can
    // lift.
    if (spec.fillerPool == FillerPool::Popular) {
        pool = popularPool(stats, reserved, spec.popularShare);
        if (!realSizes && fillers > static_cast<int64_t>(pool.size())) {
            throw AttackError(
                "filler size " + number(spec.fillerSize) + " asks for " +
                plural(fillers, "filler item", "filler items") +
                " per profile, but the popular filler pool of share " +
                number(spec.popularShare) + " holds only " +
                plural(static_cast<int64_t>(pool.size()), "item", "items") +
                " (the most rated besides " + besides + "): a larger share or a filler size of "
                "at most " + number(static_cast<double>(pool.size()) / items) + " fits");
        }
    }
    const int64_t profiles =
        std::max<int64_t>(1, static_cast<int64_t>(std::round(spec.attackSize * users)));
    // Below 2^32 rows and 2^31 columns: the product fits in int64.
    const int64_t rows = static_cast<int64_t>(users) + profiles;
    // With at least one item, the limit also bounds the number of rows, which is why the later
    // casts of profile counts and row numbers to int32_t lose nothing.
    if (rows * items > kMaxMatrixEntries) {
        throw AttackError(std::to_string(users) + " users + " + std::to_string(profiles) +
                          " attack profiles = " + std::to_string(rows) + " users x " +
                          std::to_string(items) + " items = " + std::to_string(rows * items) +
                          " matrix entries, more than the module's limit of " +
                          std::to_string(kMaxMatrixEntries));
    }

    const bool push = spec.intent == AttackIntent::Push;
    const double targetValue = push ? scale.maximum : scale.minimum;
    // On a scale of 1 to 5 this is 4 for push and 2 for nuke. If all ratings are equal, toScale
    // brings the value back to the only step, and it then equals targetValue.
    const double shiftedValue =
        toScale(push ? scale.maximum - scale.step : scale.minimum + scale.step, scale);
    // A shift of 0.3 over 47 profiles is 14.1, so the first 14 profiles get the shifted value.
    // Choosing them by position takes no draw.
    const int64_t shiftedProfiles =
        static_cast<int64_t>(std::round(spec.targetShift * static_cast<double>(profiles)));
    // Its own stream, so that noise never moves which items the main stream draws.
    const bool noisy = spec.fillerNoise > 0.0;
    uint64_t noiseState = spec.seed ^ 0x6e6f697365ULL;  // "noise"
    RandomStream noise(splitMix64(&noiseState));
    // Captures both streams by reference, so each call moves them on and the order of the calls
    // decides the values. Only the random, bandwagon and average models draw from rng here.
    auto fillerValue = [&](int32_t item) {
        double value = scale.minimum;
        switch (spec.model) {
            case AttackModel::Random:
            case AttackModel::Bandwagon:
                value = stats.global.mean + stats.global.deviation * rng.normal();
                break;
            case AttackModel::Average: {
                // One rating gives a deviation of 0 and would make every profile repeat that
                // value, so such items use the global mean and deviation.
                const Moments& m = stats.items[item].count >= 2 ? stats.items[item] : stats.global;
                value = m.mean + m.deviation * rng.normal();
                break;
            }
            case AttackModel::Segment:
                value = scale.minimum;
                break;
            case AttackModel::LoveHate:
                value = scale.maximum;
                break;
        }
        // Segment's and love/hate's fixed values are multiples of the step,
        // which toScale returns unchanged.
        if (noisy)
            value += spec.fillerNoise * noise.normal();
        return toScale(value, scale);
    };
    // Real sizes: each real user's number of ratings.
    std::vector<int64_t> userRatings;
    if (realSizes) {
        userRatings.assign(static_cast<size_t>(users), 0);
        for (const Rating& r : data.ratings)
            ++userRatings[r.user];
    }
    // The ratings each profile has besides its filler, equal for all profiles.
    const int64_t fixedPerProfile = static_cast<int64_t>(targets.size() + chosen.size());

    Injection injection;
    injection.attacked = data;
    RatingData& attacked = injection.attacked;
    // Taken before anything is appended: indexes from here on belong to the injected profiles.
    injection.firstInjected = static_cast<int64_t>(data.ratings.size());
    injection.originalEndsWithNewline = data.format.endsWithNewline;
    // The appended text ends with a line ending, so the copy says so, while the line above keeps
    // what the source file had for formatInjectedLines.
    attacked.format.endsWithNewline = true;
    injection.attackerIds = newUserIds(data.userIds, static_cast<int32_t>(profiles));
    for (int32_t j : targets)
        injection.targetIds.push_back(data.itemIds[j]);
    // The new ids go behind the real ones, so profile p gets row users + p.
    attacked.userIds.insert(attacked.userIds.end(), injection.attackerIds.begin(),
                            injection.attackerIds.end());

    // New ratings continue after the highest line number present. The maximum is needed because
    // the ratings need not be in line order.
    int64_t line = 0;
    for (const Rating& r : data.ratings)
        line = std::max(line, r.line);
    // Real sizes vary by profile: the reservation then counts one filler each.
    const size_t perProfile = static_cast<size_t>(fixedPerProfile) +
                              static_cast<size_t>(realSizes ? 1 : fillers);
    attacked.ratings.reserve(data.ratings.size() + perProfile * static_cast<size_t>(profiles));
    std::vector<std::pair<int32_t, double>> profile;
    profile.reserve(perProfile);
    const int64_t poolSize = static_cast<int64_t>(pool.size());
    for (int64_t p = 0; p < profiles; ++p) {
        int64_t count = fillers;
        if (realSizes) {
            // Drawing a user and taking that user's count makes common sizes as frequent as they
            // are among the real users.
            const int64_t rated = userRatings[rng.below(static_cast<uint64_t>(users))];
            // Targets and chosen items count towards the size: a user with 40 ratings, one target
            // and three popular items give 36 fillers and 40 ratings in all. A user with four or
            // fewer still leads to one filler.
            count = std::min(poolSize, std::max<int64_t>(1, rated - fixedPerProfile));
        }
        // A partial Fisher-Yates shuffle: whatever order the pool was left
        // in, the first `count` places become a uniform draw without
        // repeats, so the pool carries over from profile to profile.
        for (int64_t k = 0; k < count; ++k) {
            // At least 1, because count never exceeds the pool size.
            const uint64_t left = static_cast<uint64_t>(pool.size()) - static_cast<uint64_t>(k);
            const uint64_t pick = static_cast<uint64_t>(k) + rng.below(left);
            std::swap(pool[k], pool[pick]);
        }
        profile.clear();
        for (int64_t k = 0; k < count; ++k)
            profile.emplace_back(pool[k], 0.0);
        // Sorting before the values are drawn ties each draw to column order and not to the order
        // of the shuffle. The zeros are placeholders until the loop below.
        std::sort(profile.begin(), profile.end());
        for (auto& entry : profile)
            entry.second = fillerValue(entry.first);
        const double value = p < shiftedProfiles ? shiftedValue : targetValue;
        for (int32_t j : targets)
            profile.emplace_back(j, value);
        // Chosen items get the maximum for either intent; the list is empty for models other than
        // bandwagon and segment.
        for (int32_t j : chosen)
            profile.emplace_back(j, scale.maximum);
        // The second sort merges targets and chosen items into column order. All columns differ,
        // so the values never decide a comparison.
        std::sort(profile.begin(), profile.end());
        const int32_t row = users + static_cast<int32_t>(p);
        for (const auto& entry : profile) {
            attacked.ratings.push_back(Rating{row, entry.first, entry.second, ++line});
        }
    }
    // Runs once all rows and ids are in place. The labels below read the row from each rating
    // instead of using users + p, so they agree with the rows as this call leaves them.
    orderIds(&attacked);

    injection.labels.kind = Labels::Kind::Users;
    std::vector<int32_t>& attackers = injection.labels.attackers;
    for (size_t k = static_cast<size_t>(injection.firstInjected); k < attacked.ratings.size();
         ++k) {
        // A profile adds its row once per rating, so the list has repeats until it is reduced
        // below.
        attackers.push_back(attacked.ratings[k].user);
        injection.labels.maliciousRatings.push_back(static_cast<int64_t>(k));
    }
    // unique removes only neighbouring repeats, so the rows must be sorted first.
    std::sort(attackers.begin(), attackers.end());
    attackers.erase(std::unique(attackers.begin(), attackers.end()), attackers.end());
    return injection;
}

// Writes only the injected ratings, in the format recorded for the source file, so that the text
// can be appended to it directly. Ids are looked up through the row and column of each rating.
std::string formatInjectedLines(const Injection& injection) {
    const RatingData& data = injection.attacked;
    const FileFormat& format = data.format;
    // A lone carriage return takes precedence over crlf, and a plain newline is used when neither
    // flag is set.
    const std::string ending = format.cr ? "\r" : format.crlf ? "\r\n" : "\n";
    std::string separator;
    switch (format.layout) {
        case RatingLayout::DoubleColon:
            separator = "::";
            break;
        case RatingLayout::Comma:
            separator = ",";
            break;
        case RatingLayout::Whitespace:
        case RatingLayout::Auto:
            // Whitespace files keep the separator character recorded in their format, such as a
            // tab.
            separator = std::string(1, format.separator);
            break;
    }
    // Fields after user, item and rating are written as 0 to keep the column count: four comma
    // fields add ",0", three add nothing.
    std::string extra;
    for (int field = 4; field <= format.fieldCount; ++field)
        extra += separator + "0";

    std::string text;
    // Without this the first new line would run on from the last line of a file that has no final
    // line ending.
    if (!injection.originalEndsWithNewline)
        text += ending;
    for (size_t k = static_cast<size_t>(injection.firstInjected); k < data.ratings.size(); ++k) {
        const Rating& r = data.ratings[k];
        // Only the comma layout has quoting, so in the other layouts the ids are written as they
        // are.
        if (format.layout == RatingLayout::Comma) {
            text += commaField(data.userIds[r.user]);
            text += separator;
            text += commaField(data.itemIds[r.item]);
        } else {
            text += data.userIds[r.user];
            text += separator;
            text += data.itemIds[r.item];
        }
        text += separator;
        text += shortestNumber(r.value);
        text += extra;
        text += ending;
    }
    return text;
}

}  // namespace vek
