/*
 * Measures how well flagged cells, flagged users and suspicion rankings match the known attackers,
 * and turns the results into JSON text. detectionMetrics checks the shapes, then gathers
 * user-level and cell-level precision and recall, the precision and recall at a cut-off, the AUC
 * and the steps parsed from console text into one DetectionMetrics. The metricsJson overloads
 * build the same object from it, one adding the fields of a flagged-user selection.
 * flaggedUserMetrics stands apart and scores one flag per user. Nothing is shared between calls
 * but constants, and undefined ratios are carried as NaN instead of raising an error.
 */
#include "detection_metrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "workflow/common/json_text.h"

namespace vek {
namespace {

// Marks a result that has no defined value: an AUC with one class absent, a recall without
// attackers, or a threshold when nobody is flagged.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The module's test of a non-zero entry: NaN and -0.0 fail it.
bool isNonZero(double v) {
    return std::fabs(v) > 0.0;
}

// The function name and the array labels serve only the error text, so a caller sees which of its
// own arguments was rejected.
void checkMatrices(const char* function, int32_t m, int32_t n,
                   std::initializer_list<std::pair<const char*, const double*>> arrays) {
    if (m < 0 || n < 0) {
        throw std::invalid_argument(std::string(function) + ": the matrix size " +
                                    std::to_string(m) + " x " + std::to_string(n) + " is negative");
    }
    // An empty matrix has no entry to read, so null arrays are accepted here; the negative sizes
    // have already been refused.
    if (m == 0 || n == 0) {
        return;
    }
    for (const auto& array : arrays) {
        if (array.second == nullptr) {
            throw std::invalid_argument(std::string(function) + ": " + array.first +
                                        " is null for a " + std::to_string(m) + " x " +
                                        std::to_string(n) + " matrix");
        }
    }
}

// The module's F1, with its grouping: 0 unless both are non-zero (a NaN
// recall comes only with precision 0).
double f1Of(double precision, double recall) {
    // NaN compares unequal to 0, so a NaN recall would pass this test by itself; the zero
    // precision that comes with it is what yields 0. With precision 0.5 and recall 0.25 the result
    // is 1.0 * 0.25 / 0.75, about 0.333.
    if (precision != 0.0 && recall != 0.0) {
        return (precision + precision) * recall / (precision + recall);
    }
    return 0.0;
}

// Rows in 0 .. rows-1, each once: a repeat would count an attacker twice.
void checkOrdering(const char* function, const std::vector<int32_t>& ranking, std::size_t rows) {
    // Equal length, rows in range and no repeats together prove a permutation, so no separate
    // search for absent rows is needed.
    if (ranking.size() != rows) {
        throw std::invalid_argument(std::string(function) + ": the ranking has " +
                                    std::to_string(ranking.size()) + " rows, isAttacker " +
                                    std::to_string(rows));
    }
    std::vector<char> seen(rows, 0);
    for (int32_t row : ranking) {
        // The order of the tests matters: the sign is checked before the cast to an unsigned type,
        // and the range before row indexes seen.
        if (row < 0 || static_cast<std::size_t>(row) >= rows || seen[row]) {
            throw std::invalid_argument(
                std::string(function) + ": the ranking is not an ordering of the " +
                std::to_string(rows) + " rows (row " + std::to_string(row) + ")");
        }
        seen[row] = 1;
    }
}

// Any non-zero char counts as an attacker, not just 1, and the loops below test the entries the
// same way so that hits and totals agree.
int32_t countAttackers(const std::vector<char>& isAttacker) {
    return static_cast<int32_t>(
        std::count_if(isAttacker.begin(), isAttacker.end(), [](char a) { return a != 0; }));
}

// Reads one printf("%f") value at the front of text (also "nan", "-nan",
// "inf"), independent of the locale; false when there is none.
bool readValue(std::string_view& text, double* value) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const std::from_chars_result result = std::from_chars(begin, end, *value);
    // On failure text is left as it was; on success only the characters of the number are
    // consumed, so the next read starts right after it.
    if (result.ec != std::errc() || result.ptr == begin) {
        return false;
    }
    text.remove_prefix(static_cast<std::size_t>(result.ptr - begin));
    return true;
}

bool readLiteral(std::string_view& text, std::string_view literal) {
    // substr shortens its length at the end of text, so a text shorter than the literal compares
    // unequal instead of being read past its end.
    if (text.substr(0, literal.size()) != literal) {
        return false;
    }
    text.remove_prefix(literal.size());
    return true;
}

Json tripleObject(const PrecisionRecall& metrics) {
    Json triple;
    triple["precision"] = metrics.precision;
    triple["recall"] = metrics.recall;
    triple["f1"] = metrics.f1;
    return triple;
}

// metrics.json: a key a line, the history an entry a line.
const JsonLayout& metricsLayout() {
    // Built on the first call and then shared by both metricsJson overloads, which keeps their
    // formatting the same.
    static const JsonLayout layout{true, {"history"}};
    return layout;
}

}  // namespace

