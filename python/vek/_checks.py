"""What the package refuses and warns of, and the checks of its arguments
that every entry shares: arrays, numbers, switches, file names and ids.

Each refusal is the exception a caller catches (TypeError, ValueError,
...) with the module's identifier ("VEK:badInput", ...) attached, as the
C++ side attaches its own."""
import functools as _functools
import logging as _logging
import numbers as _numbers
import os as _os
import sys as _sys

import numpy as _np

from . import _options, _vek


#: A rating or labels file that cannot be read as one (ValueError). Its
#: attributes: path, line (0 when the problem is not on one line), problem.
InputFileError = _vek.InputFileError


class VekWarning(UserWarning):
    """A result that is most likely not what was meant (S flags no rating,
    or every user), with the step to take next."""


def _renamed(**old_names):
    """Lets callers keep the keywords these functions took before they
    were named as the vek command names its options: old=new."""
    def wrap(function):
        @_functools.wraps(function)
        def call(*args, **kwargs):
            for old, new in old_names.items():
                if old in kwargs:
                    if new in kwargs:
                        raise _refuse(TypeError, "%s() takes %s or its older name %s, not both."
                                                 % (function.__name__, new, old))
                    kwargs[new] = kwargs.pop(old)
            return function(*args, **kwargs)
        call.aliases = dict(old_names)
        return call
    return wrap


# The module indexes with int32.
_MAX_ENTRIES = 2147483647


class InputTypeError(TypeError, ValueError):
    """An input of the wrong type. A TypeError, as vek has always raised it,
    and a ValueError, as scikit-learn's estimators raise one for data of an
    unusable dtype."""


def _refuse(exception_type, message, identifier="VEK:badInput"):
    if exception_type is TypeError:
        exception_type = InputTypeError
    error = exception_type(message)
    error.identifier = identifier
    return error


def _describe_dtype(dtype):
    if dtype.kind == "c":
        return ("complex (%s). Complex data not supported: pass its real part if that is "
                "what is meant" % dtype)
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


def _is_real(value):
    return isinstance(value, (_numbers.Real, _np.number)) and not isinstance(
        value, (bool, _np.bool_, _np.complexfloating))


def _as_matrix(value, name, accept_bool):
    """value as a column-major float64 2-D array: converted once, here, and
    the caller's own array whenever it already is one."""
    array = _as_array(value, name)
    kind = array.dtype.kind
    if kind == "O" and array.size:
        stray = next((k for k, v in enumerate(array.flat) if not _is_real(v)), None)
        if stray is None:
            array = array.astype(_np.float64)   # numbers boxed as objects are numbers
            kind = "f"
        elif array.ndim == 2:
            i, j = _np.unravel_index(stray, array.shape)
            raise _refuse(TypeError, "%s must hold real numbers, but its dtype is object and "
                                     "%s[%d, %d] is a %s; the argument must be a string or a "
                                     "number: convert it with .astype(float)."
                                     % (name, name, i, j, type(array.flat[stray]).__name__))
    if kind not in "iuf" and not (accept_bool and kind == "b"):
        raise _refuse(TypeError, "%s must hold real numbers (an integer or floating dtype), "
                                 "but its dtype is %s." % (name, _describe_dtype(array.dtype)))
    if array.ndim != 2:
        raise _refuse(ValueError, "%s must be a 2-D array (users x items), but it has %d "
                                  "dimension%s, shape %s.%s"
                                  % (name, array.ndim, "" if array.ndim == 1 else "s",
                                     array.shape,
                                     " Reshape your data: a single row is "
                                     "%s.reshape(1, -1)." % name if array.ndim == 1 else ""))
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


def _checked_params(params):
    """params as _as_params gives them, refused as every front end refuses
    them (a num_iterations the module would truncate or not run)."""
    try:
        _vek.check_params(params)
    except ValueError as error:
        raise _refuse(ValueError, "%s." % error) from None
    return params


def _as_path(path, name="path"):
    try:
        path = _os.fspath(path)
    except TypeError:
        raise _refuse(TypeError, "%s must be a file name (str or os.PathLike), not %s."
                                 % (name, type(path).__name__)) from None
    if isinstance(path, bytes):
        path = _os.fsdecode(path)
    if not _os.path.exists(path):
        raise FileNotFoundError(2, "%s: no such file" % name, path)
    # As bytes: a file name that is not UTF-8 reaches the reader unchanged.
    return _os.fsencode(path)


