"""VEK: find malicious ("shilling") ratings in a user-by-item rating matrix.

The module centres the observed ratings by 3 and splits them into a
low-rank matrix X (the users' honest taste), a sparse matrix S whose
non-zero entries are the ratings judged malicious, and a noise matrix E,
by a fixed number of multiplier iterations, each with one thin singular
value decomposition.

    >>> import numpy as np, vek
    >>> ratings = np.array([[5, 0, 3], [4, 1, 0], [0, 2, 5]])
    >>> X, S, E = vek.detect(ratings, verbose=False)

detect() runs the same C++ code as the MEX file VEK for GNU Octave, with
the same defaults, console lines and results. The computation releases the
GIL, so detections run side by side in threads of one process.
"""

import re as _re

import numpy as _np

from . import _vek

__version__ = "0.1.0"

__all__ = ["detect", "__version__"]

# The module indexes with int32.
_MAX_ENTRIES = 2147483647


def _refuse(exception_type, message, identifier="VEK:badInput"):
    error = exception_type(message)
    error.identifier = identifier
    return error


def _describe_dtype(dtype):
    if dtype.kind == "c":
        return "complex (%s); pass its real part if that is what is meant" % dtype
    if dtype.kind == "O":
        return "object; convert it with .astype(float)"
    if dtype.kind == "b":
        return "bool"
    return str(dtype)


def _as_array(value, name):
    """value as an ndarray, without copying one that already is."""
    if isinstance(value, _np.ma.MaskedArray):
        raise _refuse(TypeError, "%s is a masked array; fill the masked entries first "
                                 "(for example %s.filled(0), 0 meaning no rating)." % (name, name))
    if hasattr(value, "toarray") and not isinstance(value, _np.ndarray):
        raise _refuse(TypeError, "%s is a sparse matrix; convert it with %s.toarray()."
                                 % (name, name))
    try:
        return _np.asarray(value)
    except (ValueError, TypeError) as exc:
        raise _refuse(ValueError, "%s must be a rectangular 2-D array of real numbers, but "
                                  "numpy could not make an array of it: %s" % (name, exc)) from None


def _as_matrix(value, name, accept_bool):
    """value as a column-major float64 2-D array: converted once, here, and
    the caller's own array whenever it already is one."""
    array = _as_array(value, name)
    kind = array.dtype.kind
    if kind not in "iuf" and not (accept_bool and kind == "b"):
        raise _refuse(TypeError, "%s must hold real numbers (an integer or floating dtype), "
                                 "but its dtype is %s." % (name, _describe_dtype(array.dtype)))
    if array.ndim != 2:
        raise _refuse(ValueError, "%s must be a 2-D array (users x items), but it has %d "
                                  "dimension%s, shape %s."
                                  % (name, array.ndim, "" if array.ndim == 1 else "s",
                                     array.shape))
    m, n = array.shape
    # Before converting: a view of a huge matrix (np.broadcast_to) must not
    # be copied only to be refused.
    if array.size > _MAX_ENTRIES:
        raise _refuse(ValueError, "%s is %d x %d; at most 2147483647 (2^31 - 1) entries are "
                                  "supported." % (name, m, n), "VEK:tooLarge")
    return _np.asarray(array, dtype=_np.float64, order="F")


def _as_params(params):
    if params is None:
        return []
    array = _as_array(params, "params")
    if array.dtype.kind not in "iuf":
        raise _refuse(TypeError, "params must hold real numbers [tau, alpha, eta, "
                                 "num_iterations], but its dtype is %s."
                                 % _describe_dtype(array.dtype))
    if array.ndim != 1:
        raise _refuse(ValueError, "params must be None or a 1-D sequence [tau, alpha, eta, "
                                  "num_iterations], but it has shape %s." % (array.shape,))
    return [float(v) for v in array]


def _fast_params(params):
    # The fast route of the low-rank step is chosen by a fifth element
    # equal to 1; missing values stay "not given" (0 keeps each default).
    # Too few values are passed on as they are, for the module to refuse.
    if 0 < len(params) < 4:
        return params
    return (params + [0.0] * 4)[:4] + [1.0]


_POSITION = _re.compile(r"^ratings\((\d+),(\d+)\) ")


