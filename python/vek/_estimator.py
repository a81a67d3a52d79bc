"""The scikit-learn style estimator: Detector, the whole of
vek detect --tau auto in one fit."""
import hashlib as _hashlib
import inspect as _inspect
import threading as _threading
import warnings as _warnings

import numpy as _np

from . import _options, _vek
from ._calibration import _calibration_of, _calibration_options, _score_choice
from ._checks import (VekWarning, _as_flag, _as_int, _as_jobs, _as_params, _checked_params,
                      _refuse, _renamed)
from ._files import read_ratings
from ._inputs import _on_data, _read_given
from ._scores import UserScores as _Scores


def _id_array(ids):
    if ids and all(isinstance(v, (int, _np.integer)) and not isinstance(v, bool) for v in ids):
        return _np.asarray(ids, dtype=_np.int64)
    out = _np.empty(len(ids), dtype=object)
    out[:] = ids
    return out


_PEERS = ("rdma", "degsim", "pca-varselect", "pca", "popularity")


def _as_contamination(value):
    """None for "auto" (the count read off the scores), else the share."""
    if isinstance(value, str):
        if value != "auto":
            raise _refuse(ValueError, "contamination must be 'auto' or a share in %s, not %r."
                                      % (_options.range_text("contamination", "detect"), value))
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float, _np.integer, _np.floating)):
        raise _refuse(TypeError, "contamination must be 'auto' or a number, not %s."
                                 % type(value).__name__)
    if not _options.in_range(value, "contamination", "detect"):
        raise _refuse(ValueError, "contamination must be 'auto' or a share in %s, but it is %r."
                                  % (_options.range_text("contamination", "detect"), value))
    return float(value)


def _ratings_of(data, layout):
    given = _read_given(data, layout)
    if given.path is not None:
        given = _read_given(read_ratings(given.path, given.layout))
    R = given.ratings
    user_ids = list(range(R.shape[0])) if given.user_ids is None else list(given.user_ids)
    item_ids = list(range(R.shape[1])) if given.item_ids is None else list(given.item_ids)
    return R, user_ids, item_ids


def _fingerprint(R, user_ids, item_ids):
    """What tells the fitted ratings from others, without keeping them."""
    digest = _hashlib.sha256(_np.asarray(R, dtype=_np.float64, order="F").tobytes(order="F"))
    for ids in (user_ids, item_ids):
        digest.update(b"\0".join(str(v).encode("utf-8", "surrogateescape") for v in ids))
        digest.update(b"\1")
    return R.shape, digest.hexdigest()


