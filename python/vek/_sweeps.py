"""Sweeps of attacks and taus, as vek sweep runs them, and their summary,
as vek report tabulates and charts it."""
import os as _os
import sys as _sys
import tempfile as _tempfile
import warnings as _warnings

import numpy as _np

from . import _options, _vek
from ._attacks import _probe_attack
from ._calibration import _cluster_runner, calibrate
from ._checks import (VekWarning, _as_array, _as_flag, _as_int, _as_jobs, _as_params, _as_path,
                      _as_share, _checked_params, _id_bytes, _progress, _refuse, _renamed)
from ._inputs import _on_data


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


@_renamed(jobs="n_jobs", filler_size="fillers", targets="target", band="target_band",
          popular_count="popular")
def sweep(data, *, models, attack_sizes, fillers, intents=("push",), seeds=3, taus=None,
          params=None, detectors=("vek", "popularity"), target=None, target_band=(1, None),
          popular=3, segment=None, segment_size=5, target_count=1, filler_pool="uniform",
          profile_size="fixed", filler_noise=0.0, target_shift=0.0, k=None, fast=True,
          threads=1, base_seed=1, n_jobs=None, shard=None, out=None, layout="auto",
          user_ids=None, item_ids=None, as_frame=False, client=None, verbose=False):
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
        reverse-bandwagon, mixed,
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
      verbose: True to report progress as vek sweep does into a log
        ("vek.sweep: 12/126 jobs done (+6 earlier), 4 running, elapsed 1:16,
        left ~9:30", "left ?" until a job of each detector has ended), and
        the calibration's when taus is None; as for calibrate, to the "vek"
        logger or sys.stderr. False (the default): none.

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
    calibrated = taus is None and (len(p) == 0 or p[0] <= 0)
    if calibrated:
        taus = _calibrated_taus(data, p, _as_flag(fast, "fast"), base_seed, n_jobs, layout,
                                user_ids, item_ids, client, verbose)
    options = dict(models=_text_list(models, "models"), intents=_text_list(intents, "intents"),
                   attack_sizes=_number_list(attack_sizes, "attack_sizes"),
                   fillers=_number_list(fillers, "fillers"), seeds=_as_int(seeds, "seeds", 1),
                   taus=_number_list(taus, "taus", allow_empty=True), params=p,
                   detectors=_text_list(detectors, "detectors"), attack=attack,
                   k=0 if k is None else _as_int(k, "k", 1), fast=_as_flag(fast, "fast"),
                   threads=_as_int(threads, "threads", *_options.whole_range("threads", "sweep")),
                   base_seed=_as_int(base_seed, "base_seed", 0, 2**64 - 1),
                   jobs=_as_jobs(n_jobs), shard_index=shard_index, shard_count=shard_count,
                   out="" if out is None else out, cluster=_cluster_runner(client),
                   progress=_progress(verbose, "vek.sweep"), calibrated=calibrated)
    columns, _, _, _, warnings = _on_data(data, layout, user_ids, item_ids, _vek.sweep_file,
                                          _vek.sweep_matrix, options)
    for warning in warnings:
        # As vek sweep: one warning per kind at the end, not one per job.
        _warnings.warn("vek.sweep: " + warning, VekWarning, stacklevel=2)
    return _structured(columns, as_frame)


def _calibrated_taus(data, params, fast, base_seed, n_jobs, layout, user_ids, item_ids, client,
                     verbose=False):
    """The taus of a sweep given none, as vek sweep chooses them: a label-free
    calibration of the ratings, then the band's low edge, the chosen tau and
    the band's high edge (the tau alone when no band was found), each to
    four significant digits so that the rows' taus read as printed."""
    result = calibrate(data, params=list(params) or None, fast=fast, seed=base_seed,
                       n_jobs=n_jobs, layout=layout, user_ids=user_ids, item_ids=item_ids,
                       client=client, verbose=verbose)
    taus = _vek.sweep_taus(result.tau, result.band_found, *result.band)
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
           markdown=False, series=None):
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
      series: what the chart's lines are, as vek report --series (a plot's
        hue): "detector" (VEK's sum of |S|, its residual score and each peer
        detector; on a chart against tau a peer, which has no tau, is a
        flat line at its mean), "model", "intent", or several as
        "detector,model" or a sequence of names. What the lines leave that
        varies gets a panel each; without "detector" the peers are left
        out. None (the default): "detector" when the rows hold VEK and
        peers, else "model" (and intent when intents vary). Whatever the
        chart does not draw is named in a VekWarning.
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
    if chart_path is None and (pool or size is not None or metric != "precision@k"
                               or series is not None):
        raise _refuse(ValueError, "metric, pool, size and series shape the chart: give "
                                  "chart=FILE too.")
    if series is not None and not isinstance(series, str):
        try:
            names = list(series)
        except TypeError:
            names = None
        if names is None or not all(isinstance(name, str) for name in names):
            raise _refuse(TypeError, "series must be a str such as 'detector' or a sequence of "
                                     "such names, not %r." % (series,))
        series = ",".join(names)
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
                   format=format or "text", series="" if series is None else series)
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
