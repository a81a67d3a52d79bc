#include "suspect_items.h"

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "leading_triplets.h"
#include "profile_twins.h"
#include "score_cells.h"

namespace vek {
namespace {

using scores::checkMatrices;
using scores::isFlagged;
using scores::isObserved;
using scores::scaleEnds;

// The items in ascending rating count, ties by column: the order the
// neighbours of againstNeighbours are taken in.
std::vector<int32_t> byCount(std::vector<int32_t> items, const std::vector<int32_t>& count) {
    std::sort(items.begin(), items.end(), [&](int32_t a, int32_t b) {
        if (count[a] != count[b]) return count[a] < count[b];
        return a < b;
    });
    return items;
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

namespace {

// The ratings' fit: the mean, each user's and item's bias, and a taste of
// low rank over what the biases leave.
struct RatingFit {
    double mean = 0.0;
    std::vector<double> userBias, itemBias;
    Eigen::MatrixXd left;   // m x rank, the singular values on this side
    Eigen::MatrixXd right;  // n x rank

    double predict(std::size_t i, std::size_t j) const {
        const double biased = mean + userBias[i];
        double value = biased + itemBias[j];
        for (Eigen::Index c = 0; c < left.cols(); ++c) {
            const double term = left(static_cast<Eigen::Index>(i), c) *
                                right(static_cast<Eigen::Index>(j), c);
            value += term;
        }
        return value;
    }
};

RatingFit fitRatings(const double* ratings, std::size_t rows, std::size_t columns,
                     const std::vector<int32_t>& userCount, const std::vector<int32_t>& itemCount) {
    RatingFit fit;
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t k = 0; k < rows * columns; ++k) {
        if (!isObserved(ratings[k])) continue;
        sum += ratings[k];
        ++count;
    }
    fit.mean = sum / static_cast<double>(count);
    fit.userBias.assign(rows, 0.0);
    fit.itemBias.assign(columns, 0.0);
    // A few alternating passes settle the biases far past what a ranking
    // of items reads.
    for (int pass = 0; pass < 5; ++pass) {
        for (std::size_t j = 0; j < columns; ++j) {
            const double* column = ratings + j * rows;
            double excess = 0.0;
            for (std::size_t i = 0; i < rows; ++i) {
                if (!isObserved(column[i])) continue;
                const double centred = column[i] - fit.mean;
                excess += centred - fit.userBias[i];
            }
            fit.itemBias[j] = excess / (static_cast<double>(itemCount[j]) + kSuspectItemBiasShrinkage);
        }
        std::vector<double> excess(rows, 0.0);
        for (std::size_t j = 0; j < columns; ++j) {
            const double* column = ratings + j * rows;
            for (std::size_t i = 0; i < rows; ++i) {
                if (!isObserved(column[i])) continue;
                const double centred = column[i] - fit.mean;
                excess[i] += centred - fit.itemBias[j];
            }
        }
        for (std::size_t i = 0; i < rows; ++i) {
            fit.userBias[i] = excess[i] / (static_cast<double>(userCount[i]) + kSuspectItemBiasShrinkage);
        }
    }
    // A taste of a fifth of the smaller side at most: on a small matrix a
    // rank of 10 would fit a group's block as taste.
    const int32_t rank = static_cast<int32_t>(
        std::min<std::size_t>(kSuspectItemTasteRank, std::min(rows, columns) / 5));
    fit.left.resize(static_cast<Eigen::Index>(rows), 0);
    fit.right.resize(static_cast<Eigen::Index>(columns), 0);
    if (rank == 0) {
        return fit;
    }
    std::vector<Eigen::Triplet<double>> cells;
    cells.reserve(count);
    for (std::size_t j = 0; j < columns; ++j) {
        const double* column = ratings + j * rows;
        for (std::size_t i = 0; i < rows; ++i) {
            if (!isObserved(column[i])) continue;
            const double predicted = fit.predict(i, j);
            cells.emplace_back(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j),
                               column[i] - predicted);
        }
    }
    Eigen::SparseMatrix<double> residual(static_cast<Eigen::Index>(rows),
                                         static_cast<Eigen::Index>(columns));
    residual.setFromTriplets(cells.begin(), cells.end());
    const scores::Triplets t = scores::leadingTriplets(residual, rank);
    const Eigen::Index kept = std::min<Eigen::Index>(rank, t.values.size());
    fit.left = t.u.leftCols(kept) * t.values.head(kept).asDiagonal();
    fit.right = t.v.leftCols(kept);
    return fit;
}

// Each user's mean |S| per rating as a z-score among the users who rated
// anything: a user who rates much is not more suspicious for it. No
// spread among the users, no suspect among them: every z is 0.
std::vector<double> userSuspicion(const std::vector<double>& mass,
                                  const std::vector<int32_t>& rated) {
    const std::size_t rows = mass.size();
    std::vector<double> weight(rows, 0.0);
    double sum = 0.0;
    std::size_t raters = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        if (rated[i] == 0) continue;
        weight[i] = mass[i] / static_cast<double>(rated[i]);
        sum += weight[i];
        ++raters;
    }
    std::vector<double> z(rows, 0.0);
    if (raters == 0) return z;
    const double mean = sum / static_cast<double>(raters);
    double squares = 0.0;
    for (std::size_t i = 0; i < rows; ++i) {
        if (rated[i] == 0) continue;
        const double d = weight[i] - mean;
        squares += d * d;
    }
    const double sd = std::sqrt(squares / static_cast<double>(raters));
    if (!(sd > 0.0)) return z;
    for (std::size_t i = 0; i < rows; ++i) {
        if (rated[i] == 0) continue;
        const double d = weight[i] - mean;
        z[i] = d / sd;
    }
    return z;
}

// One direction's scores: the tested items' taste z + habit z (+ S's and
// the twins' where a group's worth counts), and which items were tested.
struct DirectionScores {
    std::vector<double> score;
    std::vector<char> tested;
    std::vector<char> corroborated;  // kBackedByS | kBackedByTwins
};

// values[j] over the items of order as z-scores against all of them; 0
// everywhere when they do not spread.
std::vector<double> againstAll(const std::vector<double>& values,
                               const std::vector<int32_t>& order) {
    std::vector<double> z(values.size(), 0.0);
    double mean = 0.0;
    double sd = 0.0;
    spreadOf(values, order, 0, order.size(), order.size(), &mean, &sd);
    if (!(sd > 0.0)) return z;
    for (int32_t item : order) {
        const std::size_t j = static_cast<std::size_t>(item);
        const double excess = values[j] - mean;
        z[j] = excess / sd;
    }
    return z;
}

DirectionScores scoreDirection(const double* ratings, std::size_t rows, std::size_t columns,
                               double extreme, double sign, const RatingFit& fit,
                               const std::vector<double>& userMean,
                               const std::vector<double>& suspicion,
                               const std::vector<std::vector<int32_t>>& twins,
                               const std::vector<int32_t>& ratedByCount) {
    std::vector<int32_t> atExtreme(columns, 0), suspects(columns, 0);
    std::vector<double> taste(columns, 0.0), habit(columns, 0.0), suspect(columns, 0.0);
    std::vector<double> apart(columns, 0.0);  // extreme raters who leave a twin on the item
    double habitSum = 0.0;
    std::size_t cells = 0;
    for (std::size_t j = 0; j < columns; ++j) {
        const double* column = ratings + j * rows;
        for (std::size_t i = 0; i < rows; ++i) {
            if (!isObserved(column[i]) || column[i] != extreme) continue;
            ++atExtreme[j];
            const double beyondTaste = column[i] - fit.predict(i, j);
            taste[j] += sign * beyondTaste;
            const double beyondHabit = column[i] - userMean[i];
            habit[j] += sign * beyondHabit;
            suspect[j] += suspicion[i];
            if (suspicion[i] > kSuspectItemSuspectLevel) ++suspects[j];
            if (apartFromTwin(twins, ratings, rows, i, j, extreme)) apart[j] += 1.0;
        }
        habitSum += habit[j];
        cells += static_cast<std::size_t>(atExtreme[j]);
    }
    DirectionScores result;
    result.score.assign(columns, 0.0);
    result.tested.assign(columns, 0);
    result.corroborated.assign(columns, 0);
    if (cells == 0) {
        return result;
    }
    const double habitMean = habitSum / static_cast<double>(cells);
    double squares = 0.0;
    for (std::size_t j = 0; j < columns; ++j) {
        const double* column = ratings + j * rows;
        for (std::size_t i = 0; i < rows; ++i) {
            if (!isObserved(column[i]) || column[i] != extreme) continue;
            const double beyondHabit = column[i] - userMean[i];
            const double d = sign * beyondHabit - habitMean;
            squares += d * d;
        }
    }
    const double habitSpread = std::sqrt(squares / static_cast<double>(cells));

    const double share = kSuspectItemLeastShare * static_cast<double>(rows);
    const int32_t least = std::max<int32_t>(kSuspectItemLeastGroup,
                                            static_cast<int32_t>(std::lround(share)));
    std::vector<int32_t> order;
    for (int32_t item : ratedByCount) {
        if (atExtreme[static_cast<std::size_t>(item)] >= least) order.push_back(item);
    }
    const std::vector<double> tasteZ = againstNeighbours(taste, order);
    // S's evidence is read against every rated item, as the raters'
    // suspicion is spread over all of them.
    const std::vector<double> suspectZ = againstNeighbours(suspect, ratedByCount);
    // Twins leave each other on few items, and on no item in a group but
    // where the group put its target: against every tested item.
    const std::vector<double> apartZ = againstAll(apart, order);
    for (int32_t item : order) {
        const std::size_t j = static_cast<std::size_t>(item);
        const double count = static_cast<double>(atExtreme[j]);
        double habitZ = 0.0;
        if (habitSpread > 0.0) {
            const double expected = count * habitMean;
            const double excess = habit[j] - expected;
            const double spread = std::sqrt(count) * habitSpread;
            habitZ = excess / spread;
        }
        const double tested = tasteZ[j] + habitZ;
        // Only for: where X has taken a group in, S holds nothing on it,
        // which is no evidence that the item is clean. And only from a
        // group: where S flags a handful of users, one of them among an
        // item's raters lifts its sum far above its neighbours'.
        const bool group = suspects[j] >= least;
        const double withS = group ? tested + std::max(0.0, suspectZ[j]) : tested;
        const bool copied = apart[j] >= static_cast<double>(least);
        result.score[j] = copied ? withS + std::max(0.0, apartZ[j]) : withS;
        result.tested[j] = 1;
        const bool byS = group && suspectZ[j] > 0.0;
        const bool byTwins = copied && apartZ[j] > 0.0;
        result.corroborated[j] =
            static_cast<char>((byS ? kBackedByS : 0) | (byTwins ? kBackedByTwins : 0));
    }
    return result;
}

// The best of N honest items' scores lies about sqrt(2 ln N) spreads above
// their mean, as the maximum of N normal draws does; half a spread more
// keeps the best honest item of the synthetic files below it.
double standOutOf(const SuspectItems& items) {
    const std::size_t ranked = items.ranking.size();
    if (ranked == 0) return std::numeric_limits<double>::infinity();
    double sum = 0.0;
    for (int32_t j : items.ranking) sum += items.score[static_cast<std::size_t>(j)];
    const double count = static_cast<double>(ranked);
    const double mean = sum / count;
    double squares = 0.0;
    for (int32_t j : items.ranking) {
        const double d = items.score[static_cast<std::size_t>(j)] - mean;
        squares += d * d;
    }
    const double sd = std::sqrt(squares / count);
    const double logs = 2.0 * std::log(count);
    const double spreads = std::sqrt(logs) + 0.5;
    const double excess = sd * spreads;
    return std::max(kSuspectItemLeastStandOut, mean + excess);
}

}  // namespace

