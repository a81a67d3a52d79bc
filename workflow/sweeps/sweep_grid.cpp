/*
 * Expands the axes of a sweep into a flat list of jobs and derives from each job what it needs to
 * run: its key, its seed, its attack and its hyper-parameters. The grid is checked in full before
 * the first point is made. The point's key and the grid's settings text together identify a
 * finished job in a sweep file, so both must stay stable for a sweep to resume. Shards are slices
 * of the same list, which relies on each process building it in the same order. Two further checks
 * try the grid against the actual ratings before jobs are started.
 */
#include "sweep_grid.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <stdexcept>
#include <tuple>

#include "workflow/common/mixing.h"
#include "workflow/detection/detect_suspects.h"
#include "workflow/detectors/peer_detectors.h"
#include "workflow/rating_files/number_text.h"

namespace vek {
namespace {

void checkShare(const std::vector<double>& values, const char* axis) {
    if (values.empty()) {
        throw std::invalid_argument(std::string("the grid needs at least one ") + axis);
    }
    std::set<double> seen;
    for (double value : values) {
        // Written as a negated range so that NaN, for which each comparison is false, is refused
        // too.
        if (!(value > 0.0 && value <= 1.0)) {
            throw std::invalid_argument(std::string("each ") + axis + " must lie in (0, 1], not " +
                                        shortestNumber(value));
        }
        if (!seen.insert(value).second) {
            throw std::invalid_argument(std::string(axis) + " " + shortestNumber(value) +
                                        " is listed twice");
        }
    }
}

// For axes of enum values; name is only used to word the message, and the set needs T to be
// ordered.
template <typename T>
void checkDistinct(const std::vector<T>& values, const char* axis, const char* (*name)(T)) {
    if (values.empty()) {
        throw std::invalid_argument(std::string("the grid needs at least one ") + axis);
    }
    std::set<T> seen;
    for (T value : values) {
        if (!seen.insert(value).second) {
            throw std::invalid_argument(std::string(axis) + " " + name(value) +
                                        " is listed twice");
        }
    }
}

// The taus a grid runs: its list, or the one of params (0 = default).
std::vector<double> tauAxis(const SweepGrid& grid) {
    // The list of taus wins over the single one in params. Without a list, params of {5, 0, 0, 0}
    // give the axis {5}, and empty params give {0}, so the axis always has at least one entry and
    // the loop over it runs.
    if (!grid.taus.empty()) {
        return grid.taus;
    }
    const double tau = grid.params.size() == 4 && grid.params[0] > 0.0 ? grid.params[0] : 0.0;
    return {tau};
}

// index counts in the order tau, alpha, eta, num_iterations. A value of 0 reads as "default", the
// same as having no params at all.
std::string paramText(const SweepGrid& grid, size_t index) {
    if (grid.params.size() == 4 && grid.params[index] > 0.0) {
        return shortestNumber(grid.params[index]);
    }
    return "default";
}

// Keeps the order given, so the same ids listed in another order make another settings text.
std::string joinIds(const std::vector<std::string>& ids) {
    std::string text;
    for (const std::string& id : ids) {
        if (!text.empty()) {
            text += ' ';
        }
        text += id;
    }
    return text;
}

}  // namespace

std::string tauText(double tau) {
    return tau > 0.0 ? shortestNumber(tau) : "default";
}

// Undoes tauText: "default" is no number and gives 0, the mark for the default tau. The text must
// be a number to its last character, so "5x" gives 0 as well, and so do negative and infinite
// values.
double tauOfText(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin || *end != '\0' || !std::isfinite(value) || !(value > 0.0)) {
        return 0.0;
    }
    return value;
}


