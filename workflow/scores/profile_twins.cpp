/*
 * Finds for each user the others with nearly the same ratings, and tells whether a user's rating
 * of an item sets it apart from such a twin. profileTwins indexes the users by (item, value),
 * gathers candidates from each user's rarest pairs, and confirms them by counting equal ratings.
 * The index only narrows the search; twinShares decides. apartFromTwin then reads the finished
 * lists against the same column-major ratings.
 */
#include "profile_twins.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "score_cells.h"

namespace vek {

namespace {

// True when a and b share enough ratings to be twins.
bool twinShares(int32_t shared, int32_t sizeA, int32_t sizeB) {
    // Measuring against the larger profile makes the test symmetric, and keeps a small profile
    // contained in a much larger one from passing as its twin.
    if (shared < kTwinLeastShared) return false;
    const int32_t larger = std::max(sizeA, sizeB);
    return static_cast<double>(shared) >= kTwinShare * static_cast<double>(larger);
}

}  // namespace

std::vector<std::vector<int32_t>> profileTwins(const double* ratings, int32_t m, int32_t n) {
    scores::checkMatrices("profileTwins", ratings, "ratings", ratings, "ratings", m, n);
    const std::size_t rows = static_cast<std::size_t>(m);
    const std::size_t columns = static_cast<std::size_t>(n);
    std::vector<std::vector<int32_t>> twins(rows);
    if (rows == 0 || columns == 0) return twins;

    // One key per (item, value) that anyone gave, with the users who gave
    // it; each user's keys and items in item order.
    std::vector<std::size_t> keyStart{0};
    std::vector<int32_t> keyUsers;
    std::vector<std::vector<std::size_t>> userKeys(rows);
    std::vector<std::vector<int32_t>> userItems(rows);
    std::vector<std::pair<double, int32_t>> cells;
    for (std::size_t j = 0; j < columns; ++j) {
        const double* column = ratings + j * rows;
        cells.clear();
        for (std::size_t i = 0; i < rows; ++i) {
            if (scores::isObserved(column[i])) cells.emplace_back(column[i], static_cast<int32_t>(i));
        }
        // Sorting brings equal values together, so each run becomes one key. If user 1 gave the
        // first item a 3 and users 0 and 2 gave it a 5, keyUsers becomes 1, 0, 2 and keyStart 0,
        // 1, 3.
        std::sort(cells.begin(), cells.end());
        for (std::size_t p = 0; p < cells.size(); ++p) {
            if (p > 0 && cells[p].first != cells[p - 1].first) keyStart.push_back(keyUsers.size());
            keyUsers.push_back(cells[p].second);
            userKeys[static_cast<std::size_t>(cells[p].second)].push_back(keyStart.size() - 1);
            userItems[static_cast<std::size_t>(cells[p].second)].push_back(static_cast<int32_t>(j));
        }
        // Closes the item's last key, so that no key spans two items; an item nobody rated adds
        // none.
        if (!cells.empty()) keyStart.push_back(keyUsers.size());
    }
    // Key k's users are keyUsers[keyStart[k], keyStart[k + 1]).
    auto keySize = [&](std::size_t k) { return keyStart[k + 1] - keyStart[k]; };

    // A twin shares all but a tenth of a user's ratings, so it gave at least
    // one of the user's rarest (size - floor(share x size) + 1) ratings:
    // only the users of those few short lists need checking.
    std::vector<char> seen(rows, 0);
    std::vector<int32_t> candidates;
    std::vector<std::size_t> keys;
    for (std::size_t u = 0; u < rows; ++u) {
        const int32_t size = static_cast<int32_t>(userKeys[u].size());
        if (size < kTwinLeastShared) continue;
        keys = userKeys[u];
        std::sort(keys.begin(), keys.end(), [&](std::size_t a, std::size_t b) {
            if (keySize(a) != keySize(b)) return keySize(a) < keySize(b);
            return a < b;
        });
        const double most = std::floor(kTwinShare * static_cast<double>(size));
        // With a share of 0.9, a user of 20 ratings has most = 18 and a prefix of 3: a twin misses
        // at most 2 of the 20, so it must hold one of any 3.
        const std::size_t prefix = std::min(
            keys.size(), static_cast<std::size_t>(size) - static_cast<std::size_t>(most) + 1);
        candidates.clear();
        for (std::size_t p = 0; p < prefix; ++p) {
            for (std::size_t q = keyStart[keys[p]]; q < keyStart[keys[p] + 1]; ++q) {
                const std::size_t v = static_cast<std::size_t>(keyUsers[q]);
                if (v == u || seen[v]) continue;
                seen[v] = 1;
                candidates.push_back(static_cast<int32_t>(v));
            }
        }
        // Puts each twin list in ascending user order, whatever keys the candidates came from.
        std::sort(candidates.begin(), candidates.end());
        for (int32_t candidate : candidates) {
            const std::size_t v = static_cast<std::size_t>(candidate);
            // Cleared before any continue, so seen is all zero again for the next user without a
            // pass over every row.
            seen[v] = 0;
            const int32_t other = static_cast<int32_t>(userKeys[v].size());
            // Two users cannot share more ratings than the smaller one has, so sizes that differ
            // too much skip the count below.
            if (!twinShares(std::min(size, other), size, other)) continue;
            int32_t shared = 0;
            for (int32_t item : userItems[u]) {
                const std::size_t j = static_cast<std::size_t>(item);
                if (ratings[v + j * rows] == ratings[u + j * rows]) ++shared;
            }
            if (twinShares(shared, size, other)) twins[u].push_back(candidate);
        }
    }
    return twins;
}

// One differing twin is enough. With value an observed rating, a twin that did not rate item j
// differs as well; a user without twins gives false.
bool apartFromTwin(const std::vector<std::vector<int32_t>>& twins, const double* ratings,
                   std::size_t rows, std::size_t i, std::size_t j, double value) {
    if (i >= twins.size()) return false;
    for (int32_t twin : twins[i]) {
        if (ratings[static_cast<std::size_t>(twin) + j * rows] != value) return true;
    }
    return false;
}

}  // namespace vek
