"""The one reader of the ratings that Detector.fit, inject, calibrate and
sweep take: a rating file is left to the C++ reader; a matrix, sparse
matrix or long ratings (tuples, structured arrays, DataFrames) are read
here as that reader would read the same ratings, and refused where it
would refuse them."""
import os as _os
import re as _re
from typing import NamedTuple as _NamedTuple

import numpy as _np

import warnings as _warnings

from ._checks import (_MAX_ENTRIES, VekWarning, _as_layout, _as_matrix, _as_path, _id_bytes, _ids,
                      _refuse)
from ._results import Injection, RatingFile


# Column names of long ratings in a DataFrame, first match wins.
_USER_COLUMNS = ("user", "user_id", "userId", "userid", "UserID", "User")


_ITEM_COLUMNS = ("item", "item_id", "itemId", "itemid", "movieId", "movie_id", "movie", "ItemID",
                 "MovieID", "Item")


_RATING_COLUMNS = ("rating", "ratings", "Rating", "score", "value")


class _Given(_NamedTuple):
    """Ratings as an entry was given them: a rating file, left to the C++
    reader (path set), or the matrix and the ids of its rows and columns
    (None where the input names none: a matrix's rows and columns)."""
    path: object
    layout: str
    ratings: object
    user_ids: object
    item_ids: object


def _read_given(data, layout="auto", user_ids=None, item_ids=None, name="data"):
    """Every input that Detector.fit, inject, calibrate and sweep take, read
    the one way: a matrix as a rating file's reader would have read the same
    ratings, and what it would refuse refused, naming the input."""
    if isinstance(data, (str, bytes, _os.PathLike)):
        return _Given(_as_path(data, name), _as_layout(layout), None, None, None)
    columns = _long_columns(data, name)
    if columns is not None:
        if user_ids is not None or item_ids is not None:
            raise _refuse(ValueError, "user_ids and item_ids name the rows and columns of a "
                                      "matrix, but %s holds long ratings, which carry their own "
                                      "ids." % name)
        R, user_ids, item_ids = _long_ratings(*columns, name)
        return _Given(None, layout, R, user_ids, item_ids)
    if isinstance(data, (RatingFile, Injection)):
        data, user_ids, item_ids = data.ratings, data.user_ids, data.item_ids
    if hasattr(data, "tocoo") and hasattr(data, "shape") and not isinstance(data, _np.ndarray):
        data = _sparse_matrix(data, name)
    R = _as_matrix(data, name, accept_bool=False)
    _check_ratings_matrix(R, name)
    _warn_of_id_columns(R, name)
    return _Given(None, layout, R, user_ids, item_ids)


def _warn_of_id_columns(R, name):
    """A numeric n x 3 (or x 4) array is a matrix of 3 items; but when its
    first two columns are whole numbers beyond any rating scale, it is much
    more likely (user, item, rating) rows, read wrongly without a word."""
    m, n = R.shape
    if n not in (3, 4) or m < 10:
        return
    ids = R[:, :2]
    if not (_np.all(ids == _np.round(ids)) and ids.max() > 10
            and len(_np.unique(ids[:, 0])) < m):
        return
    _warnings.warn("%s is a %d x %d numeric array, read as %d users x %d items; its first "
                   "two columns look like user and item ids. If its rows are (user, item, "
                   "rating%s) rows, pass them as a pandas DataFrame, a structured array or a "
                   "list of tuples." % (name, m, n, m, n, ", timestamp" if n == 4 else ""),
                   VekWarning, stacklevel=4)


def _sparse_matrix(sparse, name):
    """A scipy.sparse matrix as a dense one. Duplicate entries (COO) are
    summed, as toarray() and scipy's arithmetic take them."""
    shape = tuple(sparse.shape)
    if len(shape) != 2:
        raise _refuse(ValueError, "%s must be 2-D (users x items), but its shape is %s."
                                  % (name, shape))
    if shape[0] * shape[1] > _MAX_ENTRIES:
        raise _refuse(ValueError, "%s is %d x %d; at most 2147483647 (2^31 - 1) entries are "
                                  "supported." % ((name,) + shape), "VEK:tooLarge")
    return sparse.toarray()