// Checks the axes, then nests them: model, intent, attack size, filler size, and within these
// vek's taus and seeds followed by each peer's seeds. Two models, one intent, two attack sizes and
// one filler size make 4 attacks; three taus, two seeds, vek and one peer make 3 * 2 + 2 = 8 jobs
// for each, 32 in all. The order of nesting fixes each point's index and which shard it falls in.
std::vector<GridPoint> gridPoints(const SweepGrid& grid) {
    if (grid.models.empty() && grid.hiddenModels.empty()) {
        throw std::invalid_argument("the grid needs at least one attack model");
    }
    if (!grid.models.empty()) {
        checkDistinct(grid.models, "attack model", attackModelName);
    }
    if (!grid.hiddenModels.empty()) {
        checkDistinct(grid.hiddenModels, "hidden attack model", attackModelName);
    }
    checkDistinct(grid.intents, "intent", attackIntentName);
    checkShare(grid.attackSizes, "attack size");
    checkShare(grid.fillerSizes, "filler size");
    if (grid.seeds < 1) {
        throw std::invalid_argument("the number of seeds must be at least 1, not " +
                                    std::to_string(grid.seeds));
    }
    if (!grid.params.empty() && grid.params.size() != 4) {
        throw std::invalid_argument("params must be four values (tau, alpha, eta, "
                                    "num_iterations), not " +
                                    std::to_string(grid.params.size()));
    }
    checkParams(grid.params);
    std::set<double> seenTaus;
    for (double tau : grid.taus) {
        // isfinite is needed besides the sign, since infinity is above 0.
        if (!(tau > 0.0) || !std::isfinite(tau)) {
            throw std::invalid_argument("each tau must be a finite number > 0, not " +
                                        shortestNumber(tau));
        }
        if (!seenTaus.insert(tau).second) {
            throw std::invalid_argument("tau " + shortestNumber(tau) + " is listed twice");
        }
    }

    // Love/hate lowers the target by its nature: it has no push form.
    const bool nukes = std::find(grid.intents.begin(), grid.intents.end(), AttackIntent::Nuke) !=
                       grid.intents.end();
    const auto hasLoveHate = [](const std::vector<AttackModel>& list) {
        return std::find(list.begin(), list.end(), AttackModel::LoveHate) != list.end();
    };
    // Refused only when nuke is missing altogether. With both intents listed the grid is accepted,
    // and the loop below leaves out the push points of these two models.
    if (!nukes && (hasLoveHate(grid.models) || hasLoveHate(grid.hiddenModels))) {
        throw std::invalid_argument("the love/hate attack only nukes: add nuke to the intents");
    }
    const auto hasReverse = [](const std::vector<AttackModel>& list) {
        return std::find(list.begin(), list.end(), AttackModel::ReverseBandwagon) != list.end();
    };
    if (!nukes && (hasReverse(grid.models) || hasReverse(grid.hiddenModels))) {
        throw std::invalid_argument(
            "the reverse bandwagon attack only nukes: add nuke to the intents");
    }

    if (grid.detectors.empty()) {
        throw std::invalid_argument("a sweep needs at least one detector");
    }
    std::set<std::string> seenDetectors;
    bool runsVek = false;
    std::vector<std::string> peers;
    for (const std::string& name : grid.detectors) {
        PeerDetector peer;
        if (name != "vek" && !parsePeerDetector(name, &peer)) {
            throw std::invalid_argument("unknown detector '" + name +
                                        "' (vek, rdma, degsim, pca-varselect, popularity)");
        }
        // Duplicates are judged by the name that peerDetectorName gives back, not by the text as
        // typed, and this name is also the one that goes into the keys.
        const std::string canonical = name == "vek" ? name : peerDetectorName(peer);
        if (!seenDetectors.insert(canonical).second) {
            throw std::invalid_argument("detector " + canonical + " is listed twice");
        }
        if (canonical == "vek") {
            runsVek = true;
        } else {
            peers.push_back(canonical);
        }
    }

    // A model may stand in both lists: it then gives two entries, whose keys differ by "-hidden".
    std::vector<std::pair<AttackModel, bool>> models;
    for (AttackModel model : grid.models) models.emplace_back(model, false);
    for (AttackModel model : grid.hiddenModels) models.emplace_back(model, true);

    const std::vector<double> taus = tauAxis(grid);
    std::vector<GridPoint> points;
    for (const auto& entry : models) {
        // Plain names, which lambdas may capture (structured bindings they
        // may not, before C++20).
        const AttackModel model = entry.first;
        const bool hidden = entry.second;
        for (AttackIntent intent : grid.intents) {
            if ((model == AttackModel::LoveHate || model == AttackModel::ReverseBandwagon) &&
                intent == AttackIntent::Push) {
                continue;
            }
            for (double attackSize : grid.attackSizes) {
                for (double fillerSize : grid.fillerSizes) {
                    // The part of the key shared by the jobs on one attack. Both the job's key and
                    // its seed are built on it, so a change in its wording changes the attacks
                    // drawn and leaves finished rows unrecognised.
                    const std::string attackKey = std::string(attackModelName(model)) +
                                                  (hidden ? "-hidden;" : ";") +
                                                  attackIntentName(intent) +
                                                  ";attack=" + shortestNumber(attackSize) +
                                                  ";filler=" + shortestNumber(fillerSize);
                    // The job seed comes from the attack and the seed number
                    // alone: every tau and every detector sees the same
                    // attacked ratings.
                    const auto add = [&](double tau, int32_t seed, const std::string& detector) {
                        GridPoint point;
                        // Taken before the push, so a point's index is its position in the whole
                        // list, and it stays so when the list is cut into shards.
                        point.index = static_cast<int64_t>(points.size());
                        point.model = model;
                        point.hidden = hidden;
                        point.intent = intent;
                        point.attackSize = attackSize;
                        point.fillerSize = fillerSize;
                        point.tau = tau;
                        point.seed = seed;
                        point.detector = detector;
                        // pendingPoints finds finished jobs by this exact text. A vek job has no
                        // detector part; a peer's ends in one such as ";detector=rdma", which
                        // keeps it apart from a vek job with the default tau and the same seed.
                        point.key = attackKey + ";tau=" + tauText(tau) +
                                    ";seed=" + std::to_string(seed) +
                                    (detector == "vek" ? "" : ";detector=" + detector);
                        const std::string seedKey = attackKey + ";seed=" + std::to_string(seed);
                        // The base seed is mixed before the xor, so that neighbouring values such
                        // as 1 and 2 change the hash throughout and not just in its lowest bits.
                        point.jobSeed = splitMix64(fnv1a64(seedKey) ^ splitMix64(grid.baseSeed));
                        points.push_back(point);
                    };
                    for (double tau : taus) {
                        // runsVek in the condition switches the loop off when only peers are
                        // listed; the taus then make no jobs.
                        for (int32_t seed = 1; runsVek && seed <= grid.seeds; ++seed) {
                            add(tau, seed, "vek");
                        }
                    }
                    // Peers have no tau: one job per seed.
                    for (const std::string& peer : peers) {
                        for (int32_t seed = 1; seed <= grid.seeds; ++seed) {
                            add(0.0, seed, peer);
                        }
                    }
                }
            }
        }
    }
    return points;
}

