/*
 * Scores each user by how badly a low-rank fit of X predicts the ratings that user gave. The path
 * runs through residualScores: it takes the leading triplets of X, lets tasteRank choose how many
 * to keep when the caller passes 0, averages squared residuals per row and hands the totals to
 * rankByScore for ordering. leadingSingularValues gives callers the values that tasteRank reads,
 * and two small functions turn the choice of score into text and back. Nothing is kept between
 * calls, and the input arrays are read in place through Eigen maps, column by column.
 */
#include "taste_residual.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "leading_triplets.h"
#include "score_cells.h"

namespace vek {
namespace {

using Matrix = Eigen::MatrixXd;
using ConstMap = Eigen::Map<const Matrix>;
using scores::leadingTriplets;
using scores::Triplets;

}  // namespace

// Sum leaves the switch to reach the last return, so a value outside the enumerators also reads as
// "sum".
const char* userScoreName(UserScore score) {
    switch (score) {
        case UserScore::Residual:
            return "residual";
        case UserScore::Items:
            return "items";
        case UserScore::Sum:
            break;
    }
    return "sum";
}

// Writes through score only once the name has matched, so the caller's value survives a failure. A
// null score just tests the name.
bool parseUserScore(const std::string& name, UserScore* score) {
    std::string lower = name;
    // tolower is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    UserScore parsed = UserScore::Sum;
    if (lower == "residual") {
        parsed = UserScore::Residual;
    } else if (lower == "items") {
        parsed = UserScore::Items;
    } else if (lower != "sum") {
        return false;
    }
    if (score)
        *score = parsed;
    return true;
}

// The sizes are checked before the early return, so bad arguments throw even when count is 0. X
// fills both places of a check made for two matrices.
std::vector<double> leadingSingularValues(const double* X, int32_t m, int32_t n, int32_t count) {
    scores::checkMatrices("leadingSingularValues", X, "X", X, "X", m, n);
    if (count <= 0 || m == 0 || n == 0)
        return {};
    const ConstMap x(X, m, n);
    const Triplets t = leadingTriplets(x, count);
    const Eigen::Index kept = std::min<Eigen::Index>(count, t.values.size());
    return std::vector<double>(t.values.data(), t.values.data() + kept);
}

int32_t tasteRank(const std::vector<double>& values) {
    // Written as a negated test so that a NaN in first place also gives 0.
    if (values.empty() || !(values[0] > 0.0))
        return 0;
    const double floor = values[0] * 1e-9;
    int32_t nonZero = 0;
    while (nonZero < static_cast<int32_t>(values.size()) && values[nonZero] > floor)
        ++nonZero;
    // An exact rank within the values looked at: X holds no fits of single
    // users past it, so all of it is shared.
    if (nonZero <= 2 || nonZero < static_cast<int32_t>(values.size()))
        return nonZero;
    int32_t best = 2;
    double bestRatio = -1.0;
    // For 100, 20, 18, 3, 2.5 the ratios are 1.11 at c = 2, 6 at c = 3 and 1.2 at c = 4, so the
    // rank is 3. Stopping before nonZero keeps each divisor above the floor, and the strict
    // comparison below leaves a tie with the smaller rank.
    for (int32_t c = 2; c < nonZero; ++c) {
        const double ratio = values[c - 1] / values[c];
        if (ratio > bestRatio) {
            bestRatio = ratio;
            best = c;
        }
    }
    return best;
}

ResidualScores residualScores(const double* X, const double* S, const double* ratings, int32_t m,
                              int32_t n, int32_t rank) {
    scores::checkMatrices("residualScores", X, "X", ratings, "ratings", m, n);
    if (m > 0 && n > 0 && S == nullptr) {
        throw std::invalid_argument("residualScores: S is null for a " + std::to_string(m) +
                                    " x " + std::to_string(n) + " matrix");
    }
    if (rank < 0) {
        throw std::invalid_argument("residualScores: the taste rank " + std::to_string(rank) +
                                    " is negative");
    }
    const std::size_t rows = static_cast<std::size_t>(m);
    std::vector<double> sum(rows, 0.0);
    std::vector<int32_t> count(rows, 0);
    std::vector<int32_t> flagged(rows, 0);
    ResidualScores result;
    if (m > 0 && n > 0) {
        const ConstMap x(X, m, n);
        const int32_t asked = rank > 0 ? rank : kTasteDirections;
        const Triplets t = leadingTriplets(x, asked);
        if (rank == 0) {
            const Eigen::Index kept = std::min<Eigen::Index>(kTasteDirections, t.values.size());
            rank = tasteRank(std::vector<double>(t.values.data(), t.values.data() + kept));
        }
        // A caller may ask for more directions than X has: rank 50 on a 20 x 30 matrix must come
        // down to at most 20, or leftCols and head would run past the factors.
        rank = static_cast<int32_t>(std::min<Eigen::Index>(rank, t.values.size()));
        // The users' side carries the singular values, so that each
        // prediction below is one dot product per rating.
        const Matrix left = t.u.leftCols(rank) * t.values.head(rank).asDiagonal();
        const Matrix right = t.v.leftCols(rank);
        for (int32_t j = 0; j < n; ++j) {
            const std::size_t column = static_cast<std::size_t>(j) * rows;
            for (int32_t i = 0; i < m; ++i) {
                const double r = ratings[column + static_cast<std::size_t>(i)];
                // The negated test skips NaN as well as unrated cells.
                if (!(r > 0.0))
                    continue;
                double taste = 0.0;
                for (int32_t c = 0; c < rank; ++c) {
                    const double term = left(i, c) * right(j, c);
                    taste += term;
                }
                // X was fitted to centred ratings, so the rating is centred before the two are
                // compared: a 5 becomes 2, and with a taste of 1.5 it adds 0.25.
                const double centred = r - kModuleCentre;
                const double residual = centred - taste;
                const double square = residual * residual;
                sum[i] += square;
                ++count[i];
                if (std::fabs(S[column + static_cast<std::size_t>(i)]) > 0.0)
                    ++flagged[i];
            }
        }
    }
    // An empty matrix has no direction to take, whatever was asked.
    result.tasteRank = m > 0 && n > 0 ? rank : 0;
    // Dividing by the count keeps users with many ratings from scoring high for that alone.
    // Infinite means become 0 too.
    for (std::size_t i = 0; i < rows; ++i) {
        // A NaN residual (X not finite) must not reach the ranking.
        const double mean = count[i] > 0 ? sum[i] / count[i] : 0.0;
        sum[i] = std::isfinite(mean) ? mean : 0.0;
    }
    result.scores = rankByScore(std::move(sum), std::move(flagged));
    return result;
}

}  // namespace vek
