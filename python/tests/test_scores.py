"""The users' scores besides user_scores: the peer detectors and VEK's
residual score, against direct numpy computations on small fixtures."""
import numpy as np
import pytest

import vek

# Rows 1 and 4 are the same user; row 5 has no rating, column 4 no rater.
PEER_RATINGS = [[5, 3, 0, 1, 0],
                [4, 0, 2, 0, 0],
                [1, 1, 5, 5, 0],
                [0, 4, 4, 2, 0],
                [4, 0, 2, 0, 0],
                [0, 0, 0, 0, 0]]
NO_RATING = -2.0  # what every user without a rating scores


def rdma(R):
    observed = R > 0
    count = observed.sum(axis=0)
    mean = R.sum(axis=0) / np.maximum(count, 1)
    deviation = np.where(observed, np.abs(R - mean) / np.maximum(count, 1), 0.0)
    rated = observed.sum(axis=1)
    return np.where(rated > 0, deviation.sum(axis=1) / np.maximum(rated, 1), NO_RATING)


def popularity(R):
    observed = R > 0
    rated = observed.sum(axis=1)
    mean_count = (observed * observed.sum(axis=0)).sum(axis=1) / np.maximum(rated, 1)
    active = mean_count[rated > 0]
    z = np.abs(mean_count - active.mean()) / active.std()
    return np.where(rated > 0, z, NO_RATING)


def check_ranking(scores, m):
    """ranking: highest score first, ties by row; rank its inverse, 1-based."""
    assert scores.ranking.tolist() == np.lexsort((np.arange(m), -scores.score)).tolist()
    np.testing.assert_array_equal(scores.rank[scores.ranking], np.arange(1, m + 1))
    assert all(a.dtype == np.int64 for a in (scores.flagged, scores.ranking, scores.rank))


@pytest.mark.parametrize("detector,reference", [("rdma", rdma), ("RDMA", rdma),
                                                ("popularity", popularity)])
def test_peer_scores_against_numpy(detector, reference):
    # A nested list of ints: converted as for detect().
    scores = vek.peer_scores(PEER_RATINGS, detector)
    np.testing.assert_allclose(scores.score, reference(np.array(PEER_RATINGS, float)),
                               rtol=1e-12)
    assert scores.score[1] == scores.score[4]
    assert not scores.flagged.any()
    check_ranking(scores, len(PEER_RATINGS))
    assert scores.ranking[-1] == 5


def attacked(filler):
    """100 honest users, then 10 profiles pushing item 0 with 10 filler
    items each: at the items' rounded means, or drawn around the global
    mean with the global spread."""
    honest = vek.synth(100, 40, density=0.5, rank=2, seed=1).ratings
    rng = np.random.default_rng(1)
    observed = honest[honest > 0]
    item_means = honest.sum(axis=0) / (honest > 0).sum(axis=0)
    profiles = np.zeros((10, 40))
    for profile in profiles:
        items = rng.choice(np.arange(1, 40), 10, replace=False)
        if filler == "item means":
            values = item_means[items]
        else:
            values = observed.mean() + observed.std() * rng.standard_normal(10)
        profile[items] = np.clip(np.round(values), 1, 5)
        profile[0] = 5
    return np.vstack([honest, profiles]), np.arange(100, 110)


@pytest.mark.parametrize("names,filler", [(("degsim", "DegSim"), "item means"),
                                          (("pca-varselect", "pca", "PCA"), "random")])
def test_peer_scores_rank_an_attack_high(names, filler):
    ratings, attackers = attacked(filler)
    first = vek.peer_scores(ratings, names[0])
    assert first.score.shape == (110,) and first.score.dtype == np.float64
    check_ranking(first, 110)
    # Chance would put about 2 of the 10 among the top 20.
    assert (first.rank[attackers] <= 20).sum() >= 8, first.rank[attackers]
    # The same bits on every call, under every spelling of the name.
    for name in names:
        again = vek.peer_scores(np.ascontiguousarray(ratings), name)
        np.testing.assert_array_equal(again.score, first.score)
        np.testing.assert_array_equal(again.ranking, first.ranking)


@pytest.mark.parametrize("shape", [(0, 4), (3, 0)])
def test_peer_scores_of_matrices_without_entries(shape):
    for detector in ("rdma", "degsim", "pca", "popularity"):
        scores = vek.peer_scores(np.zeros(shape), detector)
        np.testing.assert_array_equal(scores.score, np.full(shape[0], NO_RATING))
        assert scores.ranking.tolist() == list(range(shape[0]))


def residual_fixture():
    """X exactly rank 2; ratings 3 + X where observed, but row 2's off by
    its deviations; row 5 rates nothing."""
    U = np.array([[0.5, 0.2], [-0.4, 0.3], [0.3, -0.5], [0.1, 0.4], [-0.2, -0.3],
                  [0.4, 0.1]])
    V = np.array([[1.0, 0.5], [-0.8, 1.2], [0.6, -1.0], [1.1, 0.9]])
    X = U @ V.T
    observed = np.array([[1, 1, 0, 1], [1, 0, 1, 1], [1, 1, 1, 0], [0, 1, 1, 1],
                         [1, 1, 0, 1], [0, 0, 0, 0]], bool)
    ratings = np.where(observed, 3 + X, 0.0)
    deviation = np.array([1.0, -0.5, 2.0])
    ratings[2, :3] += deviation
    # Flags at observed ratings count; those elsewhere, NaN and -0.0 do not.
    S = np.zeros_like(X)
    S[0, 0], S[0, 2], S[1, 0], S[1, 1], S[3, 1] = 0.3, 0.7, np.nan, -0.0, -0.1
    return X, S, ratings, observed, np.mean(deviation ** 2)


