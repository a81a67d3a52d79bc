#include "suspect_items.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "score_cells.h"

namespace vek {
namespace {

using scores::checkMatrices;
using scores::isFlagged;
using scores::isObserved;

// The largest and smallest observed rating; false when there is none.
bool scaleEnds(const double* ratings, std::size_t entries, double* top, double* bottom) {
    bool any = false;
    for (std::size_t k = 0; k < entries; ++k) {
        if (!isObserved(ratings[k])) {
            continue;
        }
        if (!any || ratings[k] > *top) *top = ratings[k];
        if (!any || ratings[k] < *bottom) *bottom = ratings[k];
        any = true;
    }
    return any;
}

// Mean and population standard deviation of values[order[p]] over the
// places [from, to) other than skip, in place order.
void spreadOf(const std::vector<double>& values, const std::vector<int32_t>& order,
              std::size_t from, std::size_t to, std::size_t skip, double* mean, double* sd) {
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t p = from; p < to; ++p) {
        if (p == skip) continue;
        sum += values[static_cast<std::size_t>(order[p])];
        ++count;
    }
    if (count == 0) {
        *mean = 0.0;
        *sd = 0.0;
        return;
    }
    const double size = static_cast<double>(count);
    *mean = sum / size;
    double squares = 0.0;
    for (std::size_t p = from; p < to; ++p) {
        if (p == skip) continue;
        const double d = values[static_cast<std::size_t>(order[p])] - *mean;
        squares += d * d;
    }
    *sd = std::sqrt(squares / size);
}

// Each rated item's value as a z-score among the items nearest it in
// rating count (order: the rated items by count, then column).
std::vector<double> againstNeighbours(const std::vector<double>& values,
                                      const std::vector<int32_t>& order) {
    std::vector<double> z(values.size(), 0.0);
    const std::size_t rated = order.size();
    double overallMean = 0.0;
    double overallSd = 0.0;
    spreadOf(values, order, 0, rated, rated, &overallMean, &overallSd);
    const double floor = kSuspectItemSpreadFloor * overallSd;
    const std::size_t half = static_cast<std::size_t>(kSuspectItemNeighbours) / 2;
    const std::size_t window = std::min(rated, static_cast<std::size_t>(kSuspectItemNeighbours) + 1);
    for (std::size_t p = 0; p < rated; ++p) {
        // Centred on the item where the ends allow, else against the end.
        std::size_t from = p > half ? p - half : 0;
        if (from + window > rated) {
            from = rated - window;
        }
        double mean = 0.0;
        double sd = 0.0;
        spreadOf(values, order, from, from + window, p, &mean, &sd);
        const double spread = sd + floor;
        const std::size_t column = static_cast<std::size_t>(order[p]);
        const double excess = values[column] - mean;
        z[column] = spread > 0.0 ? excess / spread : 0.0;
    }
    return z;
}

}  // namespace

const char* itemDirectionName(ItemDirection direction) {
    switch (direction) {
    case ItemDirection::Push:
        return "push";
    case ItemDirection::Nuke:
        return "nuke";
    case ItemDirection::None:
        break;
    }
    return "";
}

