// The items every profile rates besides its filler: the targets, and
// bandwagon's popular or segment's items at the maximum.

#include "attack_internal.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

namespace vek {
namespace internal {

namespace {

// Item ids to columns, in the order given, a repeat once.
std::vector<int32_t> lookUpItems(const RatingData& data, const std::vector<std::string>& ids,
                                 const char* what) {
    std::unordered_map<std::string_view, int32_t> columns;
    columns.reserve(data.itemIds.size());
    for (int32_t j = 0; j < data.items(); ++j)
        columns.emplace(data.itemIds[j], j);
    std::vector<int32_t> found;
    for (const std::string& id : ids) {
        auto it = columns.find(id);
        if (it == columns.end()) {
            throw AttackError(std::string(what) + " '" + id + "' is not an item of the ratings");
        }
        if (std::find(found.begin(), found.end(), it->second) == found.end()) {
            found.push_back(it->second);
        }
    }
    return found;
}

// The band as messages say it: "at least 1", "between 10 and 30".
std::string bandText(const AttackSpec& spec) {
    return spec.bandHigh < 0 ? "at least " + std::to_string(spec.bandLow)
                             : "between " + std::to_string(spec.bandLow) + " and " +
                                   std::to_string(spec.bandHigh);
}

std::vector<int32_t> drawBandTargets(const RatingStatistics& stats, const AttackSpec& spec,
                                     RandomStream* rng) {
    std::vector<int32_t> band;
    int64_t fewest = -1, most = -1;
    for (int32_t j = 0; j < static_cast<int32_t>(stats.items.size()); ++j) {
        const int64_t count = stats.items[j].count;
        if (fewest < 0 || count < fewest)
            fewest = count;
        if (count > most)
            most = count;
        if (count >= spec.bandLow && (spec.bandHigh < 0 || count <= spec.bandHigh)) {
            band.push_back(j);
        }
    }
    if (band.empty()) {
        throw AttackError("no item has " + bandText(spec) +
                          " ratings to be the target (the items have " +
                          std::to_string(fewest) + " to " + std::to_string(most) + " ratings)");
    }
    const size_t count = static_cast<size_t>(spec.targetCount);
    if (count > band.size()) {
        throw AttackError("target count " + std::to_string(spec.targetCount) + " asks for " +
                          plural(spec.targetCount, "target", "targets") + " from the band, but " +
                          plural(static_cast<int64_t>(band.size()), "item has", "items have") +
                          " " + bandText(spec) + " ratings");
    }
    // A partial Fisher-Yates shuffle; for one target it is the single draw
    // band[below(size)] it always was.
    for (size_t k = 0; k < count; ++k) {
        const size_t pick = k + static_cast<size_t>(rng->below(band.size() - k));
        std::swap(band[k], band[pick]);
    }
    band.resize(count);
    std::sort(band.begin(), band.end());
    return band;
}

// Orders columns by a score, highest first, then by more ratings, then by
// column: a total order, so the result does not depend on the sort.
std::vector<int32_t> rankColumns(const std::vector<int64_t>& score, const RatingStatistics& stats,
                                 const std::vector<char>& excluded) {
    std::vector<int32_t> columns;
    for (int32_t j = 0; j < static_cast<int32_t>(score.size()); ++j) {
        if (!excluded[j])
            columns.push_back(j);
    }
    std::sort(columns.begin(), columns.end(), [&](int32_t a, int32_t b) {
        if (score[a] != score[b])
            return score[a] > score[b];
        if (stats.items[a].count != stats.items[b].count) {
            return stats.items[a].count > stats.items[b].count;
        }
        return a < b;
    });
    return columns;
}

std::vector<int32_t> popularItems(const RatingStatistics& stats, const AttackSpec& spec,
                                  const std::vector<char>& isTarget, int32_t targets) {
    const int32_t others = static_cast<int32_t>(stats.items.size()) - targets;
    if (spec.popularCount < 1 || spec.popularCount > others) {
        throw AttackError("bandwagon popular count " + std::to_string(spec.popularCount) +
                          " is outside 1.." + std::to_string(others) +
                          ", the number of items besides " + theTargets(targets));
    }
    std::vector<int64_t> counts(stats.items.size());
    for (size_t j = 0; j < counts.size(); ++j)
        counts[j] = stats.items[j].count;
    std::vector<int32_t> ranked = rankColumns(counts, stats, isTarget);
    ranked.resize(spec.popularCount);
    return ranked;
}

// Reverse bandwagon's items: the lowest means first among the items with at
// least the median number of ratings, then the rest the same way, so that
// any popular count up to the items besides the targets fits; ties by more
// ratings, then column.
std::vector<int32_t> dislikedItems(const RatingStatistics& stats, const AttackSpec& spec,
                                   const std::vector<char>& isTarget, int32_t targets) {
    const int32_t others = static_cast<int32_t>(stats.items.size()) - targets;
    if (spec.popularCount < 1 || spec.popularCount > others) {
        throw AttackError("reverse bandwagon disliked count " + std::to_string(spec.popularCount) +
                          " is outside 1.." + std::to_string(others) +
                          ", the number of items besides " + theTargets(targets));
    }
    std::vector<int64_t> counts(stats.items.size());
    for (size_t j = 0; j < counts.size(); ++j)
        counts[j] = stats.items[j].count;
    std::vector<int64_t> sorted = counts;
    std::sort(sorted.begin(), sorted.end());
    const int64_t median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    std::vector<int32_t> columns;
    for (int32_t j = 0; j < static_cast<int32_t>(counts.size()); ++j) {
        if (!isTarget[j])
            columns.push_back(j);
    }
    std::sort(columns.begin(), columns.end(), [&](int32_t a, int32_t b) {
        const bool knownA = counts[a] >= median, knownB = counts[b] >= median;
        if (knownA != knownB)
            return knownA;
        if (stats.items[a].mean != stats.items[b].mean)
            return stats.items[a].mean < stats.items[b].mean;
        if (counts[a] != counts[b])
            return counts[a] > counts[b];
        return a < b;
    });
    columns.resize(spec.popularCount);
    return columns;
}

std::vector<int32_t> segmentItems(const RatingData& data, const RatingStatistics& stats,
                                  const AttackSpec& spec, const std::vector<char>& isTarget,
                                  int32_t targets) {
    if (!spec.segment.empty()) {
        std::vector<int32_t> segment = lookUpItems(data, spec.segment, "segment item");
        for (int32_t j : segment) {
            if (isTarget[j]) {
                throw AttackError("segment item '" + data.itemIds[j] + "' is also a target");
            }
        }
        return segment;
    }
    if (spec.segmentSize < 1) {
        throw AttackError("segment size " + std::to_string(spec.segmentSize) +
                          " is below 1 and no segment is given");
    }
    // Users who rated a target, then per item how many of them rated it.
    std::vector<char> ratedTarget(static_cast<size_t>(data.users()), 0);
    for (const Rating& r : data.ratings) {
        if (isTarget[r.item])
            ratedTarget[r.user] = 1;
    }
    std::vector<int64_t> together(stats.items.size(), 0);
    for (const Rating& r : data.ratings) {
        if (ratedTarget[r.user])
            ++together[r.item];
    }
    std::vector<char> excluded(isTarget);
    for (size_t j = 0; j < together.size(); ++j) {
        if (together[j] == 0)
            excluded[j] = 1;
    }
    std::vector<int32_t> ranked = rankColumns(together, stats, excluded);
    if (static_cast<int64_t>(ranked.size()) < spec.segmentSize) {
        throw AttackError("segment size " + std::to_string(spec.segmentSize) + " asks for " +
                          plural(spec.segmentSize, "item", "items") + " rated together with " +
                          theTargets(targets) + ", but only " + std::to_string(ranked.size()) +
                          " are");
    }
    ranked.resize(spec.segmentSize);
    return ranked;
}

}  // namespace

// The popular filler pool: the round(share * items) most rated columns that
// are not excluded (at least 1, at most all of them), in column order as
// the uniform pool is, so that a share of 1 draws exactly as uniform does.
std::vector<int32_t> popularPool(const RatingStatistics& stats, const std::vector<char>& excluded,
                                 double share) {
    std::vector<int64_t> counts(stats.items.size());
    for (size_t j = 0; j < counts.size(); ++j)
        counts[j] = stats.items[j].count;
    std::vector<int32_t> ranked = rankColumns(counts, stats, excluded);
    const double wanted = std::round(share * static_cast<double>(stats.items.size()));
    const size_t size = std::min(ranked.size(), static_cast<size_t>(std::max(1.0, wanted)));
    ranked.resize(size);
    std::sort(ranked.begin(), ranked.end());
    return ranked;
}

AttackItems chooseAttackItems(const RatingData& data, const RatingStatistics& stats,
                              const AttackSpec& spec, RandomStream* rng) {
    AttackItems picked;
    picked.targets = spec.targets.empty() ? drawBandTargets(stats, spec, rng)
                                          : lookUpItems(data, spec.targets, "target item");
    const int32_t targetCount = static_cast<int32_t>(picked.targets.size());
    picked.isTarget.assign(static_cast<size_t>(data.items()), 0);
    for (int32_t j : picked.targets)
        picked.isTarget[j] = 1;
    if (spec.model == AttackModel::Bandwagon || spec.model == AttackModel::Mixed) {
        picked.chosen = popularItems(stats, spec, picked.isTarget, targetCount);
    } else if (spec.model == AttackModel::ReverseBandwagon) {
        picked.chosen = dislikedItems(stats, spec, picked.isTarget, targetCount);
    } else if (spec.model == AttackModel::Segment) {
        picked.chosen = segmentItems(data, stats, spec, picked.isTarget, targetCount);
    }
    picked.reserved = picked.isTarget;
    for (int32_t j : picked.chosen)
        picked.reserved[j] = 1;
    return picked;
}

}  // namespace internal
}  // namespace vek
