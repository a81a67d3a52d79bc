#include "item_evidence.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "profile_twins.h"
#include "score_cells.h"

namespace vek {

namespace {

// Each user's share of observed ratings at either end of the scale.
std::vector<double> endsShares(const double* ratings, std::size_t rows, std::size_t columns,
                               double top, double bottom) {
    std::vector<int32_t> rated(rows, 0), ends(rows, 0);
    for (std::size_t j = 0; j < columns; ++j) {
        const double* column = ratings + j * rows;
        for (std::size_t i = 0; i < rows; ++i) {
            if (!scores::isObserved(column[i])) continue;
            ++rated[i];
            if (column[i] == top || column[i] == bottom) ++ends[i];
        }
    }
    std::vector<double> share(rows, 0.0);
    for (std::size_t i = 0; i < rows; ++i) {
        if (rated[i] > 0) share[i] = static_cast<double>(ends[i]) / static_cast<double>(rated[i]);
    }
    return share;
}

}  // namespace

UserScores itemEvidenceScores(const double* S, const double* ratings, int32_t m, int32_t n,
                              const SuspectItems& items) {
    // scoreUsers checks the sizes and arrays.
    UserScores sum = scoreUsers(S, ratings, m, n);
    if (items.score.size() != static_cast<std::size_t>(n) ||
        items.direction.size() != static_cast<std::size_t>(n)) {
        throw std::invalid_argument("itemEvidenceScores: the suspect items have " +
                                    std::to_string(items.score.size()) + " columns, the matrix " +
                                    std::to_string(n));
    }
    const std::size_t rows = static_cast<std::size_t>(m);
    const std::size_t columns = static_cast<std::size_t>(n);
    // The sum's order as a share below 1, users of equal sums at one share:
    // its ranking breaks ties by row, which would put appended profiles
    // last whenever S flags nothing.
    std::vector<double> score(rows, 0.0);
    std::vector<double> sumPlace(rows, 0.0);
    std::vector<std::size_t> bySum(rows);
    for (std::size_t i = 0; i < rows; ++i) bySum[i] = i;
    std::sort(bySum.begin(), bySum.end(),
              [&](std::size_t a, std::size_t b) { return sum.score[a] < sum.score[b]; });
    for (std::size_t p = 0; p < rows;) {
        std::size_t q = p;
        while (q < rows && sum.score[bySum[q]] == sum.score[bySum[p]]) ++q;
        // Users below, and half of the others of the same sum.
        const double below = static_cast<double>(p) + static_cast<double>(q - p - 1) / 2.0;
        const double place = below / static_cast<double>(m);
        for (std::size_t r = p; r < q; ++r) {
            sumPlace[bySum[r]] = place;
            score[bySum[r]] = kItemEvidenceSumShare * place;
        }
        p = q;
    }
    // The scale's ends and each user's mean, as rankSuspectItems reads them.
    double top = 0.0, bottom = 0.0;
    scores::scaleEnds(ratings, rows * columns, &top, &bottom);
    const std::vector<double> userMean = scores::userMeans(ratings, rows, columns);
    std::vector<double> atEnds;  // read only for a nuked item nothing backs
    const std::size_t looked =
        std::min(items.ranking.size(), static_cast<std::size_t>(kItemEvidenceItems));
    double first = 0.0;
    for (std::size_t place = 0; place < looked; ++place) {
        const std::size_t j = static_cast<std::size_t>(items.ranking[place]);
        const double z = items.score[j];
        if (!standsOut(items, place)) break;
        if (place == 0) first = z;
        const double weight = z / first;
        const bool pushed = items.direction[j] == ItemDirection::Push;
        const double extreme = pushed ? top : bottom;
        const char backing = j < items.corroborated.size() ? items.corroborated[j] : 0;
        const bool byS = (backing & kBackedByS) != 0;
        const bool byEnds = backing == 0 && !pushed;
        if (byEnds && atEnds.empty()) atEnds = endsShares(ratings, rows, columns, top, bottom);
        const double habitShare =
            byS || byEnds ? kItemEvidenceHalfHabitShare : kItemEvidenceHabitShare;
        const double sumShare = byS ? kItemEvidenceBackedSumShare : 0.0;
        const double* rColumn = ratings + j * rows;
        for (std::size_t i = 0; i < rows; ++i) {
            // An extreme rating is observed, so its rater's mean is of ratings.
            if (rColumn[i] != extreme || !scores::isObserved(rColumn[i])) continue;
            const double mean = userMean[i];
            const double beyond = pushed ? rColumn[i] - mean : mean - rColumn[i];
            const double habit = habitShare * std::tanh(beyond);
            const double suspect = sumShare * sumPlace[i];
            const double ends = byEnds ? kItemEvidenceNukeEndsShare * atEnds[i] : 0.0;
            const double twin =
                apartFromTwin(items.twins, ratings, rows, i, j, extreme) ? kItemEvidenceTwinShare : 0.0;
            const double lift = habit + suspect + ends + twin;
            const double part = weight * (1.0 + lift);
            score[i] += part;
        }
    }
    return rankByScore(std::move(score), std::move(sum.flagged));
}

}  // namespace vek
