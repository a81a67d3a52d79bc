#include "item_evidence.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vek {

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
    std::vector<double> score(rows, 0.0);
    for (std::size_t i = 0; i < rows; ++i) {
        score[i] = static_cast<double>(m - sum.rank[i]) / static_cast<double>(m);
    }
    // The scale's ends, as rankSuspectItems reads them.
    double top = 0.0, bottom = 0.0;
    bool any = false;
    const std::size_t entries = rows * static_cast<std::size_t>(n);
    for (std::size_t k = 0; k < entries; ++k) {
        if (!(ratings[k] > 0.0)) continue;
        if (!any || ratings[k] > top) top = ratings[k];
        if (!any || ratings[k] < bottom) bottom = ratings[k];
        any = true;
    }
    const std::size_t looked =
        std::min(items.ranking.size(), static_cast<std::size_t>(kItemEvidenceItems));
    double first = 0.0;
    for (std::size_t place = 0; place < looked; ++place) {
        const std::size_t j = static_cast<std::size_t>(items.ranking[place]);
        const double z = items.score[j];
        if (!(z >= kItemEvidenceLeastScore) || items.direction[j] == ItemDirection::None) break;
        if (place == 0) first = z;
        const double weight = z / first;
        const double extreme = items.direction[j] == ItemDirection::Push ? top : bottom;
        const double* sColumn = S + j * rows;
        const double* rColumn = ratings + j * rows;
        for (std::size_t i = 0; i < rows; ++i) {
            if (rColumn[i] == extreme && std::fabs(sColumn[i]) > 0.0) {
                score[i] += weight;
            }
        }
    }
    return rankByScore(std::move(score), std::move(sum.flagged));
}

}  // namespace vek
