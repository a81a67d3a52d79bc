/*
 * Turns S into an order of suspicion over users and lists the flagged cells in that order.
 * scoreUsers adds up each row and passes the totals to rankByScore, which sorts the rows and
 * inverts the result into places; other scores can use rankByScore directly. flaggedRatings then
 * takes a finished ranking and lays the cells out by it, so that ranking must cover the same m
 * rows as the matrices it is given.
 */
#include "user_scores.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "score_cells.h"

namespace vek {
namespace {

using scores::checkMatrices;
using scores::isFlagged;
using scores::isObserved;

}  // namespace

// Takes both vectors by value and moves them into the result, so a caller that moves its own in
// pays for no copy.
UserScores rankByScore(std::vector<double> score, std::vector<int32_t> flagged) {
    if (score.size() != flagged.size()) {
        throw std::invalid_argument("rankByScore: " + std::to_string(score.size()) +
                                    " scores but " + std::to_string(flagged.size()) +
                                    " flagged counts");
    }
    UserScores scores;
    scores.score = std::move(score);
    scores.flagged = std::move(flagged);
    const std::size_t rows = scores.score.size();
    scores.ranking.resize(rows);
    for (std::size_t i = 0; i < rows; ++i)
        scores.ranking[i] = static_cast<int32_t>(i);
    const std::vector<double>& s = scores.score;
    const std::vector<int32_t>& f = scores.flagged;
    // The row number as last key leaves no two rows equal, so the result does not depend on
    // std::sort being unstable. Scores 2, 5, 2 with flagged counts 1, 1, 3 give the ranking 1, 2,
    // 0. A NaN score would break the ordering std::sort requires.
    std::sort(scores.ranking.begin(), scores.ranking.end(), [&](int32_t a, int32_t b) {
        if (s[a] != s[b])
            return s[a] > s[b];
        if (f[a] != f[b])
            return f[a] > f[b];
        return a < b;
    });
    // Inverts the ranking: 1, 2, 0 gives the places 3, 1, 2 for rows 0, 1, 2.
    scores.rank.resize(rows);
    for (std::size_t place = 0; place < rows; ++place)
        scores.rank[static_cast<std::size_t>(scores.ranking[place])] =
            static_cast<int32_t>(place + 1);
    return scores;
}

UserScores scoreUsers(const double* S, const double* ratings, int32_t m, int32_t n) {
    checkMatrices("scoreUsers", S, "S", ratings, "ratings", m, n);
    const std::size_t rows = static_cast<std::size_t>(m);
    UserScores scores;
    scores.score.assign(rows, 0.0);
    scores.flagged.assign(rows, 0);
    // Column by column, so that each user's sum is added in item order
    // (the same order on every run and in the Octave version) while memory
    // is read in its own order.
    for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
        const double* sColumn = S + j * rows;
        const double* rColumn = ratings + j * rows;
        for (std::size_t i = 0; i < rows; ++i) {
            if (isObserved(rColumn[i]) && isFlagged(sColumn[i])) {
                scores.score[i] += std::fabs(sColumn[i]);
                ++scores.flagged[i];
            }
        }
    }

    return rankByScore(std::move(scores.score), std::move(scores.flagged));
}

// Orders the cells without sorting them: one pass counts each user's cells, the ranking turns the
// counts into start positions, and a second pass drops every cell into its slot.
std::vector<FlaggedRating> flaggedRatings(const double* S, const double* ratings, int32_t m,
                                          int32_t n, const UserScores& scores) {
    checkMatrices("flaggedRatings", S, "S", ratings, "ratings", m, n);
    const std::size_t rows = static_cast<std::size_t>(m);
    if (scores.ranking.size() != rows) {
        throw std::invalid_argument("flaggedRatings: the ranking has " +
                                    std::to_string(scores.ranking.size()) + " rows, the matrix " +
                                    std::to_string(m));
    }
    // The length already equals rows, so entries in range with no repeat must name every row
    // exactly once. The position sums below rely on this, since a row left out would keep start 0
    // and write over another bucket.
    std::vector<char> seen(rows, 0);
    for (int32_t row : scores.ranking) {
        if (row < 0 || static_cast<std::size_t>(row) >= rows || seen[row]) {
            throw std::invalid_argument("flaggedRatings: the ranking is not an ordering of the " +
                                        std::to_string(m) + " rows (row " + std::to_string(row) +
                                        ")");
        }
        seen[row] = 1;
    }

    // Counted here rather than taken from scores.flagged, so that the
    // buckets below always fit what the second pass finds.
    std::vector<std::size_t> count(rows, 0);
    for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
        for (std::size_t i = 0; i < rows; ++i) {
            const std::size_t k = i + j * rows;
            if (isObserved(ratings[k]) && isFlagged(S[k])) {
                ++count[i];
            }
        }
    }
    // Each user's bucket starts where the users ranked above it end; the
    // column-major pass then fills every bucket in item order.
    std::vector<std::size_t> next(rows, 0);
    // With counts 2, 0, 3 and the ranking 2, 0, 1, row 2 starts at 0, row 0 at 3 and row 1 at 5,
    // for a total of 5.
    std::size_t total = 0;
    for (int32_t row : scores.ranking) {
        next[row] = total;
        total += count[row];
    }
    std::vector<FlaggedRating> flagged(total);
    for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
        for (std::size_t i = 0; i < rows; ++i) {
            const std::size_t k = i + j * rows;
            // This condition must stay the same as in the counting pass, or writes would spill
            // into the next user's bucket.
            if (isObserved(ratings[k]) && isFlagged(S[k])) {
                // next[i] is the write cursor of row i and ends where the following bucket begins.
                flagged[next[i]++] = FlaggedRating{static_cast<int32_t>(i), static_cast<int32_t>(j),
                                                   ratings[k], S[k]};
            }
        }
    }
    return flagged;
}

}  // namespace vek
