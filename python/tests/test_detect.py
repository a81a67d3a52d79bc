"""The call itself: outputs, conversions of the input, the console."""
import io
import sys

import numpy as np
import pytest

import vek
from conftest import run_captured, synthetic_ratings

FEW = [0, 0, 0, 4]  # defaults, four iterations: enough to differ from zero


def test_outputs_are_new_float64_arrays_of_the_input_shape(small):
    ratings, location = small
    X, S, E = vek.detect(ratings, location, FEW, verbose=False)
    for out in (X, S, E):
        assert out.dtype == np.float64 and out.shape == ratings.shape
        assert out.flags.writeable
        assert not np.shares_memory(out, ratings)
    assert not np.shares_memory(X, S) and not np.shares_memory(S, E)
    assert np.count_nonzero(S) > 0


def _layouts(ratings):
    yield "C order", np.ascontiguousarray(ratings)
    yield "Fortran order", np.asfortranarray(ratings)
    yield "int64", ratings.astype(np.int64)
    yield "uint8", ratings.astype(np.uint8)
    yield "float32", ratings.astype(np.float32)
    yield "list of lists", ratings.tolist()
    wide = np.zeros((ratings.shape[0] * 2, ratings.shape[1] * 3))
    wide[::2, ::3] = ratings
    yield "strided view", wide[::2, ::3]
    yield "transposed view", np.ascontiguousarray(ratings.T).T
    yield "read-only", _read_only(ratings)


def _read_only(array):
    array = array.copy()
    array.flags.writeable = False
    return array


def test_every_input_layout_and_dtype_gives_the_same_results(small):
    ratings, location = small
    expected = vek.detect(ratings, location, FEW, verbose=False)
    for name, variant in _layouts(ratings):
        got = vek.detect(variant, location, FEW, verbose=False)
        for a, b in zip(got, expected):
            np.testing.assert_array_equal(a, b, err_msg=name)


@pytest.mark.parametrize("kind", ["float", "bool", "C-order int view"])
def test_malicious_location_forms(small, kind):
    ratings, location = small
    expected = vek.detect(ratings, location, FEW, verbose=False)
    variant = {"float": location, "bool": location != 0,
               "C-order int view": np.ascontiguousarray(location.astype(int))[:, :]}[kind]
    got = vek.detect(ratings, variant, FEW, verbose=False)
    for a, b in zip(got, expected):
        np.testing.assert_array_equal(a, b)


def test_caller_arrays_are_never_changed(small):
    # Already column-major float64: these are handed to the module without
    # a copy, so only the module's read-only use protects them.
    ratings = np.asfortranarray(small[0])
    location = np.asfortranarray(small[1])
    params = np.array([0.4, 0.0, 20.0, 5.0])
    before = ratings.copy(), location.copy(), params.copy()
    vek.detect(ratings, location, params, verbose=False)
    for after, kept in zip((ratings, location, params), before):
        np.testing.assert_array_equal(after, kept)


@pytest.mark.parametrize("location,first", [
    (None, "Input does not contain malicious location, the evaluation output in each "
           "iteration is CLOSED.\n"),
    ("given", "Input contains malicious location, the evaluation output in each iteration "
              "is OPEN.\n"),
    # No rows: no evaluation, as [] for the MEX call.
    (np.zeros((0, 24)), "Input does not contain malicious location"),
    ([], "Input does not contain malicious location"),
])
def test_console_lines(small, location, first):
    ratings, truth = small
    location = truth if isinstance(location, str) else location
    _, _, _, text = run_captured(ratings, location, [0, 0, 0, 2])
    lines = text.splitlines(keepends=True)
    assert lines[0].startswith(first)
    assert lines[1] == ("You have provided hyper-parameters (tau=0.000000, alpha=0.000000, "
                        "eta=0.000000, num_iterations=2.000000), and the positive values are "
                        "adopted.\n")
    assert lines[2] == "#users=33, #items=24\n"
    assert lines[3] == "----------------Iteration 0----------------\n"
    assert lines[4].startswith("Rank of X = ")
    metrics = [line for line in lines if line.startswith("Detection precision")]
    assert len(metrics) == (2 if first.startswith("Input contains") else 0)


@pytest.mark.parametrize("params", [None, []])
def test_no_params_no_hyper_parameter_line(params):
    ratings, _ = synthetic_ratings(8, 6, seed=2)
    _, _, _, text = run_captured(ratings, None, params)
    assert "hyper-parameters" not in text
    assert text.count("----------------Iteration") == 30  # the small class's default


def test_verbose_false_prints_nothing(small, capfd):
    vek.detect(small[0], small[1], FEW, verbose=False)
    out, err = capfd.readouterr()
    assert out == "" and err == ""


def test_console_follows_sys_stdout_replaced_during_the_call(small, monkeypatch):
    # Each line is written to the sys.stdout of that moment, not a handle
    # taken once.
    class Switching(io.StringIO):
        def __init__(self, other):
            super().__init__()
            self.other = other

        def flush(self):
            sys.stdout = self.other

    second = io.StringIO()
    first = Switching(second)
    monkeypatch.setattr(sys, "stdout", first)
    vek.detect(small[0], None, [0, 0, 0, 2])
    sys.stdout = sys.__stdout__
    assert first.getvalue().endswith("----------------Iteration 0----------------\n")
    assert second.getvalue().startswith("Rank of X = ")


def test_an_error_of_sys_stdout_reaches_the_caller(small, monkeypatch):
    class Broken:
        def write(self, text):
            raise OSError("disk full")

    monkeypatch.setattr(sys, "stdout", Broken())
    with pytest.raises(OSError, match="disk full"):
        vek.detect(small[0], None, FEW)
    monkeypatch.undo()
    # And the interpreter carries on.
    assert vek.detect(small[0], None, FEW, verbose=False)[0].shape == small[0].shape


def test_sys_stdout_none_is_tolerated(small, monkeypatch):
    # pythonw and some embedders have no sys.stdout.
    monkeypatch.setattr(sys, "stdout", None)
    X, _, _ = vek.detect(small[0], None, FEW)
    assert X.shape == small[0].shape


@pytest.mark.parametrize("shape", [(0, 4), (5, 0), (0, 0)])
def test_empty_ratings_give_empty_outputs(shape):
    X, S, E, text = run_captured(np.zeros(shape))
    assert X.shape == S.shape == E.shape == shape
    assert "Iteration" not in text
    assert text.endswith("#users=%d, #items=%d\n" % shape)


def test_fast_route_keeps_given_params(small):
    # Whether or not the solver has the route, params and their console line
    # are those given; fast adds only the fifth element.
    ratings, location = small
    _, _, _, text = run_captured(ratings, location, [0.4, 0, 0, 3], fast=True)
    assert "tau=0.400000, alpha=0.000000, eta=0.000000, num_iterations=3.000000" in text
    assert text.count("----------------Iteration") == 3
    X, _, _ = vek.detect(ratings, None, None, verbose=False, fast=True)
    assert X.shape == ratings.shape


def test_help_and_version():
    doc = vek.detect.__doc__
    for word in ("ratings", "malicious_location", "params", "verbose", "fast", "small",
                 "medium", "large", "ValueError", "MemoryError", "KeyboardInterrupt"):
        assert word in doc
    assert isinstance(vek.__version__, str) and vek.__version__[0].isdigit()
