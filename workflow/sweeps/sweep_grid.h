// The grid of a sweep: every combination of attack model, intent, attack
// size, filler size, tau and seed is one job, an attack injected into the
// same ratings and one detection on the result.

#ifndef VEK_SWEEPS_SWEEP_GRID_H
#define VEK_SWEEPS_SWEEP_GRID_H

#include <cstdint>
#include <string>
#include <vector>

#include "workflow/attacks/inject_attack.h"

namespace vek {

// A model's hiding form, "MODEL-hidden" on the grid: its profiles drawn as
// careful attackers draw them, filler only among the most rated fifth of
// the items and each profile as large as a real user's (drawn at random),
// whatever the grid's attack says of filler pool and sizes.
constexpr double kHiddenPopularShare = 0.2;

struct SweepGrid {
    std::vector<AttackModel> models;
    // Models run in their hiding form besides (or instead of) the models
    // above; their points follow those of the models.
    std::vector<AttackModel> hiddenModels;
    std::vector<AttackIntent> intents{AttackIntent::Push};
    std::vector<double> attackSizes;   // each in (0, 1]
    std::vector<double> fillerSizes;   // each in (0, 1]
    int32_t seeds = 1;                 // seed numbers 1..seeds
    // Taus to try; empty for one setting, the tau of params (or the
    // module's default for the matrix size).
    std::vector<double> taus;
    // The module's tau, alpha, eta, num_iterations; a value that is not
    // positive keeps the module's default. Empty: all defaults.
    std::vector<double> params;
    // Everything of the attack that is not a grid axis: targets or their
    // popularity band, bandwagon's popular count, the segment. Its model,
    // intent, sizes and seed are replaced at each point.
    AttackSpec attack;
    // What ranks the users at each attack: "vek" (a job per tau) and peer
    // detectors by name (one job each per attack and seed, tau "default":
    // they have no tau). Distinct, known names, at least one.
    std::vector<std::string> detectors{"vek"};
    bool fast = false;       // the module's Gram-matrix route
    int32_t k = 0;           // precision@k and recall@k; 0 = the number of attackers
    uint64_t baseSeed = 1;   // mixed into every job's seed
    // dataIdentity of the ratings the grid runs on, recorded in the
    // settings so that a resume or a report never mixes rows of other
    // ratings; empty: not recorded.
    std::string dataIdentity;
};

// One job of the grid.
struct GridPoint {
    int64_t index = 0;       // place in grid order, from 0
    AttackModel model = AttackModel::Random;
    bool hidden = false;     // the model's hiding form
    AttackIntent intent = AttackIntent::Push;
    double attackSize = 0.0;
    double fillerSize = 0.0;
    double tau = 0.0;        // 0: the tau of params or the module's default
    int32_t seed = 1;
    // Names the point, stable across runs and machines:
    // "average;push;attack=0.05;filler=0.03;tau=default;seed=2", and for a
    // peer detector ";detector=NAME" after it.
    std::string key;
    std::string detector = "vek";
    // The injection's seed. It comes from the point's attack coordinates
    // and seed number only, never from the order jobs run in, and not from
    // tau: every tau of a grid sees the same attacked ratings, so taus are
    // compared on equal terms.
    uint64_t jobSeed = 0;
};

// The grid's points in a fixed order: model, intent, attack size, filler
// size, tau, seed (the last varies fastest), each axis in the order given;
// after the taus of each attack setting, each peer detector's seeds.
// Love/hate has no push form, so it pairs with nuke only. Throws
// std::invalid_argument for an empty axis, a size outside (0, 1], a tau
// that is not a finite number > 0, fewer than one seed, params of a length
// other than 0 or 4, a value repeated on an axis (two points would share a
// key), love/hate without nuke among the intents, and an unknown or
// repeated detector or none.
std::vector<GridPoint> gridPoints(const SweepGrid& grid);

// Checks that every attack of the grid fits the data before anything runs:
// for each model and intent, the largest attack with the largest filler
// (what fails for a smaller attack fails for the largest too). Throws
// AttackError as injectAttack does. A segment found from a drawn target
// can still come out short for one seed; that job then fails.
void checkGridAttacks(const RatingData& data, const SweepGrid& grid);

// Checks that every tau of the grid (or that of params) runs finite under
// the alpha and iterations the jobs adopt on data with the largest attack
// (checkTauFits), when VEK is among the detectors. Throws
// std::invalid_argument "tau T is too small: ...".
void checkGridTaus(const RatingData& data, const SweepGrid& grid);

// The shared settings of a grid that are not axes, as one text
// ("alpha=default;eta=default;iterations=30;..."). A sweep file holds it in
// every row, so a resumed run refuses rows that another setting produced;
// it ends in ";data=IDENTITY" when the grid's dataIdentity is set.
std::string gridSettings(const SweepGrid& grid);

// The model as rows and keys name it: "average", or "average-hidden".
std::string pointModelName(const GridPoint& point);
// Back from such a name; false when it names no model.
bool parsePointModel(const std::string& name, AttackModel* model, bool* hidden);

// The tau of a point as the key writes it: "default" or the number.
std::string tauText(double tau);
// Back from that text: the tau as a number, 0 for "default" and for any
// text that is not a finite number > 0 (a row from elsewhere).
double tauOfText(const std::string& text);

// The attack of one point, ready for injectAttack.
AttackSpec pointAttack(const SweepGrid& grid, const GridPoint& point);
// The params handed to detection at one point.
std::vector<double> pointParams(const SweepGrid& grid, const GridPoint& point);


// The I-th of N slices of a grid, I in 1..N.
struct Shard {
    int32_t index = 1;
    int32_t count = 1;
};
// Parses "I/N". Throws std::invalid_argument naming what is wrong.
Shard parseShard(const std::string& text);
// The points of one shard: every N-th point starting at the I-th, so that
// slices of a grid whose costly points sit together (large attacks) share
// the cost. The shards of one grid hold every point exactly once.
std::vector<GridPoint> shardPoints(const std::vector<GridPoint>& points, const Shard& shard);

}  // namespace vek

#endif
