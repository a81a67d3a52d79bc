/*
 * Draws a seeded random subset of a file's users and gives the factors that relate settings on
 * that subset to the whole file. Drawn users are renumbered from 0 in file order, while items keep
 * their numbering, so only the user index of a copied rating changes. Both factors are 1 when
 * there is no real sample.
 */
#include "user_sample.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "workflow/common/random_stream.h"

namespace vek {

RatingData sampleUsers(const RatingData& data, int32_t count, uint64_t seed) {
    if (count < 1) {
        throw std::invalid_argument("a user sample needs at least one user, not " +
                                    std::to_string(count));
    }
    const int32_t users = data.users();
    if (count >= users) {
        return data;
    }
    // A partial Fisher-Yates shuffle: the first count places are the sample.
    std::vector<int32_t> order(static_cast<size_t>(users));
    std::iota(order.begin(), order.end(), 0);
    RandomStream stream(seed);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t left = users - i;
        // Drawing only from places i onward keeps users already picked from being picked again;
        // count < users here, so left is at least 2.
        const int32_t j = i + static_cast<int32_t>(stream.below(static_cast<uint64_t>(left)));
        std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(j)]);
    }
    std::vector<int32_t> kept(order.begin(), order.begin() + count);
    // Sorting drops the draw order, so new indices follow the file's user order.
    std::sort(kept.begin(), kept.end());

    // Maps a file user to its sample index; -1 marks a user left out, whose ratings are skipped
    // below.
    std::vector<int32_t> row(static_cast<size_t>(users), -1);
    RatingData sample;
    sample.path = data.path;
    sample.format = data.format;
    // All items stay, even those left without ratings, so rating.item needs no remapping.
    sample.itemIds = data.itemIds;
    sample.userIds.reserve(kept.size());
    for (size_t k = 0; k < kept.size(); ++k) {
        row[static_cast<size_t>(kept[k])] = static_cast<int32_t>(k);
        sample.userIds.push_back(data.userIds[static_cast<size_t>(kept[k])]);
    }
    for (const Rating& rating : data.ratings) {
        const int32_t r = row[static_cast<size_t>(rating.user)];
        if (r >= 0) {
            Rating copy = rating;
            copy.user = r;
            sample.ratings.push_back(copy);
        }
    }
    return sample;
}

double sampleTauFactor(int32_t sampleUsers, int32_t users, int32_t items) {
    if (sampleUsers >= users || sampleUsers < 1) {
        return 1.0;
    }
    const double columns = std::sqrt(static_cast<double>(items));
    const double sample = std::sqrt(static_cast<double>(sampleUsers)) + columns;
    const double file = std::sqrt(static_cast<double>(users)) + columns;
    // Below 1 for a real sample: 400 of 1600 users with 900 items give (20 + 30) / (40 + 30),
    // about 0.714.
    return sample / file;
}

double sampleEtaFactor(int32_t sampleUsers, int32_t users) {
    if (sampleUsers >= users || sampleUsers < 1) {
        return 1.0;
    }
    // Items play no part here: 400 of 1600 users give 0.5.
    return std::sqrt(static_cast<double>(sampleUsers) / static_cast<double>(users));
}

}  // namespace vek