SuspectItems rankSuspectItems(const double* S, const double* ratings, int32_t m, int32_t n) {
    checkMatrices("rankSuspectItems", S, "S", ratings, "ratings", m, n);
    const std::size_t rows = static_cast<std::size_t>(m);
    const std::size_t columns = static_cast<std::size_t>(n);
    SuspectItems items;
    items.score.assign(columns, 0.0);
    items.direction.assign(columns, ItemDirection::None);
    items.corroborated.assign(columns, 0);
    items.flagged.assign(columns, 0);
    items.raters.assign(columns, 0);
    items.rank.assign(columns, 0);
    items.twins.assign(rows, std::vector<int32_t>());
    double top = 0.0;
    double bottom = 0.0;
    if (!scaleEnds(ratings, rows * columns, &top, &bottom)) {
        return items;
    }

    std::vector<int32_t> rated(rows, 0);
    std::vector<double> mass(rows, 0.0);
    for (std::size_t j = 0; j < columns; ++j) {
        const double* sColumn = S + j * rows;
        const double* rColumn = ratings + j * rows;
        for (std::size_t i = 0; i < rows; ++i) {
            if (!isObserved(rColumn[i])) continue;
            ++rated[i];
            ++items.raters[j];
            if (isFlagged(sColumn[i])) {
                ++items.flagged[j];
                mass[i] += std::fabs(sColumn[i]);
            }
        }
    }
    const std::vector<double> userMean = scores::userMeans(ratings, rows, columns);
    std::vector<int32_t> ratedItems;
    for (std::size_t j = 0; j < columns; ++j) {
        if (items.raters[j] > 0) ratedItems.push_back(static_cast<int32_t>(j));
    }
    const std::vector<int32_t> ratedByCount = byCount(std::move(ratedItems), items.raters);
    const std::vector<double> suspicion = userSuspicion(mass, rated);
    const RatingFit fit = fitRatings(ratings, rows, columns, rated, items.raters);
    items.twins = profileTwins(ratings, m, n);
    const DirectionScores push =
        scoreDirection(ratings, rows, columns, top, 1.0, fit, userMean, suspicion, items.twins,
                       ratedByCount);
    // A scale of one value has one extreme, counted as the top.
    DirectionScores nuke;
    if (bottom < top) {
        nuke = scoreDirection(ratings, rows, columns, bottom, -1.0, fit, userMean, suspicion,
                              items.twins, ratedByCount);
    } else {
        nuke.score.assign(columns, 0.0);
        nuke.tested.assign(columns, 0);
        nuke.corroborated.assign(columns, 0);
    }

    for (std::size_t j = 0; j < columns; ++j) {
        if (!push.tested[j] && !nuke.tested[j]) continue;
        const bool pushed = push.tested[j] && (!nuke.tested[j] || push.score[j] >= nuke.score[j]);
        items.score[j] = pushed ? push.score[j] : nuke.score[j];
        items.direction[j] = pushed ? ItemDirection::Push : ItemDirection::Nuke;
        items.corroborated[j] = pushed ? push.corroborated[j] : nuke.corroborated[j];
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
    items.standOut = standOutOf(items);
    return items;
}

bool standsOut(const SuspectItems& items, std::size_t place) {
    if (place >= items.ranking.size()) return false;
    const std::size_t j = static_cast<std::size_t>(items.ranking[place]);
    return items.direction[j] != ItemDirection::None && items.score[j] >= items.standOut;
}

bool takesOver(const SuspectItems& items) {
    if (!standsOut(items, 0)) return false;
    const std::size_t j = static_cast<std::size_t>(items.ranking[0]);
    if (j < items.corroborated.size() && items.corroborated[j] != 0) return true;
    return items.score[j] >= kSuspectItemTakeoverLift * items.standOut;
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
