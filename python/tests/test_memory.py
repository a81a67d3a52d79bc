"""Memory: stable over many calls, and MemoryError when the working
matrices do not fit."""
import contextlib
import io
import os
import subprocess
import sys

import numpy as np
import pytest

import vek
from conftest import synthetic_ratings


def _resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def _calls(ratings, location, bad, count):
    sink = io.StringIO()
    for k in range(count):
        with contextlib.redirect_stdout(sink):
            vek.detect(ratings, location if k % 2 else None, [0, 0, 0, 2])
        with pytest.raises(ValueError):
            vek.detect(bad, verbose=False)
        sink.seek(0)
        sink.truncate()


def test_resident_memory_stable_over_1000_calls():
    # Outputs, console text and the error path each call: a leak of one
    # output array alone would be 1000 x 4.8 kB.
    ratings, location = synthetic_ratings(27, 20, seed=11, attackers=3)
    bad = ratings.copy()
    bad[3, 4] = np.nan
    _calls(ratings, location, bad, 100)
    before = _resident_bytes()
    _calls(ratings, location, bad, 1000)
    grown = _resident_bytes() - before
    assert grown < 2 * 1024 * 1024, "resident memory grew by %d bytes" % grown


CHILD = r"""
import re, resource, sys
import numpy as np
import vek
from conftest import synthetic_ratings

def vm(field):
    return int(re.search(field + r":\s*(\d+)", open("/proc/self/status").read()).group(1)) * 1024

ratings, _ = synthetic_ratings(900, 700, seed=13)
vek.detect(ratings[:5, :5], None, [0, 0, 0, 1], verbose=False)
if sys.argv[1] == "probe":
    vek.detect(ratings, None, [0, 0, 0, 0.5], verbose=False)  # host arrays, no iteration
    print("NO_ITERATION", vm("VmPeak"))
    vek.detect(ratings, None, [0, 0, 0, 1], verbose=False)
    print("ONE_ITERATION", vm("VmPeak"))
else:
    limit = int(sys.argv[2])
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    vek.detect(ratings, None, [0, 0, 0, 0.5], verbose=False)
    print("NO_ITERATION_OK")
    try:
        vek.detect(ratings, None, [0, 0, 0, 1], verbose=False)
        print("NO_ERROR")
    except MemoryError as error:
        print("MEMORY_ERROR", error.identifier, error)
    X, S, E = vek.detect(ratings[:40, :30], None, [0, 0, 0, 2], verbose=False)
    print("SMALL_CALL_OK", X.shape)
"""


def _run_child(*args):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    here = os.path.dirname(os.path.abspath(__file__))
    env["PYTHONPATH"] = os.pathsep.join(p for p in (env.get("PYTHONPATH"), here) if p)
    done = subprocess.run([sys.executable, "-c", CHILD, *map(str, args)], capture_output=True,
                          text=True, env=env, timeout=300)
    assert done.returncode == 0, done.stderr
    return dict(line.partition(" ")[::2] for line in done.stdout.splitlines())


def test_working_matrices_that_do_not_fit_raise_memory_error():
    # A limit half-way between the peak of a call that only creates the host
    # arrays and that of one that also runs the decomposition: the inputs
    # fit, the decomposition's working matrices do not.
    probe = _run_child("probe")
    low, high = int(probe["NO_ITERATION"]), int(probe["ONE_ITERATION"])
    assert high - low > 8 * 1024 * 1024, probe
    result = _run_child("limited", (low + high) // 2)
    assert "NO_ITERATION_OK" in result
    assert result.get("MEMORY_ERROR", "").startswith(
        "VEK:outOfMemory a 900 x 700 rating matrix is too large for the memory available"), result
    assert result["SMALL_CALL_OK"] == "(40, 30)"
