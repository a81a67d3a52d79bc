// The profiles: the rating scale and statistics they are drawn to, and the
// draws themselves, in the order attack_internal.h gives.

#include "attack_internal.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vek {

RatingScale ratingScale(const RatingData& data) {
    RatingScale scale;
    if (data.ratings.empty())
        return scale;
    double lowest = data.ratings[0].value, highest = lowest;
    bool whole = true;
    for (const Rating& r : data.ratings) {
        lowest = std::min(lowest, r.value);
        highest = std::max(highest, r.value);
        if (r.value != std::floor(r.value))
            whole = false;
    }
    scale.step = whole ? 1.0 : 0.5;
    scale.minimum = std::max(scale.step, std::round(lowest / scale.step) * scale.step);
    scale.maximum = std::max(scale.minimum, std::round(highest / scale.step) * scale.step);
    return scale;
}

double toScale(double value, const RatingScale& scale) {
    const double rounded = std::round(value / scale.step) * scale.step;
    if (!(rounded >= scale.minimum))
        return scale.minimum;  // also NaN
    return std::min(rounded, scale.maximum);
}

namespace internal {

// Two passes (mean, then squared deviations) in file order: stable and the
// same sums on every machine.
RatingStatistics ratingStatistics(const RatingData& data) {
    RatingStatistics stats;
    stats.items.assign(static_cast<size_t>(data.items()), Moments());
    std::vector<double> sums(stats.items.size(), 0.0);
    double total = 0.0;
    for (const Rating& r : data.ratings) {
        total += r.value;
        sums[r.item] += r.value;
        ++stats.items[r.item].count;
    }
    stats.global.count = static_cast<int64_t>(data.ratings.size());
    if (stats.global.count > 0)
        stats.global.mean = total / static_cast<double>(stats.global.count);
    for (size_t j = 0; j < stats.items.size(); ++j) {
        if (stats.items[j].count > 0) {
            stats.items[j].mean = sums[j] / static_cast<double>(stats.items[j].count);
        }
        sums[j] = 0.0;
    }
    double squares = 0.0;
    for (const Rating& r : data.ratings) {
        const double d = r.value - stats.global.mean;
        squares += d * d;
        const double e = r.value - stats.items[r.item].mean;
        sums[r.item] += e * e;
    }
    auto deviation = [](double sumOfSquares, int64_t count) {
        return count >= 2 ? std::sqrt(sumOfSquares / static_cast<double>(count - 1)) : 0.0;
    };
    stats.global.deviation = deviation(squares, stats.global.count);
    for (size_t j = 0; j < stats.items.size(); ++j) {
        stats.items[j].deviation = deviation(sums[j], stats.items[j].count);
    }
    return stats;
}

namespace {

// The value of each filler item, drawn in the order the items come.
class FillerValues {
public:
    FillerValues(const RatingStatistics& stats, const RatingScale& scale, const AttackSpec& spec,
                 RandomStream* rng)
        : stats_(stats),
          scale_(scale),
          spec_(spec),
          rng_(*rng),
          noisy_(spec.fillerNoise > 0.0),
          noise_(noiseSeed(spec.seed)) {}

    // model: the profile's own (a mixed group's profiles differ).
    double operator()(int32_t item, AttackModel model) {
        double value = scale_.minimum;
        switch (model) {
            case AttackModel::Random:
            case AttackModel::Bandwagon:
            case AttackModel::ReverseBandwagon:
            case AttackModel::Mixed:
            case AttackModel::Copy:  // draws no filler value
                value = stats_.global.mean + stats_.global.deviation * rng_.normal();
                break;
            case AttackModel::Average: {
                const Moments& m =
                    stats_.items[item].count >= 2 ? stats_.items[item] : stats_.global;
                value = m.mean + m.deviation * rng_.normal();
                break;
            }
            case AttackModel::Segment:
                value = scale_.minimum;
                break;
            case AttackModel::LoveHate:
                value = scale_.maximum;
                break;
        }
        // Segment's and love/hate's fixed values are multiples of the step,
        // which toScale returns unchanged.
        if (noisy_)
            value += spec_.fillerNoise * noise_.normal();
        return toScale(value, scale_);
    }

private:
    // Its own stream, so that noise never moves which items the main stream draws.
    static uint64_t noiseSeed(uint64_t seed) {
        uint64_t noiseState = seed ^ 0x6e6f697365ULL;  // "noise"
        return splitMix64(&noiseState);
    }

