"""The ratings every entry takes (Detector.fit, inject, calibrate, sweep),
read one way: as a rating file's reader would read the same ratings, and
refused, naming the input and the fault, where it would refuse them."""
import threading

import numpy as np
import pytest

import vek

pandas = pytest.importorskip("pandas")
sparse = pytest.importorskip("scipy.sparse")

FIXED = dict(tau=0.3, fast=False, params=[0, 0, 0, 10])
QUICK = dict(models="random", seeds=1, params=[0, 0, 0, 5], max_jobs=0)
GRID = dict(models="random", attack_sizes=0.1, fillers=0.1, seeds=1, taus=[0.3],
            params=[0, 0, 0, 5])

# Each entry on data: the refusals below come before any job runs.
ENTRIES = {
    "Detector.fit": lambda data, **kw: vek.Detector(**dict(FIXED, **kw)).fit(data),
    "inject": lambda data, **kw: vek.inject(data, **kw),
    "calibrate": lambda data, **kw: vek.calibrate(data, **dict(QUICK, **kw)),
    "sweep": lambda data, **kw: vek.sweep(data, **dict(GRID, **kw)),
}


@pytest.fixture(scope="module")
def honest():
    return vek.synth(60, 50, density=0.2, seed=4)


def triples(data):
    users, items = np.nonzero(data.ratings)
    return [(int(data.user_ids[u]), int(data.item_ids[i]), float(data.ratings[u, i]))
            for u, i in zip(users, items)]


def frame(data):
    return pandas.DataFrame(triples(data), columns=["user", "item", "rating"])


def with_nan_users(data, rows, dtype):
    f = frame(data).astype({"user": dtype})
    f.loc[rows, "user"] = np.nan if dtype is float else None
    return f


REFUSED = [
    # (case, data from the honest ratings, exception, message)
    ("NaN user ids, float column", lambda d: with_nan_users(d, [4, 9, 17], float), ValueError,
     r"^data: 3 rows have a NaN or missing user id \(rows 4, 9, 17, counting from 0\)"),
    ("missing user ids, object column", lambda d: with_nan_users(d, [2], object), ValueError,
     r"^data: 1 row has a NaN or missing user id \(row 2, counting from 0\)"),
    ("NaN item id in tuples",
     lambda d: [(1, 1, 5.0), (1, float("nan"), 4.0), (2, 1, 3.0), (2, 2, 1.0)], ValueError,
     r"^data: 1 row has a NaN or missing item id \(row 1,"),
    ("centred dense matrix", lambda d: np.where(d.ratings > 0, d.ratings - 3.5, 0.0),
     ValueError, r"^data: \d+ of its \d+ non-zero entries are negative \(the first: data\[\d+, "
                 r"\d+\] is -\d\.5\); a rating is a number > 0"),
    ("centred sparse matrix",
     lambda d: sparse.csr_matrix(np.where(d.ratings > 0, d.ratings - 3.5, 0.0)),
     ValueError, r"^data: \d+ of its \d+ non-zero entries are negative"),
    ("empty DataFrame", lambda d: pandas.DataFrame(), ValueError,
     r"^data is empty: it holds no ratings\.$"),
    ("DataFrame of no rows", lambda d: frame(d).iloc[:0], ValueError,
     r"^data is empty: it holds no ratings\.$"),
    ("all-zero matrix", lambda d: np.zeros((5, 4)), ValueError,
     r"^data is empty: it holds no ratings\.$"),
    ("no tuples", lambda d: [], ValueError, r"^data is empty: it holds no ratings\.$"),
    ("1 x 1", lambda d: np.array([[4.0]]), ValueError,
     r"^data holds ratings of 1 user and 1 item: too few to rank users by"),
    ("one user's tuples", lambda d: [("u", "a", 5.0), ("u", "b", 3.0)], ValueError,
     r"^data holds ratings of 1 user and 2 items"),
    ("5 and '5' rate one item twice", lambda d: [(5, "a", 4.0), ("5", "a", 2.0), (6, "a", 1.0)],
     ValueError, r"^data: user '5' rates item 'a' twice\.$"),
]


@pytest.mark.parametrize("entry", sorted(ENTRIES))
@pytest.mark.parametrize("case, make, exception, message", REFUSED, ids=[c[0] for c in REFUSED])
def test_every_entry_refuses_what_the_file_reader_would(honest, entry, case, make, exception,
                                                        message):
    with pytest.raises(exception, match=message):
        ENTRIES[entry](make(honest))


def split_ratings(data):
    """The ratings as a COO matrix in which every 7th rating is two entries
    of half its value, which scipy sums back."""
    users, items = np.nonzero(data.ratings)
    values = data.ratings[users, items]
    split = np.arange(0, len(values), 7)
    values[split] /= 2
    return sparse.coo_matrix((np.concatenate([values, values[split]]),
                              (np.concatenate([users, users[split]]),
                               np.concatenate([items, items[split]]))),
                             shape=data.ratings.shape)


def mixed_ids(data):
    # The same users, half of their rows with the id as text.
    f = frame(data).astype({"user": object})
    f.loc[f.index[::2], "user"] = f["user"][::2].map(str)
    return f