// Reduces each row of the two matrices to three flags, then counts users, not cells. A user with
// many flagged cells therefore weighs as much as a user with one.
PrecisionRecall userDetectionMetrics(const double* S, const double* L, int32_t m, int32_t n) {
    checkMatrices("userDetectionMetrics", m, n, {{"S", S}, {"L", L}});
    const std::size_t rows = static_cast<std::size_t>(m);
    std::vector<char> flagged(rows, 0);
    std::vector<char> malicious(rows, 0);
    std::vector<char> hit(rows, 0);
    for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
        for (std::size_t i = 0; i < rows; ++i) {
            // Entries are column-major, so user i's entry for item j lies at i + j * rows, and the
            // inner loop walks memory in order.
            const std::size_t k = i + j * rows;
            const bool s = isNonZero(S[k]);
            const bool l = isNonZero(L[k]);
            flagged[i] |= s;
            malicious[i] |= l;
            // A hit needs both matrices non-zero in the same cell. A user with S set only at item
            // 1 and L set only at item 2 is flagged and malicious but no hit, giving precision 0
            // and recall 0.
            hit[i] |= s && l;
        }
    }
    // Counted as doubles and divided as the module does, so that the values
    // are the very ones behind its printed line.
    double flaggedUsers = 0.0;
    double maliciousUsers = 0.0;
    double hitUsers = 0.0;
    for (std::size_t i = 0; i < rows; ++i) {
        if (flagged[i]) {
            flaggedUsers = flaggedUsers + 1.0;
        }
        if (malicious[i]) {
            maliciousUsers = maliciousUsers + 1.0;
        }
        if (hit[i]) {
            hitUsers = hitUsers + 1.0;
        }
    }
    PrecisionRecall result;
    // With nobody flagged there are no hits either, so dividing by 1 gives precision 0 where 0/0
    // would give NaN.
    result.precision = hitUsers / (flaggedUsers == 0.0 ? 1.0 : flaggedUsers);
    result.recall = hitUsers / maliciousUsers;  // 0/0 = NaN with nobody malicious
    result.f1 = f1Of(result.precision, result.recall);
    return result;
}

RankingAtK rankingAtK(const std::vector<int32_t>& ranking, const std::vector<char>& isAttacker,
                      int32_t k) {
    // Besides rejecting bad input, this makes the unchecked indexing below valid and keeps hits
    // from exceeding the number of attackers.
    checkOrdering("rankingAtK", ranking, isAttacker.size());
    RankingAtK result;
    result.k = k;
    // The requested k stays in result.k while kUsed is the number of places read: k = 10 with 4
    // users gives kUsed 4, and a negative k gives 0. Precision divides by kUsed, so a short
    // ranking is not penalised.
    result.kUsed =
        static_cast<int32_t>(std::clamp<int64_t>(k, 0, static_cast<int64_t>(ranking.size())));
    int64_t hits = 0;
    for (int32_t place = 0; place < result.kUsed; ++place) {
        hits += isAttacker[ranking[place]] != 0 ? 1 : 0;
    }
    const double attackers = countAttackers(isAttacker);
    result.precision =
        result.kUsed == 0 ? 0.0 : static_cast<double>(hits) / static_cast<double>(result.kUsed);
    result.recall = static_cast<double>(hits) / attackers;  // NaN with no attacker
    return result;
}

