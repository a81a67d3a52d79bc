"""Shared fixtures: seeded synthetic rating matrices, never a public data set."""
import contextlib
import io

import numpy as np
import pytest

import vek


def synthetic_ratings(m, n, seed, attackers=0, density=0.3):
    """1 to 5 stars from a rank-3 taste model, about `density` observed, and
    `attackers` extra rows that push item 0 with 5 stars and random filler.
    Returns (ratings, malicious_location), both m + attackers by n."""
    rng = np.random.default_rng(seed)
    taste = rng.normal(size=(m, 3)) @ rng.normal(size=(3, n))
    stars = np.clip(np.rint(3 + taste), 1, 5)
    ratings = np.where(rng.random((m, n)) < density, stars, 0.0)
    profiles = np.where(rng.random((attackers, n)) < density, rng.integers(1, 6, (attackers, n)), 0)
    profiles[:, 0] = 5
    ratings = np.vstack([ratings, profiles]).astype(np.float64)
    location = np.zeros_like(ratings)
    location[m:] = ratings[m:] > 0
    return ratings, location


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
