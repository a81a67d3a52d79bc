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

import functools as _functools
import inspect as _inspect
import os as _os
import re as _re
import sys as _sys
import tempfile as _tempfile
import threading as _threading
import warnings as _warnings
from typing import List as _List, NamedTuple as _NamedTuple, Tuple as _Tuple

import numpy as _np

from . import _vek

#: The release of the C++ tools (vek --version): one number for both.
__version__ = _vek.VERSION

__all__ = ["detect", "read_ratings", "read_labels", "user_scores", "residual_scores",
           "peer_scores", "metrics", "inject", "synth", "calibrate", "RatingFile", "Labels",
           "UserScores", "ResidualScores", "Injection", "Calibration", "CALIBRATION_TABLE_DTYPE",
           "InputFileError", "VekWarning", "Detector", "sweep", "report", "__version__"]

#: A rating or labels file that cannot be read as one (ValueError). Its
#: attributes: path, line (0 when the problem is not on one line), problem.
InputFileError = _vek.InputFileError

class VekWarning(UserWarning):
    """A result that is most likely not what was meant (S flags no rating,
    or every user), with the step to take next."""


def _renamed(**old_names):
    """Lets callers keep the keywords these functions took before they
    were named as the vek command names its options: old=new."""
    def wrap(function):
        @_functools.wraps(function)
        def call(*args, **kwargs):
            for old, new in old_names.items():
                if old in kwargs:
                    if new in kwargs:
                        raise _refuse(TypeError, "%s() takes %s or its older name %s, not both."
                                                 % (function.__name__, new, old))
                    kwargs[new] = kwargs.pop(old)
            return function(*args, **kwargs)
        call.aliases = dict(old_names)
        return call
    return wrap


def _preview(values, count=3):
    """The first few of values and how many more: a repr that stays short."""
    values = list(values)
    shown = ", ".join(repr(v) for v in values[:count])
    if len(values) > count:
        shown += ", ... %d more" % (len(values) - count)
    return "[" + shown + "]"


def _shape(array):
    return " x ".join(str(d) for d in _np.shape(array))


def _users_items(array):
    m, n = _np.shape(array)
    return "%d users x %d items" % (m, n)


# The module indexes with int32.
_MAX_ENTRIES = 2147483647


def _refuse(exception_type, message, identifier="VEK:badInput"):
    error = exception_type(message)
    error.identifier = identifier
    return error


def _describe_dtype(dtype):
    if dtype.kind == "c":
        return "complex (%s); pass its real part if that is what is meant" % dtype
    if dtype.kind == "O":
        return "object; convert it with .astype(float)"
    if dtype.kind == "b":
        return "bool"
    return str(dtype)


def _as_array(value, name):
    """value as an ndarray, without copying one that already is."""
    if isinstance(value, _np.ma.MaskedArray):
        raise _refuse(TypeError, "%s is a masked array; fill the masked entries first "
                                 "(for example %s.filled(0), 0 meaning no rating)." % (name, name))
    if hasattr(value, "toarray") and not isinstance(value, _np.ndarray):
        raise _refuse(TypeError, "%s is a sparse matrix; convert it with %s.toarray()."
                                 % (name, name))
    try:
        return _np.asarray(value)
    except (ValueError, TypeError) as exc:
        raise _refuse(ValueError, "%s must be a rectangular 2-D array of real numbers, but "
                                  "numpy could not make an array of it: %s" % (name, exc)) from None


def _as_matrix(value, name, accept_bool):
    """value as a column-major float64 2-D array: converted once, here, and
    the caller's own array whenever it already is one."""
    array = _as_array(value, name)
    kind = array.dtype.kind
    if kind not in "iuf" and not (accept_bool and kind == "b"):
        raise _refuse(TypeError, "%s must hold real numbers (an integer or floating dtype), "
                                 "but its dtype is %s." % (name, _describe_dtype(array.dtype)))
    if array.ndim != 2:
        raise _refuse(ValueError, "%s must be a 2-D array (users x items), but it has %d "
                                  "dimension%s, shape %s."
                                  % (name, array.ndim, "" if array.ndim == 1 else "s",
                                     array.shape))
    m, n = array.shape
    # Before converting: a view of a huge matrix (np.broadcast_to) must not
    # be copied only to be refused.
    if array.size > _MAX_ENTRIES:
        raise _refuse(ValueError, "%s is %d x %d; at most 2147483647 (2^31 - 1) entries are "
                                  "supported." % (name, m, n), "VEK:tooLarge")
    return _np.asarray(array, dtype=_np.float64, order="F")


def _as_params(params):
    if params is None:
        return []
    array = _as_array(params, "params")
    if array.dtype.kind not in "iuf":
        raise _refuse(TypeError, "params must hold real numbers [tau, alpha, eta, "
                                 "num_iterations], but its dtype is %s."
                                 % _describe_dtype(array.dtype))
    if array.ndim != 1:
        raise _refuse(ValueError, "params must be None or a 1-D sequence [tau, alpha, eta, "
                                  "num_iterations], but it has shape %s." % (array.shape,))
    return [float(v) for v in array]


def _checked_params(params):
    """params as _as_params gives them, refused as every front end refuses
    them (a num_iterations the module would truncate or not run)."""
    try:
        _vek.check_params(params)
    except ValueError as error:
        raise _refuse(ValueError, "%s." % error) from None
    return params


def _fast_params(params):
    # The fast route of the low-rank step is chosen by a fifth element
    # equal to 1; missing values stay "not given" (0 keeps each default).
    # Too few values are passed on as they are, for the module to refuse.
    if 0 < len(params) < 4:
        return params
    return (params + [0.0] * 4)[:4] + [1.0]


_POSITION = _re.compile(r"^ratings\((\d+),(\d+)\) ")


def _python_position(error):
    """The module counts from 1; add the 0-based index Python users write."""
    message = str(error)
    match = _POSITION.match(message)
    if match is None:
        return error
    i, j = int(match.group(1)) - 1, int(match.group(2)) - 1
    return _refuse(ValueError, "%s (ratings[%d, %d] counting from 0)" % (message.rstrip(), i, j),
                   getattr(error, "identifier", "VEK:badInput"))


def detect(ratings, malicious_location=None, params=None, *, tau=None, alpha=None, eta=None,
           num_iterations=None, verbose=True, fast=False, threads=None):
    """Split a rating matrix into low-rank X, sparse S (the malicious
    ratings) and noise E.

    The same call as ``[X, S, E] = VEK(ratings, malicious_location, params)``
    in Octave: the same defaults, console lines and results.

    Arguments:
      ratings: m x n array-like of real numbers, users by items (C or
        Fortran order, any view). An entry > 0 is an observed rating, 0
        (or any value <= 0) means missing. Integer and floating dtypes are
        converted to float64; bool, complex, object, string and other
        dtypes are refused (TypeError), as are NaN and Inf (ValueError).
      malicious_location: None (the default) to turn the evaluation off,
        or an m x n array-like (numbers or bool) whose non-zero entries mark
        the truly malicious ratings; the module then prints the per-user
        precision, recall and F1 after every iteration. An array with no
        rows counts as None, as [] does for the MEX call.
      params: None (the default) or an empty sequence for the defaults
        below, or a 1-D sequence [tau, alpha, eta, num_iterations]; each
        value that is not > 0 keeps its default. When given, a console
        line reports them. num_iterations is truncated toward zero; 2^31 or
        more runs no iteration. Values after the fourth are passed on to
        the module as they are.
      tau, alpha, eta, num_iterations: each value of params by name
        (vek.detect(R, tau=0.18)); one given here replaces that element of
        params, and the others keep their defaults.
      verbose: True (the default) writes the module's console lines to
        sys.stdout as they come; False drops them.
      fast: True takes the module's Gram-matrix route of the low-rank step
        (a fifth params element equal to 1).
      threads: the BLAS threads of the fast route for this call (OpenBLAS:
        the process's setting, put back afterwards); None (the default)
        keeps what OPENBLAS_NUM_THREADS set. The default route is
        single-threaded either way.

    Defaults by size (m users, n items):
      small   m <= 300 and n <= 300: tau 0.3769, alpha 0.0126, eta 10,
              30 iterations
      medium  otherwise, m <= 3000 and n <= 3000: tau 10/sqrt(m),
              alpha tau/30, eta 100, 100 iterations
      large   m > 3000 or n > 3000: tau 10/sqrt(m), alpha tau/30,
              eta 250, 200 iterations

    Console (verbose): an OPEN/CLOSED line about the evaluation, the
    hyper-parameters when given, "#users=..., #items=...", then per
    iteration a header, "Rank of X = r" and, with malicious_location, the
    metrics line.

    Returns:
      (X, S, E): three new float64 arrays of shape (m, n), Fortran order.
      An empty ratings (no rows or no columns) gives empty outputs without
      iterating.

    Raises:
      TypeError: an argument of the wrong kind (a dtype above, a masked or
        sparse matrix).
      ValueError: bad input: not 2-D, not rectangular, NaN or Inf in
        ratings (the message gives its position, counting from 1 as the
        module does, and from 0), malicious_location not of the shape of
        ratings, params with fewer than four values, more than 2^31 - 1
        entries ("VEK:tooLarge"), or an iteration that diverged to NaN or
        Inf ("VEK:decompositionFailed", e.g. through an infinite
        hyper-parameter).
      MemoryError: the working matrices could not be allocated
        ("VEK:outOfMemory").
      KeyboardInterrupt: Ctrl-C, noticed at the start of the next
        iteration; the outputs are discarded ("VEK:interrupted"). (Python delivers signals to
        its main thread only: a detection in another thread runs on.)
      Each error of the module carries its identifier in the exception's
      ``identifier`` attribute ("VEK:badInput", ...). The caller's arrays
      are never changed.
    """
    R = _as_matrix(ratings, "ratings", accept_bool=False)
    L = None
    if malicious_location is not None:
        location_array = _as_array(malicious_location, "malicious_location")
        if location_array.ndim == 0 or location_array.shape[0] > 0:
            L = _as_matrix(location_array, "malicious_location", accept_bool=True)
            if L.shape != R.shape:
                raise _refuse(ValueError, "malicious_location must be None or the shape of "
                                          "ratings (%d x %d), but it is %d x %d."
                                          % (R.shape + L.shape))
    p = _as_params(params)
    named = [tau, alpha, eta, num_iterations]
    if any(v is not None for v in named):
        p = (p + [0.0] * 4)[:4] + p[4:]
        for place, (name, value) in enumerate(zip(("tau", "alpha", "eta", "num_iterations"),
                                                  named)):
            if value is not None:
                if isinstance(value, bool) or not isinstance(value, (int, float, _np.integer,
                                                                     _np.floating)):
                    raise _refuse(TypeError, "%s must be a number, not %s."
                                             % (name, type(value).__name__))
                p[place] = float(value)
    if _as_flag(fast, "fast"):
        p = _fast_params(p)
    blas_threads = 0 if threads is None else _as_int(threads, "threads", 1)
    try:
        return _vek.detect(R, L, p, bool(verbose), blas_threads)
    except ValueError as error:
        raise _python_position(error) from None