double rocAuc(const std::vector<double>& score, const std::vector<char>& isAttacker) {
    if (score.size() != isAttacker.size()) {
        throw std::invalid_argument("rocAuc: " + std::to_string(score.size()) + " scores but " +
                                    std::to_string(isAttacker.size()) + " isAttacker entries");
    }
    // This must come before the sort: NaN breaks the strict weak ordering std::sort requires, and
    // NaN is unequal to itself, so the grouping loop would not advance past it.
    if (std::any_of(score.begin(), score.end(), [](double s) { return std::isnan(s); })) {
        return kNaN;  // no order to measure
    }
    const int64_t attackers = countAttackers(isAttacker);
    const int64_t honest = static_cast<int64_t>(score.size()) - attackers;
    if (attackers == 0 || honest == 0) {
        return kNaN;
    }
    std::vector<std::size_t> order(score.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // The order within equal scores is left open, which does no harm because the loop below
    // consumes each group of ties whole.
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return score[a] < score[b]; });
    // Mann-Whitney U with average ranks within each group of equal scores:
    // every attacker beats the honest users of the groups below and ties
    // one half with those of its own group. Counted doubled, in integers,
    // so the sum is exact and the result is one correctly rounded division.
    int64_t doubledU = 0;
    int64_t honestBelow = 0;
    for (std::size_t begin = 0; begin < order.size();) {
        std::size_t end = begin;
        int64_t groupAttackers = 0;
        while (end < order.size() && score[order[end]] == score[order[begin]]) {
            groupAttackers += isAttacker[order[end]] != 0 ? 1 : 0;
            ++end;
        }
        const int64_t groupHonest = static_cast<int64_t>(end - begin) - groupAttackers;
        // Honest users of this group join honestBelow only afterwards, so here they count one
        // half. For honest 0.1, attacker 0.5, honest 0.5 and attacker 0.9 the groups add 0, 1 * (2
        // * 1 + 1) = 3 and 1 * (2 * 2 + 0) = 4; the AUC is 7 / (2 * 2 * 2) = 0.875.
        doubledU += groupAttackers * (2 * honestBelow + groupHonest);
        honestBelow += groupHonest;
        begin = end;
    }
    return static_cast<double>(doubledU) /
           (2.0 * static_cast<double>(attackers) * static_cast<double>(honest));
}

// Counts single cells, so a user with many ratings weighs more here than in userDetectionMetrics.
PrecisionRecall ratingDetectionMetrics(const double* S, const double* L, const double* ratings,
                                       int32_t m, int32_t n) {
    checkMatrices("ratingDetectionMetrics", m, n, {{"S", S}, {"L", L}, {"ratings", ratings}});
    const std::size_t count = static_cast<std::size_t>(m) * static_cast<std::size_t>(n);
    int64_t flagged = 0;
    int64_t malicious = 0;
    int64_t hits = 0;
    for (std::size_t k = 0; k < count; ++k) {
        // Written as a negated comparison so that NaN ratings are skipped along with zero and
        // negative ones. A non-zero S or L entry in an unrated cell changes none of the three
        // counts.
        if (!(ratings[k] > 0.0)) {
            continue;
        }
        const bool s = isNonZero(S[k]);
        const bool l = isNonZero(L[k]);
        flagged += s ? 1 : 0;
        malicious += l ? 1 : 0;
        hits += s && l ? 1 : 0;
    }
    PrecisionRecall result;
    result.precision =
        flagged == 0 ? 0.0 : static_cast<double>(hits) / static_cast<double>(flagged);
    // With no malicious rated cell hits is 0 as well, so this is 0/0 and recall is NaN, while f1Of
    // still returns 0.
    result.recall = static_cast<double>(hits) / static_cast<double>(malicious);
    result.f1 = f1Of(result.precision, result.recall);
    return result;
}

// Returns the steps in the order they were printed. Lines without the prefix are ignored, but one
// that has the prefix and then departs from the format throws, so a damaged step is not silently
// dropped.
std::vector<PrecisionRecall> parseMetricsHistory(const std::string& console) {
    static constexpr std::string_view kPrefix = "Detection precision ";
    std::vector<PrecisionRecall> history;
    std::string_view text(console);
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // The last line may lack a newline; then the whole rest is removed, which ends the loop.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (line.substr(0, kPrefix.size()) != kPrefix) {
            continue;  // the module's other lines
        }
        // line is eaten piece by piece during parsing, so the full text is kept for the error
        // message.
        const std::string_view whole = line;
        line.remove_prefix(kPrefix.size());
        PrecisionRecall metrics;
        // Each read consumes its part, so the order must follow the printed line, as in "Detection
        // precision 0.500000, recall 1.000000, f1  0.666667", with two spaces after f1. The final
        // test rejects trailing characters, a carriage return included.
        if (!readValue(line, &metrics.precision) || !readLiteral(line, ", recall ") ||
            !readValue(line, &metrics.recall) || !readLiteral(line, ", f1  ") ||
            !readValue(line, &metrics.f1) || !line.empty()) {
            throw std::invalid_argument("parseMetricsHistory: line " + std::to_string(lineNumber) +
                                        " is not a metrics line of the module: \"" +
                                        std::string(whole) + "\"");
        }
        history.push_back(metrics);
    }
    return history;
}