    const RatingStatistics& stats_;
    const RatingScale& scale_;
    const AttackSpec& spec_;
    RandomStream& rng_;
    const bool noisy_;
    RandomStream noise_;
};

// What the profiles rate their targets: the extreme of the intent, or one
// step inside it for the first shiftedProfiles.
struct TargetValues {
    double extreme = 0.0;
    double shifted = 0.0;
    int64_t shiftedProfiles = 0;
};

TargetValues targetValues(const RatingScale& scale, const AttackSpec& spec, int64_t profiles) {
    const bool push = spec.intent == AttackIntent::Push;
    TargetValues values;
    values.extreme = push ? scale.maximum : scale.minimum;
    values.shifted = toScale(push ? scale.maximum - scale.step : scale.minimum + scale.step, scale);
    values.shiftedProfiles =
        static_cast<int64_t>(std::round(spec.targetShift * static_cast<double>(profiles)));
    return values;
}

// Real sizes: each real user's number of ratings.
std::vector<int64_t> ratingsPerUser(const RatingData& data) {
    std::vector<int64_t> userRatings(static_cast<size_t>(data.users()), 0);
    for (const Rating& r : data.ratings)
        ++userRatings[r.user];
    return userRatings;
}

// A partial Fisher-Yates shuffle: whatever order the pool was left in, the
// first `count` places become a uniform draw without repeats, so the pool
// carries over from profile to profile.
void shuffleFront(std::vector<int32_t>* pool, int64_t count, RandomStream* rng) {
    for (int64_t k = 0; k < count; ++k) {
        const uint64_t left = static_cast<uint64_t>(pool->size()) - static_cast<uint64_t>(k);
        const uint64_t pick = static_cast<uint64_t>(k) + rng->below(left);
        std::swap((*pool)[k], (*pool)[pick]);
    }
}

// The kind of profile p: a mixed group's take random, average and bandwagon
// in turn.
AttackModel profileModel(AttackModel model, int64_t p) {
    if (model != AttackModel::Mixed)
        return model;
    static const AttackModel kTurns[] = {AttackModel::Random, AttackModel::Average,
                                         AttackModel::Bandwagon};
    return kTurns[p % 3];
}

// Each user's ratings, (item, value) in item order.
std::vector<std::vector<std::pair<int32_t, double>>> ratingsByUser(const RatingData& data) {
    std::vector<std::vector<std::pair<int32_t, double>>> byUser(
        static_cast<size_t>(data.users()));
    for (const Rating& r : data.ratings)
        byUser[static_cast<size_t>(r.user)].emplace_back(r.item, r.value);
    for (auto& ratings : byUser)
        std::sort(ratings.begin(), ratings.end());
    return byUser;
}

// A copy of one real user's ratings as the profile of row, the targets
// rated value instead of whatever that user gave them.
void copyProfile(const std::vector<std::pair<int32_t, double>>& real,
                 const std::vector<int32_t>& targets, double value, int32_t row, int64_t* line,
                 RatingData* attacked) {
    std::vector<std::pair<int32_t, double>> profile;
    profile.reserve(real.size() + targets.size());
    for (const auto& entry : real) {
        if (std::find(targets.begin(), targets.end(), entry.first) == targets.end())
            profile.push_back(entry);
    }
    for (int32_t j : targets)
        profile.emplace_back(j, value);
    std::sort(profile.begin(), profile.end());
    for (const auto& entry : profile)
        attacked->ratings.push_back(Rating{row, entry.first, entry.second, ++*line});
}

}  // namespace

void drawProfiles(const RatingData& data, const RatingStatistics& stats, const RatingScale& scale,
                  const AttackSpec& spec, const AttackItems& items, FillerPlan filler,
                  int64_t profiles, RandomStream* rng, RatingData* attacked) {
    const int32_t users = data.users();
    const TargetValues target = targetValues(scale, spec, profiles);
    FillerValues fillerValue(stats, scale, spec, rng);
    const std::vector<int64_t> userRatings =
        filler.realSizes ? ratingsPerUser(data) : std::vector<int64_t>();
    const int64_t fixedPerProfile =
        static_cast<int64_t>(items.targets.size() + items.chosen.size());

    int64_t line = 0;
    for (const Rating& r : data.ratings)
        line = std::max(line, r.line);
    // Real sizes vary by profile: the reservation then counts one filler each.
    const size_t perProfile = static_cast<size_t>(fixedPerProfile) +
                              static_cast<size_t>(filler.realSizes ? 1 : filler.count);
    attacked->ratings.reserve(data.ratings.size() + perProfile * static_cast<size_t>(profiles));
    std::vector<std::pair<int32_t, double>> profile;
    profile.reserve(perProfile);
    std::vector<int32_t>& pool = filler.pool;
    const int64_t poolSize = static_cast<int64_t>(pool.size());
    const std::vector<std::vector<std::pair<int32_t, double>>> copied =
        spec.model == AttackModel::Copy ? ratingsByUser(data)
                                        : std::vector<std::vector<std::pair<int32_t, double>>>();
    for (int64_t p = 0; p < profiles; ++p) {
        if (spec.model == AttackModel::Copy) {
            copyProfile(copied[rng->below(static_cast<uint64_t>(users))], items.targets,
                        p < target.shiftedProfiles ? target.shifted : target.extreme,
                        users + static_cast<int32_t>(p), &line, attacked);
            continue;
        }
        int64_t count = filler.count;
        if (filler.realSizes) {
            const int64_t rated = userRatings[rng->below(static_cast<uint64_t>(users))];
            count = std::min(poolSize, std::max<int64_t>(1, rated - fixedPerProfile));
        }
        shuffleFront(&pool, count, rng);
        profile.clear();
        for (int64_t k = 0; k < count; ++k)
            profile.emplace_back(pool[k], 0.0);
        std::sort(profile.begin(), profile.end());
        const AttackModel model = profileModel(spec.model, p);
        for (auto& entry : profile)
            entry.second = fillerValue(entry.first, model);
        const double value = p < target.shiftedProfiles ? target.shifted : target.extreme;
        for (int32_t j : items.targets)
            profile.emplace_back(j, value);
        // A mixed group's random and average profiles leave the popular items out.
        const bool ratesChosen = spec.model != AttackModel::Mixed || model == AttackModel::Bandwagon;
        const double chosenValue =
            spec.model == AttackModel::ReverseBandwagon ? scale.minimum : scale.maximum;
        if (ratesChosen) {
            for (int32_t j : items.chosen)
                profile.emplace_back(j, chosenValue);
        }
        std::sort(profile.begin(), profile.end());
        const int32_t row = users + static_cast<int32_t>(p);
        for (const auto& entry : profile) {
            attacked->ratings.push_back(Rating{row, entry.first, entry.second, ++line});
        }
    }
}

}  // namespace internal
}  // namespace vek
