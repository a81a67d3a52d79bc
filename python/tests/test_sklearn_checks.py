"""scikit-learn's own estimator checks on vek.Detector (when scikit-learn
is installed): parameters, cloning, pickling, input refusals and fitted
attributes as its estimators keep them. The checks that predict on other
rows than the fitted ones are expected to fail (the detector is
transductive) and are marked so by its tags."""
import warnings

import numpy as np
import pytest

import vek

estimator_checks = pytest.importorskip("sklearn.utils.estimator_checks")


def _checks():
    detector = vek.Detector(tau=0.3, n_jobs=1)
    for estimator, check in estimator_checks.check_estimator(detector, generate_only=True):
        name = getattr(check, "func", check).__name__
        yield pytest.param(estimator, check, id=name)


@pytest.mark.parametrize("estimator, check", list(_checks()))
def test_scikit_learn_check(estimator, check):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")    # the checks' data flag ratings of every user
        check(estimator)


def test_the_score_method_is_free_and_the_older_keyword_still_taken():
    # scikit-learn calls estimator.score as a method; the parameter is user_score.
    detector = vek.Detector(score="residual")
    assert detector.user_score == "residual" and not hasattr(detector, "score")
    assert "user_score" in detector.get_params() and "score" not in detector.get_params()
    with pytest.raises(TypeError, match="user_score or its older name score, not both"):
        vek.Detector(score="sum", user_score="sum")


@pytest.mark.parametrize("data, exception", [
    (np.array([[4.0, np.nan], [2.0, 3.0]]), ValueError),
    (np.array([[4.0, 1.0], [2.0, 3.0]], dtype=complex), ValueError),
    (np.array([[4.0, 1.0], [2.0, 3.0]], dtype=complex), TypeError),
])
def test_refusals_are_the_errors_either_convention_catches(data, exception):
    with pytest.raises(exception):
        vek.Detector(tau=0.3).fit(data)


def test_numbers_boxed_as_objects_are_read_as_numbers():
    # Five columns: an object array of 3 or 4 columns holds (user, item, rating) rows.
    ratings = np.array([[5, 1, 0, 2, 3], [4, 0, 3, 1, 1], [1, 5, 2, 0, 4], [2, 2, 4, 5, 0]], float)
    boxed = vek.Detector(tau=0.3).fit(ratings.astype(object))
    plain = vek.Detector(tau=0.3).fit(ratings)
    np.testing.assert_array_equal(boxed.scores_, plain.scores_)
    assert boxed.n_features_in_ == 5
