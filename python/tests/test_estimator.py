"""vek.Detector: the estimator on every input kind, its parameters, repr
and warnings."""
import warnings

import numpy as np
import pytest

import vek
from conftest import assert_same_table

FIXED = dict(tau=0.3, fast=False, params=[0, 0, 0, 10])


@pytest.fixture(scope="module")
def attacked():
    honest = vek.synth(60, 50, density=0.2, seed=4)
    return vek.inject(honest, "average", attack_size=0.1, filler=0.2, seed=3)


def as_triples(data, kind):
    users, items = np.nonzero(data.ratings)
    return [(kind(data.user_ids[u]), kind(data.item_ids[i]), float(data.ratings[u, i]))
            for u, i in zip(users, items)]


def written(data, folder):
    path = folder / "ratings.tsv"
    path.write_text("".join("%s\t%s\t%g\n" % t for t in as_triples(data, str)))
    return path


# Each input gives the ratings of `attacked` in the same row order, so the
# scores agree; ids are the input's own (row numbers for a matrix).
INPUTS = {
    "path": (lambda d, tmp: written(d, tmp), str),
    "path as str": (lambda d, tmp: str(written(d, tmp)), str),
    "RatingFile": (lambda d, tmp: vek.RatingFile(d.ratings, d.user_ids, d.item_ids), str),
    "Injection": (lambda d, tmp: d, str),
    "dense matrix": (lambda d, tmp: d.ratings, lambda row_id: int(row_id) - 1),
    "triples, str ids": (lambda d, tmp: as_triples(d, str), str),
    "triples, int ids": (lambda d, tmp: as_triples(d, int), int),
    "object array": (lambda d, tmp: np.array(as_triples(d, str), dtype=object), str),
}


@pytest.mark.parametrize("kind", sorted(INPUTS))
def test_every_input_kind_gives_the_same_scores_under_its_own_ids(attacked, kind, tmp_path):
    make, id_of = INPUTS[kind]
    reference = vek.Detector(**FIXED).fit(attacked.ratings)
    d = vek.Detector(**FIXED).fit(make(attacked, tmp_path))
    np.testing.assert_array_equal(d.scores_, reference.scores_)
    expected = [id_of(attacked.user_ids[row]) for row in reference.ranking_]
    assert list(d.ranking_) == expected
    assert list(d.user_ids_) == [id_of(u) for u in attacked.user_ids]


def test_sparse_and_data_frame_inputs(attacked):
    sparse = pytest.importorskip("scipy.sparse")
    pandas = pytest.importorskip("pandas")
    reference = vek.Detector(**FIXED).fit(attacked.ratings)
    d = vek.Detector(**FIXED).fit(sparse.csr_matrix(attacked.ratings))
    np.testing.assert_array_equal(d.scores_, reference.scores_)
    assert list(d.ranking_) == list(reference.ranking_)
    frame = pandas.DataFrame(as_triples(attacked, int), columns=["userId", "movieId", "rating"])
    d = vek.Detector(**FIXED).fit(frame.sample(frac=1.0, random_state=1))   # any row order
    np.testing.assert_array_equal(d.scores_, reference.scores_)
    assert list(d.ranking_) == [int(attacked.user_ids[r]) for r in reference.ranking_]
    with pytest.raises(ValueError, match="needs a user column"):
        vek.Detector(**FIXED).fit(frame.rename(columns={"userId": "who"}))


def test_ids_not_rows_in_the_results(attacked):
    # Ids whose byte order is not the rows' order: u0, u1, u10, u11, ...
    name = {row: "u%d" % row for row in range(len(attacked.user_ids))}
    users, items = np.nonzero(attacked.ratings)
    triples = [(name[u], int(i), attacked.ratings[u, i]) for u, i in zip(users, items)]
    d = vek.Detector(**FIXED).fit(triples)
    reference = vek.Detector(**FIXED).fit(attacked.ratings)
    assert list(d.user_ids_) == sorted(name.values())
    # Other row order, other rounding in the decomposition: equal to rounding.
    assert dict(zip(d.user_ids_, d.scores_)) == pytest.approx(
        {name[r]: s for r, s in enumerate(reference.scores_)}, rel=1e-9)
    by_id = dict(zip(d.user_ids_, d.scores_))
    ranked = [by_id[u] for u in d.ranking_]
    assert ranked == sorted(ranked, reverse=True) and d.ranking_[0] == name[reference.ranking_[0]]
    flagged = dict(zip(d.user_ids_, d.flagged_))
    assert list(d.suspects_) == [u for u in d.ranking_ if flagged[u]][:10]


