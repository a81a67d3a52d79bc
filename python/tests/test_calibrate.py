"""vek.calibrate: tau chosen from probe profiles on a small synthetic case,
reproducibility, the data conventions of inject, bad options and Ctrl-C."""
import inspect
import json
import math
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import vek
from conftest import assert_same_table

# 10 iterations per job keep a whole calibration well under a second.
QUICK = dict(models=("random", "average"), seeds=1, params=[0, 0, 0, 10])


def low_rank_ratings():
    """656 ratings of 99 users on 50 items: 1 to 5 stars from a rank-3
    taste, no user without a rating (so a file of them has the same rows)."""
    rng = np.random.default_rng(3)
    taste = rng.normal(size=(100, 3)) @ rng.normal(size=(3, 50))
    ratings = np.where(rng.random((100, 50)) < 0.12, np.clip(np.rint(3 + taste), 1, 5), 0.0)
    return ratings[(ratings > 0).any(axis=1)]


@pytest.fixture(scope="module")
def ratings():
    return low_rank_ratings()


@pytest.fixture(scope="module")
def calibration(ratings):
    return vek.calibrate(ratings, **QUICK)


def test_the_choice_lies_in_its_band_among_the_taus_tried(calibration):
    c = calibration
    table = c.table
    assert table.dtype == vek.CALIBRATION_TABLE_DTYPE
    taus = table["tau"]
    assert np.all(np.diff(taus) > 0)
    assert c.band_found
    low, high = c.band
    assert taus[0] <= low <= c.tau <= high <= taus[-1]
    assert math.isclose(c.tau, math.sqrt(low * high), rel_tol=1e-12)
    # The band is the run of rows marked in_band, from low to high.
    marked = np.flatnonzero(table["in_band"])
    assert list(marked) == list(range(marked[0], marked[-1] + 1))
    assert (taus[marked[0]], taus[marked[-1]]) == (low, high)
    assert c.best_tau in taus[marked] and c.best_objective == table["objective"].max()
    # Refinement tried taus besides the coarse grid's 11 around the default.
    assert len(table) > 11 and c.middle_tau == 0.3769
    assert c.probes == 2 and c.iterations == 10  # 2% of 99 users; params' iterations
    assert c.sample_users == 99  # few users: all of them


def test_a_sample_reports_the_datas_taus(ratings):
    sampled = vek.calibrate(ratings, sample_users=60, **QUICK)
    assert sampled.sample_users == 60
    assert {r["users"] for r in sampled.records} == {60 + 1}  # 2% of 60, rounded
    factor = (math.sqrt(60) + math.sqrt(50)) / (math.sqrt(99) + math.sqrt(50))
    job_taus = sorted({r["tau"] for r in sampled.records})
    np.testing.assert_allclose(sampled.table["tau"], np.array(job_taus) * factor, rtol=1e-14)
    assert sampled.middle_tau == 0.3769
    # vek.report of the records speaks in the data's taus too, as the table does.
    reported = vek.report(sampled.records)
    np.testing.assert_allclose(sorted({float(t) for t in reported["tau"]}),
                               sampled.table["tau"], rtol=1e-5)
    fitted = vek.Detector(sample_users=60, **QUICK).fit(ratings)
    assert fitted.calibration_.sample_users == 60 and fitted.tau_ == sampled.tau


def test_table_and_records_tell_the_same_story(ratings, calibration):
    c = calibration
    records = c.records
    assert len(records) == c.table["jobs"].sum() <= 19 * 2
    for row in c.table:
        jobs = [r for r in records if r["tau"] == row["tau"]]
        assert len(jobs) == row["jobs"] == 2
        assert {r["model"] for r in jobs} == {"random", "average"}
        # The table is the chosen score's: the records hold both.
        prefix = "residual_" if c.score == "residual" else ""
        # A diverged job has no metrics (nan): it counts as 0, and its AUC
        # is left out of the mean.
        precision = np.nan_to_num([r[prefix + "precision_at_k"] for r in jobs])
        aucs = np.array([r[prefix + "auc"] for r in jobs])
        lift = np.nan_to_num(np.maximum(0.0, 2 * aucs - 1))
        assert row["objective"] == pytest.approx(np.mean((precision + lift) / 2), abs=1e-12)
        assert row["precision_at_k"] == pytest.approx(np.mean(precision))
        if np.isnan(aucs).all():
            assert np.isnan(row["auc"])
        else:
            assert row["auc"] == pytest.approx(np.nanmean(aucs))
    for r in records:
        assert r["attackers"] == c.probes and r["users"] == len(ratings) + c.probes
        assert r["tau_used"] == r["tau"] and r["iterations_used"] == 10
        assert isinstance(r["targets"], list) and len(r["targets"]) == 1
    text = json.loads(c.json)
    assert text["tau"] == c.tau
    assert (text["band"]["low"], text["band"]["high"], text["band"]["found"]) == c.band + (True,)
    assert [t["tau"] for t in text["taus"]] == list(c.table["tau"])
    assert text["rule"] == c.rule and text["probes"]["models"] == ["random", "average"]