SAME = [
    # (case, data, the same ratings as the reference of that case)
    ("5 and '5' in one column", mixed_ids, lambda d: frame(d).astype({"user": str})),
    ("float ids of a column that held NaN", lambda d: frame(d).astype({"user": float}), frame),
    ("COO duplicates summed", split_ratings, lambda d: d.ratings),
    ("tuples with a timestamp", lambda d: [t + (881250949,) for t in triples(d)], triples),
    # Column names in any case, or none known: user, item, rating by position.
    ("userID, MovieId, Rating", lambda d: frame(d).set_axis(["userID", "MovieId", "Rating"],
                                                           axis=1), frame),
    ("unnamed columns with a timestamp",
     lambda d: frame(d).assign(t=881250949).set_axis(["a", "b", "c", "d"], axis=1), frame),
]


@pytest.mark.parametrize("case, make, reference", SAME, ids=[c[0] for c in SAME])
def test_inputs_read_as_the_same_ratings(honest, case, make, reference):
    got = vek.Detector(**FIXED).fit(make(honest))
    expected = vek.Detector(**FIXED).fit(reference(honest))
    np.testing.assert_array_equal(got.S_, expected.S_)
    assert list(got.user_ids_) == list(expected.user_ids_)
    assert list(got.ranking_) == list(expected.ranking_)


def test_inject_reads_long_ratings_as_fit_does(honest):
    attack = dict(attack_size=0.05, filler=0.1, seed=2)
    from_frame = vek.inject(frame(honest), **attack)
    expected = vek.inject(honest, **attack)
    np.testing.assert_array_equal(from_frame.ratings, expected.ratings)
    assert from_frame.user_ids == expected.user_ids and from_frame.item_ids == expected.item_ids
    assert from_frame.attacker_ids == expected.attacker_ids


def test_long_ratings_with_ids_besides_are_refused(honest):
    with pytest.raises(ValueError, match="long ratings, which carry their own ids"):
        vek.inject(frame(honest), user_ids=honest.user_ids)


@pytest.fixture(scope="module")
def closed_client():
    distributed = pytest.importorskip("distributed")
    client = distributed.Client(processes=False, dashboard_address=None)
    client.close()
    return client


OPTIONS = [
    # (entry, options, exception, message)
    ("Detector.fit", dict(fast="no"), TypeError, r"^fast must be True or False, not 'no'\.$"),
    ("calibrate", dict(fast="no"), TypeError, r"^fast must be True or False"),
    ("sweep", dict(fast=1), TypeError, r"^fast must be True or False, not 1\.$"),
    ("Detector.fit", dict(n_jobs=0), ValueError,
     r"^n_jobs must be in \[1, 1000000\], or None or -1 for every core, but it is 0\.$"),
    ("calibrate", dict(n_jobs=0), ValueError, r"^n_jobs must be in .* but it is 0\.$"),
    ("sweep", dict(n_jobs=0), ValueError, r"^n_jobs must be in .* but it is 0\.$"),
    ("Detector.fit", dict(n_jobs=2.0), TypeError, r"^n_jobs must be an int or None"),
]


@pytest.mark.parametrize("entry, options, exception, message", OPTIONS,
                         ids=["%s %s" % (c[0], c[1]) for c in OPTIONS])
def test_options_of_the_wrong_kind_are_refused(honest, entry, options, exception, message):
    with pytest.raises(exception, match=message):
        ENTRIES[entry](honest, **options)


def test_detect_takes_fast_as_a_bool_only(honest):
    with pytest.raises(TypeError, match="^fast must be True or False"):
        vek.detect(honest.ratings, fast="no", verbose=False)


@pytest.mark.parametrize("entry", ["calibrate", "sweep"])
def test_a_closed_dask_client_is_named(honest, closed_client, entry):
    with pytest.raises(ValueError, match="^client: the Dask client is closed"):
        ENTRIES[entry](honest, client=closed_client)


def test_one_detector_fitted_from_many_threads_holds_one_fit_whole(honest):
    # Two inputs of other sizes, so that parts of two fits cannot fit together.
    inputs = [honest, vek.synth(30, 40, density=0.3, seed=8)]
    alone = [vek.Detector(**FIXED).fit(data) for data in inputs]
    shared = vek.Detector(**FIXED)
    barrier = threading.Barrier(16)
    errors = []

    def fit(k):
        try:
            barrier.wait()
            shared.fit(inputs[k % 2])
        except BaseException as error:  # reported by the main thread
            errors.append(error)

    threads = [threading.Thread(target=fit, args=(k,)) for k in range(16)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    expected = next(a for a in alone if len(a.user_ids_) == len(shared.user_ids_))
    np.testing.assert_array_equal(shared.S_, expected.S_)
    np.testing.assert_array_equal(shared.scores_, expected.scores_)
    assert list(shared.ranking_) == list(expected.ranking_)
    assert list(shared.suspects_) == list(expected.suspects_)


@pytest.mark.parametrize("entry", sorted(ENTRIES))
def test_an_id_array_read_as_a_matrix_is_warned_of(honest, entry):
    rows = np.array(triples(honest), float)        # (user, item, rating) as plain numbers
    with pytest.warns(vek.VekWarning, match=r"^data is a \d+ x 3 numeric array, read as \d+ "
                                            r"users x 3 items; its first two columns look like "
                                            r"user and item ids"):
        try:
            ENTRIES[entry](rows)
        except ValueError:
            pass    # a 3-item matrix may then be refused for what it is


@pytest.mark.parametrize("matrix", [
    np.array([[5, 3, 0], [4, 0, 1], [1, 2, 5]] * 4, float),   # a matrix of 3 items, ratings 1-5
    np.arange(1, 61, dtype=float).reshape(12, 5),           # 5 columns: never rows of ids
])
def test_a_plain_matrix_is_not_warned_of(matrix):
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error", vek.VekWarning)
        vek._inputs._warn_of_id_columns(matrix, "data")
