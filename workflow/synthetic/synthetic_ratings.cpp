/*
 * Makes a rating set from a low-rank taste model and writes any rating set out as text. Generation
 * checks its recipe, draws factors and biases, gives each item a chance of being rated, and then
 * walks the matrix cell by cell. Unlike the realistic recipe, stars are rounded directly from the
 * score, so each rating is final when drawn. All draws share one stream, so their order fixes the
 * data for a seed. Formatting is separate and needs only the ids and ratings.
 */
#include "synthetic_ratings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

#include "workflow/common/random_stream.h"
#include "workflow/rating_files/number_text.h"

// The draws, in this order: user factors (user by user), item factors,
// user biases, item biases, the popularity shuffle, then user by user the
// observed items, the extra items of a user short of three and the values
// of the user's ratings in item order, then one rating for each item no one
// rated, and last the shuffle of the file order.

namespace vek {
namespace {

// Keeps the streams of `vek synth --seed S` and `vek inject --seed S` apart.
constexpr uint64_t kSeedSalt = 0x73796e7468657469ULL;

// %g keeps small values readable in a message: 1e-09 stays 1e-09, where std::to_string would print
// 0.000000.
std::string number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// Throws if the id holds a character that would split or end a field in this layout. The id a:b
// passes for tab and csv but is refused for the double-colon layout.
void checkId(const std::string& id, RatingLayout layout, const char* kind) {
    const char* refused = layout == RatingLayout::Comma         ? " \t\r\n,\""
                          : layout == RatingLayout::DoubleColon ? " \t\r\n:"
                                                                : " \t\r\n";
    if (id.empty() || id.find_first_of(refused) != std::string::npos) {
        throw std::invalid_argument(std::string("formatRatings: the ") + kind + " id '" + id +
                                    "' cannot be written in the " + layoutName(layout) +
                                    " layout");
    }
}

}  // namespace

void checkSyntheticRatings(const SyntheticRatingsSpec& recipe) {
    if (recipe.users < 1) {
        throw std::invalid_argument("users must be at least 1, not " +
                                    std::to_string(recipe.users));
    }
    if (recipe.items < 1) {
        throw std::invalid_argument("items must be at least 1, not " +
                                    std::to_string(recipe.items));
    }
    // Written as a negated range because every comparison with NaN is false, so NaN is refused
    // too.
    if (!(recipe.density > 0.0 && recipe.density <= 1.0)) {
        throw std::invalid_argument("density must be in (0, 1], not " + number(recipe.density));
    }
    if (recipe.rank < 1 || recipe.rank > kMaxSyntheticRank) {
        throw std::invalid_argument("rank must be from 1 to " +
                                    std::to_string(kMaxSyntheticRank) + ", not " +
                                    std::to_string(recipe.rank));
    }
    // Widened to 64 bits before multiplying; both factors are known to be positive by now.
    const int64_t entries = static_cast<int64_t>(recipe.users) * recipe.items;
    if (entries > kMaxMatrixEntries) {
        throw std::invalid_argument(std::to_string(recipe.users) + " users x " +
                                    std::to_string(recipe.items) + " items = " +
                                    std::to_string(entries) +
                                    " matrix entries, more than the module's limit of " +
                                    std::to_string(kMaxMatrixEntries));
    }
}

double powerThreeFifths(double x) {
    // 0.6 = 0.1001 1001 1001 ... in binary: digit k is 1 when k % 4 is 1 or 0.
    double result = 1.0;
    double root = x;
    // After step k, root is x^(2^-k). The digits taken are k = 1, 4, 5, 8, 9 and so on: 1/2 + 1/16
    // + 1/32 is 0.59375, and the next two bring it to about 0.5996.
    for (int k = 1; k <= 52; ++k) {
        root = std::sqrt(root);
        if (k % 4 == 1 || k % 4 == 0)
            result *= root;
    }
    return result;
}

RatingData syntheticRatings(const SyntheticRatingsSpec& recipe) {
    checkSyntheticRatings(recipe);
    const int32_t m = recipe.users;
    const int32_t n = recipe.items;
    const int32_t r = recipe.rank;
    const size_t um = static_cast<size_t>(m);
    const size_t un = static_cast<size_t>(n);
    const size_t ur = static_cast<size_t>(r);
    RandomStream rng(recipe.seed ^ kSeedSalt);

    std::vector<double> userFactors(um * ur);
    std::vector<double> itemFactors(un * ur);
    std::vector<double> userBias(um);
    std::vector<double> itemBias(un);
    for (double& value : userFactors)
        value = rng.normal();
    for (double& value : itemFactors)
        value = rng.normal();
    for (double& value : userBias)
        value = 0.4 * rng.normal();
    for (double& value : itemBias)
        value = 0.6 * rng.normal();

    // order[place] is the item at that place of popularity.
    std::vector<int32_t> order(un);
    for (int32_t j = 0; j < n; ++j)
        order[static_cast<size_t>(j)] = j;
    shuffle(&order, &rng);
    std::vector<double> chance(un);
    double total = 0.0;
    for (size_t place = 0; place < un; ++place) {
        // Place counts from 0, so 1 is added to keep the argument at 1 or more. The first place
        // weighs 1 and place 31 weighs 1 / 32^0.6 = 1/8. The weight is stored by item, not by
        // place.
        const double weight = 1.0 / powerThreeFifths(static_cast<double>(place + 1));
        chance[static_cast<size_t>(order[place])] = weight;
        total += weight;
    }
    // The number of ratings expected per user. Before the cap the chances add up to it: two items
    // at density 0.5 get about 0.602 and 0.398, a mean of 0.5.
    const double scale = recipe.density * n;
    for (double& value : chance)
        value = std::min(scale * value / total, 0.9);

    const double norm = std::sqrt(static_cast<double>(r));
    // Draws one normal for its noise on each call, so it must be called exactly once per rating
    // and in a fixed order.
    auto stars = [&](int32_t i, int32_t j) {
        const double* u = &userFactors[static_cast<size_t>(i) * ur];
        const double* v = &itemFactors[static_cast<size_t>(j) * ur];
        double dot = 0.0;
        for (size_t d = 0; d < ur; ++d)
            dot += u[d] * v[d];
        const double taste = dot / norm;
        const double value = 3.6 + userBias[static_cast<size_t>(i)] +
                             itemBias[static_cast<size_t>(j)] + 0.9 * taste + 0.5 * rng.normal();
        // Rounding comes before the clip: 5.7 becomes 6 and then 5, and 0.4 becomes 0 and then 1.
        return std::min(5.0, std::max(1.0, std::round(value)));
    };

    RatingData data;
    data.path = "synthetic";
    data.format.layout = RatingLayout::Whitespace;
    data.format.separator = '\t';
    data.format.fieldCount = 4;
    data.userIds.reserve(um);
    data.itemIds.reserve(un);
    for (int32_t i = 0; i < m; ++i)
        data.userIds.push_back(std::to_string(i + 1));
    for (int32_t j = 0; j < n; ++j)
        data.itemIds.push_back(std::to_string(j + 1));
    // Only an estimate to save regrowing: the expected ratings plus 5%, up to three extras per
    // user and one fill-in per item.
    data.ratings.reserve(static_cast<size_t>(recipe.density * m * n * 1.05) + um * 3 + un);

    // Held to the number of items, or the loop that tops up a short row could never finish in a
    // catalogue of one or two.
    const size_t fewest = std::min<size_t>(3, un);
    std::vector<char> inRow(un, 0);
    std::vector<char> rated(un, 0);
    std::vector<int32_t> row;
    for (int32_t i = 0; i < m; ++i) {
        row.clear();
        for (int32_t j = 0; j < n; ++j) {
            // One uniform is drawn for every cell, whether or not it becomes a rating, so this
            // pass uses the same number of draws for each user.
            if (rng.uniform() < chance[static_cast<size_t>(j)]) {
                row.push_back(j);
                inRow[static_cast<size_t>(j)] = 1;
            }
        }
        while (row.size() < fewest) {
            // The extras are drawn evenly over all items, without regard to popularity; an item
            // already in the row is drawn again.
            const auto j = static_cast<int32_t>(rng.below(un));
            if (!inRow[static_cast<size_t>(j)]) {
                row.push_back(j);
                inRow[static_cast<size_t>(j)] = 1;
            }
        }
        // The extras were appended out of order, and sorting makes the noise draws in stars follow
        // item order.
        std::sort(row.begin(), row.end());
        for (int32_t j : row) {
            data.ratings.push_back(Rating{i, j, stars(i, j), 0});
            // Undoes only this user's marks, so inRow is clear again for the next user.
            inRow[static_cast<size_t>(j)] = 0;
            rated[static_cast<size_t>(j)] = 1;
        }
    }
    for (int32_t j = 0; j < n; ++j) {
        if (!rated[static_cast<size_t>(j)]) {
            // An item without ratings cannot be in this user's row, so no pair appears twice.
            const auto i = static_cast<int32_t>(rng.below(um));
            data.ratings.push_back(Rating{i, j, stars(i, j), 0});
        }
    }

    // Must come before the numbering, as the line numbers describe the shuffled order.
    shuffle(&data.ratings, &rng);
    for (size_t k = 0; k < data.ratings.size(); ++k)
        data.ratings[k].line = static_cast<int64_t>(k) + 1;
    orderIds(&data);
    return data;
}

std::string formatRatings(const RatingData& data, RatingLayout layout) {
    if (layout == RatingLayout::Auto) {
        throw std::invalid_argument("formatRatings: name a layout (tab, dat or csv), not auto");
    }
    const std::string separator = fieldSeparator(layout);
    // Every id is checked before any text is built, including ids that no rating uses, so a bad id
    // gives an exception and no partial output.
    for (const std::string& id : data.userIds)
        checkId(id, layout, "user");
    for (const std::string& id : data.itemIds)
        checkId(id, layout, "item");

    std::string text;
    // A rough 24 bytes a line plus room for the header; longer lines only make the string grow.
    text.reserve(data.ratings.size() * 24 + 40);
    if (layout == RatingLayout::Comma)
        text += "userId,movieId,rating,timestamp\n";
    // Timestamps depend on the position alone, so the second line has 881250986 whatever the
    // rating.
    int64_t timestamp = 881250949;
    for (const Rating& rating : data.ratings) {
        // at() throws std::out_of_range for an index outside the id list; a negative one becomes a
        // huge size_t and is caught the same way.
        text += data.userIds.at(static_cast<size_t>(rating.user));
        text += separator;
        text += data.itemIds.at(static_cast<size_t>(rating.item));
        text += separator;
        text += shortestNumber(rating.value);
        text += separator;
        text += std::to_string(timestamp);
        text += '\n';
        timestamp += 37;
    }
    return text;
}

}  // namespace vek