def test_the_same_seed_gives_the_same_choice_whatever_the_jobs(ratings, calibration):
    again = vek.calibrate(ratings, jobs=3, **QUICK)
    assert again.tau == calibration.tau and again.band == calibration.band
    assert_same_table(again.table, calibration.table)
    # Another seed draws other probes.
    other = vek.calibrate(ratings, seed=2, **QUICK)
    seeds = {r["job_seed"] for r in calibration.records}
    assert seeds.isdisjoint(r["job_seed"] for r in other.records)


def test_off_the_main_thread(ratings, calibration):
    # No signal check is possible there; the GIL is still released and retaken.
    out = []
    thread = threading.Thread(target=lambda: out.append(vek.calibrate(ratings, **QUICK)))
    thread.start()
    thread.join()
    assert out[0].tau == calibration.tau


def test_data_as_a_file_a_rating_file_or_a_matrix(tmp_path, ratings, calibration):
    users, items = np.nonzero(ratings)
    path = tmp_path / "u.data"
    path.write_text("".join("%d\t%d\t%d\t0\n" % (i + 1, j + 1, ratings[i, j])
                            for i, j in zip(users, items)))
    from_file = vek.calibrate(path, **QUICK)
    from_read = vek.calibrate(vek.read_ratings(path), **QUICK)
    for c in (from_file, from_read):
        assert c.tau == calibration.tau
        assert_same_table(c.table, calibration.table)
    # Probe targets are item ids, here the column numbers from 1.
    targeted = vek.calibrate(ratings, targets="7", **QUICK)
    assert {tuple(r["targets"]) for r in targeted.records} == {("7",)}


def test_no_band_when_probes_look_like_everyone_else():
    # Every rating 3: the scale is 3 to 3 and probes are indistinguishable.
    rng = np.random.default_rng(1)
    flat = np.where(rng.random((100, 40)) < 0.2, 3.0, 0.0)
    c = vek.calibrate(flat, models="random", seeds=1, params=[0, 0, 0, 10])
    assert not c.band_found and not c.table["in_band"].any()
    assert c.tau == c.best_tau == c.band[0] == c.band[1]
    assert c.tau in c.table["tau"]
    # The estimator says so: its ranking rests on that tau.
    with pytest.warns(vek.VekWarning, match="found no band"):
        vek.Detector(models="random", seeds=1, params=[0, 0, 0, 10]).fit(flat)


def test_no_labels_enter():
    names = inspect.signature(vek.calibrate).parameters
    assert not [n for n in names if "label" in n or "malicious" in n or "attacker" in n]


