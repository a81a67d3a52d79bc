"""VEK: find malicious ("shilling") ratings in a user-by-item rating matrix.

The module centres the observed ratings by 3 and splits them into a
low-rank matrix X (the users' honest taste), a sparse matrix S whose
non-zero entries are the ratings judged malicious, and a noise matrix E,
by a fixed number of multiplier iterations, each with one thin singular
value decomposition.

    >>> import numpy as np, vek
    >>> ratings = np.array([[5, 0, 3], [4, 1, 0], [0, 2, 5]])
    >>> X, S, E = vek.detect(ratings, verbose=False)

detect() runs the same C++ code as the MEX file VEK for GNU Octave, with
the same defaults, console lines and results. The computation releases the
GIL, so detections run side by side in threads of one process.

The workflow around it, over the same C++ libraries as the vek command:
  read_ratings(path)            the rating matrix and its user and item ids
  synth(users, items)           honest synthetic ratings, as read_ratings gives them
  read_labels(path, ratings)    the truth of a labels file, for detect()
  user_scores(S, ratings)       suspicion scores, flagged counts, ranking
  residual_scores(X, S, ratings)  users ranked by their distance from the shared taste
  peer_scores(ratings, detector)  users ranked by a classic detector (RDMA, DegSim, ...)
  metrics(S, truth, ratings)    the metrics of `vek detect --labels`
  inject(data, model, ...)      ratings with attack profiles, and their truth
  calibrate(data, ...)          tau chosen on the ratings themselves, without labels
  sweep(data, ...)              the jobs of `vek sweep`, as rows (a structured array)
  report(rows, ...)             the summary of `vek report`

And in the scikit-learn style, the whole of `vek detect --tau auto`:
  Detector(tau="auto", ...).fit(data)   ranking_, suspects_, scores_ by user id

Options are named as the vek command names them, '-' written '_'
(filler, target, target_band, popular, ...); the older names (filler_size,
targets, band, popular_count, jobs) still work.
"""

# One private module per concern, so that each stays readable on its own;
# this file only gathers the public names:
#   _checks       refusals, warnings and the checks every argument shares
#   _results      the named tuples of the readers, scores and attacks
#   _inputs       the one reader of every ratings input (files, matrices,
#                 long ratings)
#   _files        rating files and labels files
#   _detect       the module call, detect()
#   _scores       user scores, peer detectors and metrics
#   _attacks      synth() and inject()
#   _calibration  calibrate() and its Calibration
#   _sweeps       sweep() and report()
#   _estimator    Detector
#   _cluster      jobs as Dask tasks (client=)

from . import _vek
from ._attacks import inject, synth
from ._calibration import CALIBRATION_TABLE_DTYPE, Calibration, calibrate
from ._checks import InputFileError, VekWarning
from ._detect import detect
from ._estimator import Detector
from ._files import read_labels, read_ratings
from ._results import Injection, Labels, RatingFile, ResidualScores, UserScores
from ._scores import metrics, peer_scores, residual_scores, user_scores
from ._sweeps import SWEEP_COLUMNS, report, sweep  # noqa: F401 (public, not in __all__)

#: The release of the C++ tools (vek --version): one number for both.
__version__ = _vek.VERSION

__all__ = ["detect", "read_ratings", "read_labels", "user_scores", "residual_scores",
           "peer_scores", "metrics", "inject", "synth", "calibrate", "RatingFile", "Labels",
           "UserScores", "ResidualScores", "Injection", "Calibration", "CALIBRATION_TABLE_DTYPE",
           "InputFileError", "VekWarning", "Detector", "sweep", "report", "__version__"]