// pendingPoints compares this text as a whole, so a part added, renamed or moved makes existing
// sweep files refuse to resume. The axes are left out on purpose of resuming: models, intents,
// sizes, taus, seeds and detectors are in each point's key, so a grid can grow along them and go
// on in the same file.
std::string gridSettings(const SweepGrid& grid) {
    std::string text = "alpha=" + paramText(grid, 1) + ";eta=" + paramText(grid, 2) +
                       ";iterations=" + paramText(grid, 3);
    // Named targets take the place of the band. A negative bandHigh means no upper end and is left
    // blank: a low end of 10 reads ";band=10-".
    if (!grid.attack.targets.empty()) {
        text += ";targets=" + joinIds(grid.attack.targets);
    } else {
        text += ";band=" + std::to_string(grid.attack.bandLow) + "-" +
                (grid.attack.bandHigh < 0 ? std::string() : std::to_string(grid.attack.bandHigh));
    }
    text += ";popular=" + std::to_string(grid.attack.popularCount);
    if (!grid.attack.segment.empty()) {
        text += ";segment=" + joinIds(grid.attack.segment);
    } else {
        text += ";segment_size=" + std::to_string(grid.attack.segmentSize);
    }
    // Obfuscation only when it is on, so that the plain attack's settings
    // (and the sweeps written before these options) read as they always did.
    const AttackSpec& attack = grid.attack;
    if (attack.targetCount != 1) text += ";target_count=" + std::to_string(attack.targetCount);
    if (attack.fillerPool != FillerPool::Uniform) {
        text += ";filler_pool=" + fillerPoolText(attack.fillerPool, attack.popularShare);
    }
    if (attack.profileSizes != ProfileSizes::Fixed) {
        text += ";profile_size=" + std::string(profileSizesName(attack.profileSizes));
    }
    if (attack.fillerNoise != 0.0) text += ";filler_noise=" + shortestNumber(attack.fillerNoise);
    if (attack.targetShift != 0.0) text += ";target_shift=" + shortestNumber(attack.targetShift);
    // Without a positive k the text says "attackers" instead of a number.
    text += ";k=" + (grid.k > 0 ? std::to_string(grid.k) : std::string("attackers"));
    text += grid.fast ? ";fast=on" : ";fast=off";
    text += ";base_seed=" + std::to_string(grid.baseSeed);
    if (!grid.dataIdentity.empty()) text += ";data=" + grid.dataIdentity;
    return text;
}