@pytest.mark.parametrize("options,error,message", [
    (dict(models=()), ValueError, "^models must name"),
    (dict(models=("random", "random")), ValueError, "^models names 'random' twice"),
    (dict(models=("sideways",)), ValueError, "^models: unknown model 'sideways'"),
    (dict(models=(3,)), TypeError, "^models must hold str"),
    (dict(models=("lovehate",)), ValueError, "love"),          # push is the default intent
    (dict(intent="sideways"), ValueError, "^intent must be push or nuke"),
    (dict(intent=1), TypeError, "^intent must be a str"),
    (dict(probe_size=0), ValueError, r"^probe_size must be in \(0, 1\]"),
    (dict(probe_size=1.5), ValueError, "^probe_size"),
    (dict(probe_size="0.1"), TypeError, "^probe_size must be a number"),
    (dict(filler=0.0), ValueError, "^filler must be in"),
    (dict(filler_size=1.0), ValueError, "filler"),             # more filler than items
    (dict(seeds=0), ValueError, "^seeds must be in"),
    (dict(seeds=1.5), TypeError, "^seeds must be an int"),
    (dict(params=[0, 0, 10]), ValueError, "^params must be None or four"),
    (dict(params=[math.nan, 0, 0, 10]), ValueError, "^params must be None or four"),
    (dict(params=["a"] * 4), TypeError, "^params must hold real numbers"),
    (dict(params=[0, 0, 0, 2.5]), ValueError, "^num_iterations must be a whole number .* not 2.5"),
    (dict(params=[1e-300, 0, 0, 10]), ValueError, "^tau 1e-300 is too small: .* at least"),
    (dict(sample_users=2), ValueError,
     "^a sample of 2 users is too small for the probes: .* at least 25 users"),
    (dict(iterations=-1), ValueError, "^iterations must be in"),
    (dict(sample_users=0), ValueError, "^sample_users must be in"),
    (dict(sample_users="half"), ValueError, '^sample_users must be None, "all" or an int'),
    (dict(sample_users=2.5), TypeError, "^sample_users must be an int"),
    (dict(n_jobs=-2), ValueError, "^n_jobs must be in"),   # -1 is every core
    (dict(max_jobs=21), ValueError, "^max_jobs must be 0 or at least the coarse grid's 22"),
    (dict(seed=-1), ValueError, "^seed must be in"),
    (dict(targets=["no-such-item"]), ValueError, "no-such-item"),
    (dict(band=(1000, None)), ValueError, "at least 1000 ratings"),
    (dict(labels=np.zeros((99, 50))), TypeError, "labels"),
])
def test_bad_options_are_refused_by_name(ratings, options, error, message):
    with pytest.raises(error, match=message):
        vek.calibrate(ratings, **dict(QUICK, **options))


@pytest.mark.parametrize("data,error,message", [
    (np.full((3, 3), np.nan), ValueError, "^data must hold finite ratings"),
    (np.ones(5), ValueError, "^data must be a 2-D array"),
    ("/no/such/file", FileNotFoundError, "data"),
])
def test_bad_data_is_refused(data, error, message):
    with pytest.raises(error, match=message):
        vek.calibrate(data, **QUICK)


CHILD = r"""
import vek
from test_calibrate import low_rank_ratings

ratings = low_rank_ratings()
print("READY", flush=True)
try:
    # Jobs of a billion iterations: only the interrupt ends this call. Taus
    # from 3/16 up: far smaller ones diverge after some thousand iterations.
    vek.calibrate(ratings, models="random", seeds=1, params=[3, 0, 0, 0], iterations=10**9,
                  jobs=2)
    print("NOT INTERRUPTED", flush=True)
except KeyboardInterrupt:
    print("INTERRUPTED", flush=True)
c = vek.calibrate(ratings, models="random", seeds=1, params=[0, 0, 0, 5])
print("AFTER", len(c.records) >= 11, flush=True)
"""


def test_ctrl_c_stops_the_jobs_and_the_process_carries_on():
    env = dict(os.environ)
    here = os.path.dirname(os.path.abspath(__file__))
    env["PYTHONPATH"] = os.pathsep.join(p for p in (env.get("PYTHONPATH"), here) if p)
    child = subprocess.Popen([sys.executable, "-c", CHILD], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
    try:
        assert child.stdout.readline() == "READY\n"
        time.sleep(1.0)  # the jobs are under way by then
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
        child.wait()
    assert child.returncode == 0, err
    assert out.splitlines() == ["INTERRUPTED", "AFTER True"], out + err


def test_the_score_is_chosen_with_tau_or_fixed(ratings, calibration):
    assert calibration.score in ("sum", "residual")
    assert json.loads(calibration.json)["score"] == calibration.score
    for r in calibration.records:
        assert r["detector"] == "vek"
        if r["flagged_users"] >= 0:  # a diverged job has no metrics
            assert 0 <= r["residual_auc"] <= 1 and r["taste_rank"] >= 0
    fixed = vek.calibrate(ratings, **dict(QUICK, score="sum"))
    assert fixed.score == "sum"
    # The same coarse grid of jobs (11 taus x 2 models): only the reading
    # of their rows, and so the refinement, differs.
    common = {r["key"] for r in fixed.records} & {r["key"] for r in calibration.records}
    assert len(common) >= 22
    with pytest.raises(ValueError, match="score must be"):
        vek.calibrate(ratings, **dict(QUICK, score="best"))