# ---- The workflow: rating files, scores, metrics, attacks -----------------


class RatingFile(_NamedTuple):
    """A rating file read into memory."""
    ratings: _np.ndarray       #: m x n float64, users by items; 0 where no rating
    user_ids: _List[str]       #: row i -> the user's id as written in the file
    item_ids: _List[str]       #: column j -> the item's id

    def __repr__(self):
        return ("RatingFile(%s, %d ratings, user_ids=%s, item_ids=%s)"
                % (_users_items(self.ratings),
                   int(_np.count_nonzero(_np.asarray(self.ratings) > 0)),
                   _preview(self.user_ids), _preview(self.item_ids)))


class Labels(_NamedTuple):
    """The known truth about an attack."""
    malicious_location: _np.ndarray  #: m x n float64, 1 at each true malicious rating
    attackers: _np.ndarray           #: rows of the true attackers, ascending (int64)

    def __repr__(self):
        return ("Labels(%s, %d malicious ratings, attackers=%s)"
                % (_shape(self.malicious_location),
                   int(_np.count_nonzero(self.malicious_location)), _preview(self.attackers)))


class UserScores(_NamedTuple):
    """Each user's suspicion, from the module's S."""
    score: _np.ndarray    #: (m,) float64: sum of |S| over the user's observed ratings
    flagged: _np.ndarray  #: (m,) int64: the user's observed ratings where S != 0
    ranking: _np.ndarray  #: (m,) int64: rows, most suspicious first
    rank: _np.ndarray     #: (m,) int64: rank[row] = 1-based place of row in ranking

    def __repr__(self):
        return _scores_repr(self)


def _scores_repr(scores, extra=""):
    score = _np.asarray(scores.score)
    top = "%.4g" % score.max() if score.size else "none"
    return ("%s(%d users, %d flagged, highest score %s, ranking=%s%s)"
            % (type(scores).__name__, score.size, int(_np.count_nonzero(scores.flagged > 0)),
               top, _preview(scores.ranking), extra))


class ResidualScores(_NamedTuple):
    """Each user's distance from the taste the users share, from the module's X."""
    score: _np.ndarray    #: (m,) float64: mean of (rating - 3 - taste)^2 over the user's ratings
    flagged: _np.ndarray  #: (m,) int64: the user's observed ratings where S != 0
    ranking: _np.ndarray  #: (m,) int64: rows, most suspicious first
    rank: _np.ndarray     #: (m,) int64: rank[row] = 1-based place of row in ranking
    taste_rank: int       #: the directions of X taken as the shared taste

    def __repr__(self):
        return _scores_repr(self, ", taste_rank=%d" % self.taste_rank)


class Injection(_NamedTuple):
    """Ratings with attack profiles added, and the truth about them."""
    ratings: _np.ndarray             #: the attacked matrix, real users and profiles
    user_ids: _List[str]
    item_ids: _List[str]
    malicious_location: _np.ndarray  #: 1 at every rating of every profile
    attackers: _np.ndarray           #: rows of the profiles (int64)
    attacker_ids: _List[str]         #: the profiles' new user ids
    target_ids: _List[str]           #: the attacked items
    lines: str                       #: the profiles' ratings as lines in the file's layout

    def __repr__(self):
        return ("Injection(%s with %d profiles, attacker_ids=%s, target_ids=%s)"
                % (_users_items(self.ratings), len(self.attackers), _preview(self.attacker_ids),
                   _preview(self.target_ids)))


def _as_path(path, name="path"):
    try:
        path = _os.fspath(path)
    except TypeError:
        raise _refuse(TypeError, "%s must be a file name (str or os.PathLike), not %s."
                                 % (name, type(path).__name__)) from None
    if isinstance(path, bytes):
        path = _os.fsdecode(path)
    if not _os.path.exists(path):
        raise FileNotFoundError(2, "%s: no such file" % name, path)
    # As bytes: a file name that is not UTF-8 reaches the reader unchanged.
    return _os.fsencode(path)


def _id_bytes(value):
    """An id as the C++ side takes it: ids read from files come back as
    str with surrogates for bytes that are not UTF-8; this restores them."""
    return str(value).encode("utf-8", "surrogateescape")


def _as_layout(layout):
    if not isinstance(layout, str):
        raise _refuse(TypeError, "layout must be a str (auto, tab, dat or csv), not %s."
                                 % type(layout).__name__)
    return layout


def read_ratings(path, layout="auto"):
    """Read a rating file: one rating per line.

    Arguments:
      path: the file (str or os.PathLike).
      layout: "auto" (the default: recognised from the file), "tab"
        ("user item rating [timestamp]", tab- or space-separated, as u.data),
        "dat" ("user::item::rating::timestamp", as ratings.dat) or "csv"
        ("user,item,rating[,...]", with or without a header line).

    Returns:
      RatingFile(ratings, user_ids, item_ids): the m x n float64 matrix
      (0 where a user has not rated an item) and the ids of its rows and
      columns, as strings. Rows and columns are in id order: numerically
      when every id of that kind is an integer, otherwise by byte order.
      Ids are kept byte for byte: bytes that are not UTF-8 (a Latin-1
      file) come back as surrogates, as os.fsdecode gives them, so that
      id.encode("utf-8", "surrogateescape") is the file's bytes; every
      function here that takes ids takes them back so.

    Raises:
      FileNotFoundError: no such file.
      InputFileError (a ValueError): the file cannot be read as ratings: a
        malformed line, an empty id, a rating that is not a finite number
        > 0, a duplicate (user, item) pair, more than 2^31 - 1 matrix
        entries, a control character in an id, a compressed file. Its
        message names the file and the line; .path, .line (0 when the
        problem is not on one line) and .problem hold them apart.
    """
    ratings, user_ids, item_ids, _ = _vek.read_ratings(_as_path(path), _as_layout(layout))
    return RatingFile(ratings, user_ids, item_ids)


def read_labels(path, ratings_path, layout="auto"):
    """Read a labels file against the rating file it describes.

    A labels file lists either the true attackers, one user id per line, or
    the true malicious ratings, "user item" per line; blank lines and lines
    starting with # are skipped.

    Returns:
      Labels(malicious_location, attackers): the m x n matrix for detect()
      (1 at each true malicious rating; for a list of attackers, every
      observed rating of theirs) and the attackers' rows.

    Raises:
      FileNotFoundError, InputFileError as read_ratings; InputFileError also
      for an id that is not in the ratings or a pair that is not an
      observed rating.
    """
    location, attackers, _ = _vek.read_labels(_as_path(path), _as_path(ratings_path,
                                                                       "ratings_path"),
                                              _as_layout(layout))
    return Labels(location, attackers)


def synth(users, items, *, density=0.07, rank=4, seed=1):
    """Seeded synthetic ratings of honest users, as `vek synth` writes them.

    The same generator as `vek synth` and vek_synth in Octave: a rating is
    round(3.6 + user bias + item bias + 0.9 taste + 0.5 noise), clipped to
    1..5, with a rank-`rank` taste model (factors standard normal, taste =
    their dot product / sqrt(rank)), user bias 0.4 N and item bias 0.6 N.
    Item popularity falls off as 1 / (place + 1)^0.6 over shuffled items,
    scaled so that the mean chance of a rating is `density`, each item's
    chance capped at 0.9. Every user rates at least three items (all of
    them when there are fewer) and every item is rated, so the matrix is
    exactly users x items. The same arguments give the same ratings on
    every machine.

    Arguments:
      users, items: the matrix's rows and columns, each at least 1;
        users * items at most 2^31 - 1.
      density: the mean chance of a rating, in (0, 1].
      rank: dimensions of the taste model, 1 to 1000.
      seed: an int in [0, 2^64).

    Returns:
      RatingFile(ratings, user_ids, item_ids), as read_ratings returns it:
      the users x items float64 matrix (0 where there is no rating) and
      the ids "1".."users" and "1".."items". Pass it to inject() to add
      attack profiles, or its ratings to detect().

    Raises:
      TypeError: an argument that is not a number of the right kind.
      ValueError: a value outside the ranges above; the message names it.
    """
    if isinstance(density, bool) or not isinstance(density, (int, float, _np.integer,
                                                             _np.floating)):
        raise _refuse(TypeError, "density must be a number, not %s." % type(density).__name__)
    ratings, user_ids, item_ids, _ = _vek.synth(_as_int(users, "users"), _as_int(items, "items"),
                                                float(density), _as_int(rank, "rank"),
                                                _as_int(seed, "seed", 0, 2**64 - 1))
    return RatingFile(ratings, user_ids, item_ids)


def _same_shape(arrays):
    (first_name, first), *others = arrays
    for name, array in others:
        if array.shape != first.shape:
            raise _refuse(ValueError, "%s must have the shape of %s (%d x %d), but it is "
                                      "%d x %d." % ((name, first_name) + first.shape
                                                    + array.shape))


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


def _require_finite(array, name):
    bad = ~_np.isfinite(array)
    if bad.any():
        # The first in column order, as the module reports its own.
        j, i = (int(k[0]) for k in _np.nonzero(bad.T))
        raise _refuse(ValueError, "%s must hold finite numbers%s, but %s[%d, %d] is %r."
                                  % (name, " (0 for no rating)" if name == "ratings" else "",
                                     name, i, j, float(array[i, j])))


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


def _as_int(value, name, low=-2**31, high=2**31 - 1):
    if isinstance(value, bool) or not isinstance(value, (int, _np.integer)):
        raise _refuse(TypeError, "%s must be an int, not %s." % (name, type(value).__name__))
    if not low <= value <= high:
        raise _refuse(ValueError, "%s must be in [%d, %d], but it is %d." % (name, low, high,
                                                                              value))
    return int(value)


