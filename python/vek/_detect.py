"""The module call: vek.detect, the MEX file VEK's call from Python."""
import re as _re

import numpy as _np

from . import _vek
from ._checks import _as_array, _as_flag, _as_int, _as_matrix, _as_params, _refuse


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


def detect(ratings, malicious_location=None, params=None, *, tau=None, alpha=None, eta=None,
           num_iterations=None, verbose=True, fast=False, threads=None):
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
      tau, alpha, eta, num_iterations: each value of params by name
        (vek.detect(R, tau=0.18)); one given here replaces that element of
        params, and the others keep their defaults.
      verbose: True (the default) writes the module's console lines to
        sys.stdout as they come; False drops them.
      fast: True takes the module's Gram-matrix route of the low-rank step
        (a fifth params element equal to 1).
      threads: the BLAS threads of the fast route for this call (OpenBLAS:
        the process's setting, put back afterwards); None (the default)
        keeps what OPENBLAS_NUM_THREADS set. The default route is
        single-threaded either way.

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
        iteration; the outputs are discarded ("VEK:interrupted"). (Python delivers signals to
        its main thread only: a detection in another thread runs on.)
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
    named = [tau, alpha, eta, num_iterations]
    if any(v is not None for v in named):
        p = (p + [0.0] * 4)[:4] + p[4:]
        for place, (name, value) in enumerate(zip(("tau", "alpha", "eta", "num_iterations"),
                                                  named)):
            if value is not None:
                if isinstance(value, bool) or not isinstance(value, (int, float, _np.integer,
                                                                     _np.floating)):
                    raise _refuse(TypeError, "%s must be a number, not %s."
                                             % (name, type(value).__name__))
                p[place] = float(value)
    if _as_flag(fast, "fast"):
        p = _fast_params(p)
    blas_threads = 0 if threads is None else _as_int(threads, "threads", 1)
    try:
        return _vek.detect(R, L, p, bool(verbose), blas_threads)
    except ValueError as error:
        raise _python_position(error) from None
