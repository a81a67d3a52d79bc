"""Detections in threads of one process: the same results as one call after
the other, and the GIL free while the module computes."""
import contextlib
import io
import os
import sys
import threading
import time

import numpy as np
import pytest

import vek
from conftest import synthetic_ratings


def test_two_threads_give_the_results_of_two_sequential_calls():
    inputs = [synthetic_ratings(60, 45, seed=21, attackers=4),
              synthetic_ratings(45, 70, seed=22, attackers=2)]
    sequential = []
    for ratings, location in inputs:
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            sequential.append((vek.detect(ratings, location, [0, 0, 0, 15]), out.getvalue()))

    barrier = threading.Barrier(len(inputs))
    results = [None] * len(inputs)
    errors = []

    def run(k):
        try:
            barrier.wait()
            results[k] = vek.detect(*inputs[k], [0, 0, 0, 15])
        except BaseException as error:  # reported by the main thread
            errors.append(error)

    shared = io.StringIO()
    with contextlib.redirect_stdout(shared):
        threads = [threading.Thread(target=run, args=(k,)) for k in range(len(inputs))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert not errors
    for got, (expected, _) in zip(results, sequential):
        for a, b in zip(got, expected):
            np.testing.assert_array_equal(a, b)
    # Both consoles went to the one sys.stdout, whole lines, interleaved.
    assert sorted(shared.getvalue().splitlines()) == sorted(
        "".join(text for _, text in sequential).splitlines())


def test_other_threads_run_python_while_the_module_computes(monkeypatch):
    ratings, _ = synthetic_ratings(150, 120, seed=23)
    started = threading.Event()
    stop = threading.Event()

    class Console(io.StringIO):
        def write(self, text):
            started.set()
            if stop.is_set():
                raise RuntimeError("stopped by the test")
            return super().write(text)

    outcome = []

    def run():
        try:
            vek.detect(ratings, None, [0, 0, 0, 1e9])
        except RuntimeError as error:
            outcome.append(str(error))

    monkeypatch.setattr(sys, "stdout", Console())
    worker = threading.Thread(target=run)
    worker.start()
    assert started.wait(60)
    # Plain Python in this thread while the other is inside a call of a
    # billion iterations: possible only with the GIL released.
    total = sum(range(200000))
    assert worker.is_alive()
    stop.set()
    worker.join(120)
    assert not worker.is_alive()
    assert total == 199999 * 100000 and outcome == ["stopped by the test"]


def _running_threads():
    """Threads of this process on a core now (state R), from /proc."""
    running = 0
    for task in os.listdir("/proc/self/task"):
        try:
            with open("/proc/self/task/%s/stat" % task) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:  # the thread ended meanwhile
            continue
        running += state == "R"
    return running


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs Linux's /proc")
def test_a_default_fit_never_runs_more_threads_than_the_machine_has_cores():
    # A calibrated fit runs its jobs in parallel, each on one BLAS thread:
    # jobs x BLAS threads on every core was the oversubscription that cost
    # fits minutes of system time. Besides the jobs, the calling thread and
    # the sampler may run.
    ratings, _ = synthetic_ratings(150, 120, seed=31, attackers=6, density=0.2)
    cores = len(os.sched_getaffinity(0))
    peak = []
    done = threading.Event()
    time.sleep(0.5)  # BLAS threads an earlier call woke go back to sleep

    def sample():
        while not done.is_set():
            peak.append(_running_threads())
            time.sleep(0.005)

    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            vek.Detector(random_state=0).fit(ratings)
    finally:
        done.set()
        sampler.join()
    assert len(peak) > 10  # the fit ran long enough to be watched
    assert max(peak) <= cores + 2, (max(peak), cores)
