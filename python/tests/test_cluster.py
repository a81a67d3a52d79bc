"""vek.sweep and vek.calibrate on a real Dask cluster: a scheduler and two
worker processes on 127.0.0.1. The rows are a local run's, a worker killed
mid-run loses none and doubles none, and Ctrl-C stops the cluster's tasks
and keeps the finished rows."""
import csv
import os
import signal
import threading
import time

import numpy as np
import pytest

import vek
from conftest import assert_same_table, nan_as_text

try:
    import distributed
except ImportError:
    pytest.skip("distributed is missing (sudo apt-get install python3-distributed): the "
                "cluster tests need a Dask scheduler and workers", allow_module_level=True)

# Short jobs over both detectors, both intents and two taus.
WIDE = dict(models=["random", "average", "lovehate"], intents=["push", "nuke"],
            attack_sizes=[0.05], fillers=[0.04], seeds=2, taus=[0.4, 0.9],
            detectors=["vek", "popularity"], params=[0, 0, 0, 20])
# Few jobs long enough (about a second each) that a kill or a Ctrl-C lands
# while some run and others wait.
LONG = dict(models=["random", "average"], attack_sizes=[0.05, 0.1], fillers=[0.05], seeds=2,
            taus=[0.5], detectors=["vek"], params=[0, 0, 0, 60], fast=False)


@pytest.fixture(scope="module")
def data():
    return vek.synth(200, 300, seed=11)


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as connected:
        yield connected


def rows_of(path):
    """The sweep file's rows in file order, each without the seconds (the
    one column that depends on the run)."""
    with open(path, newline="") as f:
        table = list(csv.reader(f))
    at = table[0].index("seconds")
    return [tuple(v for i, v in enumerate(row) if i != at) for row in table[1:]]


def local_file(tmp_path_factory, data, options, name):
    path = str(tmp_path_factory.mktemp("local") / name)
    vek.sweep(data, n_jobs=1, out=path, **options)
    return path


@pytest.fixture(scope="module")
def local_long(tmp_path_factory, data):
    return rows_of(local_file(tmp_path_factory, data, LONG, "long.csv"))


def when(condition, then, timeout=60.0):
    """then() on a thread of its own once condition() holds."""
    def watch():
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if condition():
                then()
                return
            time.sleep(0.02)
    thread = threading.Thread(target=watch, daemon=True)
    thread.start()
    return thread


def data_rows(path):
    try:
        with open(path) as f:
            return max(0, sum(1 for _ in f) - 1)
    except FileNotFoundError:
        return 0


def test_sweep_on_the_cluster_gives_the_local_rows(tmp_path, tmp_path_factory, data, client):
    local = rows_of(local_file(tmp_path_factory, data, WIDE, "wide.csv"))
    out = str(tmp_path / "cluster.csv")
    rows = vek.sweep(data, client=client, out=out, **WIDE)
    # The file of a local run with n_jobs=1 byte for byte but the seconds,
    # rows in grid order; the returned rows are the file's.
    assert rows_of(out) == local
    # Five attacks (lovehate has no push), each two taus and popularity, two seeds.
    assert len(local) == 5 * (2 + 1) * 2
    assert list(rows["key"]) == [row[0] for row in local]
    # A second run finds every row in out and sends nothing to the cluster.
    again = vek.sweep(data, client=client, out=out, **WIDE)
    assert rows_of(out) == local and len(again) == len(local)


@pytest.mark.parametrize("sample_users", ["all", 90])
def test_calibration_on_the_cluster_makes_the_local_choice(data, client, sample_users):
    # On a sample the workers get the sample, not the whole data.
    options = dict(models=["random", "average-hidden"], seeds=1, probe_size=0.03,
                   sample_users=sample_users)
    local = vek.calibrate(data, n_jobs=2, **options)
    if sample_users != "all":
        assert local.sample_users == sample_users
        assert {r["users"] for r in local.records} == {sample_users + 3}
    remote = vek.calibrate(data, client=client, **options)
    assert remote.tau == local.tau and remote.score == local.score
    assert remote.json == local.json
    assert_same_table(remote.table, local.table)

    def by_key(records):
        return {r["key"]: {k: nan_as_text(v) for k, v in r.items() if k != "seconds"}
                for r in records}
    assert len(remote.records) == len(local.records) == len(by_key(remote.records))
    assert by_key(remote.records) == by_key(local.records)