def _check_ratings_matrix(R, name):
    """What the reader of a rating file refuses, in a matrix: a rating that
    is not a finite number > 0 (0 is no rating), and no rating at all; and
    ratings of one user or one item, where no ranking can tell anyone apart."""
    bad = ~_np.isfinite(R)
    if bad.any():
        # The first in column order, as the module reports its own.
        j, i = (int(k[0]) for k in _np.nonzero(bad.T))
        # NaN as numpy and scikit-learn write it, not Python's nan.
        value = float(R[i, j])
        raise _refuse(ValueError, "%s must hold finite ratings (0 for no rating), but %s[%d, %d] "
                                  "is %s." % (name, name, i, j,
                                              "NaN" if value != value else repr(value)))
    negative = R < 0
    if negative.any():
        j, i = (int(k[0]) for k in _np.nonzero(negative.T))
        raise _refuse(ValueError, "%s: %d of its %d non-zero entries are negative (the first: "
                                  "%s[%d, %d] is %r); a rating is a number > 0 and 0 means no "
                                  "rating, so give the ratings themselves, not centred ones."
                                  % (name, int(_np.count_nonzero(negative)),
                                     int(_np.count_nonzero(R)), name, i, j, float(R[i, j])))
    rated = R > 0
    if 0 in R.shape:
        # Worded with scikit-learn's terms as well, as its estimator checks expect.
        raise _refuse(ValueError, "%s is empty: it holds no ratings, as a %d x %d matrix "
                                  "(%d sample(s), %d feature(s) (shape=%s) while a minimum of 2 "
                                  "is required)." % ((name,) + R.shape + R.shape + (R.shape,)))
    if not rated.any():
        raise _refuse(ValueError, "%s is empty: it holds no ratings." % name)
    users = int(_np.count_nonzero(rated.any(axis=1)))
    items = int(_np.count_nonzero(rated.any(axis=0)))
    if users < 2 or items < 2:
        counted = [term for count, term in ((users, "n_samples = 1"), (items, "n_features = 1"))
                   if count == 1]
        raise _refuse(ValueError, "%s holds ratings of %d user%s and %d item%s: too few to rank "
                                  "users by; at least 2 users and 2 items need ratings%s."
                                  % (name, users, "" if users == 1 else "s", items,
                                     "" if items == 1 else "s",
                                     " (%s)" % ", ".join(counted) if counted else ""))


def _long_columns(data, name):
    """(users, items, ratings) of long ratings (a DataFrame, a structured
    array, (user, item, rating[, timestamp]) rows); None for a matrix."""
    if hasattr(data, "columns") and hasattr(data, "iloc"):            # a pandas DataFrame
        if len(data) == 0:
            raise _refuse(ValueError, "%s is empty: it holds no ratings." % name)
        found = [_frame_column(data, names) for names in
                 (_USER_COLUMNS, _ITEM_COLUMNS, _RATING_COLUMNS)]
        if not any(c is not None for c in found) and len(data.columns) in (3, 4):
            # No known names: user, item, rating[, timestamp] by position,
            # as a rating file's columns are.
            return tuple(data.iloc[:, k].to_numpy() for k in range(3))
        for column, names, kind in zip(found, (_USER_COLUMNS, _ITEM_COLUMNS, _RATING_COLUMNS),
                                       ("user", "item", "rating")):
            if column is None:
                raise _refuse(ValueError, "the DataFrame needs a %s column (one of %s, in any "
                                          "case), but its columns are %s."
                              % (kind, ", ".join(names[:4]) + ", ...", list(data.columns)))
        return tuple(data[column].to_numpy() for column in found)
    if isinstance(data, _np.ndarray) and data.dtype.names:
        names = data.dtype.names
        if len(names) < 3:
            raise _refuse(ValueError, "%s as a structured array needs user, item and rating "
                                      "fields." % name)
        return data[names[0]], data[names[1]], data[names[2]]
    if isinstance(data, (list, tuple)):
        if not data:
            raise _refuse(ValueError, "%s is empty: it holds no ratings." % name)
        # Rows of 3 or 4 values (the fourth a timestamp, as in a rating
        # file): long ratings as tuples, or as lists that hold a str id. A
        # list of lists of numbers is a dense matrix.
        width = len(data[0]) if isinstance(data[0], (tuple, list)) else 0
        if width in (3, 4) and all(isinstance(t, (tuple, list)) and len(t) == width
                                   for t in data) \
                and (isinstance(data[0], tuple) or any(isinstance(v, str) for t in data
                                                       for v in t)):
            return tuple(list(column) for column in zip(*data))[:3]
        return None
    if isinstance(data, _np.ndarray) and data.dtype.kind in "OUS" and data.ndim == 2 \
            and data.shape[1] in (3, 4):
        return data[:, 0], data[:, 1], data[:, 2]
    return None


def _frame_column(frame, names):
    """The frame's column of one of names: an exact match first, then one
    that differs only in case and underscores (userID, User_Id); None."""
    for name in names:
        if name in frame.columns:
            return name
    folded = {str(name).lower().replace("_", "") for name in names}
    for column in frame.columns:
        if str(column).lower().replace("_", "") in folded:
            return column
    return None


def _is_missing(value):
    if value is None:
        return True
    if isinstance(value, (float, _np.floating)):
        return value != value
    return type(value).__name__ in ("NAType", "NaTType")   # pandas.NA, pandas.NaT