// Starts from the attack options shared by the grid and lays the point's own values over them. The
// seed is the point's jobSeed, which is the same for every tau and detector on one attack.
AttackSpec pointAttack(const SweepGrid& grid, const GridPoint& point) {
    AttackSpec spec = grid.attack;
    spec.model = point.model;
    spec.intent = point.intent;
    spec.attackSize = point.attackSize;
    spec.fillerSize = point.fillerSize;
    spec.seed = point.jobSeed;
    // Comes after the copy, so a hidden point has these three options whatever the grid's own
    // attack says.
    if (point.hidden) {
        spec.fillerPool = FillerPool::Popular;
        spec.popularShare = kHiddenPopularShare;
        spec.profileSizes = ProfileSizes::Real;
    }
    return spec;
}

// The name that parsePointModel takes apart again; the suffix must be the same in both and in the
// keys of gridPoints.
std::string pointModelName(const GridPoint& point) {
    return std::string(attackModelName(point.model)) + (point.hidden ? "-hidden" : "");
}

bool parsePointModel(const std::string& name, AttackModel* model, bool* hidden) {
    const std::string suffix = "-hidden";
    // Strictly longer than the suffix, so a bare "-hidden" is not cut down to an empty model name
    // but looked up as it stands.
    const bool isHidden = name.size() > suffix.size() &&
                          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    const std::string base = isHidden ? name.substr(0, name.size() - suffix.size()) : name;
    // On failure hidden is left as it was, so callers should read it only after a true result.
    if (!parseAttackModel(base, model)) {
        return false;
    }
    *hidden = isHidden;
    return true;
}

// A point with tau 0 gets the grid's params unchanged, which may be an empty list. Otherwise the
// list is filled up to four values, where 0 stands for the default: empty params and a tau of 5
// give {5, 0, 0, 0}.
std::vector<double> pointParams(const SweepGrid& grid, const GridPoint& point) {
    std::vector<double> params = grid.params;
    if (point.tau > 0.0) {
        params.resize(4, 0.0);
        params[0] = point.tau;
    }
    return params;
}

