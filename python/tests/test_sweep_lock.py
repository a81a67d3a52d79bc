"""One writer per sweep file: vek.sweep(out=F) takes the lock vek sweep -o F
takes, so a second writer, from either front end, is refused at once with
the same words and the first one's file stays whole."""
import fcntl
import os
import re
import signal
import subprocess
import sys

import numpy as np
import pytest

import vek

VEK_BIN = os.environ.get("VEK_BIN", "")
LOCKED = "is being written by another vek run (it holds the file's lock)"

# A popularity job that ends at once (its row shows the holder is writing)
# and a VEK job of a billion iterations that only Ctrl-C ends.
PY_GRID = dict(models="random", attack_sizes=0.05, fillers=0.1, seeds=1, taus=[0.3],
               params=[0, 0, 0, 1e9], detectors=["vek", "popularity"], n_jobs=2)
CLI_GRID = ["--models", "random", "--attack-sizes", "0.05", "--fillers", "0.1", "--seeds", "1",
            "--taus", "0.3", "--params", "0,0,0,1000000000", "--detectors", "vek,popularity",
            "--jobs", "2", "--quiet"]

PY_HOLDER = r"""
import sys
import vek
try:
    vek.sweep(sys.argv[1], out=sys.argv[2], **%r)
except KeyboardInterrupt:
    pass
""" % (PY_GRID,)


@pytest.fixture(scope="module")
def ratings_file(tmp_path_factory):
    honest = vek.synth(200, 150, density=0.1, seed=5)
    path = tmp_path_factory.mktemp("lock") / "ratings.tsv"
    users, items = np.nonzero(honest.ratings)
    path.write_text("".join("%s\t%s\t%g\n" % (honest.user_ids[u], honest.item_ids[i],
                                              honest.ratings[u, i])
                            for u, i in zip(users, items)))
    return path


def holder_command(kind, ratings, out):
    if kind == "python":
        return [sys.executable, "-c", PY_HOLDER, str(ratings), str(out)]
    return [VEK_BIN, "sweep", str(ratings), *CLI_GRID, "--out", str(out)]


def wait_for_rows(out, rows, child):
    """Until out holds its header and `rows` rows, or the child has ended."""
    while child.poll() is None:
        if out.exists() and len(out.read_bytes().splitlines()) >= 1 + rows:
            return True
        try:
            child.wait(timeout=0.05)
        except subprocess.TimeoutExpired:
            pass
    return False


def refuse_python_and_cli(ratings, out):
    """A second writer from each front end, while the file's lock is held:
    both refused with the same words, and the file as it was."""
    before = out.read_bytes()
    with pytest.raises(ValueError, match="^" + re.escape("out %s %s" % (out, LOCKED))):
        vek.sweep(ratings, out=out, **PY_GRID)
    if os.path.isfile(VEK_BIN):
        second = subprocess.run([VEK_BIN, "sweep", str(ratings), *CLI_GRID, "--out", str(out)],
                                capture_output=True, text=True, timeout=300)
        assert second.returncode == 2, second.stderr
        assert "--out %s %s" % (out, LOCKED) in second.stderr
    assert out.read_bytes() == before


@pytest.mark.parametrize("holder", ["python", "cli"])
def test_a_second_writer_is_refused_while_a_sweep_runs(ratings_file, tmp_path, holder):
    if holder == "cli" and not os.path.isfile(VEK_BIN):
        pytest.skip("VEK_BIN: the built vek command")
    out = tmp_path / "sweep.csv"
    child = subprocess.Popen(holder_command(holder, ratings_file, out),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert wait_for_rows(out, 1, child), child.communicate()
        refuse_python_and_cli(ratings_file, out)
        child.send_signal(signal.SIGINT)
        _, err = child.communicate(timeout=120)
    finally:
        child.kill()
        child.wait()
    assert child.returncode in (0, 130), err
    # Whole rows only: both front ends read the file afterwards.
    rows = vek.report(out)
    assert list(rows["detector"]) == ["popularity"]
    if os.path.isfile(VEK_BIN):
        printed = subprocess.run([VEK_BIN, "report", str(out)], capture_output=True, text=True,
                                 timeout=300)
        assert printed.returncode == 0, printed.stderr


def test_a_held_lock_refuses_and_a_refused_sweep_leaves_no_file(ratings_file, tmp_path):
    out = tmp_path / "sweep.csv"
    out.write_bytes(b"")
    with open(out, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        refuse_python_and_cli(ratings_file, out)
    # A sweep the grid check refuses made the file for its lock: it goes again.
    fresh = tmp_path / "fresh.csv"
    with pytest.raises(ValueError):
        vek.sweep(ratings_file, out=fresh, **dict(PY_GRID, target=["no-such-item"]))
    assert not fresh.exists()
