"""Choosing tau without labels, as vek calibrate does, and its result."""
from typing import List as _List, NamedTuple as _NamedTuple, Tuple as _Tuple

import numpy as _np

from . import _vek
from ._attacks import _probe_attack
from ._checks import (_as_declared, _as_flag, _as_int, _as_jobs, _as_params, _as_share,
                      _checked_params, _progress, _refuse, _renamed)
from ._inputs import _on_data


class Calibration(_NamedTuple):
    """A tau chosen on the ratings themselves, and how it was chosen."""
    tau: float                  #: the chosen tau
    band: _Tuple[float, float]  #: (low, high): the band's lowest and highest tau tried
    band_found: bool            #: False: no tau told the probes apart; tau is the best tried
    score: str                  #: the user score chosen with tau: "items", "residual" or "sum"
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


def _score_choice(score, name="score"):
    if score not in ("auto", "sum", "residual", "items"):
        raise _refuse(ValueError, "%s must be 'auto', 'sum', 'residual' or 'items', not %r."
                                  % (name, score))
    return score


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
              user_ids=None, item_ids=None, client=None, verbose=False):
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
        "bandwagon", "segment", "lovehate", "reverse-bandwagon", "mixed"),
        each also as "MODEL-hidden"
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
        size), but at most 15 on every shape, where 15 was measured to rank
        the taus as the final run's 100 or 200 did.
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
      verbose: True to report progress as vek calibrate does into a log:
        "vek.calibrate: 12/at most 152 jobs done, 4 running, elapsed 0:40,
        left ~3:10 if all run" at most every 10 seconds while jobs end (at
        least every 30 while none does), then the final line; "left ?"
        until a job has ended. The lines go to the "vek" logger at INFO
        when it has a handler that level reaches (logging.basicConfig(
        level=logging.INFO)), else to sys.stderr. False (the default): none.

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
    options = _calibration_options(models, intent, probe_size, filler, seeds, params, fast, score,
                                   iterations, sample_users, n_jobs, max_jobs, seed, target,
                                   target_band, popular, segment, segment_size, target_count,
                                   filler_pool, profile_size, filler_noise, target_shift, client,
                                   verbose)
    return _calibration_of(_on_data(data, layout, user_ids, item_ids, _vek.calibrate_file,
                                    _vek.calibrate_matrix, options))


def _calibration_options(models, intent, probe_size, filler, seeds, params, fast, score,
                         iterations, sample_users, n_jobs, max_jobs, seed, target, target_band,
                         popular, segment, segment_size, target_count, filler_pool, profile_size,
                         filler_noise, target_shift, client=None, verbose=False):
    """calibrate's options, checked, as the compiled calibration takes them."""
    options = dict(models=_model_list(models), intent=intent,
                   probe_size=_as_declared(probe_size, "probe_size", "calibrate"),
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
                   cluster=_cluster_runner(client),
                   progress=_progress(verbose, "vek.calibrate"))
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
    return options


def _calibration_of(out):
    """The Calibration of the compiled calibration's result."""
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


def _cluster_runner(client):
    """The runner that hands a sweep's or a calibration's jobs to the
    cluster behind client; None runs them on threads of this process."""
    if client is None:
        return None
    from . import _cluster
    return _cluster.Runner(client)