SuspectItems rankSuspectItems(const double* S, const double* ratings, int32_t m, int32_t n) {
    checkMatrices("rankSuspectItems", S, "S", ratings, "ratings", m, n);
    const std::size_t rows = static_cast<std::size_t>(m);
    const std::size_t columns = static_cast<std::size_t>(n);
    SuspectItems items;
    items.score.assign(columns, 0.0);
    items.direction.assign(columns, ItemDirection::None);
    items.flagged.assign(columns, 0);
    items.raters.assign(columns, 0);
    items.rank.assign(columns, 0);
    double top = 0.0;
    double bottom = 0.0;
    if (!scaleEnds(ratings, rows * columns, &top, &bottom)) {
        return items;
    }

    // Each user's mean |S| per rating: a user who rates much is not more
    // suspicious for it. Added in item order, as scoreUsers adds.
    std::vector<double> mass(rows, 0.0);
    std::vector<int32_t> rated(rows, 0);
    std::vector<char> userFlagged(rows, 0);
    for (std::size_t j = 0; j < columns; ++j) {
        const double* sColumn = S + j * rows;
        const double* rColumn = ratings + j * rows;
        for (std::size_t i = 0; i < rows; ++i) {
            if (!isObserved(rColumn[i])) continue;
            ++rated[i];
            ++items.raters[j];
            if (isFlagged(sColumn[i])) {
                mass[i] += std::fabs(sColumn[i]);
                ++items.flagged[j];
                userFlagged[i] = 1;
            }
        }
    }
    std::vector<double> weight(rows, 0.0);
    double sum = 0.0;
    std::size_t raters = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        if (rated[i] == 0) continue;
        weight[i] = mass[i] / static_cast<double>(rated[i]);
        sum += weight[i];
        ++raters;
    }
    const double mean = sum / static_cast<double>(raters);
    double squares = 0.0;
    for (std::size_t i = 0; i < rows; ++i) {
        if (rated[i] == 0) continue;
        const double d = weight[i] - mean;
        squares += d * d;
    }
    const double sd = std::sqrt(squares / static_cast<double>(raters));
    // No spread among the users, no suspect among them: every e is 0.
    std::vector<double> excess(rows, 0.0);
    if (sd > 0.0) {
        for (std::size_t i = 0; i < rows; ++i) {
            if (rated[i] == 0) continue;
            const double d = weight[i] - mean;
            excess[i] = d / sd;
        }
    }

    std::vector<double> push(columns, 0.0);
    std::vector<double> nuke(columns, 0.0);
    std::vector<char> touched(columns, 0);
    for (std::size_t j = 0; j < columns; ++j) {
        const double* rColumn = ratings + j * rows;
        for (std::size_t i = 0; i < rows; ++i) {
            if (!isObserved(rColumn[i])) continue;
            if (userFlagged[i]) touched[j] = 1;
            if (rColumn[i] == top) push[j] += excess[i];
            // A scale of one value has one extreme, counted as the top.
            if (rColumn[i] == bottom && bottom < top) nuke[j] += excess[i];
        }
    }

    std::vector<int32_t> byCount;
    for (std::size_t j = 0; j < columns; ++j) {
        if (items.raters[j] > 0) byCount.push_back(static_cast<int32_t>(j));
    }
    const std::vector<int32_t>& count = items.raters;
    std::sort(byCount.begin(), byCount.end(), [&](int32_t a, int32_t b) {
        if (count[a] != count[b]) return count[a] < count[b];
        return a < b;
    });
    const std::vector<double> pushZ = againstNeighbours(push, byCount);
    const std::vector<double> nukeZ = againstNeighbours(nuke, byCount);

    for (std::size_t j = 0; j < columns; ++j) {
        if (!touched[j]) continue;
        const bool pushed = pushZ[j] >= nukeZ[j];
        items.score[j] = pushed ? pushZ[j] : nukeZ[j];
        items.direction[j] = pushed ? ItemDirection::Push : ItemDirection::Nuke;
        items.ranking.push_back(static_cast<int32_t>(j));
    }
    const std::vector<double>& score = items.score;
    const std::vector<int32_t>& flagged = items.flagged;
    std::sort(items.ranking.begin(), items.ranking.end(), [&](int32_t a, int32_t b) {
        if (score[a] != score[b]) return score[a] > score[b];
        if (flagged[a] != flagged[b]) return flagged[a] > flagged[b];
        return a < b;
    });
    for (std::size_t place = 0; place < items.ranking.size(); ++place) {
        items.rank[static_cast<std::size_t>(items.ranking[place])] =
            static_cast<int32_t>(place + 1);
    }
    return items;
}

std::vector<AttackItem> labelledAttackItems(const double* ratings, const double* malicious,
                                            int32_t m, int32_t n) {
    checkMatrices("labelledAttackItems", ratings, "ratings", malicious, "malicious", m, n);
    const std::size_t rows = static_cast<std::size_t>(m);
    const std::size_t columns = static_cast<std::size_t>(n);
    std::vector<AttackItem> attackItems;
    double top = 0.0;
    double bottom = 0.0;
    if (!scaleEnds(ratings, rows * columns, &top, &bottom)) {
        return attackItems;
    }
    std::vector<char> attacker(rows, 0);
    std::size_t attackers = 0;
    for (std::size_t j = 0; j < columns; ++j) {
        for (std::size_t i = 0; i < rows; ++i) {
            const std::size_t k = i + j * rows;
            if (isObserved(ratings[k]) && malicious[k] != 0.0 && !attacker[i]) {
                attacker[i] = 1;
                ++attackers;
            }
        }
    }
    if (attackers == 0) {
        return attackItems;
    }
    for (std::size_t j = 0; j < columns; ++j) {
        std::size_t atTop = 0;
        std::size_t atBottom = 0;
        for (std::size_t i = 0; i < rows; ++i) {
            const std::size_t k = i + j * rows;
            if (!attacker[i] || !isObserved(ratings[k]) || malicious[k] == 0.0) continue;
            if (ratings[k] == top) ++atTop;
            if (ratings[k] == bottom) ++atBottom;
        }
        if (atTop == attackers) {
            attackItems.push_back(AttackItem{static_cast<int32_t>(j), ItemDirection::Push});
        } else if (atBottom == attackers) {
            attackItems.push_back(AttackItem{static_cast<int32_t>(j), ItemDirection::Nuke});
        }
    }
    return attackItems;
}

}  // namespace vek