class Detector:
    """Find the users who rate as shilling attackers do, in the
    scikit-learn style: parameters at construction, the work in fit.

        >>> d = vek.Detector(tau=0.3, fast=True).fit(ratings)
        >>> d.ranking_[:10]            # user ids, most suspicious first

    Every parameter is keyword-only, stored as given and checked by fit.

    Parameters
    ----------
    tau : float or {"auto", "size"}, default="auto"
        "auto": chosen on the ratings themselves, without labels, by
        vek.calibrate (as vek detect --tau auto); "size": the module's
        default for the matrix size; or a number > 0.
    detector : {"vek", "rdma", "degsim", "pca-varselect", "popularity"}, default="vek"
        VEK, or a classic peer ranking the users instead (see
        vek.peer_scores), which runs no detection.
    user_score : {"auto", "items", "residual", "sum"}, default="auto"
        "auto": with tau "auto" the score the calibration chose among items
        and residual, and "items" whenever the file's own first suspect
        item stands out with S or twins behind it (or far past the bar);
        otherwise "sum"; "sum" (of |S| over a user's
        ratings), "residual" (the distance from the taste X shares) or
        "items" (a user's part in the top suspect items' extreme ratings,
        then the sum). vek detect's --score; the older keyword
        score is still taken (an estimator's score is a method to
        scikit-learn).
    fast : bool, default=True
        True for the Gram-matrix route of the low-rank step, in the
        calibration and the detection; False for the module's own route.
    n_jobs : int or None, default=None
        Calibration jobs at once; None or -1 for every core.
    random_state : int, numpy Generator or RandomState, or None, default=None
        Seeds the calibration's probe profiles. None is the fixed seed 1
        (the same fit every time); a Generator or RandomState draws the seed.
    top : int, default=10
        The suspects_ kept: the first top users of the ranking (vek detect
        --top).
    contamination : "auto" or float in (0, 0.5], default="auto"
        How many users labels_ takes as attackers. "auto": read off the
        scores without labels, as vek detect --contamination auto: a clear
        gap after a top group of at most half the users, else none
        (contamination_basis_ says which). A share: the top share of the
        users, rounded down, a group of ties across the cut left out whole
        (as PyOD's contamination).
    params : sequence of 4 floats or None, default=None
        [tau, alpha, eta, num_iterations] as for vek.detect; tau there is
        replaced by the tau above (with tau "auto" it is the middle of the
        search). A num_iterations that is not a whole number from 1 to
        2^31 - 1 (0 or less keeps the default), and a tau too small to run
        finite under the alpha and iterations in force, are refused
        (ValueError).
    threads : int or None, default=None
        BLAS threads of the fast route's final detection. None: as vek
        detect chooses them (one below 1500 users or items, every core
        above, or OPENBLAS_NUM_THREADS when set).
    layout : {"auto", "tab", "dat", "csv"}, default="auto"
        The layout of a rating file given to fit.
    models, intent, probe_size, filler, seeds, calibration_iterations, \
sample_users, max_jobs, target, target_band, popular, segment, \
segment_size, target_count, filler_pool, profile_size, filler_noise, \
target_shift
        The calibration's probes, as for vek.calibrate (defaults there and
        in docs/options.md, the same table as the command line's).

    Attributes
    ----------
    n_features_in_ : int
        The number of items (columns) of the fitted ratings.
    user_ids_, item_ids_ : ndarray
        The ids of the rows and columns: a file's ids (str), the ids of
        long ratings as given (user, item, rating triples or a DataFrame),
        or row and column numbers from 0 for a matrix.
    scores_ : ndarray of float
        Each user's suspicion, aligned with user_ids_.
    ranking_ : ndarray
        User ids, most suspicious first.
    suspects_ : ndarray
        The first `top` of ranking_ (with score "sum", only users with a
        flagged rating).
    tau_ : float or None
        The tau of the detection (None for a peer detector).
    score_ : str
        The user score used ("items", "residual", "sum", or the peer's name).
    calibration_ : Calibration or None
        The calibration of tau "auto", else None.
    X_, S_ : ndarray or None
        The module's low-rank and sparse parts (None for a peer).
    suspect_items_ : structured ndarray or None
        The items a group pushed or nuked, as vek detect's
        suspect_items.csv, most suspicious first, with fields rank (from
        1), item (its id, as in item_ids_), direction ("push" or "nuke"),
        score (the sum of z-scores of how far its ratings at that extreme
        lie beyond the ratings' fit and their raters' habits, of its
        raters' suspicion in S, and of how many of them leave a twin
        profile on it), flagged_ratings (its ratings in S) and raters (its
        ratings); every item with enough ratings at an extreme to be
        tested (None for a peer).
    decision_scores_ : ndarray of float
        scores_ under PyOD's name (higher: more suspicious).
    labels_ : ndarray of int
        1 for a user taken as an attacker, 0 otherwise (PyOD's convention,
        1 = outlier), aligned with user_ids_; a user is one when its score
        is at least threshold_ (a NaN score never is).
    threshold_ : float
        The lowest attacker's score; inf when there is none.
    n_attackers_ : int
        The number of 1s in labels_.
    contamination_basis_ : str
        One line on what n_attackers_ rests on.

    Notes
    -----
    The method is transductive: it ranks the users of the ratings it is
    fitted on and has no model for new ones. predict(X) and
    decision_function(X) answer for the fitted ratings only (X omitted, or
    the same ratings again) and refuse any other (ValueError).
    """

    @_renamed(score="user_score")
    def __init__(self, *, tau="auto", detector="vek", user_score="auto", fast=True, n_jobs=None,
                 random_state=None, top=10, contamination="auto", params=None, threads=None,
                 layout="auto",
                 models=("random", "average", "bandwagon", "average-hidden"), intent="push",
                 probe_size=0.02, filler=0.05, seeds=2, calibration_iterations=0,
                 sample_users=None, max_jobs=0, target=None, target_band=(1, None), popular=3,
                 segment=None, segment_size=5,
                 target_count=1, filler_pool="uniform", profile_size="fixed", filler_noise=0.0,
                 target_shift=0.0):
        self.tau = tau
        self.detector = detector
        self.user_score = user_score
        self.fast = fast
        self.n_jobs = n_jobs
        self.random_state = random_state
        self.top = top
        self.contamination = contamination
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

    def fit(self, data, y=None, *, verbose=False):
        """Rank the users of data; returns self.

        data: a rating file (str or os.PathLike), a RatingFile (or an
        Injection), a dense m x n matrix (ratings > 0, 0 = no rating),
        long ratings as a list of (user, item, rating) or (user, item,
        rating, timestamp) tuples (a list of lists is a dense matrix unless
        it holds str ids), an object or str array of such rows or a
        structured array of three fields, a scipy.sparse matrix (duplicate
        entries summed, as toarray() does), or a pandas DataFrame with
        user, item and rating columns (user/user_id/userId,
        item/item_id/itemId/movieId, rating, in any case; a frame of 3 or 4
        columns with none of these names is read by position as user,
        item, rating[, timestamp]). A numeric n x 3 ndarray is a
        dense matrix of three items (with a VekWarning when its first two
        columns look like user and item ids). Ids are read as a rating file's are:
        5 and "5" are one user. Refused (ValueError, naming the fault): a
        negative entry, a NaN or missing id, no rating at all, fewer than 2
        users or items with ratings. y is ignored (no labels are needed).

        verbose: True to report the calibration's progress (tau "auto") as
        vek detect --tau auto does, through vek.calibrate(verbose=True).

        The results are computed first and set on the detector together at
        the end, so a detector fitted from several threads at once holds
        the results of one fit, whole.
        """
        _as_flag(verbose, "verbose")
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
        score = _score_choice(self.user_score, "user_score")
        top = _as_int(self.top, "top", 0)
        share = _as_contamination(self.contamination)
        fast = _as_flag(self.fast, "fast")
        _as_jobs(self.n_jobs)
        R, user_ids, item_ids = _ratings_of(data, self.layout)
        fitted = dict(user_ids_=_id_array(user_ids), item_ids_=_id_array(item_ids),
                      calibration_=None, X_=None, S_=None, tau_=None, suspect_items_=None,
                      n_features_in_=R.shape[1], _fitted_on=_fingerprint(R, user_ids, item_ids))

        if detector.lower() != "vek" and score != "auto":
            raise _refuse(ValueError, "user_score sets VEK's user score, which detector %r "
                                      "does not use." % detector)
        options = dict(detector="vek" if detector.lower() == "vek" else detector, fast=fast,
                       score=score, share=share, calibration=None, params=[], threads=0,
                       tau="size" if tau == "size" else "given")
        if detector.lower() == "vek":
            params = _checked_params((_as_params(self.params) + [0.0] * 4)[:4])
            if tau == "auto":
                options.update(tau="auto", params=[] if self.params is None else params,
                               calibration=self._calibration_options(params, fast, score, verbose))
            else:
                options["params"] = params if tau == "size" else [float(tau)] + params[1:]
            # As vek detect: one BLAS thread below 1500 users and items, where
            # more only spin, unless told (threads, OPENBLAS_NUM_THREADS).
            options["threads"] = 0 if self.threads is None else _as_int(self.threads, "threads", 1)
        file_ids = [str(v) for v in user_ids], [str(v) for v in item_ids]
        out = _on_data(R, "auto", file_ids[0], file_ids[1], None, _vek.run_detection, options)
        if out["calibration"] is not None:
            fitted["calibration_"] = calibration = _calibration_of(out["calibration"])
            if not calibration.band_found:
                # As vek detect says it: probes found at no tau make a
                # ranking unlikely to find attackers either.
                _warnings.warn("The calibration found no band: at no tau did the probes rank "
                               "clearly above the users (best objective %.3f), so the ranking "
                               "may find little at any tau." % calibration.best_objective,
                               VekWarning, stacklevel=2)
        if "diverged" in out:
            # A decomposition that grew without bound ranks nothing.
            diverged = out["diverged"]
            raise _refuse(RuntimeError, diverged[0].upper() + diverged[1:] + ".", "VEK:diverged")
        for note in (out["tau_fallback"], out["items_takeover"]):
            if note:
                _warnings.warn(note[0].upper() + note[1:] + ".", VekWarning, stacklevel=2)
        scores = _Scores(*out["scores"])
        vek_run = detector.lower() == "vek"
        fitted.update(score_=out["score"] if vek_run else detector.lower(),
                      **_ranked(scores, fitted["user_ids_"], top,
                                flagged_only=vek_run and out["score"] == "sum"),
                      **_attackers(scores.score, out["attackers"]))
        if vek_run:
            fitted.update(X_=out["X"], S_=out["S"], tau_=float(out["tau"]),
                          suspect_items_=_suspect_items(out["suspect_items"],
                                                        fitted["item_ids_"]))
            _warn_of_flags(out["flags"], float(out["tau"]), out["score"],
                           out["calibration"] is not None)
        return self._set_fitted(fitted)

    def _calibration_options(self, params, fast, score, verbose):
        return _calibration_options(
            self.models, self.intent, self.probe_size, self.filler, self.seeds,
            None if self.params is None else params, fast, score, self.calibration_iterations,
            self.sample_users, self.n_jobs, self.max_jobs, self._seed(), self.target,
            self.target_band, self.popular, self.segment, self.segment_size, self.target_count,
            self.filler_pool, self.profile_size, self.filler_noise, self.target_shift,
            verbose=verbose)

    def fit_predict(self, X, y=None):
        """fit(X), then labels_: 1 for each user taken as an attacker."""
        return self.fit(X, y).labels_

    def _check_fitted_on(self, X, method):
        fitted_on = getattr(self, "_fitted_on", None)
        if fitted_on is None:
            raise _refuse(ValueError, "This Detector is not fitted yet: call fit (or "
                                      "fit_predict) with the ratings first.", "VEK:notFitted")
        if X is None:
            return
        R, user_ids, item_ids = _ratings_of(X, self.layout)
        if _fingerprint(R, user_ids, item_ids) != fitted_on:
            raise _refuse(ValueError, "%s answers for the ratings the Detector was fitted on "
                                      "only: VEK ranks the users of one rating matrix and has "
                                      "no model for other ratings. Call fit_predict on these "
                                      "ratings instead." % method, "VEK:transductive")

    def predict(self, X=None):
        """labels_ of the fitted ratings (X omitted, or the same ratings
        again); other ratings are refused (ValueError)."""
        self._check_fitted_on(X, "predict")
        return self.labels_.copy()

    def decision_function(self, X=None):
        """decision_scores_ of the fitted ratings (X omitted, or the same
        ratings again); other ratings are refused (ValueError)."""
        self._check_fitted_on(X, "decision_function")
        return self.decision_scores_.copy()

    def _more_tags(self):
        # scikit-learn's estimator checks: ratings are > 0, and a fitted
        # detector answers for its own ratings only, so the checks that
        # predict on other rows cannot apply.
        transductive = ("VEK ranks the users of the ratings it is fitted on and has no "
                        "model for other ratings")
        return {"requires_positive_X": True, "X_types": ["2darray"],
                "_xfail_checks": {"check_methods_sample_order_invariance": transductive,
                                  "check_methods_subset_invariance": transductive,
                                  "check_fit_idempotent": transductive}}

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


