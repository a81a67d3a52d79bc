"""Shared fixtures: seeded synthetic rating matrices from vek.synth and
vek.inject, never a public data set."""
import contextlib
import io

import numpy as np
import pytest

import vek


def assert_same_table(a, b):
    """Two calibration tables equal field by field, a NaN (a tau whose jobs
    all diverged has no AUC) equal to a NaN."""
    assert a.dtype == b.dtype and a.shape == b.shape
    for name in a.dtype.names:
        np.testing.assert_array_equal(a[name], b[name], err_msg=name)


def nan_as_text(value):
    """A row value with NaN spelled out, so that rows compare equal by =="""
    return "nan" if isinstance(value, float) and value != value else value


def synthetic_ratings(m, n, seed, attackers=0, density=0.3):
    """m x n honest ratings from vek.synth (`density` the mean chance of a
    rating) and `attackers` random-attack profiles from vek.inject after
    them, each pushing one target with `density` of the items as filler.
    Returns (ratings, malicious_location), both m + attackers by n."""
    honest = vek.synth(m, n, density=density, seed=seed)
    if not attackers:
        return honest.ratings, np.zeros_like(honest.ratings)
    attacked = vek.inject(honest, "random", attack_size=attackers / m, filler_size=density,
                          seed=seed)
    assert len(attacked.attackers) == attackers
    return attacked.ratings, attacked.malicious_location


def run_captured(*args, **kwargs):
    """vek.detect with its console text: (X, S, E, text)."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        X, S, E = vek.detect(*args, **kwargs)
    return X, S, E, out.getvalue()


@pytest.fixture
def small():
    """A small matrix with three attack profiles and their positions."""
    return synthetic_ratings(30, 24, seed=7, attackers=3)