def test_a_bad_client_and_a_failing_job_are_named(tmp_path, tmp_path_factory, data, client):
    with pytest.raises(TypeError, match="client must be a distributed.Client"):
        vek.sweep(data, client="tcp://127.0.0.1:8786", **WIDE)

    # Every lovehate job (the last in grid order) fails on its worker, as a
    # job short of memory would; its retry fails too.
    def break_lovehate():
        from vek import _vek
        _vek.working_run_job = _vek.run_job

        def failing(ratings, grid, job, keep_diverged):
            if b"lovehate;" in job:
                raise RuntimeError("job lovehate: out of memory")
            return _vek.working_run_job(ratings, grid, job, keep_diverged)
        _vek.run_job = failing

    def mend():
        from vek import _vek
        _vek.run_job = _vek.working_run_job

    local = rows_of(local_file(tmp_path_factory, data, WIDE, "wide.csv"))
    out = str(tmp_path / "failed.csv")
    client.run(break_lovehate)
    try:
        with pytest.raises(RuntimeError, match=r"sweep failed: job lovehate: out of memory; "
                                               r"(\d+) of 30 jobs finished and kept in"):
            vek.sweep(data, client=client, out=out, **WIDE)
    finally:
        client.run(mend)
    kept = rows_of(out)
    assert 0 < len(kept) <= 24 and set(kept) <= set(local[:24])
    assert len(set(kept)) == len(kept)


def test_a_killed_worker_loses_no_row_and_doubles_none(tmp_path, data, client, local_long):
    out = str(tmp_path / "killed.csv")
    killed = {}

    def kill():
        pids = client.run(os.getpid)
        address = sorted(pids)[0]
        killed["running"] = len(client.processing().get(address, ()))
        killed["rows"] = data_rows(out)
        os.kill(pids[address], signal.SIGKILL)

    watcher = when(lambda: data_rows(out) >= 2, kill)
    rows = vek.sweep(data, client=client, out=out, **LONG)
    watcher.join(5)
    assert killed, "the run ended before a worker could be killed"
    # The killed worker's jobs ran again elsewhere: every row once, each
    # the local run's, in the local order.
    assert killed["running"] >= 1 and killed["rows"] < len(local_long)
    assert rows_of(out) == local_long
    assert sorted(rows["key"]) == sorted(row[0] for row in local_long)
    print("\nkilled a worker after %d of %d rows with %d jobs on it; %d rows compared"
          % (killed["rows"], len(local_long), killed["running"], len(local_long)))


def test_ctrl_c_cancels_the_cluster_and_keeps_the_finished_rows(tmp_path, data, client,
                                                                local_long):
    out = str(tmp_path / "stopped.csv")
    when(lambda: data_rows(out) >= 1, lambda: os.kill(os.getpid(), signal.SIGINT))
    with pytest.raises(KeyboardInterrupt):
        vek.sweep(data, client=client, out=out, **LONG)
    kept = rows_of(out)
    assert 1 <= len(kept) < len(local_long)
    assert set(kept) <= set(local_long) and len(set(kept)) == len(kept)
    # Nothing of the run goes on on the cluster.
    end = time.monotonic() + 20
    while any(client.processing().values()) and time.monotonic() < end:
        time.sleep(0.1)
    assert not any(client.processing().values())
    # A resume runs the rest: every row once.
    vek.sweep(data, client=client, out=out, **LONG)
    assert sorted(rows_of(out)) == sorted(local_long)
