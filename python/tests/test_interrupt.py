"""Ctrl-C during a long detection, in a child process: KeyboardInterrupt at
the next iteration, and the interpreter carries on."""
import os
import signal
import subprocess
import sys
import time

import pytest

CHILD = r"""
import sys
import numpy as np
import vek
from conftest import synthetic_ratings

ratings, _ = synthetic_ratings(200, 150, seed=5)
print("READY", flush=True)
try:
    # Hours of iterations: only the interrupt ends this call.
    vek.detect(ratings, None, [0, 0, 0, 1e9], verbose=sys.argv[1] == "verbose")
    print("NOT INTERRUPTED", flush=True)
except KeyboardInterrupt as error:
    print("INTERRUPTED", getattr(error, "identifier", None), flush=True)
X, S, E = vek.detect(ratings, None, [0, 0, 0, 2], verbose=False)
print("AFTER", X.shape, flush=True)
"""


def _child_env():
    env = dict(os.environ)
    here = os.path.dirname(os.path.abspath(__file__))
    env["PYTHONPATH"] = os.pathsep.join(p for p in (env.get("PYTHONPATH"), here) if p)
    env["PYTHONUNBUFFERED"] = "1"
    return env


@pytest.mark.parametrize("verbose", ["verbose", "quiet"])
def test_sigint_interrupts_and_the_process_carries_on(verbose):
    child = subprocess.Popen([sys.executable, "-c", CHILD, verbose], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=_child_env())
    try:
        assert child.stdout.readline() == "READY\n"
        if verbose == "verbose":
            # Signal once the iterations are under way.
            seen = 0
            while seen < 3:
                line = child.stdout.readline()
                assert line, child.stderr.read()
                seen += line.startswith("Rank of X")
        else:
            time.sleep(1.0)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
        child.wait()
    assert child.returncode == 0, err
    lines = out.splitlines()
    assert "INTERRUPTED VEK:interrupted" in lines, out[-2000:] + err
    assert lines[-1] == "AFTER (200, 150)"