def _probe_attack(target, target_band, popular, segment, segment_size, target_count,
                  filler_pool, profile_size, filler_noise, target_shift):
    """The attack options of calibrate and sweep, as inject takes them; the
    model, intent, sizes and seed here are placeholders, set per job."""
    attack = dict(model="random", intent="push", attack_size=0.05, filler_size=0.05, seed=1,
                  filler_pool=filler_pool, profile_size=profile_size,
                  filler_noise=float(filler_noise), target_shift=float(target_shift),
                  target_count=_as_int(target_count, "target_count"),
                  **_attack_options(target, target_band, popular, segment, segment_size))
    for name in ("filler_pool", "profile_size"):
        if not isinstance(attack[name], str):
            raise _refuse(TypeError, "%s must be a str." % name)
    return attack


def _as_jobs(n_jobs):
    """n_jobs as scikit-learn spells it: None or -1 for every core (the C++
    side takes 0 for that); 0 is no number of jobs, and refused."""
    if n_jobs is None:
        return 0
    if isinstance(n_jobs, bool) or not isinstance(n_jobs, (int, _np.integer)):
        raise _refuse(TypeError, "n_jobs must be an int or None, not %s."
                                 % type(n_jobs).__name__)
    if n_jobs == -1:
        return 0
    if not 1 <= n_jobs <= 1000000:
        raise _refuse(ValueError, "n_jobs must be in [1, 1000000], or None or -1 for every core, "
                                  "but it is %d." % n_jobs)
    return int(n_jobs)


def _as_flag(value, name):
    """A switch: True or False only, so that fast="no" is not taken as True."""
    if isinstance(value, (bool, _np.bool_)):
        return bool(value)
    raise _refuse(TypeError, "%s must be True or False, not %r." % (name, value))


def _ids(values, count, name):
    if values is None:
        return [str(k + 1) for k in range(count)]
    values = [_id_bytes(v) for v in values]
    if len(values) != count:
        raise _refuse(ValueError, "%s must hold %d ids, one per %s, but it holds %d."
                                  % (name, count, "row" if name == "user_ids" else "column",
                                     len(values)))
    return values


def _id_list(values, name):
    if values is None:
        return []
    if isinstance(values, str):
        return [_id_bytes(values)]
    return [_id_bytes(v) for v in values]


def _attack_options(target, target_band, popular, segment, segment_size):
    """The options of an attack that inject, calibrate and sweep take alike."""
    try:
        low, high = target_band
    except (TypeError, ValueError):
        raise _refuse(TypeError, "target_band must be (low, high), high None for no upper "
                                 "bound, not %r." % (target_band,)) from None
    return dict(targets=_id_list(target, "target"),
                band_low=_as_int(low, "target_band low", 0, 2**62),
                band_high=-1 if high is None else _as_int(high, "target_band high", 0, 2**62),
                popular_count=_as_int(popular, "popular"),
                segment=_id_list(segment, "segment"),
                segment_size=_as_int(segment_size, "segment_size"))


# ---- The ratings given: one reader for every entry ------------------------

# Column names of long ratings in a DataFrame, first match wins.
_USER_COLUMNS = ("user", "user_id", "userId", "userid", "UserID", "User")
_ITEM_COLUMNS = ("item", "item_id", "itemId", "itemid", "movieId", "movie_id", "movie", "ItemID",
                 "MovieID", "Item")
_RATING_COLUMNS = ("rating", "ratings", "Rating", "score", "value")


class _Given(_NamedTuple):
    """Ratings as an entry was given them: a rating file, left to the C++
    reader (path set), or the matrix and the ids of its rows and columns
    (None where the input names none: a matrix's rows and columns)."""
    path: object
    layout: str
    ratings: object
    user_ids: object
    item_ids: object


def _read_given(data, layout="auto", user_ids=None, item_ids=None, name="data"):
    """Every input that Detector.fit, inject, calibrate and sweep take, read
    the one way: a matrix as a rating file's reader would have read the same
    ratings, and what it would refuse refused, naming the input."""
    if isinstance(data, (str, bytes, _os.PathLike)):
        return _Given(_as_path(data, name), _as_layout(layout), None, None, None)
    columns = _long_columns(data, name)
    if columns is not None:
        if user_ids is not None or item_ids is not None:
            raise _refuse(ValueError, "user_ids and item_ids name the rows and columns of a "
                                      "matrix, but %s holds long ratings, which carry their own "
                                      "ids." % name)
        R, user_ids, item_ids = _long_ratings(*columns, name)
        return _Given(None, layout, R, user_ids, item_ids)
    if isinstance(data, (RatingFile, Injection)):
        data, user_ids, item_ids = data.ratings, data.user_ids, data.item_ids
    if hasattr(data, "tocoo") and hasattr(data, "shape") and not isinstance(data, _np.ndarray):
        data = _sparse_matrix(data, name)
    R = _as_matrix(data, name, accept_bool=False)
    _check_ratings_matrix(R, name)
    return _Given(None, layout, R, user_ids, item_ids)


def _sparse_matrix(sparse, name):
    """A scipy.sparse matrix as a dense one. Duplicate entries (COO) are
    summed, as toarray() and scipy's arithmetic take them."""
    shape = tuple(sparse.shape)
    if len(shape) != 2:
        raise _refuse(ValueError, "%s must be 2-D (users x items), but its shape is %s."
                                  % (name, shape))
    if shape[0] * shape[1] > _MAX_ENTRIES:
        raise _refuse(ValueError, "%s is %d x %d; at most 2147483647 (2^31 - 1) entries are "
                                  "supported." % ((name,) + shape), "VEK:tooLarge")
    return sparse.toarray()


def _check_ratings_matrix(R, name):
    """What the reader of a rating file refuses, in a matrix: a rating that
    is not a finite number > 0 (0 is no rating), and no rating at all; and
    ratings of one user or one item, where no ranking can tell anyone apart."""
    bad = ~_np.isfinite(R)
    if bad.any():
        # The first in column order, as the module reports its own.
        j, i = (int(k[0]) for k in _np.nonzero(bad.T))
        raise _refuse(ValueError, "%s must hold finite ratings (0 for no rating), but %s[%d, %d] "
                                  "is %r." % (name, name, i, j, float(R[i, j])))
    negative = R < 0
    if negative.any():
        j, i = (int(k[0]) for k in _np.nonzero(negative.T))
        raise _refuse(ValueError, "%s: %d of its %d non-zero entries are negative (the first: "
                                  "%s[%d, %d] is %r); a rating is a number > 0 and 0 means no "
                                  "rating, so give the ratings themselves, not centred ones."
                                  % (name, int(_np.count_nonzero(negative)),
                                     int(_np.count_nonzero(R)), name, i, j, float(R[i, j])))
    rated = R > 0
    if not rated.any():
        raise _refuse(ValueError, "%s is empty: it holds no ratings." % name)
    users = int(_np.count_nonzero(rated.any(axis=1)))
    items = int(_np.count_nonzero(rated.any(axis=0)))
    if users < 2 or items < 2:
        raise _refuse(ValueError, "%s holds ratings of %d user%s and %d item%s: too few to rank "
                                  "users by; at least 2 users and 2 items need ratings."
                                  % (name, users, "" if users == 1 else "s", items,
                                     "" if items == 1 else "s"))


def _long_columns(data, name):
    """(users, items, ratings) of long ratings (a DataFrame, a structured
    array, (user, item, rating[, timestamp]) rows); None for a matrix."""
    if hasattr(data, "columns") and hasattr(data, "iloc"):            # a pandas DataFrame
        if len(data) == 0:
            raise _refuse(ValueError, "%s is empty: it holds no ratings." % name)
        user = _frame_column(data, _USER_COLUMNS, "user")
        item = _frame_column(data, _ITEM_COLUMNS, "item")
        rating = _frame_column(data, _RATING_COLUMNS, "rating")
        return data[user].to_numpy(), data[item].to_numpy(), data[rating].to_numpy()
    if isinstance(data, _np.ndarray) and data.dtype.names:
        names = data.dtype.names
        if len(names) < 3:
            raise _refuse(ValueError, "%s as a structured array needs user, item and rating "
                                      "fields." % name)
        return data[names[0]], data[names[1]], data[names[2]]
    if isinstance(data, (list, tuple)):
        if not data:
            raise _refuse(ValueError, "%s is empty: it holds no ratings." % name)
        # Rows of 3 or 4 values (the fourth a timestamp, as in a rating
        # file): long ratings as tuples, or as lists that hold a str id. A
        # list of lists of numbers is a dense matrix.
        width = len(data[0]) if isinstance(data[0], (tuple, list)) else 0
        if width in (3, 4) and all(isinstance(t, (tuple, list)) and len(t) == width
                                   for t in data) \
                and (isinstance(data[0], tuple) or any(isinstance(v, str) for t in data
                                                       for v in t)):
            return tuple(list(column) for column in zip(*data))[:3]
        return None
    if isinstance(data, _np.ndarray) and data.dtype.kind in "OUS" and data.ndim == 2 \
            and data.shape[1] in (3, 4):
        return data[:, 0], data[:, 1], data[:, 2]
    return None


def _frame_column(frame, names, kind):
    for name in names:
        if name in frame.columns:
            return name
    raise _refuse(ValueError, "the DataFrame needs a %s column (one of %s), but its columns are %s."
                              % (kind, ", ".join(names[:4]) + ", ...", list(frame.columns)))


def _is_missing(value):
    if value is None:
        return True
    if isinstance(value, (float, _np.floating)):
        return value != value
    return type(value).__name__ in ("NAType", "NaTType")   # pandas.NA, pandas.NaT


def _id_key(value):
    """An id as a rating file's reader sees it, its text: 5, 5.0,
    numpy.int64(5) and "5" are one user, as "5" on every line of a file
    is. Integers stay int (a column of them keeps int ids)."""
    if isinstance(value, _np.generic):
        value = value.item()
    if isinstance(value, bool):
        return str(value)
    if isinstance(value, int):
        return value
    if isinstance(value, float) and value.is_integer():
        return int(value)
    if isinstance(value, bytes):
        return value.decode("utf-8", "surrogateescape")
    return value if isinstance(value, str) else str(value)


