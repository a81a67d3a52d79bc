/*
 * Turns user scores into a number of attackers and the threshold that selects them, either from
 * the widest rank-weighted gap or from a given share of the users. Both routes keep the finite
 * scores, sort them highest first and choose a cut k, whose threshold is s[k - 1]. Neither cuts
 * through a tie, so attackerFlags, given the same scores, marks exactly count users with a plain
 * >= test. Without a usable cut the count is 0, the threshold stays infinite and basis tells why.
 */
#include "attacker_count.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace vek {
namespace {

const double kInf = std::numeric_limits<double>::infinity();

// Chosen on vek synth + vek inject files of seeds 1-5 (docs/detectors.md):
// every ratio from 3 to 16 gave the same counts there, and 8 sits inside;
// honest files reached 2.4 at most.
constexpr double kGapRatio = 8.0;
constexpr double kBulkDepth = 3.0;
// The MAD of a normal distribution is 0.6745 of its standard deviation:
// scaled, it reads in the same units.
constexpr double kMadScale = 1.4826;

// Zero scores with a null pointer pass, since an empty vector's data() may be null.
void checkScores(const char* function, const double* scores, int32_t n) {
    if (n < 0) {
        throw std::invalid_argument(std::string(function) + ": " + std::to_string(n) +
                                    " scores is negative");
    }
    if (n > 0 && scores == nullptr) {
        throw std::invalid_argument(std::string(function) + ": scores is null for " +
                                    std::to_string(n) + " users");
    }
}

// The finite scores, highest first.
std::vector<double> sortedFinite(const double* scores, int32_t n) {
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        // NaN has to go before the sort: it breaks the strict ordering that std::sort requires.
        if (std::isfinite(scores[i])) out.push_back(scores[i]);
    }
    std::sort(out.begin(), out.end(), std::greater<double>());
    return out;
}

// The median of values sorted either way.
double medianOfSorted(const std::vector<double>& v) {
    const std::size_t n = v.size();
    // Needs at least one value, as n / 2 - 1 would wrap around for none. Halving before adding
    // keeps large values from overflowing: 1e308 and 1.2e308 give 1.1e308, not infinity.
    return n % 2 == 1 ? v[n / 2] : v[n / 2 - 1] / 2 + v[n / 2] / 2;
}

// The deviations need a sort of their own, since both ends of the scores lie far from the median.
// Scores 10, 2, 1, 0 with median 1.5 deviate by 8.5, 0.5, 0.5 and 1.5, which gives 1.
double madOf(const std::vector<double>& sorted, double median) {
    std::vector<double> deviation(sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) deviation[i] = std::fabs(sorted[i] - median);
    std::sort(deviation.begin(), deviation.end());
    return medianOfSorted(deviation);
}

// "%.4g", the same on every locale that prints a point.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    std::string out = text;
    for (char& c : out) {
        if (c == ',') c = '.';
    }
    return out;
}

AttackerCount none(const std::string& why) {
    AttackerCount count;
    count.basis = why;
    return count;
}

}  // namespace

// No finite score reaches infinity, so a default count selects nobody.
AttackerCount::AttackerCount() : threshold(kInf) {}

int32_t maxAttackerCount(int32_t finiteScores) {
    // Rounds down: 5 finite scores allow 2 attackers, a single one allows none.
    return finiteScores < 0 ? 0 : finiteScores / 2;
}

