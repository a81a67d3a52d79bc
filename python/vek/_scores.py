"""Users ranked from a detection's S or X, by the classic peer detectors,
and the metrics of a detection against the truth."""
import numpy as _np

from . import _vek
from ._checks import _as_array, _as_int, _as_matrix, _refuse, _require_finite, _same_shape
from ._results import ResidualScores, UserScores


def user_scores(S, ratings):
    """Rank users by suspicion from the module's S.

    A rating counts as observed where ratings > 0 and as flagged where
    |S| > 0 (NaN and -0.0 do not flag); a user's score is the sum of |S|
    over their flagged observed ratings.

    Arguments:
      S: the m x n S returned by detect().
      ratings: the m x n ratings given to detect().

    Returns:
      UserScores(score, flagged, ranking, rank): per user (row) the score
      and the number of flagged ratings; the rows ordered most suspicious
      first (highest score, then most flagged, then row), and each row's
      1-based place in that order.
    """
    R = _as_matrix(ratings, "ratings", accept_bool=False)
    S = _as_matrix(S, "S", accept_bool=False)
    _same_shape([("ratings", R), ("S", S)])
    return UserScores(*_vek.user_scores(S, R))


def residual_scores(X, S, ratings, *, taste_rank=0):
    """Rank users by how far their ratings lie from the taste users share.

    The leading singular directions of X hold what many users have in
    common; a user whose observed ratings sit far from them is suspicious
    however its filler was chosen. A user's score is the mean, over its
    observed ratings (ratings > 0), of (rating - 3 - T)^2, where T is X cut
    to its leading taste_rank singular directions (3: the centre the module
    takes off every rating). A user with no rating scores 0. The same
    scores as the C++ library behind the vek command.

    Arguments:
      X: the m x n X returned by detect().
      S: the m x n S returned by detect(); it only counts flags (|S| > 0,
        as in user_scores) for the tie break.
      ratings: the m x n ratings given to detect().
      taste_rank: the directions taken as the shared taste, an int >= 0;
        0 (the default) reads it off X's leading singular values: the
        largest gap between consecutive ones from the second on (all the
        non-zero ones when X has exactly that few).

    Returns:
      ResidualScores(score, flagged, ranking, rank, taste_rank): per user
      (row) the score and the number of flagged ratings; the rows ordered
      most suspicious first (highest score, then most flagged, then row),
      each row's 1-based place in that order, and the taste rank used.

    Raises:
      TypeError: an argument of the wrong kind (as for user_scores; a
        taste_rank that is not an int).
      ValueError: arrays not of one shape, NaN or Inf in X or ratings, a
        negative taste_rank.
    """
    R = _as_matrix(ratings, "ratings", accept_bool=False)
    X = _as_matrix(X, "X", accept_bool=False)
    S = _as_matrix(S, "S", accept_bool=False)
    _same_shape([("ratings", R), ("X", X), ("S", S)])
    rank = _as_int(taste_rank, "taste_rank", 0)
    _require_finite(R, "ratings")
    _require_finite(X, "X")
    score, flagged, ranking, ranks, used = _vek.residual_scores(X, S, R, rank)
    return ResidualScores(score, flagged, ranking, ranks, int(used))


def peer_scores(ratings, detector="rdma"):
    """Rank users by one of the classic unsupervised shilling detectors.

    No detection is run: the detector reads the ratings alone, so VEK can
    be set beside it on the same matrix (as `vek detect --detector NAME`
    does). An entry > 0 is a rating; higher scores are more suspicious.

    Arguments:
      ratings: m x n array-like of real numbers, users by items, as for
        detect() (0 = no rating; NaN and Inf are refused).
      detector: the detector's name, in any case:
        "rdma"           Rating Deviation from Mean Agreement: the mean
                         over the user's items of |rating - item mean| /
                         the item's number of ratings
        "degsim"         the mean Pearson correlation with the user's 25
                         most similar other users, over co-rated items
        "pca-varselect"  (or "pca") 1 - the user's loading on the top 3
                         principal components, users as the variables
        "popularity"     |z| of the mean number of ratings of the user's
                         items, among the users with ratings; reads no
                         rating value

    Returns:
      UserScores(score, flagged, ranking, rank): the detector's score per
      user (row), flagged all 0, the rows ordered most suspicious first
      (highest score, ties by row), and each row's 1-based place in that
      order. Users with no rating all score -2, below any other user. The
      same input gives the same scores bit for bit; the GIL is released
      while they are computed.

    Raises:
      TypeError: ratings of the wrong kind (as for detect()), a detector
        that is not a str.
      ValueError: an unknown detector (the message names the choices),
        ratings not 2-D or holding NaN or Inf.
    """
    R = _as_matrix(ratings, "ratings", accept_bool=False)
    if not isinstance(detector, str):
        raise _refuse(TypeError, "detector must be a str, not %s." % type(detector).__name__)
    _require_finite(R, "ratings")
    return UserScores(*_vek.peer_scores(R, detector))


def metrics(S, malicious_location, ratings, *, attackers=None, k=0, console=""):
    """The metrics `vek detect --labels` reports, from detect()'s S and the truth.

    Arguments:
      S: the m x n S returned by detect().
      malicious_location: m x n, non-zero at the true malicious ratings.
      ratings: the m x n ratings given to detect().
      attackers: rows of the true attackers; None (the default) takes
        every row with a non-zero in malicious_location.
      k: precision@k and recall@k over the k most suspicious users; 0 (the
        default) takes the number of attackers. Capped at the users.
      console: the console text of the detect() call, for the per-iteration
        history (its "Detection precision ..." lines); "" gives none.

    Returns:
      A dict with the keys of metrics.json: "users", "attackers",
      "module" (the module's per-user {"precision", "recall", "f1"} of S),
      "history" (a list of those, one per iteration printed), "k",
      "k_used", "precision_at_k", "recall_at_k", "auc" (ROC AUC of the
      users' scores), "per_rating" ({"precision", "recall", "f1"} over the
      observed ratings). Undefined values (recall with no attacker, AUC
      without both kinds of user) are NaN.
    """
    R = _as_matrix(ratings, "ratings", accept_bool=False)
    S = _as_matrix(S, "S", accept_bool=False)
    L = _as_matrix(malicious_location, "malicious_location", accept_bool=True)
    _same_shape([("ratings", R), ("S", S), ("malicious_location", L)])
    if attackers is None:
        rows = _np.flatnonzero(_np.any(L != 0, axis=1))
    else:
        rows = _as_array(attackers, "attackers")
        if rows.ndim != 1 or (rows.size and rows.dtype.kind not in "iu"):
            raise _refuse(ValueError, "attackers must be a 1-D sequence of row numbers.")
    if not isinstance(console, str):
        raise _refuse(TypeError, "console must be the str detect() printed.")
    return _vek.metrics(S, L, R, [int(r) for r in rows], _as_int(k, "k"), console)