def _id_column(values, kind, name):
    """The ids of one column of long ratings: all int when every one is an
    integer, else all str; a row without an id (NaN, None) is refused."""
    array = _np.asarray(values) if not isinstance(values, list) else None
    if array is not None and array.dtype.kind in "iu":
        return array.tolist()
    if array is not None and array.dtype.kind == "f" and not _np.isnan(array).any() \
            and _np.all(_np.isfinite(array) & (array == _np.round(array))):
        return array.astype(_np.int64).tolist()
    missing = [row for row, value in enumerate(values) if _is_missing(value)]
    if missing:
        shown = ", ".join(str(row) for row in missing[:5]) + (", ..." if len(missing) > 5 else "")
        raise _refuse(ValueError, "%s: %d row%s a NaN or missing %s id (row%s %s, counting from "
                                  "0); every rating needs its user and item."
                                  % (name, len(missing), "s have" if len(missing) > 1 else " has",
                                     kind, "s" if len(missing) > 1 else "", shown))
    keys = [_id_key(value) for value in values]
    if not all(isinstance(key, int) for key in keys):
        keys = [str(key) for key in keys]
    return keys


def _reader_order(ids):
    """Distinct ids in the order a rating file's reader puts them: by
    number when every one is an integer (or its text), otherwise by bytes."""
    distinct = list(dict.fromkeys(ids))

    def number(value):
        if isinstance(value, int):
            return value
        if _re.fullmatch(r"[+-]?[0-9]+", value):
            return int(value)
        return None

    numbers = [number(v) for v in distinct]
    if all(n is not None for n in numbers):
        return [v for _, v in sorted(zip(numbers, distinct), key=lambda pair: pair[0])]
    return sorted(distinct, key=_id_bytes)


def _long_ratings(users, items, ratings, name):
    """The m x n matrix of (user, item, rating) triples, with its ids."""
    users = _id_column(users, "user", name)
    items = _id_column(items, "item", name)
    try:
        values = _np.asarray(ratings, dtype=_np.float64)
    except (TypeError, ValueError):
        raise _refuse(TypeError, "%s: the ratings must be numbers." % name) from None
    if not _np.all(_np.isfinite(values)) or _np.any(values <= 0):
        bad = int(_np.flatnonzero(~(_np.isfinite(values) & (values > 0)))[0])
        raise _refuse(ValueError, "%s: every rating must be a finite number > 0, but the one of "
                                  "user %r and item %r (entry %d) is %r."
                                  % (name, users[bad], items[bad], bad, float(values[bad])))
    if not values.size:
        raise _refuse(ValueError, "%s is empty: it holds no ratings." % name)
    user_ids = _reader_order(users)
    item_ids = _reader_order(items)
    if len(user_ids) * len(item_ids) > _MAX_ENTRIES:
        raise _refuse(ValueError, "%s: %d users x %d items; at most 2147483647 (2^31 - 1) matrix "
                                  "entries are supported." % (name, len(user_ids), len(item_ids)),
                      "VEK:tooLarge")
    row = {u: k for k, u in enumerate(user_ids)}
    column = {i: k for k, i in enumerate(item_ids)}
    rows = _np.fromiter((row[u] for u in users), dtype=_np.int64, count=len(users))
    columns = _np.fromiter((column[i] for i in items), dtype=_np.int64, count=len(items))
    cells = rows * len(item_ids) + columns
    order = _np.argsort(cells, kind="stable")
    twice = _np.flatnonzero(cells[order][1:] == cells[order][:-1])
    if twice.size:
        at = int(order[twice[0] + 1])
        raise _refuse(ValueError, "%s: user %r rates item %r twice." % (name, users[at], items[at]))
    R = _np.zeros((len(user_ids), len(item_ids)), order="F")
    R[rows, columns] = values
    _check_ratings_matrix(R, name)
    return R, user_ids, item_ids


def _on_data(data, layout, user_ids, item_ids, on_file, on_matrix, options):
    """on_file(path, layout, options) for a rating file, on_matrix(ratings,
    user ids, item ids, options) for everything else _read_given reads."""
    given = _read_given(data, layout, user_ids, item_ids)
    if given.path is not None:
        return on_file(given.path, given.layout, options)
    R = given.ratings
    return on_matrix(R, _ids(given.user_ids, R.shape[0], "user_ids"),
                     _ids(given.item_ids, R.shape[1], "item_ids"), options)

@_renamed(filler_size="filler", targets="target", band="target_band", popular_count="popular")
def inject(data, model="random", *, intent="push", attack_size=0.05, filler=0.05,
           target=None, target_band=(1, None), popular=3, segment=None, segment_size=5, seed=1,
           filler_pool="uniform", profile_size="fixed", filler_noise=0.0, target_shift=0.0,
           target_count=1, layout="auto", user_ids=None, item_ids=None):
    """Add shilling attack profiles to real ratings.

    The same data, options and seed give the same profiles bit for bit on
    every machine: the same C++ code as `vek inject`.

    Arguments:
      data: a rating file (str or os.PathLike, read as read_ratings reads
        it), a RatingFile from read_ratings, an m x n ratings matrix, dense
        or scipy.sparse (with user_ids and item_ids, default "1".."m" and
        "1".."n"), or long ratings with their own ids, read as
        Detector.fit reads them (tuples, a DataFrame, ...). A matrix is
        read as a rating file of the same ratings is: an entry > 0 is a
        rating, 0 none; a negative entry, NaN, a NaN id and an input with
        no rating, or with fewer than 2 users or items rated, are refused
        (ValueError).
      model: "random", "average", "bandwagon", "segment" or "lovehate".
      intent: "push" (targets rated at the maximum) or "nuke" (minimum).
      attack_size: profiles, as a share of the real users, in (0, 1].
      filler: filler items per profile, as a share of the items, in (0, 1]
        (older name: filler_size).
      target: target item ids (older name: targets); None draws one from
        the items whose number of ratings lies in target_band.
      target_band: (low, high) number of ratings of a drawn target; high
        None for no upper bound (older name: band).
      popular: bandwagon: the most popular items rated at the maximum
        (older name: popular_count).
      segment: segment: its item ids; None takes the segment_size items
        most often rated together with the target.
      seed: the random stream's seed, an int in [0, 2^64).
      filler_pool: "uniform" (filler among all other items) or "popular"
        / "popular:SHARE": only among the round(SHARE x items) most rated
        items besides the targets and popular or segment items (SHARE in
        (0, 1], default 0.2).
      profile_size: "fixed" (filler_size sets every profile's filler
        count) or "real": each profile takes the number of ratings of a
        real user drawn at random, less its targets and popular or segment
        items (at least 1, at most the pool); filler_size then sets none.
      filler_noise: standard deviation, in rating units, of normal noise
        added to every filler rating before rounding; 0 for none.
      target_shift: the share, in [0, 1], of the profiles (the first ones)
        that rate the targets one scale step inside the extreme: maximum
        - step to push, minimum + step to nuke.
      target_count: with targets None, how many distinct targets are drawn
        from band.
      layout: the file's layout when data is a path (see read_ratings).

    Each obfuscation option at its default leaves the profiles exactly as
    without it.

    Returns:
      Injection(ratings, user_ids, item_ids, malicious_location, attackers,
      attacker_ids, target_ids, lines): the attacked matrix with its ids
      (ids reordered as a reader orders them), the truth for detect() and
      metrics(), the profiles' new user ids, the targets, and the
      profiles' ratings as lines to append to a copy of the file.

    Raises:
      ValueError: options that do not fit the data (a size outside (0, 1],
        more filler items than the data has or the popular pool holds, a
        target not in the data, more targets than the band has, ...) or an
        unknown model, intent, filler_pool or profile_size;
        FileNotFoundError, InputFileError for a file as read_ratings.
    """
    options = dict(model=model, intent=intent, attack_size=float(attack_size),
                   filler_size=float(filler), seed=_as_int(seed, "seed", 0, 2**64 - 1),
                   filler_pool=filler_pool, profile_size=profile_size,
                   filler_noise=float(filler_noise), target_shift=float(target_shift),
                   target_count=_as_int(target_count, "target_count"),
                   **_attack_options(target, target_band, popular, segment, segment_size))
    for name in ("model", "intent", "filler_pool", "profile_size"):
        if not isinstance(options[name], str):
            raise _refuse(TypeError, "%s must be a str." % name)
    result = _on_data(data, layout, user_ids, item_ids, _vek.inject_file, _vek.inject_matrix,
                      options)
    ratings, users, items, _, location, attackers, _, attacker_ids, target_ids, lines = result
    return Injection(ratings, users, items, location, attackers, attacker_ids, target_ids, lines)


# ---- Choosing tau without labels -------------------------------------------


class Calibration(_NamedTuple):
    """A tau chosen on the ratings themselves, and how it was chosen."""
    tau: float                  #: the chosen tau
    band: _Tuple[float, float]  #: (low, high): the band's lowest and highest tau tried
    band_found: bool            #: False: no tau told the probes apart; tau is the best tried
    score: str                  #: the user score chosen with tau: "sum" or "residual"
    best_tau: float             #: the tau of the highest objective
    best_objective: float
    middle_tau: float           #: the middle of the search: params' tau or the size default
    probes: int                 #: probe profiles per job
    iterations: int             #: iterations of each job
    table: _np.ndarray          #: one row per tau tried, ascending (see calibrate)
    records: _List[dict]        #: one dict per job, keyed as the columns of a sweep file
    rule: str                   #: how the objective, band and choice are made, in words
    json: str                   #: the text of vek calibrate's calibration.json
    sample_users: int = 0       #: the users the jobs ran on (all, or a sample)

    def __repr__(self):
        return ("Calibration(tau=%.6g, band=(%.6g, %.6g)%s, score=%r, best_objective=%.4g at "
                "tau %.6g, %d taus tried, %d jobs of %d probes)"
                % (self.tau, self.band[0], self.band[1], "" if self.band_found else " not found",
                   self.score, self.best_objective, self.best_tau, len(self.table),
                   len(self.records), self.probes))


#: The columns of Calibration.table.
CALIBRATION_TABLE_DTYPE = _np.dtype([("tau", _np.float64), ("jobs", _np.int64),
                                     ("precision_at_k", _np.float64), ("auc", _np.float64),
                                     ("objective", _np.float64), ("in_band", _np.bool_)])


def _as_sample_users(value):
    if value is None:
        return 0
    if isinstance(value, str):
        if value == "all":
            return -1
        raise _refuse(ValueError, 'sample_users must be None, "all" or an int >= 1, not %r.'
                                  % value)
    return _as_int(value, "sample_users", 1)