DetectionMetrics detectionMetrics(const double* S, const double* L, const double* ratings,
                                  int32_t m, int32_t n, const UserScores& scores,
                                  const std::vector<char>& isAttacker, int32_t k,
                                  const std::string& console) {
    checkMatrices("detectionMetrics", m, n, {{"S", S}, {"L", L}, {"ratings", ratings}});
    // Only the score length is checked here; the ranking is checked by rankingAtK.
    if (isAttacker.size() != static_cast<std::size_t>(m) ||
        scores.score.size() != static_cast<std::size_t>(m)) {
        throw std::invalid_argument("detectionMetrics: " + std::to_string(m) +
                                    " users, but isAttacker has " +
                                    std::to_string(isAttacker.size()) + " entries and scores " +
                                    std::to_string(scores.score.size()));
    }
    DetectionMetrics metrics;
    metrics.users = m;
    metrics.attackers = countAttackers(isAttacker);
    metrics.module = userDetectionMetrics(S, L, m, n);
    metrics.history = parseMetricsHistory(console);
    // A k of 0 or less selects the number of attackers as the cut-off. Precision and recall at k
    // then share one denominator and are equal, provided there is an attacker; without one,
    // precision is 0 and recall NaN.
    metrics.atK = rankingAtK(scores.ranking, isAttacker, k <= 0 ? metrics.attackers : k);
    metrics.auc = rocAuc(scores.score, isAttacker);
    metrics.perRating = ratingDetectionMetrics(S, L, ratings, m, n);
    return metrics;
}

Json metricsObject(const DetectionMetrics& metrics) {
    Json out;
    out["users"] = metrics.users;
    out["attackers"] = metrics.attackers;
    out["module"] = tripleObject(metrics.module);
    // Set before the loop so that an empty history still appears as an empty array.
    out["history"] = Json::array();
    for (const PrecisionRecall& step : metrics.history) {
        out["history"].push_back(tripleObject(step));
    }
    out["k"] = metrics.atK.k;
    out["k_used"] = metrics.atK.kUsed;
    out["precision_at_k"] = metrics.atK.precision;
    out["recall_at_k"] = metrics.atK.recall;
    out["auc"] = metrics.auc;
    out["per_rating"] = tripleObject(metrics.perRating);
    return out;
}

std::string metricsJson(const DetectionMetrics& metrics) {
    return jsonText(metricsObject(metrics), metricsLayout());
}

// Takes one flag per user. With 4 flagged, 3 of them among 6 attackers, precision is 0.75, recall
// 0.5 and F1 1.5 * 0.5 / 1.25 = 0.6.
PrecisionRecall flaggedUserMetrics(const std::vector<char>& flagged,
                                   const std::vector<char>& isAttacker) {
    if (flagged.size() != isAttacker.size()) {
        throw std::invalid_argument("flaggedUserMetrics: " + std::to_string(flagged.size()) +
                                    " flags but " + std::to_string(isAttacker.size()) +
                                    " users in isAttacker");
    }
    int64_t chosen = 0;
    int64_t hits = 0;
    for (std::size_t i = 0; i < flagged.size(); ++i) {
        if (flagged[i] != 0) {
            ++chosen;
            hits += isAttacker[i] != 0 ? 1 : 0;
        }
    }
    const int32_t attackers = countAttackers(isAttacker);
    PrecisionRecall out;
    out.precision = chosen > 0 ? static_cast<double>(hits) / static_cast<double>(chosen) : 0.0;
    out.recall = attackers > 0 ? static_cast<double>(hits) / attackers : kNaN;
    out.f1 = f1Of(out.precision, out.recall);
    return out;
}

std::string metricsJson(const DetectionMetrics& metrics, const FlaggedUsers& flagged) {
    Json out = metricsObject(metrics);
    // A NaN share stands for an automatic choice and is written as the word "auto", so readers of
    // this key must accept a string or a number.
    if (std::isnan(flagged.share)) {
        out["contamination"] = "auto";
    } else {
        out["contamination"] = flagged.share;
    }
    // The stored threshold is used only if somebody was flagged; otherwise NaN replaces whatever
    // the field holds.
    out["threshold"] = flagged.count > 0 ? flagged.threshold : kNaN;
    out["flagged"] = flagged.count;
    out["flagged_precision"] = flagged.metrics.precision;
    out["flagged_recall"] = flagged.metrics.recall;
    out["flagged_f1"] = flagged.metrics.f1;
    out["contamination_basis"] = flagged.basis;
    return jsonText(out, metricsLayout());
}

}  // namespace vek
