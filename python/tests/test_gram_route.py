"""The fast route (fast=True: the Gram matrix through the LAPACK the
extension links) against the default route, on tall, wide and square
shapes: the same rank lines, X, S and E within 1e-10 of their largest
entry, and the same again on 1 and on 4 BLAS threads."""
import re

import numpy as np
import pytest

import vek

SHAPES = [
    ("tall", 60, 25, [0, 0, 0, 8]),
    ("wide", 25, 60, [0, 0, 0, 8]),
    ("square", 40, 40, [0, 0, 0, 8]),
    ("medium class, wide", 301, 420, [0, 0, 0, 4]),
    ("medium class, tall", 420, 301, [0.3, 0, 0, 4]),
    ("every value below", 30, 45, [1e6, 0, 0, 3]),
    ("falls back: tiny tau", 30, 45, [1e-9, 0, 0, 3]),
]


def _run(capsys, ratings, params, **options):
    capsys.readouterr()
    outputs = vek.detect(ratings, None, params, **options)
    return outputs, re.findall(r"Rank of X = \d+", capsys.readouterr().out)


def _close(got, want):
    for g, w in zip(got, want):
        scale = max(1.0, float(np.max(np.abs(w))))
        assert float(np.max(np.abs(g - w))) <= 1e-10 * scale


@pytest.mark.parametrize("name,m,n,params", SHAPES, ids=[s[0] for s in SHAPES])
def test_fast_route_matches_the_default_route(capsys, name, m, n, params):
    ratings, _, _ = vek.synth(m, n, density=0.3, seed=3)
    default, default_ranks = _run(capsys, ratings, params)
    fast, fast_ranks = _run(capsys, ratings, params, fast=True)
    assert fast_ranks == default_ranks and default_ranks
    _close(fast, default)


def test_fast_route_on_one_and_on_four_blas_threads(capsys):
    ratings, _, _ = vek.synth(420, 301, density=0.3, seed=5)
    one, one_ranks = _run(capsys, ratings, [0, 0, 0, 4], fast=True, threads=1)
    four, four_ranks = _run(capsys, ratings, [0, 0, 0, 4], fast=True, threads=4)
    assert four_ranks == one_ranks
    _close(four, one)


@pytest.mark.parametrize("threads,error", [(0, ValueError), (-2, ValueError), (1.5, TypeError),
                                           (True, TypeError)])
def test_threads_must_be_a_positive_int(threads, error):
    with pytest.raises(error):
        vek.detect(np.ones((3, 4)), None, None, verbose=False, fast=True, threads=threads)