def _score_choice(score):
    if score not in ("auto", "sum", "residual"):
        raise _refuse(ValueError, "score must be 'auto', 'sum' or 'residual', not %r." % (score,))
    return score


def _as_share(value, name):
    if isinstance(value, bool) or not isinstance(value, (int, float, _np.integer, _np.floating)):
        raise _refuse(TypeError, "%s must be a number, not %s." % (name, type(value).__name__))
    if not 0.0 < value <= 1.0:
        raise _refuse(ValueError, "%s must be in (0, 1], but it is %r." % (name, value))
    return float(value)


def _model_list(models):
    if isinstance(models, str):
        models = [models]
    try:
        models = list(models)
    except TypeError:
        raise _refuse(TypeError, "models must be a sequence of model names, not %s."
                                 % type(models).__name__) from None
    if not models:
        raise _refuse(ValueError, "models must name at least one model.")
    for model in models:
        if not isinstance(model, str):
            raise _refuse(TypeError, "models must hold str, not %s." % type(model).__name__)
        if models.count(model) > 1:
            raise _refuse(ValueError, "models names %r twice." % model)
    return models


@_renamed(filler_size="filler", targets="target", band="target_band", popular_count="popular",
          jobs="n_jobs", calibration_iterations="iterations", base_seed="seed")
def calibrate(data, *, models=("random", "average", "bandwagon", "average-hidden"),
              intent="push", probe_size=0.02, filler=0.05, seeds=2, params=None,
              fast=True, score="auto",
              iterations=0, sample_users=None, n_jobs=None, max_jobs=0, seed=1, target=None,
              target_band=(1, None), popular=3, segment=None, segment_size=5, target_count=1,
              filler_pool="uniform",
              profile_size="fixed", filler_noise=0.0, target_shift=0.0, layout="auto",
              user_ids=None, item_ids=None, client=None):
    """Choose tau for these ratings without labels, as `vek calibrate` does.

    Each job injects a few known probe profiles (one model, one seed) into
    the ratings as given and runs the detection at one tau; a tau's
    objective is the mean over its jobs of (precision@k + max(0, 2 AUC -
    1)) / 2 of the probes ranked among the data's own users (k = the
    probes): 0 when they rank no better than chance, 1 when they fill the
    top. The search tries 11 taus from 1/16 to 2 times the middle tau (the
    size default 10/sqrt(users), or the tau of params), then refines both
    edges of the band: the run of taus around the best whose objective is
    at least 0.9 of the best. The chosen tau is the geometric mean of the
    band's ends. The same data, options and seed give the same choice,
    however many jobs run at once. No labels are used: the data's own users
    all count as honest.

    Arguments:
      data: as for inject: a rating file (str or os.PathLike, with layout),
        a RatingFile, an m x n ratings matrix (0 = no rating; user_ids
        and item_ids default to "1".."m" and "1".."n"), or long ratings.
      models: the probe models, names as for inject ("random", "average",
        "bandwagon", "segment", "lovehate"), each also as "MODEL-hidden"
        (filler only among the most rated fifth of the items, as many
        ratings as a real user); a str is one model.
      intent: "push" or "nuke" ("lovehate" needs "nuke").
      probe_size: probe profiles per job, as a share of the users, in (0, 1].
      filler: filler items per probe, as a share of the items, in (0, 1]
        (older name: filler_size).
      seeds: probe draws per model, an int >= 1.
      params: None, or [tau, alpha, eta, num_iterations] as for detect():
        a tau > 0 is the middle of the search; alpha, eta and
        num_iterations (each <= 0 keeps its default) are those of every job
        and of the final run; num_iterations must be a whole number below
        2^31.
      fast: True (the default) for the Gram-matrix route of the low-rank
        step in every job, as vek calibrate --fast; False for the module's
        own route.
      score: "auto" (the default) to choose the user score with tau, the
        one whose best objective is highest ("sum" among equals); "sum" (of
        |S| over a user's ratings) or "residual" (the distance of a user's
        ratings from the taste X shares) to calibrate that score only.
      iterations: (also calibration_iterations, the vek command's name)
        iterations of each calibration job; 0 (the default)
        takes those of the final run (params, or the default for the
        size), but at most 15 up to 3000 users and items and on a sample of
        the users (sample_users), where that was measured to choose a tau as
        good as the final run's count.
      sample_users: None (the default) to run the jobs on a seeded sample
        of a sixth of the users (at least 400, at most 1000) when the data
        has more than 800, else on all; an int for a sample of that many;
        "all" for every user. A sample's taus are carried back by
        (sqrt(sample) + sqrt(items)) / (sqrt(users) + sqrt(items)), as the
        noise's singular values scale; every tau of the result is the
        data's.
      n_jobs: jobs at once, on threads of this process (older name: jobs);
        None (the default) or -1 for every core the process may use,
        never more than the available memory holds (0 is refused).
      max_jobs: the job budget, coarse grid included; 0 (the default) for
        19 per model and seed; at least the coarse grid's 11 per model and
        seed.
      seed: (also base_seed, the vek command's name) mixed into every
        probe's seed, an int in [0, 2^64).
      target, target_band, popular, segment, segment_size: the probes'
        targets and the models' items, as for inject (older names targets,
        band, popular_count); a drawn target is drawn anew for each job.
      target_count, filler_pool, profile_size, filler_noise, target_shift:
        the probes' obfuscation, as for inject (MODEL-hidden probes draw
        their filler pool and sizes as hiding attackers do).
      client: None, or a distributed.Client: every job runs as a task on its
        cluster (n_jobs is then unused; docs/cluster.md), the ratings sent
        to each worker once, and the choice is the one of a local run.

    Returns:
      Calibration(tau, band, band_found, score, best_tau, best_objective,
      middle_tau, probes, iterations, table, records, rule, json). score is
      the user score chosen with tau ("sum" or "residual"; see the score
      argument), and the table's objectives are that score's. table is a numpy
      structured array, one row per tau tried in ascending order, with the
      fields tau, jobs, precision_at_k, auc (NaN when undefined), objective
      and in_band (CALIBRATION_TABLE_DTYPE): table["tau"] is a column.
      records holds one dict per job with the columns of a sweep file
      (key, model, seed, tau, precision_at_k, auc, seconds, ...). When no
      tau reaches an objective of 0.2, band_found is False and tau and both
      ends of band are the best tau tried.

    Raises:
      TypeError, ValueError: a bad option (the message names it), options
        that do not fit the data (more filler than it has items, a target
        not in it, ...); FileNotFoundError, InputFileError for a file.
      RuntimeError: a job failed (its message).
      KeyboardInterrupt: Ctrl-C: no job starts, running ones stop at their
        next iteration. The GIL is released while the jobs run.
    """
    options = dict(models=_model_list(models), intent=intent,
                   probe_size=_as_share(probe_size, "probe_size"),
                   filler_size=_as_share(filler, "filler"),
                   seeds=_as_int(seeds, "seeds", 1), params=_as_params(params),
                   fast=_as_flag(fast, "fast"),
                   score=_score_choice(score),
                   iterations=_as_int(iterations, "iterations", 0),
                   sample_users=_as_sample_users(sample_users),
                   jobs=_as_jobs(n_jobs),
                   max_jobs=_as_int(max_jobs, "max_jobs", 0),
                   seed=_as_int(seed, "seed", 0, 2**64 - 1),
                   attack=_probe_attack(target, target_band, popular, segment, segment_size,
                                        target_count, filler_pool, profile_size, filler_noise,
                                        target_shift),
                   cluster=_cluster_runner(client))
    if not isinstance(intent, str):
        raise _refuse(TypeError, "intent must be a str.")
    if len(options["params"]) not in (0, 4) or not all(map(_np.isfinite, options["params"])):
        raise _refuse(ValueError, "params must be None or four finite numbers [tau, alpha, eta, "
                                  "num_iterations], but it is %r." % (params,))
    _checked_params(options["params"])
    coarse = _vek.COARSE_TAUS * len(options["models"]) * options["seeds"]
    if 0 < options["max_jobs"] < coarse:
        raise _refuse(ValueError, "max_jobs must be 0 or at least the coarse grid's %d jobs "
                                  "(%d taus x %d models x %d seeds), but it is %d."
                                  % (coarse, _vek.COARSE_TAUS, len(options["models"]),
                                     options["seeds"], options["max_jobs"]))
    out = _on_data(data, layout, user_ids, item_ids, _vek.calibrate_file, _vek.calibrate_matrix,
                   options)
    columns = out["table"]
    table = _np.empty(len(columns["tau"]), dtype=CALIBRATION_TABLE_DTYPE)
    for name in CALIBRATION_TABLE_DTYPE.names:
        table[name] = columns[name]
    records = out["records"]
    for row in records:
        row["targets"] = row["targets"].split()
        row["tau"] = None if row["tau"] == "default" else float(row["tau"])
    return Calibration(out["tau"], (out["band_low"], out["band_high"]), out["band_found"],
                       out["score"], out["best_tau"], out["best_objective"], out["middle_tau"], out["probes"],
                       int(out["iterations"]), table, records, out["rule"], out["json"],
                       int(out["sample_users"]))


# ---- Sweeps and their report -----------------------------------------------

#: The columns of a sweep file, in order: the fields of vek.sweep's rows.
SWEEP_COLUMNS = tuple(_vek.SWEEP_CSV_HEADER.split(","))


def _structured(columns, as_frame):
    """(name, values) pairs as a structured array, texts as object fields,
    or as a pandas DataFrame of the same columns."""
    names = [name for name, _ in columns]
    if as_frame:
        try:
            import pandas
        except ImportError:
            raise ImportError("as_frame=True needs pandas (sudo apt-get install python3-pandas, "
                              "or pip install pandas); as_frame=False gives a numpy structured "
                              "array") from None
        return pandas.DataFrame({name: values for name, values in columns}, columns=names)
    count = len(columns[0][1]) if columns else 0
    dtype = _np.dtype([(name, object if isinstance(values, list) else values.dtype)
                       for name, values in columns])
    table = _np.empty(count, dtype=dtype)
    for name, values in columns:
        table[name] = values
    return table