def test_residual_scores_against_numpy():
    X, S, ratings, observed, deviant = residual_fixture()
    scores = vek.residual_scores(X, S, ratings)
    assert scores.taste_rank == 2
    expected = np.zeros(6)
    expected[2] = deviant
    np.testing.assert_allclose(scores.score, expected, rtol=1e-12, atol=1e-20)
    assert scores.flagged.tolist() == [1, 0, 0, 1, 0, 0]
    assert scores.ranking[0] == 2 and scores.rank[2] == 1
    np.testing.assert_array_equal(scores.rank[scores.ranking], np.arange(1, 7))

    # One direction: the second is then a residual of every user.
    u, s, vt = np.linalg.svd(X)
    taste = s[0] * np.outer(u[:, 0], vt[0])
    squared = np.where(observed, (ratings - 3 - taste) ** 2, 0.0)
    expected = squared.sum(axis=1) / np.maximum(observed.sum(axis=1), 1)
    one = vek.residual_scores(X, S, ratings, taste_rank=1)
    assert one.taste_rank == 1
    np.testing.assert_allclose(one.score, expected, rtol=1e-9)
    assert one.score[5] == 0.0
    assert one.ranking.tolist() == np.lexsort((np.arange(6), -one.flagged,
                                               -one.score)).tolist()


def test_residual_scores_of_an_empty_matrix():
    scores = vek.residual_scores(np.zeros((0, 3)), np.zeros((0, 3)), np.zeros((0, 3)))
    assert scores.score.shape == (0,) and scores.ranking.shape == (0,)


R = np.array(PEER_RATINGS, float)
X, S, RATINGS, _, _ = residual_fixture()


def with_value(array, i, j, value):
    array = array.copy()
    array[i, j] = value
    return array


BAD_CALLS = [
    # (name, call, exception, message pattern)
    ("unknown detector", lambda: vek.peer_scores(R, "svm"), ValueError,
     r"^detector must be 'rdma', 'degsim', 'pca-varselect' \(or 'pca'\) or 'popularity', "
     r"not 'svm'$"),
    ("detector not a str", lambda: vek.peer_scores(R, 1), TypeError,
     r"^detector must be a str, not int\.$"),
    ("peer NaN", lambda: vek.peer_scores(with_value(R, 3, 1, np.nan)), ValueError,
     r"^ratings must hold finite numbers \(0 for no rating\), but ratings\[3, 1\] is nan\.$"),
    ("peer -Inf, first in column order",
     lambda: vek.peer_scores(with_value(with_value(R, 0, 2, np.inf), 4, 1, -np.inf)),
     ValueError, r"ratings\[4, 1\] is -inf\.$"),
    ("peer 1-D", lambda: vek.peer_scores(R[0]), ValueError,
     r"^ratings must be a 2-D array \(users x items\), but it has 1 dimension"),
    ("peer bool", lambda: vek.peer_scores(R > 0), TypeError, r"dtype is bool\.$"),
    ("X shape", lambda: vek.residual_scores(X[:, :3], S, RATINGS), ValueError,
     r"^X must have the shape of ratings \(6 x 4\), but it is 6 x 3\.$"),
    ("S shape", lambda: vek.residual_scores(X, S.T, RATINGS), ValueError,
     r"^S must have the shape of ratings \(6 x 4\), but it is 4 x 6\.$"),
    ("negative taste_rank", lambda: vek.residual_scores(X, S, RATINGS, taste_rank=-1),
     ValueError, r"^taste_rank must be in \[0, 2147483647\], but it is -1\.$"),
    ("taste_rank not an int", lambda: vek.residual_scores(X, S, RATINGS, taste_rank=2.0),
     TypeError, r"^taste_rank must be an int, not float\.$"),
    ("taste_rank positional", lambda: vek.residual_scores(X, S, RATINGS, 2), TypeError, ""),
    ("NaN in X", lambda: vek.residual_scores(with_value(X, 1, 2, np.nan), S, RATINGS),
     ValueError, r"^X must hold finite numbers, but X\[1, 2\] is nan\.$"),
    ("Inf in ratings", lambda: vek.residual_scores(X, S, with_value(RATINGS, 0, 3, np.inf)),
     ValueError, r"^ratings must hold finite numbers \(0 for no rating\), but "
                 r"ratings\[0, 3\] is inf\.$"),
]


@pytest.mark.parametrize("name,call,exception,pattern", BAD_CALLS,
                         ids=[case[0] for case in BAD_CALLS])
def test_refused(name, call, exception, pattern):
    with pytest.raises(exception, match=pattern):
        call()
