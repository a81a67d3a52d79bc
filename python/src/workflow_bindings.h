// The workflow libraries (rating files, scores, peer detectors, metrics,
// attacks) for Python: vek._vek.read_ratings, read_labels, user_scores,
// suspect_items, peer_scores, residual_scores, attacker_count, metrics, inject.

#ifndef VEK_PYTHON_WORKFLOW_BINDINGS_H
#define VEK_PYTHON_WORKFLOW_BINDINGS_H

#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "arrays.h"
#include "workflow/attacks/inject_attack.h"
#include "workflow/rating_files/rating_data.h"
#include "workflow/scores/attacker_count.h"
#include "workflow/scores/suspect_items.h"
#include "workflow/scores/user_scores.h"

namespace vek {

void addWorkflowBindings(pybind11::module_& module);

// (score, flagged, ranking, rank) as arrays; numpy's default int is int64.
pybind11::tuple scoresTuple(UserScores&& scores);
// (ranking, direction, score, flagged, raters) of the ranked items: the
// ranking's columns, then each column's entries in ranking order;
// direction +1 push, -1 nuke.
pybind11::tuple suspectItemsTuple(const SuspectItems& items);
// (count, threshold, basis, flags) of the users taken as attackers.
pybind11::tuple attackersTuple(const AttackerCount& count, const std::vector<char>& flags);

// The data argument of the workflow functions: a rating file read as
// read_ratings reads it (the GIL released), or a matrix with its row and
// column ids, as a reader would build it from the same ratings.
RatingData ratingsOfFile(const std::string& path, const std::string& layout);
RatingData ratingsOfMatrix(const Matrix& ratings, const std::vector<std::string>& userIds,
                           const std::vector<std::string>& itemIds);

// An attack from the options vek.inject hands over (model, intent, sizes,
// targets, band, ...), checked as inject checks them.
AttackSpec attackSpecOf(const pybind11::dict& options);

// The "models" option of a sweep or calibration: each name a model or
// MODEL-hidden, appended to models or hiddenModels. ValueError names a bad one.
void appendModels(const pybind11::handle& names, std::vector<AttackModel>* models,
                  std::vector<AttackModel>* hiddenModels);

}  // namespace vek

#endif
