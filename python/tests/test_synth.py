"""vek.synth: the one synthetic-rating generator from Python, the same
ratings as `vek synth` writes, and refusals that name the value."""
import os
import shutil
import subprocess

import numpy as np
import pytest

import vek


def test_a_rating_file_of_the_asked_shape_with_the_floors():
    result = vek.synth(40, 25, density=0.1, seed=3)
    assert isinstance(result, vek.RatingFile)
    ratings, users, items = result
    assert ratings.shape == (40, 25) and ratings.dtype == np.float64
    assert users == [str(i) for i in range(1, 41)] and items == [str(j) for j in range(1, 26)]
    assert set(np.unique(ratings)) <= {0, 1, 2, 3, 4, 5}
    assert ((ratings > 0).sum(axis=1) >= 3).all() and ((ratings > 0).sum(axis=0) >= 1).all()
    # Tiny and dense: every user rates at least three items, all when fewer.
    assert (vek.synth(4, 2, density=0.01).ratings > 0).all()


def test_the_seed_and_the_recipe_decide_the_ratings():
    first = vek.synth(60, 40, seed=9).ratings
    np.testing.assert_array_equal(vek.synth(60, 40, seed=9).ratings, first)
    for other in (dict(seed=10), dict(seed=9, rank=2), dict(seed=9, density=0.2)):
        assert not np.array_equal(vek.synth(60, 40, **other).ratings, first), other
    assert (vek.synth(60, 40, seed=9, density=0.3).ratings > 0).sum() > 2 * (first > 0).sum()


def _vek_program():
    for path in (os.environ.get("VEK_BIN"), os.path.join(os.environ.get("VEK_MEX_DIR", ""), "vek")):
        if path and os.path.isfile(path):
            return path
    return shutil.which("vek")


@pytest.mark.skipif(_vek_program() is None, reason="the vek program is not built here")
@pytest.mark.parametrize("layout", ["tab", "csv"])
def test_the_same_ratings_as_the_command(tmp_path, layout):
    out = tmp_path / "ratings"
    subprocess.run([_vek_program(), "synth", "--users", "70", "--items", "45", "--density", "0.12",
                    "--rank", "3", "--seed", "5", "--layout", layout, "--out", str(out)],
                   check=True, capture_output=True)
    written = vek.read_ratings(out)
    made = vek.synth(70, 45, density=0.12, rank=3, seed=5)
    np.testing.assert_array_equal(written.ratings, made.ratings)
    assert written.user_ids == made.user_ids and written.item_ids == made.item_ids


def test_inject_and_detect_take_it_as_it_is():
    honest = vek.synth(50, 30, density=0.2, seed=2)
    attacked = vek.inject(honest, "average", attack_size=0.1, filler_size=0.1, seed=2)
    assert attacked.ratings.shape == (55, 30) and list(attacked.attackers) == [50, 51, 52, 53, 54]
    X, S, E = vek.detect(attacked.ratings, attacked.malicious_location, [0, 0, 0, 2],
                         verbose=False)
    assert S.shape == (55, 30)


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(users=0, items=5), ValueError, "users must be at least 1, not 0"),
    (dict(users=5, items=-1), ValueError, "items must be at least 1, not -1"),
    (dict(users=5, items=5, density=0), ValueError, r"density must be in \(0, 1\], not 0"),
    (dict(users=5, items=5, density=float("nan")), ValueError, "density must be in"),
    (dict(users=5, items=5, rank=1001), ValueError, "rank must be from 1 to 1000, not 1001"),
    (dict(users=65536, items=32768), ValueError, "more than the module's limit of 2147483647"),
    (dict(users=2**31, items=1), ValueError, "users must be in"),
    (dict(users=5, items=5, seed=-1), ValueError, "seed must be in"),
    (dict(users=5.0, items=5), TypeError, "users must be an int"),
    (dict(users=5, items=5, density="0.1"), TypeError, "density must be a number"),
    (dict(users=5, items=5, density=True), TypeError, "density must be a number"),
])
def test_refusals_name_the_value(kwargs, error, message):
    with pytest.raises(error, match=message):
        vek.synth(**kwargs)