def _text_list(values, name):
    if isinstance(values, str):
        values = [values]
    try:
        values = list(values)
    except TypeError:
        raise _refuse(TypeError, "%s must be a sequence of names, not %s."
                                 % (name, type(values).__name__)) from None
    for value in values:
        if not isinstance(value, str):
            raise _refuse(TypeError, "%s must hold str, not %s." % (name, type(value).__name__))
    if not values:
        raise _refuse(ValueError, "%s must name at least one." % name)
    return values


def _number_list(values, name, allow_empty=False):
    if values is None and allow_empty:
        return []
    if isinstance(values, (int, float, _np.integer, _np.floating)) and not isinstance(values,
                                                                                      bool):
        values = [values]
    array = _as_array(values, name)
    if array.ndim != 1 or (array.size and array.dtype.kind not in "iuf"):
        raise _refuse(TypeError, "%s must be a number or a 1-D sequence of numbers." % name)
    if not array.size and not allow_empty:
        raise _refuse(ValueError, "%s must hold at least one value." % name)
    return [float(v) for v in array]


def _as_shard(shard):
    if shard is None:
        return 1, 1
    if isinstance(shard, str):
        parts = shard.split("/")
        if len(parts) != 2 or not all(p.strip().isdigit() for p in parts):
            raise _refuse(ValueError, "shard must be 'I/N' or (I, N), not %r." % shard)
        shard = tuple(int(p) for p in parts)
    try:
        index, count = shard
    except (TypeError, ValueError):
        raise _refuse(TypeError, "shard must be 'I/N' or (I, N), not %r." % (shard,)) from None
    count = _as_int(count, "shard count", 1)
    return _as_int(index, "shard index", 1, count), count


def _cluster_runner(client):
    """The runner that hands a sweep's or a calibration's jobs to the
    cluster behind client; None runs them on threads of this process."""
    if client is None:
        return None
    from . import _cluster
    return _cluster.Runner(client)


@_renamed(jobs="n_jobs", filler_size="fillers", targets="target", band="target_band",
          popular_count="popular")
def sweep(data, *, models, attack_sizes, fillers, intents=("push",), seeds=3, taus=None,
          params=None, detectors=("vek", "popularity"), target=None, target_band=(1, None),
          popular=3, segment=None, segment_size=5, target_count=1, filler_pool="uniform",
          profile_size="fixed", filler_noise=0.0, target_shift=0.0, k=None, fast=True,
          threads=1, base_seed=1, n_jobs=None, shard=None, out=None, layout="auto",
          user_ids=None, item_ids=None, as_frame=False, client=None):
    """One detection for every combination of attack model, intent, attack
    size, filler size, tau, seed and detector, as `vek sweep` runs them.

    Each job injects its attack into the ratings (as inject does) and runs
    VEK, or a peer detector, on the result; jobs run side by side on threads
    of this process, and each job's seed comes from its attack, sizes and
    seed number, never from the order jobs run in. The options are those
    of vek sweep, named with '_' for '-'.

    Arguments:
      data: as for inject: a rating file (str or os.PathLike, with layout),
        a RatingFile, an m x n ratings matrix (user_ids and item_ids
        default to "1".."m" and "1".."n"), or long ratings.
      models: attack models (random, average, bandwagon, segment, lovehate,
        each also as MODEL-hidden); a str is one.
      attack_sizes, fillers: profiles as a share of the real users and
        filler items as a share of the items; a number or a sequence.
      intents: "push" and/or "nuke".
      seeds: seed numbers 1..seeds per setting.
      taus: taus to try. None: the tau of params when it has one, else a
        label-free calibration of the ratings first (as vek sweep without
        --taus), sweeping its band's low edge, chosen tau and high edge.
        "size": the module's size default.
      params: [tau, alpha, eta, num_iterations] for every job, each <= 0
        keeping its default; num_iterations a whole number below 2^31.
      detectors: "vek" (a job per tau) and the peers "rdma", "degsim",
        "pca-varselect", "popularity" (one job per attack and seed).
      target, target_band, popular, segment, segment_size, target_count,
        filler_pool, profile_size, filler_noise, target_shift: the attack,
        as for inject; a drawn target is drawn anew for each job.
      k: k of precision@k; None for the number of attackers.
      fast: True (the default) for the Gram-matrix route of the low-rank
        step (vek sweep --fast); False for the module's own route.
      threads: BLAS threads of the fast route while the jobs run.
      base_seed: mixed into every job's seed.
      n_jobs: jobs at once (older name: jobs); None or -1 for every core,
        never more than the available memory holds.
      shard: "I/N" or (I, N): only every N-th job from the I-th.
      out: None, or the sweep file to append rows to, as vek sweep --out,
        under the same lock: a file another sweep (vek sweep or vek.sweep)
        is writing is refused (ValueError). Rows already there (of the same
        settings and ratings) are not run again, each new row is on disk as
        soon as its job ends, and vek report reads the file.
      as_frame: True for a pandas DataFrame instead of a structured array.
      client: None, or a distributed.Client: every job runs as a task on its
        cluster (n_jobs and threads are then unused; docs/cluster.md), the
        ratings sent to each worker once. A worker that dies loses no row:
        its jobs run again elsewhere. The rows are a local run's, in grid
        order (as with n_jobs=1), each once.

    Returns:
      The rows (out's earlier rows first, then this run's in the order the
      jobs finished, or in grid order with a client): a numpy structured
      array with one field per column of the sweep file (SWEEP_COLUMNS;
      texts as object fields), or a DataFrame.

    Raises:
      TypeError, ValueError: a bad option, named; an attack that does not fit
        the data; an out file of other settings or ratings.
      RuntimeError: a job failed (the rows finished so far stay in out).
      KeyboardInterrupt: Ctrl-C: no job starts, running ones stop; rows
        finished so far stay in out.
    """
    attack = _probe_attack(target, target_band, popular, segment, segment_size, target_count,
                           filler_pool, profile_size, filler_noise, target_shift)
    shard_index, shard_count = _as_shard(shard)
    p = _as_params(params)
    if len(p) not in (0, 4):
        raise _refuse(ValueError, "params must be None or four numbers [tau, alpha, eta, "
                                  "num_iterations], but it is %r." % (params,))
    _checked_params(p)
    if out is not None:
        out = _os.fsdecode(_os.fspath(out))
        if _os.path.isdir(out):
            raise _refuse(ValueError, "out %s is a folder, not a file." % out)
    if isinstance(taus, str):
        if taus != "size":
            raise _refuse(ValueError, "taus must be numbers, None (calibrate) or 'size', not %r."
                          % (taus,))
        taus = []
    elif taus is None and (len(p) == 0 or p[0] <= 0):
        taus = _calibrated_taus(data, p, _as_flag(fast, "fast"), base_seed, n_jobs, layout,
                                user_ids, item_ids, client)
    options = dict(models=_text_list(models, "models"), intents=_text_list(intents, "intents"),
                   attack_sizes=_number_list(attack_sizes, "attack_sizes"),
                   fillers=_number_list(fillers, "fillers"), seeds=_as_int(seeds, "seeds", 1),
                   taus=_number_list(taus, "taus", allow_empty=True), params=p,
                   detectors=_text_list(detectors, "detectors"), attack=attack,
                   k=0 if k is None else _as_int(k, "k", 1), fast=_as_flag(fast, "fast"),
                   threads=_as_int(threads, "threads", 1, 1000000),
                   base_seed=_as_int(base_seed, "base_seed", 0, 2**64 - 1),
                   jobs=_as_jobs(n_jobs), shard_index=shard_index, shard_count=shard_count,
                   out="" if out is None else out, cluster=_cluster_runner(client))
    columns, _, _, _ = _on_data(data, layout, user_ids, item_ids, _vek.sweep_file,
                                _vek.sweep_matrix, options)
    return _structured(columns, as_frame)


def _calibrated_taus(data, params, fast, base_seed, n_jobs, layout, user_ids, item_ids, client):
    """The taus of a sweep given none, as vek sweep chooses them: a label-free
    calibration of the ratings, then the band's low edge, the chosen tau and
    the band's high edge (the tau alone when no band was found), each to
    four significant digits so that the rows' taus read as printed."""
    result = calibrate(data, params=list(params) or None, fast=fast, seed=base_seed,
                       n_jobs=n_jobs, layout=layout, user_ids=user_ids, item_ids=item_ids,
                       client=client)
    chosen = [result.tau] + (list(result.band) if result.band_found else [])
    taus = sorted({float("%.4g" % tau) for tau in chosen})
    _sys.stderr.write("vek.sweep: no taus: calibrated tau %.4g (band %.4g-%.4g); sweeping "
                      "taus %s\n" % (result.tau, result.band[0], result.band[1],
                                     ",".join("%.4g" % tau for tau in taus)))
    return taus


def _row_columns(rows):
    """Rows of a sweep (a structured array, a DataFrame, or dicts keyed by
    the columns, as Calibration.records) as the columns _vek.report takes."""
    if hasattr(rows, "to_dict") and hasattr(rows, "columns"):       # a DataFrame
        table = {name: list(rows[name]) for name in rows.columns}
        count = len(rows)
    elif isinstance(rows, _np.ndarray) and rows.dtype.names:
        table = {name: list(rows[name]) for name in rows.dtype.names}
        count = len(rows)
    else:
        rows = list(rows)
        if not all(isinstance(r, dict) for r in rows):
            raise _refuse(TypeError, "rows must be a sweep file, a list of them, the rows "
                                     "vek.sweep returned, or dicts keyed by the sweep columns.")
        table = {name: [r.get(name) for r in rows] for name in SWEEP_COLUMNS}
        count = len(rows)
    missing = [name for name in SWEEP_COLUMNS if name not in table]
    if missing:
        raise _refuse(ValueError, "rows lack the sweep columns %s." % ", ".join(missing))
    columns = {}
    for name in SWEEP_COLUMNS:
        values = table[name]
        if name == "tau":
            values = ["default" if v is None else v if isinstance(v, str) else repr(float(v))
                      for v in values]
        elif name == "targets":
            values = [v if isinstance(v, str) else " ".join(v) for v in values]
        if name in ("key", "model", "intent", "tau", "targets", "settings", "detector"):
            values = [_id_bytes(v) for v in values]
        columns[name] = values
    assert all(len(v) == count for v in columns.values())
    return columns