AttackerCount estimateAttackerCount(const double* scores, int32_t n) {
    checkScores("estimateAttackerCount", scores, n);
    const std::vector<double> s = sortedFinite(scores, n);
    const std::size_t finite = s.size();
    const int32_t most = maxAttackerCount(static_cast<int32_t>(finite));
    // Past this point there are at least two finite scores, so the median exists and s[k] stays in
    // range for each k up to half of them.
    if (most < 1) {
        return none("no gap: " + std::to_string(finite) + " finite score" +
                    (finite == 1 ? "" : "s") + ", too few to tell a group apart");
    }
    const double median = medianOfSorted(s);
    const double mad = madOf(s, median) * kMadScale;
    if (!(mad > 0.0)) {
        // Half the users or more share one score: nothing to measure a drop
        // against, and the top half cannot be told from that bulk.
        return none("no gap: half the scores or more equal " + number(median) +
                    ", no spread to measure a drop against");
    }
    std::size_t best = 0;
    double bestRatio = 0.0;
    double bestDepth = 0.0;
    // Stays negative until some cut is deep enough, which is how the two refusals after the loop
    // are told apart.
    double largest = -1.0;  // the largest ratio of any cut deep enough, passing or not
    for (std::size_t k = 1; k <= static_cast<std::size_t>(most); ++k) {
        const double depth = (s[k - 1] - median) / mad;
        if (depth < kBulkDepth) break;  // sorted: every later cut lies deeper in the bulk
        const double drop = s[k - 1] - s[k];
        if (!(drop > 0.0)) continue;  // never inside a group of ties
        // Scores 10, 9, 3, 2, 2, 1, 1, 0 have median 2 and scaled MAD 1.4826. The cut k = 1 gives
        // 1 x 1 / 1.4826 = 0.67, too small; k = 2 gives 2 x 6 / 1.4826 = 8.09 and passes; k = 3
        // has a depth of only 0.67 and ends the loop. The count is 2 and the threshold 9.
        const double ratio = static_cast<double>(k) * drop / mad;
        largest = std::max(largest, ratio);
        if (ratio >= kGapRatio && ratio > bestRatio) {
            best = k;
            bestRatio = ratio;
            bestDepth = depth;
        }
    }
    const std::string bulk = "median " + number(median) + ", MAD " + number(mad);
    if (best == 0 && largest < 0.0) {
        return none("no clear gap in the scores: the top score " + number(s[0]) +
                    " lies less than " + number(kBulkDepth) + " MAD above the bulk (" + bulk +
                    ")");
    }
    if (best == 0) {
        return none("no clear gap in the scores: the largest rank-weighted drop above " +
                    number(median + kBulkDepth * mad) + " is " + number(largest) +
                    " MAD, short of " + number(kGapRatio) + " (" + bulk + ")");
    }
    AttackerCount count;
    count.count = static_cast<int32_t>(best);
    count.threshold = s[best - 1];
    count.basis = "a gap in the scores after rank " + std::to_string(best) + ": " +
                  number(s[best - 1]) + " against " + number(s[best]) + " below; " +
                  "rank-weighted drop " + number(bestRatio) + " MAD, " + number(bestDepth) +
                  " MAD above the median " + number(median);
    return count;
}

AttackerCount estimateAttackerCount(const std::vector<double>& scores) {
    return estimateAttackerCount(scores.data(), static_cast<int32_t>(scores.size()));
}

AttackerCount attackersAtShare(const double* scores, int32_t n, double share) {
    checkScores("attackersAtShare", scores, n);
    // Negated so that a NaN share, which fails every comparison, is refused too.
    if (!(share > 0.0 && share <= 0.5)) {
        throw std::invalid_argument("attackersAtShare: the share must be in (0, 0.5], not " +
                                    number(share));
    }
    const std::vector<double> s = sortedFinite(scores, n);
    // The small addend makes up for rounding in the product: 0.29 x 100 comes out just under 29,
    // and floor alone would give 28.
    const double wanted = std::floor(share * static_cast<double>(n) + 1e-9);
    std::size_t k = std::min(static_cast<std::size_t>(wanted),
                             static_cast<std::size_t>(maxAttackerCount(n)));
    // The share is taken of all n users, but only finite scores can be chosen: half of 10 users
    // asks for 5, and with 3 finite scores k becomes 3.
    k = std::min(k, s.size());
    // Kept so that basis can tell how many the tie rule removed. Scores 5, 4, 4, 1 at share 0.5
    // ask for 2; the cut falls between the two 4s, so k drops to 1.
    const std::size_t asked = k;
    // A tie across the cut: the whole group stays out.
    while (k > 0 && k < s.size() && s[k - 1] == s[k]) --k;
    const std::string head = "the top " + number(share * 100) + "% of " + std::to_string(n) +
                             " users";
    if (k == 0) {
        // The order of the tests matters: asked > 0 means ties used up the whole cut, and wanted
        // >= 1 with nothing asked means no finite score was there to take.
        const char* why = asked > 0        ? ": the cut falls in tied scores, left out whole"
                          : wanted >= 1.0 ? ": no user with a finite score"
                                          : ": less than one user";
        return none(head + why);
    }
    AttackerCount count;
    count.count = static_cast<int32_t>(k);
    count.threshold = s[k - 1];
    count.basis = head + ", score >= " + number(s[k - 1]) +
                  (k < asked ? " (" + std::to_string(asked - k) + " tied at the cut left out)"
                             : "");
    return count;
}

AttackerCount attackersAtShare(const std::vector<double>& scores, double share) {
    return attackersAtShare(scores.data(), static_cast<int32_t>(scores.size()), share);
}

std::vector<char> attackerFlags(const std::vector<double>& scores, const AttackerCount& count) {
    std::vector<char> flags(scores.size(), 0);
    if (count.count <= 0) return flags;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        // The finite test is needed because a score of +infinity would pass the threshold although
        // it took no part in the count.
        flags[i] = std::isfinite(scores[i]) && scores[i] >= count.threshold ? 1 : 0;
    }
    return flags;
}

}  // namespace vek