def _attackers(scores, attackers):
    count, threshold, basis, flags = attackers
    return dict(decision_scores_=scores, labels_=flags, threshold_=float(threshold),
                n_attackers_=int(count), contamination_basis_=basis)


def _suspect_items(items, item_ids):
    columns, direction, score, flagged, raters = items
    out = _np.empty(len(columns), dtype=[("rank", _np.int64), ("item", item_ids.dtype),
                                         ("direction", "U4"), ("score", _np.float64),
                                         ("flagged_ratings", _np.int64),
                                         ("raters", _np.int64)])
    out["rank"] = _np.arange(1, len(columns) + 1)
    out["item"] = item_ids[columns]
    out["direction"] = _np.where(direction > 0, "push", "nuke")
    out["score"] = score
    out["flagged_ratings"] = flagged
    out["raters"] = raters
    return out


def _warn_of_flags(flags, tau, score, calibrated):
    # When to warn is the workflow's (as vek detect warns); the words are
    # Python's. A calibrated tau is not sent back to the calibration.
    auto = "" if calibrated else ", or use tau='auto' to choose one on these ratings"
    if flags == "no_rating":
        if score == "residual":
            _warnings.warn("S flags no rating at tau %.6g: the ranking by the residual score "
                           "stands, but no rating is marked malicious; a lower tau marks some."
                           % tau, VekWarning, stacklevel=3)
        else:
            _warnings.warn("S flags no rating at tau %.6g: the ranking is by ties alone. A tau "
                           "that large is wrong for these ratings; lower tau%s."
                           % (tau, auto), VekWarning, stacklevel=3)
    elif flags == "every_user":
        _warnings.warn("S flags every user at tau %.6g, so flags tell no user apart. Raise "
                       "tau%s." % (tau, auto), VekWarning, stacklevel=3)
