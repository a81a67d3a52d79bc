// injectAttack as a sequence of steps: the spec's and the data's checks, the
// targets and the items that go with them, the filler, the profiles, their
// labels. The draws and their order are in attack_internal.h.

#include "inject_attack.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "attack_internal.h"
#include "workflow/common/random_stream.h"

namespace vek {

namespace internal {

// For messages only: never part of the output.
std::string number(double value) {
    // %g keeps six significant digits and its longest result is far shorter than 32 characters.
    // The rounding makes it unfit for data, which goes through shortestNumber.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// Zero takes the plural form, as in "0 items".
std::string plural(int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string theTargets(int32_t count) {
    return count == 1 ? "the target" : "the " + std::to_string(count) + " targets";
}

}  // namespace internal

namespace {

using internal::number;
using internal::plural;
using internal::theTargets;

void checkShare(const char* what, double share, const char* meaning) {
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(share > 0.0 && share <= 1.0)) {
        throw AttackError(std::string(what) + " " + number(share) +
                          " is outside (0, 1]: " + meaning);
    }
}

// Refuses a spec that no data could fit, before the data are looked at.
void checkSpec(const AttackSpec& spec) {
    checkShare("attack size", spec.attackSize, "the profiles as a share of the real users");
    checkShare("filler size", spec.fillerSize, "the filler items as a share of the items");
    if (spec.fillerPool == FillerPool::Popular) {
        checkShare("popular filler pool share", spec.popularShare,
                   "the most rated items that filler is drawn from, as a share of the items");
    }
    if (!(spec.fillerNoise >= 0.0 && std::isfinite(spec.fillerNoise))) {
        throw AttackError("filler noise " + number(spec.fillerNoise) +
                          " is not a standard deviation: it must be a finite number of 0 or more");
    }
    if (!(spec.targetShift >= 0.0 && spec.targetShift <= 1.0)) {
        throw AttackError("target shift " + number(spec.targetShift) +
                          " is outside [0, 1]: the share of the profiles that rate the targets "
                          "one step inside the extreme");
    }
    if (spec.targetCount < 1) {
        throw AttackError("target count " + std::to_string(spec.targetCount) + " is below 1");
    }
    if (spec.targetCount != 1 && !spec.targets.empty()) {
        throw AttackError("target count " + std::to_string(spec.targetCount) +
                          " is for targets drawn from the band, but the targets are given");
    }
    if (spec.model == AttackModel::LoveHate && spec.intent == AttackIntent::Push) {
        throw AttackError(
            "the love/hate model only nukes (filler at the maximum, target at the minimum): "
            "ask for intent nuke");
    }
    if (spec.model == AttackModel::ReverseBandwagon && spec.intent == AttackIntent::Push) {
        throw AttackError(
            "the reverse bandwagon model only nukes (the most disliked items and the target "
            "at the minimum): ask for intent nuke");
    }
}

void checkRatings(const RatingData& data) {
    if (data.ratings.empty()) {
        throw AttackError("the ratings hold no rating to draw an attack from");
    }
    const int32_t users = data.users();
    const int32_t items = data.items();
    for (const Rating& r : data.ratings) {
        if (r.user < 0 || r.user >= users || r.item < 0 || r.item >= items) {
            throw std::out_of_range("injectAttack: a rating refers to a row or column with no id");
        }
    }
}

// "the target and the 3 popular items", for messages about the filler.
std::string besidesText(const AttackSpec& spec, const internal::AttackItems& picked) {
    const int32_t targetCount = static_cast<int32_t>(picked.targets.size());
    const std::vector<int32_t>& chosen = picked.chosen;
    std::string besides = theTargets(targetCount);
    if (!chosen.empty()) {
        const int64_t count = static_cast<int64_t>(chosen.size());
        if (spec.model == AttackModel::Segment) {
            besides += " and the " + plural(count, "segment item", "segment items");
        } else if (spec.model == AttackModel::ReverseBandwagon) {
            besides += " and the " + plural(count, "disliked item", "disliked items");
        } else {
            besides += " and the " + plural(count, "popular item", "popular items");
        }
    }
    return besides;
}

// The columns filler is drawn from and how many each profile takes;
// refuses a filler that does not fit among the items left.
internal::FillerPlan planFiller(const RatingData& data, const internal::RatingStatistics& stats,
                                const AttackSpec& spec, const internal::AttackItems& picked) {
    const int32_t items = data.items();
    std::vector<int32_t> pool;
    for (int32_t j = 0; j < items; ++j) {
        if (!picked.reserved[j])
            pool.push_back(j);
    }
    const std::string besides = besidesText(spec, picked);
    const bool realSizes = spec.profileSizes == ProfileSizes::Real;
    if (realSizes && pool.empty()) {
        throw AttackError("profile sizes from the real users need at least 1 filler item per "
                          "profile, but the ratings have no item besides " + besides + " (" +
                          std::to_string(items) + " items in all)");
    }

    const int64_t fillers =
        std::max<int64_t>(1, static_cast<int64_t>(std::round(spec.fillerSize * items)));
    if (!realSizes && fillers > static_cast<int64_t>(pool.size())) {
        throw AttackError("filler size " + number(spec.fillerSize) + " asks for " +
                          plural(fillers, "filler item", "filler items") +
                          " per profile, but the ratings have only " +
                          plural(static_cast<int64_t>(pool.size()), "item", "items") + " besides " +
                          besides + " (" + std::to_string(items) + " items in all): a filler "
                          "size of at most " +
                          number(static_cast<double>(pool.size()) / items) + " fits");
    }
    if (spec.fillerPool == FillerPool::Popular) {
        pool = internal::popularPool(stats, picked.reserved, spec.popularShare);
        if (!realSizes && fillers > static_cast<int64_t>(pool.size())) {
            throw AttackError(
                "filler size " + number(spec.fillerSize) + " asks for " +
                plural(fillers, "filler item", "filler items") +
                " per profile, but the popular filler pool of share " +
                number(spec.popularShare) + " holds only " +
                plural(static_cast<int64_t>(pool.size()), "item", "items") +
                " (the most rated besides " + besides + "): a larger share or a filler size of "
                "at most " + number(static_cast<double>(pool.size()) / items) + " fits");
        }
    }
    internal::FillerPlan plan;
    plan.pool = std::move(pool);
    plan.count = fillers;
    plan.realSizes = realSizes;
    return plan;
}

// round(attackSize * users), at least 1; refuses a result past the module's limit.
int64_t profileCount(const RatingData& data, const AttackSpec& spec) {
    const int32_t users = data.users();
    const int32_t items = data.items();
    const int64_t profiles =
        std::max<int64_t>(1, static_cast<int64_t>(std::round(spec.attackSize * users)));
    // Below 2^32 rows and 2^31 columns: the product fits in int64.
    const int64_t rows = static_cast<int64_t>(users) + profiles;
    if (rows * items > kMaxMatrixEntries) {
        throw AttackError(std::to_string(users) + " users + " + std::to_string(profiles) +
                          " attack profiles = " + std::to_string(rows) + " users x " +
                          std::to_string(items) + " items = " + std::to_string(rows * items) +
                          " matrix entries, more than the module's limit of " +
                          std::to_string(kMaxMatrixEntries));
    }
    return profiles;
}

// The real ratings with the new users' ids after theirs, ready for the
// profiles' ratings.
Injection startInjection(const RatingData& data, const std::vector<int32_t>& targets,
                         int64_t profiles) {
    Injection injection;
    injection.attacked = data;
    RatingData& attacked = injection.attacked;
    injection.firstInjected = static_cast<int64_t>(data.ratings.size());
    injection.originalEndsWithNewline = data.format.endsWithNewline;
    attacked.format.endsWithNewline = true;
    injection.attackerIds = internal::newUserIds(data.userIds, static_cast<int32_t>(profiles));
    for (int32_t j : targets)
        injection.targetIds.push_back(data.itemIds[j]);
    attacked.userIds.insert(attacked.userIds.end(), injection.attackerIds.begin(),
                            injection.attackerIds.end());
    return injection;
}

// Every rating from firstInjected on is a profile's, and so malicious.
void labelProfiles(Injection* injection) {
    const RatingData& attacked = injection->attacked;
    injection->labels.kind = Labels::Kind::Users;
    std::vector<int32_t>& attackers = injection->labels.attackers;
    for (size_t k = static_cast<size_t>(injection->firstInjected); k < attacked.ratings.size();
         ++k) {
        attackers.push_back(attacked.ratings[k].user);
        injection->labels.maliciousRatings.push_back(static_cast<int64_t>(k));
    }
    std::sort(attackers.begin(), attackers.end());
    attackers.erase(std::unique(attackers.begin(), attackers.end()), attackers.end());
}

}  // namespace

Injection injectAttack(const RatingData& data, const AttackSpec& spec) {
    checkSpec(spec);
    checkRatings(data);

    const internal::RatingStatistics stats = internal::ratingStatistics(data);
    const RatingScale scale = ratingScale(data);
    RandomStream rng(spec.seed);
    const internal::AttackItems picked = internal::chooseAttackItems(data, stats, spec, &rng);
    internal::FillerPlan filler = planFiller(data, stats, spec, picked);
    const int64_t profiles = profileCount(data, spec);

    Injection injection = startInjection(data, picked.targets, profiles);
    internal::drawProfiles(data, stats, scale, spec, picked, std::move(filler), profiles, &rng,
                           &injection.attacked);
    orderIds(&injection.attacked);
    labelProfiles(&injection);
    return injection;
}

}  // namespace vek
