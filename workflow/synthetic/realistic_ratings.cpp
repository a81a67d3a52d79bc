/*
 * Turns a recipe and a seed into a rating set with long-tailed users and items. The recipe is
 * checked first, then each user gets a rating count, and each user's items are drawn by popularity
 * with a raw score z for each. Stars can only be given in a second pass, because the cut points
 * are quantiles over the finished scores. One random stream runs through all of it, so adding,
 * dropping or moving a single draw changes everything drawn after it.
 */
#include "realistic_ratings.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "synthetic_ratings.h"
#include "workflow/common/random_stream.h"

// The draws, in this order: user activity, the popularity shuffle, user
// and item factors, user biases, item biases, which users rate narrowly,
// then user by user the items (with repeats drawn again) and each rating's
// noise, then a user for each item no one rated, and last the shuffle of
// the file order.

namespace vek {
namespace {

// Keeps this generator's streams apart from vek synth's and vek inject's.
constexpr uint64_t kSeedSalt = 0x7265616c69737469ULL;  // "realisti"

// The star shares of public movie-rating exports: 1..5 and 0.5..5.
const double kWholeShares[] = {0.06, 0.11, 0.27, 0.34, 0.21};
// Entry k stands for (k + 1) / 2 stars, so index 7 is 4 stars and index 9 is 5.
const double kHalfShares[] = {0.014, 0.028, 0.018, 0.075, 0.055,
                              0.199, 0.131, 0.266, 0.085, 0.129};
// Weight 1 / (place + kPopularityOffset): the offset sets how far the most
// rated items stand out (at 943 x 1682, a top item near 580 ratings).
constexpr double kPopularityOffset = 21.0;
// The chance for each user separately, so the number of narrow users varies with the seed and can
// be zero or all of them in a small recipe.
constexpr double kNarrowShare = 0.125;
constexpr int32_t kFewestRatings = 20;

// v^-0.75 from square roots only (no libm power).
double activityWeight(double v) {
    // v^0.5 times v^0.25 is v^0.75: for v = 1/16 the root is 0.25, its root 0.5, and the weight 1
    // / 0.125 = 8.
    const double root = std::sqrt(v);
    return 1.0 / (root * std::sqrt(root));
}

// Fills counts for the scale a and returns their sum. The sum never falls as a grows, which is
// what lets ratingsPerUser bisect on it. counts must already be as long as weights.
int64_t countsFor(double a, const std::vector<double>& weights, int64_t fewest, int64_t most,
                  std::vector<int32_t>* counts) {
    int64_t sum = 0;
    for (size_t u = 0; u < weights.size(); ++u) {
        // The limits are compared as doubles, before the cast, so a huge product is clamped and
        // never converted to an integer it may not fit.
        const double raw = std::floor(a * weights[u]);
        const int64_t count = raw >= static_cast<double>(most) ? most
                              : raw <= static_cast<double>(fewest)
                                  ? fewest
                                  : static_cast<int64_t>(raw);
        (*counts)[u] = static_cast<int32_t>(count);
        sum += count;
    }
    return sum;
}

// Stars from z by the quantiles of the shares over the sorted values.
std::vector<double> thresholds(std::vector<double> values, const double* shares, size_t levels) {
    // The values are taken by copy because they are sorted here, while the caller's order may
    // matter.
    std::sort(values.begin(), values.end());
    std::vector<double> cuts;
    double cumulative = 0.0;
    // Gives levels - 1 cuts, and the last share is not read: the top level takes whatever is left.
    // With ten values and the whole-star shares the cuts sit at sorted indexes 0, 1, 4 and 7. The
    // cuts never decrease as long as no share is negative, and the binary search over them relies
    // on that.
    for (size_t k = 0; k + 1 < levels; ++k) {
        cumulative += shares[k];
        // This test must come before the index is computed: with no values the caller's shares may
        // be infinite, and such a number must not be cast to size_t.
        if (values.empty()) {
            cuts.push_back(0.0);
            continue;
        }
        const double at = cumulative * static_cast<double>(values.size());
        // The clamp covers cumulative shares that reach 1 or more, which would point past the last
        // value.
        const size_t index = std::min(values.size() - 1, static_cast<size_t>(at));
        cuts.push_back(values[index]);
    }
    return cuts;
}

}  // namespace

void checkRealisticRatings(const RealisticRatingsSpec& recipe) {
    if (recipe.users < 1 || recipe.items < 1) {
        throw std::invalid_argument("users and items must be at least 1, not " +
                                    std::to_string(recipe.users) + " x " +
                                    std::to_string(recipe.items));
    }
    // Widened before multiplying, since the product of two int32_t values can overflow 32 bits but
    // fits in 64.
    const int64_t cells = static_cast<int64_t>(recipe.users) * recipe.items;
    if (cells > kMaxMatrixEntries) {
        throw std::invalid_argument(std::to_string(recipe.users) + " x " +
                                    std::to_string(recipe.items) + " is more than " +
                                    std::to_string(kMaxMatrixEntries) + " entries");
    }
    if (recipe.ratings < 1 || recipe.ratings > cells) {
        throw std::invalid_argument("ratings must be from 1 to users x items (" +
                                    std::to_string(cells) + "), not " +
                                    std::to_string(recipe.ratings));
    }
    if (recipe.rank < 1 || recipe.rank > kMaxSyntheticRank) {
        throw std::invalid_argument("rank must be from 1 to " + std::to_string(kMaxSyntheticRank) +
                                    ", not " + std::to_string(recipe.rank));
    }
}

namespace {

// Activity: a heavy tail of a few users who rate hundreds of items; the
// ratings of each user, scaled to the recipe's total.
std::vector<int32_t> ratingsPerUser(const RealisticRatingsSpec& recipe, RandomStream& rng) {
    const int32_t n = recipe.items;
    std::vector<double> activity(static_cast<size_t>(recipe.users));
    // Taking the draw from 1 keeps v above 0, so the weight stays finite; a small v makes a very
    // active user.
    for (double& weight : activity)
        weight = activityWeight(1.0 - rng.uniform());
    const int64_t fewest = std::min<int64_t>(kFewestRatings, n);
    // With 1682 items the range is 20 to 841. With 30 items both limits are 20, so every user
    // rates exactly 20.
    const int64_t most = std::max<int64_t>(fewest, n / 2);
    std::vector<int32_t> counts(static_cast<size_t>(recipe.users));
    double low = 0.0;
    double high = static_cast<double>(n);
    // At a = 0 everyone gets the fewest, and at a = n everyone gets the most, since no weight is
    // below 1. A target outside what those two ends can give therefore settles at the nearer end
    // instead of failing.
    for (int step = 0; step < 64; ++step) {
        const double middle = (low + high) / 2.0;
        if (countsFor(middle, activity, fewest, most, &counts) < recipe.ratings) {
            low = middle;
        } else {
            high = middle;
        }
    }
    // counts still holds the last middle tried, so it is filled again for low, the side kept below
    // the target unless even the minimum counts reach it.
    countsFor(low, activity, fewest, most, &counts);
    return counts;
}

}  // namespace

RatingData realisticRatings(const RealisticRatingsSpec& recipe) {
    checkRealisticRatings(recipe);
    const int32_t m = recipe.users;
    const int32_t n = recipe.items;
    const auto um = static_cast<size_t>(m);
    const auto un = static_cast<size_t>(n);
    const auto ur = static_cast<size_t>(recipe.rank);
    RandomStream rng(recipe.seed ^ kSeedSalt);
    const std::vector<int32_t> counts = ratingsPerUser(recipe, rng);

    // order[place] is the item at that place of popularity.
    std::vector<int32_t> order(un);
    for (int32_t j = 0; j < n; ++j)
        order[static_cast<size_t>(j)] = j;
    shuffle(&order, &rng);
    // Running sums of the weights by place, strictly rising so that a binary search can pick a
    // place. placeOf is the inverse of order: it gives the place of an item.
    std::vector<double> cumulative(un);
    std::vector<double> placeOf(un);
    double total = 0.0;
    for (size_t place = 0; place < un; ++place) {
        total += 1.0 / (static_cast<double>(place) + kPopularityOffset);
        cumulative[place] = total;
        placeOf[static_cast<size_t>(order[place])] = static_cast<double>(place);
    }

    std::vector<double> userFactors(um * ur);
    std::vector<double> itemFactors(un * ur);
    for (double& value : userFactors)
        value = rng.normal();
    for (double& value : itemFactors)
        value = rng.normal();
    std::vector<double> userBias(um);
    std::vector<double> itemBias(un);
    for (double& value : userBias)
        value = 0.45 * rng.normal();
    // The place term moves the mean bias from +0.25 for the most popular item down to almost -0.25
    // for the last.
    for (size_t j = 0; j < un; ++j)
        itemBias[j] = 0.35 * rng.normal() + 0.25 - 0.5 * placeOf[j] / static_cast<double>(n);
    // char rather than bool, because vector<bool> has no real elements for the char& loop below to
    // bind to.
    std::vector<char> narrow(um);
    for (char& value : narrow)
        value = rng.uniform() < kNarrowShare ? 1 : 0;

    // A sum of rank products of standard normals has a spread of sqrt(rank); dividing by it keeps
    // the weight of taste the same at every rank.
    const double norm = std::sqrt(static_cast<double>(ur));
    // Each call draws fresh noise, so calling it twice for one pair gives two values, and the
    // order of calls is part of the result.
    const auto latent = [&](int32_t i, int32_t j) {
        const double* u = &userFactors[static_cast<size_t>(i) * ur];
        const double* v = &itemFactors[static_cast<size_t>(j) * ur];
        double dot = 0.0;
        for (size_t d = 0; d < ur; ++d)
            dot += u[d] * v[d];
        return userBias[static_cast<size_t>(i)] + itemBias[static_cast<size_t>(j)] +
               0.9 * (dot / norm) + 0.5 * rng.normal();
    };

    struct Drawn {
        int32_t user;
        int32_t item;
        double z;
    };
    std::vector<Drawn> drawn;
    drawn.reserve(static_cast<size_t>(recipe.ratings) + un);
    std::vector<char> inRow(un, 0);
    std::vector<char> rated(un, 0);
    std::vector<int32_t> row;
    for (int32_t i = 0; i < m; ++i) {
        row.clear();
        // Repeats are thrown away until the row is full. This ends because no count is above the
        // number of items.
        while (row.size() < static_cast<size_t>(counts[static_cast<size_t>(i)])) {
            const double at = rng.uniform() * total;
            // The first running sum above the draw wins, so a place is hit in proportion to its
            // weight. The sums start 0.0476, 0.0931: a draw of 0.06 picks place 1. The min on the
            // next line catches a draw that rounds up to the total.
            const size_t place = static_cast<size_t>(
                std::upper_bound(cumulative.begin(), cumulative.end(), at) - cumulative.begin());
            const int32_t j = order[std::min(place, un - 1)];
            if (!inRow[static_cast<size_t>(j)]) {
                inRow[static_cast<size_t>(j)] = 1;
                row.push_back(j);
            }
        }
        // Sorted so that the noise is drawn in item order, whatever order the items were picked
        // in.
        std::sort(row.begin(), row.end());
        for (int32_t j : row) {
            drawn.push_back(Drawn{i, j, latent(i, j)});
            // Only the entries this user set are cleared, which leaves inRow all zero for the next
            // user without a pass over every item.
            inRow[static_cast<size_t>(j)] = 0;
            rated[static_cast<size_t>(j)] = 1;
        }
    }
    for (int32_t j = 0; j < n; ++j) {
        if (!rated[static_cast<size_t>(j)]) {
            // No one has rated this item, so the pair cannot already be in drawn. The user may end
            // one above the count set earlier.
            const auto i = static_cast<int32_t>(rng.below(um));
            drawn.push_back(Drawn{i, j, latent(i, j)});
        }
    }

    // The stars: the shares over the broad users' ratings; a narrow user's
    // 4s and 5s split at their own median.
    const double* shares = recipe.halfStars ? kHalfShares : kWholeShares;
    const size_t levels = recipe.halfStars ? 10 : 5;
    const double step = recipe.halfStars ? 0.5 : 1.0;
    std::vector<double> broad;
    std::vector<std::vector<double>> byUser(um);
    for (const Drawn& d : drawn) {
        if (narrow[static_cast<size_t>(d.user)]) {
            byUser[static_cast<size_t>(d.user)].push_back(d.z);
        } else {
            broad.push_back(d.z);
        }
    }
    // The narrow users' ratings are half 4s, half 5s: the broad users'
    // shares are what keeps the whole file at the target shares.
    const double narrowShare =
        drawn.empty() ? 0.0
                      : 1.0 - static_cast<double>(broad.size()) / static_cast<double>(drawn.size());
    std::vector<double> broadShares(shares, shares + levels);
    const size_t four = recipe.halfStars ? 7 : 3;
    const size_t five = levels - 1;
    for (size_t k = 0; k < levels; ++k) {
        const double theirs = k == four || k == five ? narrowShare / 2.0 : 0.0;
        // With narrowShare 0.125, 4 stars in whole steps become (0.34 - 0.0625) / 0.875 = 0.317 of
        // the broad ratings, and adding the narrow part back gives 0.34. The max stops a large
        // narrow share from making a share negative.
        broadShares[k] = std::max(0.0, (shares[k] - theirs) / (1.0 - narrowShare));
    }
    const std::vector<double> cuts = thresholds(std::move(broad), broadShares.data(), levels);
    std::vector<double> median(um, 0.0);
    for (size_t u = 0; u < um; ++u) {
        std::vector<double>& values = byUser[u];
        if (!values.empty()) {
            std::sort(values.begin(), values.end());
            // The upper median: of five scores the third is taken, giving three 5s and two 4s. A
            // single score gets a 5.
            median[u] = values[values.size() / 2];
        }
    }

    RatingData data;
    data.path = "synthetic";
    data.format.layout = RatingLayout::Whitespace;
    data.format.separator = '\t';
    data.format.fieldCount = 4;
    for (int32_t i = 0; i < m; ++i)
        data.userIds.push_back(std::to_string(i + 1));
    for (int32_t j = 0; j < n; ++j)
        data.itemIds.push_back(std::to_string(j + 1));
    data.ratings.reserve(drawn.size());
    for (const Drawn& d : drawn) {
        double stars;
        if (narrow[static_cast<size_t>(d.user)]) {
            stars = d.z >= median[static_cast<size_t>(d.user)] ? 5.0 : 4.0;
        } else {
            // Counts the cuts at or below z, so a score equal to a cut goes to the higher level,
            // and no cut passed means the lowest star.
            const size_t level = static_cast<size_t>(
                std::upper_bound(cuts.begin(), cuts.end(), d.z) - cuts.begin());
            stars = static_cast<double>(level + 1) * step;
        }
        data.ratings.push_back(Rating{d.user, d.item, stars, 0});
    }
    // The line numbers follow the shuffled order, so they can only be set after this; until then
    // each rating holds 0.
    shuffle(&data.ratings, &rng);
    for (size_t k = 0; k < data.ratings.size(); ++k)
        data.ratings[k].line = static_cast<int64_t>(k) + 1;
    orderIds(&data);
    return data;
}

}  // namespace vek