@pytest.mark.parametrize("data, message", [
    ([("a", "x", 5), ("a", "x", 4)], "user 'a' rates item 'x' twice"),
    ([("a", "x", 5), ("b", "x", 0)], "finite number > 0"),
    ([("a", "x", "five")], "must be numbers"),
])
def test_bad_long_ratings_are_named(data, message):
    with pytest.raises((ValueError, TypeError), match=message):
        vek.Detector(**FIXED).fit(data)


def test_the_detection_and_scores_are_those_of_the_functions(attacked):
    # The same BLAS threads for both: the fast route's last bits depend on them.
    d = vek.Detector(tau=0.3, user_score="residual", fast=True, top=4, threads=1).fit(attacked)
    X, S, _ = vek.detect(attacked.ratings, tau=0.3, fast=True, verbose=False, threads=1)
    np.testing.assert_array_equal(d.S_, S)
    scores = vek.residual_scores(X, S, attacked.ratings)
    np.testing.assert_array_equal(d.scores_, scores.score)
    assert list(d.suspects_) == [attacked.user_ids[r] for r in scores.ranking[:4]]
    assert d.tau_ == 0.3 and d.score_ == "residual" and d.calibration_ is None


def test_tau_size_is_the_module_default(attacked):
    d = vek.Detector(tau="size", fast=False).fit(attacked.ratings)
    assert d.tau_ == pytest.approx(0.3769)       # the small-matrix default
    X, S, _ = vek.detect(attacked.ratings, verbose=False)
    np.testing.assert_array_equal(d.S_, S)


def test_tau_auto_is_the_calibrations_with_its_seed(attacked):
    quick = dict(models="random", seeds=1, params=[0, 0, 0, 10])
    d = vek.Detector(random_state=5, **quick).fit(attacked)
    c = vek.calibrate(attacked.ratings, user_ids=attacked.user_ids, item_ids=attacked.item_ids,
                      seed=5, **quick)
    assert d.tau_ == c.tau and d.calibration_.tau == c.tau and d.score_ == c.score
    assert_same_table(d.calibration_.table, c.table)


def test_tau_auto_on_a_real_sized_attack_finds_the_attackers():
    honest = vek.synth(200, 300, density=0.1, seed=3)
    attacked = vek.inject(honest, "random", attack_size=0.05, filler=0.05, seed=2)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        d = vek.Detector().fit(attacked)
    assert isinstance(d.calibration_, vek.Calibration)
    # No item stands out at the residual score's tau; the target does at
    # the items score's own, which then ranks the users, as vek detect says.
    assert d.calibration_.score == "residual" and d.score_ == "items"
    assert d.tau_ != d.calibration_.tau
    assert any("at tau %.4g, the items score's own" % d.tau_ in str(w.message) for w in caught)
    found = set(d.suspects_) & set(attacked.attacker_ids)
    assert len(found) >= 5, (list(d.suspects_), attacked.attacker_ids)


def test_a_peer_detector_ranks_without_the_module(attacked):
    d = vek.Detector(detector="rdma").fit(attacked)
    peer = vek.peer_scores(attacked.ratings, "rdma")
    assert list(d.ranking_) == [attacked.user_ids[r] for r in peer.ranking]
    assert d.tau_ is None and d.S_ is None and d.X_ is None and d.calibration_ is None
    with pytest.raises(ValueError, match="score sets VEK"):
        vek.Detector(detector="rdma", user_score="sum").fit(attacked)


@pytest.mark.parametrize("params, error, message", [
    (dict(tau="big"), ValueError, "tau must be 'auto', 'size' or a number"),
    (dict(tau=-1.0), ValueError, "tau must be"),
    (dict(tau=1e-300), ValueError, "^tau 1e-300 is too small: .* at least"),
    (dict(tau=0.3, params=[0, 0, 0, 3.5]), ValueError, "^num_iterations must be a whole number"),
    (dict(tau=0.3, params=[0, 0, 0, 2**31]), ValueError, "not 2147483648"),
    (dict(detector="magic"), ValueError, "detector must be 'vek', 'rdma'"),
    (dict(score="best"), ValueError, "score must be"),
    (dict(top=-1), ValueError, "top must be in"),
    (dict(random_state=-3), ValueError, "random_state must be in"),
    (dict(contamination="some"), ValueError, "contamination must be 'auto' or a share"),
    (dict(contamination=0.0), ValueError, r"share in \(0, 0.5\], but it is 0.0"),
    (dict(contamination=0.51), ValueError, "but it is 0.51"),
    (dict(contamination=float("nan")), ValueError, "but it is nan"),
    (dict(contamination=True), TypeError, "contamination must be 'auto' or a number, not bool"),
    (dict(contamination=None), TypeError, "not NoneType"),
    (dict(contamination=[0.1]), TypeError, "not list"),
])
def test_bad_parameters_are_refused_by_fit_by_name(attacked, params, error, message):
    d = vek.Detector(**params)        # the constructor only stores them
    with pytest.raises(error, match=message):
        d.fit(attacked)


