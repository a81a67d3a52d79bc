/*
 * Builds a made-up rating matrix from one seeded stream of random numbers and can write it out as
 * text. Taste vectors and biases are drawn first, then which cells are observed, then a noisy star
 * value for each observed cell. The draws share one generator state, so adding, dropping or moving
 * a draw changes all the data drawn after it.
 */
#include "synthetic_ratings.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "sweep_grid.h"

namespace vek {
namespace {

// SplitMix64 as a stream: raw 64-bit outputs, turned into numbers by our
// own transformations below.
class Stream {
public:
    explicit Stream(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        state_ += 0x9E3779B97F4A7C15ull;
        // Hashes the state from before the step, so the first output is splitMix64(seed). The
        // unsigned addition wraps around by design.
        return splitMix64(state_ - 0x9E3779B97F4A7C15ull);
    }
    // Uniform in [0, 1) with 53 random bits.
    double uniform() {
        // The top 53 bits fit a double exactly, so the largest result is 1 - 2^-53 and never 1.
        return static_cast<double>(next() >> 11) * 0x1.0p-53;
    }
    // Standard normal by Box-Muller; one value per call keeps it simple.
    double normal() {
        // Turning the range around keeps 0 out of the logarithm. Separate statements for u and v
        // also fix which of them is drawn first.
        const double u = 1.0 - uniform();  // (0, 1]
        const double v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }
    // Uniform in 0..bound-1 for a positive bound: a draw of 0.75 with bound 4 gives 3. A bound of
    // 1 still uses up a draw.
    int32_t below(int32_t bound) {
        return static_cast<int32_t>(uniform() * bound);
    }

private:
    uint64_t state_;
};

}  // namespace

RatingData syntheticRatings(const SyntheticRatingsSpec& spec) {
    const int32_t m = spec.users;
    const int32_t n = spec.items;
    // A rank below 1 counts as 1, which keeps the division by sqrt(r) further down finite.
    const int32_t r = std::max(1, spec.rank);
    Stream stream(splitMix64(spec.seed ^ 0x5EED5EED5EED5EEDull));

    std::vector<double> userTaste(static_cast<size_t>(m) * r);
    std::vector<double> itemTaste(static_cast<size_t>(n) * r);
    std::vector<double> itemBias(static_cast<size_t>(n));
    std::vector<double> userBias(static_cast<size_t>(m));
    for (double& value : userTaste) value = stream.normal();
    for (double& value : itemTaste) value = stream.normal();
    for (double& value : itemBias) value = 0.5 * stream.normal();
    for (double& value : userBias) value = 0.3 * stream.normal();

    // Popularity: weight (j + 10)^-0.9 for the j-th item, scaled so that
    // the mean chance of a rating is the density asked for.
    std::vector<double> chance(static_cast<size_t>(n));
    double total = 0.0;
    for (int32_t j = 0; j < n; ++j) {
        chance[static_cast<size_t>(j)] = std::pow(j + 10.0, -0.9);
        total += chance[static_cast<size_t>(j)];
    }
    // The scaled weights sum to density * n, the expected ratings per user: 0.07 * 1682 = 117.74
    // for the default spec. Cutting a chance to 1 lowers that sum, and the minimum counts enforced
    // below can raise it.
    const double scale = spec.density * n / total;
    for (double& value : chance) value = std::min(1.0, value * scale);
    // Popular items spread over the ids rather than sitting at the front.
    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; ++j) order[static_cast<size_t>(j)] = j;
    // Fisher-Yates shuffle: position j swaps with one of 0..j, itself included. Afterwards
    // order[j] is the item that gets the j-th highest chance.
    for (int32_t j = n - 1; j > 0; --j) std::swap(order[static_cast<size_t>(j)],
                                                   order[static_cast<size_t>(stream.below(j + 1))]);

    std::vector<char> observed(static_cast<size_t>(m) * n, 0);
    for (int32_t i = 0; i < m; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            if (stream.uniform() < chance[static_cast<size_t>(j)]) {
                observed[static_cast<size_t>(i) * n + order[static_cast<size_t>(j)]] = 1;
            }
        }
    }
    for (int32_t i = 0; i < m; ++i) {
        int32_t count = 0;
        for (int32_t j = 0; j < n; ++j) count += observed[static_cast<size_t>(i) * n + j];
        // The min with n lets the loop end when there are fewer than three items. A cell that is
        // already set adds nothing to count, so a repeated pick is drawn again.
        while (count < std::min(3, n)) {
            char& cell = observed[static_cast<size_t>(i) * n + stream.below(n)];
            count += cell == 0;
            cell = 1;
        }
    }
    for (int32_t j = 0; j < n; ++j) {
        bool rated = false;
        for (int32_t i = 0; i < m && !rated; ++i) rated = observed[static_cast<size_t>(i) * n + j];
        // This only adds ratings, so the minimum per user still holds.
        if (!rated) observed[static_cast<size_t>(stream.below(m)) * n + j] = 1;
    }

    RatingData data;
    data.path = "synthetic";
    data.format.layout = RatingLayout::Whitespace;
    data.format.separator = '\t';
    data.format.fieldCount = 4;
    for (int32_t i = 0; i < m; ++i) data.userIds.push_back(std::to_string(i + 1));
    for (int32_t j = 0; j < n; ++j) data.itemIds.push_back(std::to_string(j + 1));
    // A sum of r products of independent standard normals has variance r, so this factor keeps the
    // spread of taste the same for any rank.
    const double norm = 1.0 / std::sqrt(static_cast<double>(r));
    for (int32_t i = 0; i < m; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            if (!observed[static_cast<size_t>(i) * n + j]) continue;
            double taste = 0.0;
            for (int32_t d = 0; d < r; ++d) {
                taste += userTaste[static_cast<size_t>(i) * r + d] *
                         itemTaste[static_cast<size_t>(j) * r + d];
            }
            const double value = 3.6 + userBias[static_cast<size_t>(i)] +
                                 itemBias[static_cast<size_t>(j)] + 0.9 * taste * norm +
                                 0.4 * stream.normal();
            // Rounds halves up, then clamps to 1..5: 4.25 becomes 4, and 5.8 becomes 6 and then 5.
            const double stars = std::min(5.0, std::max(1.0, std::floor(value + 0.5)));
            Rating rating;
            rating.user = i;
            rating.item = j;
            rating.value = stars;
            rating.line = static_cast<int64_t>(data.ratings.size()) + 1;
            data.ratings.push_back(rating);
        }
    }
    orderIds(&data);
    return data;
}

std::string formatUData(const RatingData& data) {
    std::string text;
    text.reserve(data.ratings.size() * 20);
    // Counts up by one per line, so the text depends on the data alone and not on the clock.
    int64_t timestamp = 874965758;
    for (const Rating& rating : data.ratings) {
        text += data.userIds[static_cast<size_t>(rating.user)];
        text += '\t';
        text += data.itemIds[static_cast<size_t>(rating.item)];
        text += '\t';
        // The cast drops any fraction; the stars made above are whole numbers, so they lose
        // nothing.
        text += std::to_string(static_cast<int>(rating.value));
        text += '\t';
        text += std::to_string(timestamp++);
        text += '\n';
    }
    return text;
}

}  // namespace vek