def _write_whole(path, text):
    """text as the file path, complete or not at all: written beside it
    under a temporary name, then renamed over it."""
    folder = _os.path.dirname(_os.path.abspath(path))
    handle, temporary = _tempfile.mkstemp(prefix=".vek-", dir=folder)
    try:
        binary = isinstance(text, bytes)
        with _os.fdopen(handle, "wb" if binary else "w",
                        **({} if binary else {"encoding": "utf-8"})) as stream:
            stream.write(text)
            stream.flush()
            _os.fsync(stream.fileno())
        _os.replace(temporary, path)
    except BaseException:
        _os.unlink(temporary)
        raise


_CHART_FORMATS = ("svg", "png", "pdf")
_TABLE_FORMATS = ("text", "md", "csv", "latex")


def _chart_target(chart, svg, chart_format):
    """The chart's file and format from chart=, svg= and chart_format=, as
    vek report takes --chart, --svg and --chart-format."""
    if chart is not None and svg is not None:
        raise _refuse(ValueError, "svg and chart both name the chart: give one of them.")
    if chart is None and svg is None:
        if chart_format is not None:
            raise _refuse(ValueError, "chart_format shapes the chart: give chart=FILE too.")
        return None, None
    name = "svg" if svg is not None else "chart"
    path = _os.fsdecode(_os.fspath(svg if svg is not None else chart))
    if chart_format is not None and str(chart_format).lower() not in _CHART_FORMATS:
        raise _refuse(ValueError, "chart_format: unknown format %r (svg, png or pdf)."
                      % (chart_format,))
    extension = _os.path.splitext(path)[1][1:].lower()
    told = extension if extension in _CHART_FORMATS else None
    if svg is not None:
        if chart_format is not None and str(chart_format).lower() != "svg":
            raise _refuse(ValueError, "svg writes SVG, but chart_format says %s: use chart="
                          % chart_format)
        fmt = "svg"
    elif chart_format is not None:
        fmt = str(chart_format).lower()
        if told is not None and told != fmt:
            raise _refuse(ValueError, "chart %s: the extension says %s but chart_format says %s."
                          % (path, told, fmt))
    elif told is None:
        raise _refuse(ValueError, "chart %s: no format in the name; end it in .svg, .png or "
                                  ".pdf, or give chart_format." % path)
    else:
        fmt = told
    if not path or _os.path.isdir(path):
        raise _refuse(ValueError, "%s needs a file name, not a folder." % name)
    if not _os.path.isdir(_os.path.dirname(_os.path.abspath(path))):
        raise _refuse(ValueError, "%s %s: its folder does not exist." % (name, path))
    return path, fmt


def _chart_size(size):
    if size is None:
        return 0.0, 0.0
    try:
        width, height = (float(v) for v in size)
    except (TypeError, ValueError):
        raise _refuse(ValueError, "size must be (width, height) in points, not %r." % (size,))
    if not (0.0 < width and 0.0 < height):
        raise _refuse(ValueError, "size must be two positive numbers of points, not %r."
                      % (size,))
    if not (width <= _vek.MAX_CHART_SIDE and height <= _vek.MAX_CHART_SIDE):
        raise _refuse(ValueError, "size: each side of the chart must be at most %g points, "
                                  "not %r." % (_vek.MAX_CHART_SIDE, size))
    return width, height


def report(rows, *, chart=None, chart_format=None, metric="precision@k", pool=False, size=None,
           format=None, svg=None, tau=None, filler=None, attack_size=None, as_frame=False,
           markdown=False):
    """The summary of a sweep, as `vek report` tabulates and charts it.

    For each model, intent, attack size, filler size, tau and detector: the
    runs (seeds) and the mean and standard deviation of precision@k,
    recall@k, AUC, the module's F1 and VEK's residual score's precision@k
    and AUC. Rows whose key came before are counted once; groups come in a
    fixed order whatever order the jobs finished in.

    Arguments:
      rows: a sweep file (str or os.PathLike) or a list of them (shards,
        read as one), the rows vek.sweep returned (array or DataFrame), or
        dicts keyed by the sweep columns (Calibration.records).
      chart: None, or a file for the chart vek report --chart draws (SVG,
        PNG or PDF by its extension or chart_format; written whole, under a
        temporary name first). svg: the same, always SVG (vek report --svg).
      chart_format: "svg", "png" or "pdf" when the extension does not say.
      metric: what the chart draws: "precision@k", "recall@k", "auc",
        "f1", "residual-precision@k", "residual-recall@k", "residual-auc".
      pool: one panel, pooling attack and filler sizes.
      size: (width, height) of the chart in points, each at most 2400;
        None: a paper column.
      format: None (the structured array or DataFrame), or the table as the
        text vek report prints: "text", "md", "csv" or "latex".
        markdown=True is format="text".
      tau, filler, attack_size: which rows the chart draws, as vek report's
        --tau, --filler and --attack-size.
      as_frame: True for a pandas DataFrame instead of a structured array.

    Returns:
      One row per group: a structured array with the fields model, intent,
      attack_size, filler_size, tau, detector, runs and NAME_mean, NAME_sd
      for precision_at_k, recall_at_k, auc, f1, residual_precision_at_k and
      residual_auc (NaN where undefined); or the DataFrame; or, with
      format, the text.

    Raises:
      ValueError: no rows, rows of sweeps with different settings, a file
        that is not a sweep's, a metric neither nan nor in [0, 1] (naming
        the row), a bad chart or table option.
      VekWarning (a warning): each mean that leaves out runs whose metric
        is nan, naming the metric, the runs and the row.
    """
    if markdown:
        if format not in (None, "text"):
            raise _refuse(ValueError, "markdown=True is format='text': give one of them.")
        format = "text"
    if format is not None and format not in _TABLE_FORMATS:
        raise _refuse(ValueError, "format: unknown table format %r (text, md, csv or latex)."
                      % (format,))
    if tau is not None and attack_size is not None:
        raise _refuse(ValueError, "attack_size picks a point of the chart against tau; tau draws "
                                  "against the attack size: give one of them.")
    chart_path, fmt = _chart_target(chart, svg, chart_format)
    if chart_path is None and (pool or size is not None or metric != "precision@k"):
        raise _refuse(ValueError, "metric, pool and size shape the chart: give chart=FILE too.")
    width, height = _chart_size(size)
    if isinstance(rows, (str, bytes, _os.PathLike)):
        rows = [rows]
    paths = None
    if isinstance(rows, (list, tuple)) and rows and all(isinstance(r, (str, bytes, _os.PathLike))
                                                       for r in rows):
        paths = [_os.fsdecode(_as_path(r, "rows")) for r in rows]
        if chart_path is not None and any(_os.path.exists(chart_path) and
                                          _os.path.samefile(chart_path, p) for p in paths):
            raise _refuse(ValueError, "chart %s is one of the sweep files it reads." % chart_path)
        columns, torn = _vek.read_sweeps(paths)
        for path in torn:
            _warnings.warn("vek.report: %s: left out a last row cut short (a sweep still running "
                           "or killed)" % path, VekWarning, stacklevel=2)
        columns = _row_columns(_structured(columns, False))
    else:
        columns = _row_columns(rows)
    options = dict(chart_format=fmt or "", tau="" if tau is None else str(tau),
                   filler=0.0 if filler is None else _as_share(filler, "filler"),
                   attack_size=0.0 if attack_size is None else _as_share(attack_size,
                                                                         "attack_size"),
                   metric=str(metric), pool=bool(pool), width=width, height=height,
                   format=format or "text")
    out = _vek.report(columns, options)
    if out["note"]:
        _warnings.warn("vek.report: " + out["note"], VekWarning, stacklevel=2)
    for line in out["left_out"]:
        _warnings.warn("vek.report: " + line, VekWarning, stacklevel=2)
    if out["repeated"]:
        _warnings.warn("vek.report: left out %d rows whose job came earlier" % out["repeated"],
                       VekWarning, stacklevel=2)
    if chart_path is not None:
        _write_whole(chart_path, bytes(out["chart"]))
    if format is not None:
        return out["text"]
    return _structured(out["groups"], as_frame)


# ---- The estimator ---------------------------------------------------------

def _id_array(ids):
    if ids and all(isinstance(v, (int, _np.integer)) and not isinstance(v, bool) for v in ids):
        return _np.asarray(ids, dtype=_np.int64)
    out = _np.empty(len(ids), dtype=object)
    out[:] = ids
    return out


_PEERS = ("rdma", "degsim", "pca-varselect", "pca", "popularity")