def test_get_and_set_params_round_trip():
    d = vek.Detector(tau=0.2, top=5, n_jobs=2, target_band=(3, None))
    params = d.get_params()
    assert params["tau"] == 0.2 and params["top"] == 5 and params["detector"] == "vek"
    clone = vek.Detector(**params)
    assert clone.get_params() == params and repr(clone) == repr(d)
    assert d.set_params(tau="auto", fast=False) is d
    assert d.get_params()["tau"] == "auto" and d.fast is False
    with pytest.raises(ValueError, match=r"no parameter 'taus'.*valid parameters: tau, detector"):
        d.set_params(taus=0.3)
    with pytest.raises(TypeError):
        vek.Detector(0.3)              # keyword-only, as scikit-learn's


@pytest.mark.parametrize("params, text", [
    ({}, "Detector()"),
    (dict(tau=0.2, fast=False), "Detector(tau=0.2, fast=False)"),
    (dict(tau="auto", detector="vek", top=10), "Detector()"),
    (dict(params=np.array([0.2, 0, 0, 10])), "Detector(params=array([ 0.2,  0. ,  0. , 10. ]))"),
    (dict(top=True), "Detector(top=True)"),     # equal to 1, not to the default
])
def test_repr_shows_only_what_differs_from_the_defaults(params, text):
    assert repr(vek.Detector(**params)) == text


@pytest.mark.parametrize("tau, score, message", [
    (50.0, "sum", "S flags no rating at tau 50.*lower tau, or use tau='auto'"),
    (0.05, "sum", "S flags every user at tau 0.05.*Raise tau, or use tau='auto'"),
    # The residual score ranks from X alone: an empty S leaves its ranking
    # standing, as vek detect says too.
    (50.0, "residual", "^S flags no rating at tau 50: the ranking by the residual score stands, "
                       "but no rating is marked malicious; a lower tau marks some.$"),
    (0.05, "residual", "S flags every user at tau 0.05.*Raise tau, or use tau='auto'"),
])
def test_warns_when_the_flags_tell_no_user_apart(attacked, tau, score, message):
    with pytest.warns(vek.VekWarning, match=message) as caught:
        detector = vek.Detector(tau=tau, score=score, fast=False).fit(attacked)
    assert issubclass(vek.VekWarning, UserWarning)
    assert len([w for w in caught if w.category is vek.VekWarning]) == 1
    # Pointed at the caller's line, not at the package.
    assert caught[0].filename == __file__
    if score == "residual":
        assert len(set(detector.scores_)) > 1


def test_a_diverged_decomposition_is_an_error_not_a_ranking(attacked):
    # At tau 0.001 X grows to about 1e96 without turning NaN.
    detector = vek.Detector(tau=0.001, fast=False)
    with pytest.raises(RuntimeError, match="decomposition diverged at tau 0.001") as raised:
        detector.fit(attacked)
    assert raised.value.identifier == "VEK:diverged"
    assert not hasattr(detector, "ranking_")


def test_no_warning_for_a_useful_tau(attacked):
    with warnings.catch_warnings():
        warnings.simplefilter("error", vek.VekWarning)
        vek.Detector(**FIXED).fit(attacked)


@pytest.fixture(scope="module")
def leaky():
    """40 users rating among the 30 first items, and 3 rating 8 items nobody
    else rates: the popularity score sets them far above the rest (3.4
    against 1.16 at most), tied."""
    rng = np.random.default_rng(0)
    R = np.zeros((43, 50))
    for user in range(40):
        items = rng.choice(30, size=8, replace=False)
        R[user, items] = rng.integers(1, 6, size=8)
    R[40:, 40:48] = 5
    return R


def test_labels_follow_pyods_conventions(leaky):
    d = vek.Detector(detector="popularity").fit(leaky)
    assert d.contamination == "auto"
    np.testing.assert_array_equal(d.decision_scores_, d.scores_)
    assert d.labels_.dtype == np.int64 and set(np.unique(d.labels_)) <= {0, 1}
    # 1 = attacker: exactly the users at or above the threshold, the top of the ranking.
    np.testing.assert_array_equal(d.labels_, (d.decision_scores_ >= d.threshold_).astype(int))
    assert list(d.user_ids_[d.labels_ == 1]) == [40, 41, 42] and d.n_attackers_ == 3
    assert set(d.ranking_[:3]) == {40, 41, 42}
    assert d.contamination_basis_.startswith("a gap in the scores after rank 3: 3.398 against "
                                             "1.161 below")