def _id_bytes(value):
    """An id as the C++ side takes it: ids read from files come back as
    str with surrogates for bytes that are not UTF-8; this restores them."""
    return str(value).encode("utf-8", "surrogateescape")


def _as_layout(layout):
    if not isinstance(layout, str):
        raise _refuse(TypeError, "layout must be a str (auto, tab, dat or csv), not %s."
                                 % type(layout).__name__)
    return layout


def _same_shape(arrays):
    (first_name, first), *others = arrays
    for name, array in others:
        if array.shape != first.shape:
            raise _refuse(ValueError, "%s must have the shape of %s (%d x %d), but it is "
                                      "%d x %d." % ((name, first_name) + first.shape
                                                    + array.shape))


def _require_finite(array, name):
    bad = ~_np.isfinite(array)
    if bad.any():
        # The first in column order, as the module reports its own.
        j, i = (int(k[0]) for k in _np.nonzero(bad.T))
        raise _refuse(ValueError, "%s must hold finite numbers%s, but %s[%d, %d] is %r."
                                  % (name, " (0 for no rating)" if name == "ratings" else "",
                                     name, i, j, float(array[i, j])))


def _as_int(value, name, low=-2**31, high=2**31 - 1):
    if isinstance(value, bool) or not isinstance(value, (int, _np.integer)):
        raise _refuse(TypeError, "%s must be an int, not %s." % (name, type(value).__name__))
    if not low <= value <= high:
        raise _refuse(ValueError, "%s must be in [%d, %d], but it is %d." % (name, low, high,
                                                                              value))
    return int(value)


def _as_jobs(n_jobs):
    """n_jobs as scikit-learn spells it: None or -1 for every core (the C++
    side takes 0 for that); 0 is no number of jobs, and refused."""
    if n_jobs is None:
        return 0
    if isinstance(n_jobs, bool) or not isinstance(n_jobs, (int, _np.integer)):
        raise _refuse(TypeError, "n_jobs must be an int or None, not %s."
                                 % type(n_jobs).__name__)
    if n_jobs == -1:
        return 0
    low, high = _options.whole_range("n_jobs", "calibrate")
    if not low <= n_jobs <= high:
        raise _refuse(ValueError, "n_jobs must be in [%d, %d], or None or -1 for every core, "
                                  "but it is %d." % (low, high, n_jobs))
    return int(n_jobs)


def _as_flag(value, name):
    """A switch: True or False only, so that fast="no" is not taken as True."""
    if isinstance(value, (bool, _np.bool_)):
        return bool(value)
    raise _refuse(TypeError, "%s must be True or False, not %r." % (name, value))


def _progress(verbose, label):
    """None, or what a verbose run writes its progress lines with, as vek
    writes them into a log (label starts each line): the "vek" logger at
    INFO when it has a handler that level reaches, else sys.stderr."""
    if not _as_flag(verbose, "verbose"):
        return None

    def write(line):
        logger = _logging.getLogger("vek")
        if logger.isEnabledFor(_logging.INFO) and logger.hasHandlers():
            logger.info(line)
        else:
            _sys.stderr.write(line + "\n")
            _sys.stderr.flush()
    return label, write


def _ids(values, count, name):
    if values is None:
        return [str(k + 1) for k in range(count)]
    values = [_id_bytes(v) for v in values]
    if len(values) != count:
        raise _refuse(ValueError, "%s must hold %d ids, one per %s, but it holds %d."
                                  % (name, count, "row" if name == "user_ids" else "column",
                                     len(values)))
    return values


def _id_list(values, name):
    if values is None:
        return []
    if isinstance(values, str):
        return [_id_bytes(values)]
    return [_id_bytes(v) for v in values]


def _as_share(value, name):
    if isinstance(value, bool) or not isinstance(value, (int, float, _np.integer, _np.floating)):
        raise _refuse(TypeError, "%s must be a number, not %s." % (name, type(value).__name__))
    if not 0.0 < value <= 1.0:
        raise _refuse(ValueError, "%s must be in (0, 1], but it is %r." % (name, value))
    return float(value)


def _as_declared(value, keyword, command):
    """A number in the range the option table declares for keyword on
    command (probe_size on calibrate: (0, 1])."""
    if isinstance(value, bool) or not isinstance(value, (int, float, _np.integer, _np.floating)):
        raise _refuse(TypeError, "%s must be a number, not %s." % (keyword, type(value).__name__))
    if not _options.in_range(value, keyword, command):
        raise _refuse(ValueError, "%s must be in %s, but it is %r."
                                  % (keyword, _options.range_text(keyword, command), value))
    return float(value)
