"""Rating files and labels files, read by the C++ readers of the vek command."""
from . import _vek
from ._checks import _as_layout, _as_path
from ._results import Labels, RatingFile


def read_ratings(path, layout="auto"):
    """Read a rating file: one rating per line.

    Arguments:
      path: the file (str or os.PathLike).
      layout: "auto" (the default: recognised from the file), "tab"
        ("user item rating [timestamp]", tab- or space-separated, as u.data),
        "dat" ("user::item::rating::timestamp", as ratings.dat) or "csv"
        ("user,item,rating[,...]", with or without a header line).

    Returns:
      RatingFile(ratings, user_ids, item_ids): the m x n float64 matrix
      (0 where a user has not rated an item) and the ids of its rows and
      columns, as strings. Rows and columns are in id order: numerically
      when every id of that kind is an integer, otherwise by byte order.
      Ids are kept byte for byte: bytes that are not UTF-8 (a Latin-1
      file) come back as surrogates, as os.fsdecode gives them, so that
      id.encode("utf-8", "surrogateescape") is the file's bytes; every
      function here that takes ids takes them back so.

    Raises:
      FileNotFoundError: no such file.
      InputFileError (a ValueError): the file cannot be read as ratings: a
        malformed line, an empty id, a rating that is not a finite number
        > 0, a duplicate (user, item) pair, more than 2^31 - 1 matrix
        entries, a control character in an id, a compressed file. Its
        message names the file and the line; .path, .line (0 when the
        problem is not on one line) and .problem hold them apart.
    """
    ratings, user_ids, item_ids, _ = _vek.read_ratings(_as_path(path), _as_layout(layout))
    return RatingFile(ratings, user_ids, item_ids)


def read_labels(path, ratings_path, layout="auto"):
    """Read a labels file against the rating file it describes.

    A labels file lists either the true attackers, one user id per line, or
    the true malicious ratings, "user item" per line; blank lines and lines
    starting with # are skipped.

    Returns:
      Labels(malicious_location, attackers): the m x n matrix for detect()
      (1 at each true malicious rating; for a list of attackers, every
      observed rating of theirs) and the attackers' rows.

    Raises:
      FileNotFoundError, InputFileError as read_ratings; InputFileError also
      for an id that is not in the ratings or a pair that is not an
      observed rating.
    """
    location, attackers, _ = _vek.read_labels(_as_path(path), _as_path(ratings_path,
                                                                       "ratings_path"),
                                              _as_layout(layout))
    return Labels(location, attackers)