class Detector:
    """Find the users who rate as shilling attackers do, in the
    scikit-learn style: parameters at construction, the work in fit.

        >>> d = vek.Detector(tau=0.3, fast=True).fit(ratings)
        >>> d.ranking_[:10]            # user ids, most suspicious first

    Parameters (keyword-only; each stored as given and checked by fit):
      tau: "auto" (the default): chosen on the ratings themselves, without
        labels, by vek.calibrate (as vek detect --tau auto); "size": the
        module's default for the matrix size; or a number.
      detector: "vek" (the default), or a classic peer ranking the users
        instead ("rdma", "degsim", "pca-varselect", "popularity"; see
        vek.peer_scores), which runs no detection.
      score: "auto" (the default): with tau "auto" the score the calibration
        chose, otherwise "sum"; "sum" (of |S| over a user's ratings) or
        "residual" (the distance from the taste X shares).
      fast: True (the default) for the Gram-matrix route of the low-rank
        step, in the calibration and the detection; False for the module's
        own route (a bool: anything else is refused).
      n_jobs: calibration jobs at once; None or -1 for every core.
      random_state: seeds the calibration's probe profiles: an int, None
        (the fixed seed 1: the same fit every time), or a numpy Generator or
        RandomState to draw the seed from.
      top: the suspects_ kept: the first top users of the ranking (default
        10, as vek detect --top).
      params: None, or [tau, alpha, eta, num_iterations] as for vek.detect;
        tau there is replaced by the tau above (with tau "auto" it is the
        middle of the search). A num_iterations that is not a whole number
        from 1 to 2^31 - 1 (0 or less keeps the default), and a tau too
        small to run finite under the alpha and iterations in force, are
        refused (ValueError).
      threads: BLAS threads of the fast route's final detection (None: as
        vek detect chooses them: one below 1500 users or items, every core
        above, or OPENBLAS_NUM_THREADS when set).
      layout: the layout of a rating file given to fit.
      models, intent, probe_size, filler, seeds, calibration_iterations,
      sample_users, max_jobs, target, target_band, popular, segment,
      segment_size, target_count, filler_pool, profile_size, filler_noise,
      target_shift:
        the calibration's probes, as for vek.calibrate.

    Attributes after fit:
      user_ids_, item_ids_: the ids of the rows and columns: a file's ids
        (str), the ids of long ratings as given (user, item, rating triples
        or a DataFrame), or row and column numbers from 0 for a matrix.
      scores_: each user's suspicion, aligned with user_ids_.
      ranking_: user ids, most suspicious first.
      suspects_: the first `top` of ranking_ (with score "sum", only users
        with a flagged rating).
      tau_: the tau of the detection (None for a peer detector).
      score_: the user score used ("sum", "residual", or the peer's name).
      calibration_: the Calibration of tau "auto", else None.
      X_, S_: the module's low-rank and sparse parts (None for a peer).
    """

    def __init__(self, *, tau="auto", detector="vek", score="auto", fast=True, n_jobs=None,
                 random_state=None, top=10, params=None, threads=None, layout="auto",
                 models=("random", "average", "bandwagon", "average-hidden"), intent="push",
                 probe_size=0.02, filler=0.05, seeds=2, calibration_iterations=0,
                 sample_users=None, max_jobs=0, target=None, target_band=(1, None), popular=3,
                 segment=None, segment_size=5,
                 target_count=1, filler_pool="uniform", profile_size="fixed", filler_noise=0.0,
                 target_shift=0.0):
        self.tau = tau
        self.detector = detector
        self.score = score
        self.fast = fast
        self.n_jobs = n_jobs
        self.random_state = random_state
        self.top = top
        self.params = params
        self.threads = threads
        self.layout = layout
        self.models = models
        self.intent = intent
        self.probe_size = probe_size
        self.filler = filler
        self.seeds = seeds
        self.calibration_iterations = calibration_iterations
        self.sample_users = sample_users
        self.max_jobs = max_jobs
        self.target = target
        self.target_band = target_band
        self.popular = popular
        self.segment = segment
        self.segment_size = segment_size
        self.target_count = target_count
        self.filler_pool = filler_pool
        self.profile_size = profile_size
        self.filler_noise = filler_noise
        self.target_shift = target_shift

    @classmethod
    def _parameter_defaults(cls):
        signature = _inspect.signature(cls.__init__)
        return {name: p.default for name, p in signature.parameters.items()
                if p.kind == p.KEYWORD_ONLY}

    def get_params(self, deep=True):
        """The parameters, by name, as the constructor takes them."""
        return {name: getattr(self, name) for name in self._parameter_defaults()}

    def set_params(self, **params):
        """Sets parameters by name; returns self. Unknown names are refused."""
        valid = self._parameter_defaults()
        unknown = sorted(set(params) - set(valid))
        if unknown:
            raise _refuse(ValueError, "Detector has no parameter %s; valid parameters: %s."
                                      % (", ".join(map(repr, unknown)), ", ".join(valid)))
        for name, value in params.items():
            setattr(self, name, value)
        return self

    def __repr__(self):
        changed = []
        for name, default in self._parameter_defaults().items():
            value = getattr(self, name)
            same = value is default
            if not same:
                try:
                    same = bool(type(value) == type(default) and value == default)
                except (ValueError, TypeError):      # arrays compare elementwise
                    same = False
            if not same:
                changed.append("%s=%r" % (name, value))
        return "Detector(%s)" % ", ".join(changed)

    def _seed(self):
        state = self.random_state
        if state is None:
            return 1
        if hasattr(state, "integers"):                          # numpy Generator
            return int(state.integers(0, 2**63))
        if hasattr(state, "randint"):                           # numpy RandomState
            return int(state.randint(0, 2**31))
        return _as_int(state, "random_state", 0, 2**64 - 1)

    def fit(self, data, y=None):
        """Rank the users of data; returns self.

        data: a rating file (str or os.PathLike), a RatingFile (or an
        Injection), a dense m x n matrix (ratings > 0, 0 = no rating),
        long ratings as a list of (user, item, rating) or (user, item,
        rating, timestamp) tuples (a list of lists is a dense matrix unless
        it holds str ids), an object or str array of such rows or a
        structured array of three fields, a scipy.sparse matrix (duplicate
        entries summed, as toarray() does), or a pandas DataFrame with
        user, item and rating columns (user/user_id/userId,
        item/item_id/itemId/movieId, rating). A numeric n x 3 ndarray is a
        dense matrix of three items. Ids are read as a rating file's are:
        5 and "5" are one user. Refused (ValueError, naming the fault): a
        negative entry, a NaN or missing id, no rating at all, fewer than 2
        users or items with ratings. y is ignored (no labels are needed).

        The results are computed first and set on the detector together at
        the end, so a detector fitted from several threads at once holds
        the results of one fit, whole.
        """
        detector = self.detector
        if not isinstance(detector, str):
            raise _refuse(TypeError, "detector must be a str, not %s." % type(detector).__name__)
        if detector.lower() not in ("vek",) + _PEERS:
            raise _refuse(ValueError, "detector must be 'vek', 'rdma', 'degsim', "
                                      "'pca-varselect' or 'popularity', not %r." % detector)
        tau = self.tau
        if isinstance(tau, str):
            if tau not in ("auto", "size"):
                raise _refuse(ValueError, "tau must be 'auto', 'size' or a number > 0, not %r."
                                          % tau)
        elif isinstance(tau, bool) or not isinstance(tau, (int, float, _np.integer, _np.floating)) \
                or not (_np.isfinite(tau) and tau > 0):
            raise _refuse(ValueError, "tau must be 'auto', 'size' or a finite number > 0, not %r."
                                      % (tau,))
        score = _score_choice(self.score)
        top = _as_int(self.top, "top", 0)
        fast = _as_flag(self.fast, "fast")
        _as_jobs(self.n_jobs)
        given = _read_given(data, self.layout)
        if given.path is not None:
            given = _read_given(read_ratings(given.path, given.layout))
        R = given.ratings
        user_ids = list(range(R.shape[0])) if given.user_ids is None else list(given.user_ids)
        item_ids = list(range(R.shape[1])) if given.item_ids is None else list(given.item_ids)
        fitted = dict(user_ids_=_id_array(user_ids), item_ids_=_id_array(item_ids),
                      calibration_=None, X_=None, S_=None, tau_=None)

        if detector.lower() != "vek":
            if score != "auto":
                raise _refuse(ValueError, "score sets VEK's user score, which detector %r does "
                                          "not use." % detector)
            fitted.update(score_=detector.lower(),
                          **_ranked(peer_scores(R, detector), fitted["user_ids_"], top,
                                    flagged_only=False))
            return self._set_fitted(fitted)

        params = _checked_params((_as_params(self.params) + [0.0] * 4)[:4])
        file_ids = [str(v) for v in user_ids], [str(v) for v in item_ids]
        if tau == "auto":
            calibration = calibrate(
                R, user_ids=file_ids[0], item_ids=file_ids[1], models=self.models,
                intent=self.intent, probe_size=self.probe_size, filler=self.filler,
                seeds=self.seeds, params=None if self.params is None else params, fast=fast,
                score=score, iterations=self.calibration_iterations,
                sample_users=self.sample_users, n_jobs=self.n_jobs, max_jobs=self.max_jobs,
                seed=self._seed(), target=self.target,
                target_band=self.target_band, popular=self.popular, segment=self.segment,
                segment_size=self.segment_size, target_count=self.target_count,
                filler_pool=self.filler_pool, profile_size=self.profile_size,
                filler_noise=self.filler_noise, target_shift=self.target_shift)
            fitted["calibration_"] = calibration
            used_tau = float(calibration.tau)
            score = calibration.score
        elif tau == "size":
            used_tau = float(_vek.default_params(R.shape[0], R.shape[1])[0])
        else:
            used_tau = float(tau)
        if score == "auto":
            score = "sum"
        params[0] = used_tau
        try:
            _vek.check_tau(R.shape[0], R.shape[1], params)
        except ValueError as error:
            raise _refuse(ValueError, "%s." % error) from None
        # As vek detect: one BLAS thread below 1500 users and items, where
        # more only spin, unless told (threads, OPENBLAS_NUM_THREADS).
        requested = 0 if self.threads is None else _as_int(self.threads, "threads", 1)
        threads = _vek.final_detection_threads(requested, R.shape[0], R.shape[1])
        X, S, _ = detect(R, params=params, verbose=False, fast=fast, threads=threads or None)
        # A decomposition that grew without bound ranks nothing.
        diverged = _vek.divergence_of(X, S, R, used_tau)
        if diverged:
            raise _refuse(RuntimeError, diverged[0].upper() + diverged[1:] + ".", "VEK:diverged")
        scores = user_scores(S, R) if score == "sum" else residual_scores(X, S, R)
        fitted.update(X_=X, S_=S, tau_=used_tau, score_=score,
                      **_ranked(scores, fitted["user_ids_"], top, flagged_only=score == "sum"))
        _warn_of_flags(R, S, used_tau)
        return self._set_fitted(fitted)

    def _set_fitted(self, fitted):
        # One fit's results, all of them at once: a fit in another thread
        # never leaves its S_ beside this one's ranking_.
        with _FITTED:
            self.__dict__.update(fitted)
        return self


#: Held while a fit sets its results (one lock for every Detector, so that
#: a detector stays picklable).
_FITTED = _threading.Lock()


def _ranked(scores, user_ids, top, flagged_only):
    ranking = scores.ranking
    suspects = ranking[scores.flagged[ranking] > 0] if flagged_only else ranking
    return dict(scores_=scores.score, flagged_=scores.flagged, ranking_=user_ids[ranking],
                suspects_=user_ids[suspects[:top]])


def _warn_of_flags(R, S, tau):
    observed = R > 0
    flagged = (S != 0) & observed
    users = _np.any(observed, axis=1)
    if not flagged.any():
        _warnings.warn("S flags no rating at tau %.6g: the ranking is by ties alone. A tau "
                       "that large is wrong for these ratings; lower tau, or use "
                       "tau='auto' to choose one on them." % tau, VekWarning, stacklevel=3)
    elif users.any() and _np.all(_np.any(flagged, axis=1)[users]):
        _warnings.warn("S flags every user at tau %.6g, so flags tell no user apart. Raise "
                       "tau, or use tau='auto' to choose one on these ratings." % tau,
                       VekWarning, stacklevel=3)
