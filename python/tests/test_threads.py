"""Detections in threads of one process: the same results as one call after
the other, and the GIL free while the module computes."""
import contextlib
import io
import sys
import threading

import numpy as np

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
