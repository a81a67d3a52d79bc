"""What detect refuses: the module's bad-input classes and Python's own."""
import numpy as np
import pytest

import vek
from conftest import synthetic_ratings

R = synthetic_ratings(6, 5, seed=3)[0]


def _with_a_str(ratings):
    objects = ratings.astype(object)
    objects[0, 0] = "5"
    return objects


def with_value(i, j, value):
    ratings = R.copy()
    ratings[i, j] = value
    return ratings


CASES = [
    # (name, args, kwargs, exception, message pattern, identifier)
    ("NaN with its position", (with_value(1, 2, np.nan),), {}, ValueError,
     r"^ratings\(2,3\) is NaN; every rating must be finite, and a missing rating is given as "
     r"0\. \(ratings\[1, 2\] counting from 0\)$", "VEK:badInput"),
    ("Inf", (with_value(5, 0, np.inf),), {}, ValueError,
     r"^ratings\(6,1\) is Inf;.*\(ratings\[5, 0\]", "VEK:badInput"),
    ("-Inf", (with_value(0, 4, -np.inf),), {}, ValueError,
     r"^ratings\(1,5\) is -Inf;", "VEK:badInput"),
    ("first NaN in column order", (np.array([[1.0, np.nan], [np.inf, 1.0]]),), {}, ValueError,
     r"^ratings\(2,1\) is Inf", "VEK:badInput"),
    ("location shape", (R, np.zeros((6, 4))), {}, ValueError,
     r"^malicious_location must be None or the shape of ratings \(6 x 5\), but it is 6 x 4\.$",
     "VEK:badInput"),
    ("location transposed", (R, np.zeros((5, 6))), {}, ValueError,
     r"but it is 5 x 6\.$", "VEK:badInput"),
    ("location 1-D", (R, np.zeros(30)), {}, ValueError,
     r"^malicious_location must be a 2-D array \(users x items\), but it has 1 dimension, "
     r"shape \(30,\)\. Reshape your data: a single row is malicious_location\.reshape\(1, -1\)\.$",
     "VEK:badInput"),
    ("too few params", (R, None, [0.3, 0.01, 10]), {}, ValueError,
     r"^params must be \[\] or hold four values \[tau alpha eta num_iterations\], but it has "
     r"3\.$", "VEK:badInput"),
    ("too few params with fast", (R, None, [0.3]), {"fast": True}, ValueError,
     r"^params must be \[\] or hold four values .* but it has 1\.$", "VEK:badInput"),
    ("params 2-D", (R, None, [[0, 0], [0, 2]]), {}, ValueError,
     r"^params must be None or a 1-D sequence .* shape \(2, 2\)\.$", "VEK:badInput"),
    ("params strings", (R, None, ["a", "b", "c", "d"]), {}, TypeError,
     r"^params must hold real numbers", "VEK:badInput"),
    ("diverged", (R, None, [np.inf, 0, 0, 2]), {}, ValueError,
     r"singular value decomposition .* NaN or Inf", "VEK:decompositionFailed"),
    ("too large, refused before any copy",
     (np.broadcast_to(np.float64(1.0), (65536, 32769)),), {}, ValueError,
     r"^ratings is 65536 x 32769; at most 2147483647 \(2\^31 - 1\) entries are supported\.$",
     "VEK:tooLarge"),
    # Python's own.
    ("1-D", (R[0],), {}, ValueError,
     r"^ratings must be a 2-D array \(users x items\), but it has 1 dimension, shape \(5,\)\. "
     r"Reshape your data: a single row is ratings\.reshape\(1, -1\)\.$",
     "VEK:badInput"),
    ("0-D", (np.float64(3),), {}, ValueError, r"but it has 0 dimensions, shape \(\)\.$",
     "VEK:badInput"),
    ("3-D", (np.zeros((2, 3, 4)),), {}, ValueError,
     r"but it has 3 dimensions, shape \(2, 3, 4\)\.$", "VEK:badInput"),
    ("ragged lists", ([[5, 1, 2], [3, 4]],), {}, ValueError,
     r"^ratings must be a rectangular 2-D array of real numbers, but numpy could not make an "
     r"array of it: ", "VEK:badInput"),
    ("object array holding a str", (_with_a_str(R),), {}, TypeError,
     r"^ratings must hold real numbers, but its dtype is object and ratings\[0, 0\] is a str; "
     r"the argument must be a string or a number: convert it with \.astype\(float\)\.$",
     "VEK:badInput"),
    ("list with None", ([[5, None], [1, 2]],), {}, TypeError,
     r"dtype is object and ratings\[0, 1\] is a NoneType",
     "VEK:badInput"),
    ("complex", (R.astype(complex),), {}, TypeError,
     r"dtype is complex \(complex128\)\. Complex data not supported: pass its real part", "VEK:badInput"),
    ("bool", (R > 0,), {}, TypeError, r"^ratings must hold real numbers .* dtype is bool\.$",
     "VEK:badInput"),
    ("strings", ([["5", "1"], ["2", "3"]],), {}, TypeError, r"dtype is <U1\.$",
     "VEK:badInput"),
    ("datetime", (np.zeros((2, 2), dtype="datetime64[D]"),), {}, TypeError,
     r"dtype is datetime64\[D\]\.$", "VEK:badInput"),
    ("masked array", (np.ma.masked_equal(R, 0),), {}, TypeError,
     r"^ratings is a masked array; fill the masked entries first", "VEK:badInput"),
    ("complex location", (R, np.zeros(R.shape, complex)), {}, TypeError,
     r"^malicious_location must hold real numbers", "VEK:badInput"),
]


@pytest.mark.parametrize("name,args,kwargs,exception,pattern,identifier", CASES,
                         ids=[case[0] for case in CASES])
def test_refused(name, args, kwargs, exception, pattern, identifier, capsys):
    # The caller's arrays stay as they were (the huge view is only read).
    kept = [a.copy() if isinstance(a, np.ndarray) and a.size < 10**6 else None for a in args]
    with pytest.raises(exception, match=pattern) as raised:
        vek.detect(*args, **kwargs)
    assert raised.value.identifier == identifier
    for arg, before in zip(args, kept):
        if before is not None:
            np.testing.assert_array_equal(arg, before)
    # The module's own refusals come before it prints anything.
    if identifier == "VEK:badInput":
        assert capsys.readouterr().out == ""


def test_sparse_matrix_is_pointed_at_toarray():
    class FakeSparse:  # what scipy.sparse matrices look like from here
        shape = (2, 2)

        def toarray(self):
            return np.eye(2)

    with pytest.raises(TypeError, match=r"^ratings is a sparse matrix; convert it with "
                                        r"ratings\.toarray\(\)\.$"):
        vek.detect(FakeSparse())


def test_usable_after_each_refusal(capsys):
    for _, args, kwargs, exception, _, _ in CASES:
        with pytest.raises(exception):
            vek.detect(*args, **kwargs)
        X, S, E = vek.detect(R, None, [0, 0, 0, 2], verbose=False)
        assert X.shape == R.shape