def test_auto_says_when_there_is_no_gap(attacked):
    d = vek.Detector(**FIXED).fit(attacked)
    assert d.n_attackers_ == 0 and not d.labels_.any() and d.threshold_ == np.inf
    assert d.contamination_basis_.startswith("no clear gap")


@pytest.mark.parametrize("share, count", [
    (0.07, 3),     # 3.01 users: the tied three
    (0.05, 0),     # 2.15: the cut would split the tie, which stays out whole
    (0.5, 21),
])
def test_a_share_takes_that_many_of_the_ranking(leaky, share, count):
    d = vek.Detector(detector="popularity", contamination=share)
    labels = d.fit_predict(leaky)
    assert labels.sum() == d.n_attackers_ == count
    assert set(d.user_ids_[labels == 1]) == set(d.ranking_[:count])
    assert d.threshold_ == (np.inf if count == 0 else d.decision_scores_[labels == 1].min())
    assert "the top %g%% of 43 users" % (share * 100) in d.contamination_basis_


def test_predict_and_decision_function_answer_for_the_fitted_ratings_only(attacked, tmp_path):
    d = vek.Detector(**FIXED)
    with pytest.raises(ValueError, match="not fitted yet"):
        d.predict()
    labels = d.fit_predict(attacked)
    np.testing.assert_array_equal(d.predict(), labels)
    np.testing.assert_array_equal(d.decision_function(), d.decision_scores_)
    # The same ratings again, in another form, are the fitted ones.
    same = vek.RatingFile(attacked.ratings.copy(), attacked.user_ids, attacked.item_ids)
    np.testing.assert_array_equal(d.predict(same), labels)
    path = tmp_path / "same.tsv"
    path.write_text("".join("%s\t%s\t%g\n" % t for t in as_triples(attacked, str)))
    fitted_on_file = vek.Detector(**FIXED)
    fitted_on_file.fit(path)
    np.testing.assert_array_equal(fitted_on_file.predict(str(path)), labels)
    # Anything else is refused: there is no model of other users. One
    # rating changed, or the same matrix under other ids, is other data.
    changed = attacked.ratings.copy()
    first = np.nonzero(changed[0])[0][0]
    changed[0, first] = 1 + changed[0, first] % 5
    others = [vek.RatingFile(changed, attacked.user_ids, attacked.item_ids), attacked.ratings]
    for method in (d.predict, d.decision_function):
        for other in others:
            with pytest.raises(ValueError, match="fitted on only.*fit_predict") as raised:
                method(other)
            assert raised.value.identifier == "VEK:transductive"
    # The answers are copies: changing one leaves the detector as it was.
    d.predict()[:] = 7
    assert set(np.unique(d.labels_)) <= {0, 1}


def test_suspect_items_name_the_pushed_target_first():
    honest = vek.synth(200, 300, density=0.1, seed=3)
    attacked = vek.inject(honest, "average", attack_size=0.1, filler=0.05, seed=2,
                          target_band=(5, 15))
    d = vek.Detector(tau=0.3, fast=True, threads=1).fit(attacked)
    items = d.suspect_items_
    assert items.dtype.names == ("rank", "item", "direction", "score", "flagged_ratings",
                                 "raters")
    assert list(items["rank"]) == list(range(1, len(items) + 1))
    assert (items["item"][0], items["direction"][0]) == (attacked.target_ids[0], "push")
    assert np.all(np.diff(items["score"]) <= 0)
    # The counts are those of the matrices the detector kept.
    column = list(d.item_ids_).index(items["item"][0])
    observed = attacked.ratings[:, column] > 0
    assert items["raters"][0] == observed.sum()
    assert items["flagged_ratings"][0] == np.count_nonzero(d.S_[observed, column])
    assert vek.Detector(detector="rdma").fit(attacked).suspect_items_ is None


@pytest.mark.parametrize("flags", ["no_rating", "every_user"])
def test_a_calibrated_tau_is_not_sent_back_to_the_calibration(flags):
    from vek._estimator import _warn_of_flags
    with pytest.warns(vek.VekWarning) as caught:
        _warn_of_flags(flags, 0.2, "sum", calibrated=True)
    assert "tau='auto'" not in str(caught[0].message)