def _id_key(value):
    """An id as a rating file's reader sees it, its text: 5, 5.0,
    numpy.int64(5) and "5" are one user, as "5" on every line of a file
    is. Integers stay int (a column of them keeps int ids)."""
    if isinstance(value, _np.generic):
        value = value.item()
    if isinstance(value, bool):
        return str(value)
    if isinstance(value, int):
        return value
    if isinstance(value, float) and value.is_integer():
        return int(value)
    if isinstance(value, bytes):
        return value.decode("utf-8", "surrogateescape")
    return value if isinstance(value, str) else str(value)


def _id_column(values, kind, name):
    """The ids of one column of long ratings: all int when every one is an
    integer, else all str; a row without an id (NaN, None) is refused."""
    array = _np.asarray(values) if not isinstance(values, list) else None
    if array is not None and array.dtype.kind in "iu":
        return array.tolist()
    if array is not None and array.dtype.kind == "f" and not _np.isnan(array).any() \
            and _np.all(_np.isfinite(array) & (array == _np.round(array))):
        return array.astype(_np.int64).tolist()
    missing = [row for row, value in enumerate(values) if _is_missing(value)]
    if missing:
        shown = ", ".join(str(row) for row in missing[:5]) + (", ..." if len(missing) > 5 else "")
        raise _refuse(ValueError, "%s: %d row%s a NaN or missing %s id (row%s %s, counting from "
                                  "0); every rating needs its user and item."
                                  % (name, len(missing), "s have" if len(missing) > 1 else " has",
                                     kind, "s" if len(missing) > 1 else "", shown))
    keys = [_id_key(value) for value in values]
    if not all(isinstance(key, int) for key in keys):
        keys = [str(key) for key in keys]
    return keys


def _reader_order(ids):
    """Distinct ids in the order a rating file's reader puts them: by
    number when every one is an integer (or its text), otherwise by bytes."""
    distinct = list(dict.fromkeys(ids))

    def number(value):
        if isinstance(value, int):
            return value
        if _re.fullmatch(r"[+-]?[0-9]+", value):
            return int(value)
        return None

    numbers = [number(v) for v in distinct]
    if all(n is not None for n in numbers):
        return [v for _, v in sorted(zip(numbers, distinct), key=lambda pair: pair[0])]
    return sorted(distinct, key=_id_bytes)


def _long_ratings(users, items, ratings, name):
    """The m x n matrix of (user, item, rating) triples, with its ids."""
    users = _id_column(users, "user", name)
    items = _id_column(items, "item", name)
    try:
        values = _np.asarray(ratings, dtype=_np.float64)
    except (TypeError, ValueError):
        raise _refuse(TypeError, "%s: the ratings must be numbers." % name) from None
    if not _np.all(_np.isfinite(values)) or _np.any(values <= 0):
        bad = int(_np.flatnonzero(~(_np.isfinite(values) & (values > 0)))[0])
        raise _refuse(ValueError, "%s: every rating must be a finite number > 0, but the one of "
                                  "user %r and item %r (entry %d) is %r."
                                  % (name, users[bad], items[bad], bad, float(values[bad])))
    if not values.size:
        raise _refuse(ValueError, "%s is empty: it holds no ratings." % name)
    user_ids = _reader_order(users)
    item_ids = _reader_order(items)
    if len(user_ids) * len(item_ids) > _MAX_ENTRIES:
        raise _refuse(ValueError, "%s: %d users x %d items; at most 2147483647 (2^31 - 1) matrix "
                                  "entries are supported." % (name, len(user_ids), len(item_ids)),
                      "VEK:tooLarge")
    row = {u: k for k, u in enumerate(user_ids)}
    column = {i: k for k, i in enumerate(item_ids)}
    rows = _np.fromiter((row[u] for u in users), dtype=_np.int64, count=len(users))
    columns = _np.fromiter((column[i] for i in items), dtype=_np.int64, count=len(items))
    cells = rows * len(item_ids) + columns
    order = _np.argsort(cells, kind="stable")
    twice = _np.flatnonzero(cells[order][1:] == cells[order][:-1])
    if twice.size:
        at = int(order[twice[0] + 1])
        raise _refuse(ValueError, "%s: user %r rates item %r twice." % (name, users[at], items[at]))
    R = _np.zeros((len(user_ids), len(item_ids)), order="F")
    R[rows, columns] = values
    _check_ratings_matrix(R, name)
    return R, user_ids, item_ids


def _on_data(data, layout, user_ids, item_ids, on_file, on_matrix, options):
    """on_file(path, layout, options) for a rating file, on_matrix(ratings,
    user ids, item ids, options) for everything else _read_given reads."""
    given = _read_given(data, layout, user_ids, item_ids)
    if given.path is not None:
        return on_file(given.path, given.layout, options)
    R = given.ratings
    return on_matrix(R, _ids(given.user_ids, R.shape[0], "user_ids"),
                     _ids(given.item_ids, R.shape[1], "item_ids"), options)