// Splits at the first slash and wants a whole number on each side. "1/2/3" fails because its
// second part, "2/3", is not used up by the number, and "/8" fails on the empty first part.
Shard parseShard(const std::string& text) {
    const size_t slash = text.find('/');
    auto parsePart = [&](const std::string& part, int32_t* value) {
        const char* end = part.data() + part.size();
        const auto result = std::from_chars(part.data(), end, *value);
        return !part.empty() && result.ec == std::errc() && result.ptr == end;
    };
    Shard shard;
    if (slash == std::string::npos || !parsePart(text.substr(0, slash), &shard.index) ||
        !parsePart(text.substr(slash + 1), &shard.count)) {
        throw std::invalid_argument("a shard is written I/N (for example 2/8), not '" + text +
                                    "'");
    }
    if (shard.count < 1) {
        throw std::invalid_argument("shard " + text + ": the number of shards must be at least 1");
    }
    // Shards count from 1, so 8/8 is the last one and 0/8 is refused.
    if (shard.index < 1 || shard.index > shard.count) {
        throw std::invalid_argument("shard " + text + ": the shard number must lie in 1.." +
                                    std::to_string(shard.count));
    }
    return shard;
}

// Takes every count-th point instead of a solid block, so costly parts of the grid are spread over
// the shards and their sizes differ by at most one. Shard 2 of 3 over 8 points takes positions 1,
// 4 and 7. Together the shards cover each point once. The count must be at least 1, as parseShard
// makes sure, or the loop would not advance.
std::vector<GridPoint> shardPoints(const std::vector<GridPoint>& points, const Shard& shard) {
    std::vector<GridPoint> slice;
    for (size_t i = static_cast<size_t>(shard.index - 1); i < points.size();
         i += static_cast<size_t>(shard.count)) {
        slice.push_back(points[i]);
    }
    return slice;
}

// Tries out one injection for each combination of model, hidden and intent, at the largest attack
// and filler sizes, in place of one per job. The injected ratings are thrown away: what matters is
// whether the call throws.
void checkGridAttacks(const RatingData& data, const SweepGrid& grid) {
    // Has to come before the two maxima, because it refuses empty size lists and max_element on
    // one would give no element to read.
    const std::vector<GridPoint> points = gridPoints(grid);
    const double attackSize = *std::max_element(grid.attackSizes.begin(), grid.attackSizes.end());
    const double fillerSize = *std::max_element(grid.fillerSizes.begin(), grid.fillerSizes.end());
    std::set<std::tuple<AttackModel, bool, AttackIntent>> checked;
    for (const GridPoint& point : points) {
        // The set lets only the first point of each combination through; later ones differ just in
        // size, tau, seed or detector.
        if (!checked.insert({point.model, point.hidden, point.intent}).second) {
            continue;
        }
        GridPoint largest = point;
        largest.attackSize = attackSize;
        largest.fillerSize = fillerSize;
        injectAttack(data, pointAttack(grid, largest));
    }
}

// Checks each tau against the hyper-parameters that a job would adopt, with the user count that
// the largest attack brings about.
void checkGridTaus(const RatingData& data, const SweepGrid& grid) {
    // Only vek jobs use tau, so a grid of peers has nothing to check. The empty size list is
    // caught here because this function does not go through gridPoints first.
    if (std::find(grid.detectors.begin(), grid.detectors.end(), "vek") == grid.detectors.end() ||
        grid.attackSizes.empty()) {
        return;
    }
    // The jobs' matrices hold the profiles too, which can move the size
    // class and with it the default alpha and iterations.
    const double attackSize = *std::max_element(grid.attackSizes.begin(), grid.attackSizes.end());
    // With 1000 users and a largest attack size of 0.05 this gives 50 profiles, hence 1050 users;
    // a share that rounds to 0 still counts as one profile. The sum is made in 64 bits and capped,
    // so that it fits the 32-bit count.
    const int64_t profiles =
        std::max<int64_t>(1, static_cast<int64_t>(std::round(attackSize * data.users())));
    const int32_t users = static_cast<int32_t>(
        std::min<int64_t>(data.users() + profiles, std::numeric_limits<int32_t>::max()));
    std::vector<double> params = grid.params;
    // Makes sure that there is a first entry to read and to overwrite in the loop, even when the
    // grid gives no params.
    params.resize(4, 0.0);
    const std::vector<double> taus = grid.taus.empty() ? std::vector<double>{params[0]} : grid.taus;
    for (double tau : taus) {
        params[0] = tau;
        checkTauFits(adoptedHyperParameters(users, data.items(), params));
    }
}

}  // namespace vek