def _python_position(error):
    """The module counts from 1; add the 0-based index Python users write."""
    message = str(error)
    match = _POSITION.match(message)
    if match is None:
        return error
    i, j = int(match.group(1)) - 1, int(match.group(2)) - 1
    return _refuse(ValueError, "%s (ratings[%d, %d] counting from 0)" % (message.rstrip(), i, j),
                   getattr(error, "identifier", "VEK:badInput"))


def detect(ratings, malicious_location=None, params=None, *, verbose=True, fast=False):
    """Split a rating matrix into low-rank X, sparse S (the malicious
    ratings) and noise E.

    The same call as ``[X, S, E] = VEK(ratings, malicious_location, params)``
    in Octave: the same defaults, console lines and results.

    Arguments:
      ratings: m x n array-like of real numbers, users by items (C or
        Fortran order, any view). An entry > 0 is an observed rating, 0
        (or any value <= 0) means missing. Integer and floating dtypes are
        converted to float64; bool, complex, object, string and other
        dtypes are refused (TypeError), as are NaN and Inf (ValueError).
      malicious_location: None (the default) to turn the evaluation off,
        or an m x n array-like (numbers or bool) whose non-zero entries mark
        the truly malicious ratings; the module then prints the per-user
        precision, recall and F1 after every iteration. An array with no
        rows counts as None, as [] does for the MEX call.
      params: None (the default) or an empty sequence for the defaults
        below, or a 1-D sequence [tau, alpha, eta, num_iterations]; each
        value that is not > 0 keeps its default. When given, a console
        line reports them. num_iterations is truncated toward zero; 2^31 or
        more runs no iteration. Values after the fourth are passed on to
        the module as they are.
      verbose: True (the default) writes the module's console lines to
        sys.stdout as they come; False drops them.
      fast: True takes the module's Gram-matrix route of the low-rank step
        (a fifth params element equal to 1).

    Defaults by size (m users, n items):
      small   m <= 300 and n <= 300: tau 0.3769, alpha 0.0126, eta 10,
              30 iterations
      medium  otherwise, m <= 3000 and n <= 3000: tau 10/sqrt(m),
              alpha tau/30, eta 100, 100 iterations
      large   m > 3000 or n > 3000: tau 10/sqrt(m), alpha tau/30,
              eta 250, 200 iterations

    Console (verbose): an OPEN/CLOSED line about the evaluation, the
    hyper-parameters when given, "#users=..., #items=...", then per
    iteration a header, "Rank of X = r" and, with malicious_location, the
    metrics line.

    Returns:
      (X, S, E): three new float64 arrays of shape (m, n), Fortran order.
      An empty ratings (no rows or no columns) gives empty outputs without
      iterating.

    Raises:
      TypeError: an argument of the wrong kind (a dtype above, a masked or
        sparse matrix).
      ValueError: bad input: not 2-D, not rectangular, NaN or Inf in
        ratings (the message gives its position, counting from 1 as the
        module does, and from 0), malicious_location not of the shape of
        ratings, params with fewer than four values, more than 2^31 - 1
        entries ("VEK:tooLarge"), or an iteration that diverged to NaN or
        Inf ("VEK:decompositionFailed", e.g. through an infinite
        hyper-parameter).
      MemoryError: the working matrices could not be allocated
        ("VEK:outOfMemory").
      KeyboardInterrupt: Ctrl-C, noticed at the start of the next
        iteration; the outputs are discarded.
      Each error of the module carries its identifier in the exception's
      ``identifier`` attribute ("VEK:badInput", ...). The caller's arrays
      are never changed.
    """
    R = _as_matrix(ratings, "ratings", accept_bool=False)
    L = None
    if malicious_location is not None:
        location_array = _as_array(malicious_location, "malicious_location")
        if location_array.ndim == 0 or location_array.shape[0] > 0:
            L = _as_matrix(location_array, "malicious_location", accept_bool=True)
            if L.shape != R.shape:
                raise _refuse(ValueError, "malicious_location must be None or the shape of "
                                          "ratings (%d x %d), but it is %d x %d."
                                          % (R.shape + L.shape))
    p = _as_params(params)
    if fast:
        p = _fast_params(p)
    try:
        return _vek.detect(R, L, p, bool(verbose))
    except ValueError as error:
        raise _python_position(error) from None
