"""The named tuples the reading, scoring and attack functions return, with
reprs that stay one short line however large the matrix."""
from typing import List as _List, NamedTuple as _NamedTuple

import numpy as _np


def _preview(values, count=3):
    """The first few of values and how many more: a repr that stays short."""
    values = list(values)
    shown = ", ".join(repr(v) for v in values[:count])
    if len(values) > count:
        shown += ", ... %d more" % (len(values) - count)
    return "[" + shown + "]"


def _shape(array):
    return " x ".join(str(d) for d in _np.shape(array))


def _users_items(array):
    m, n = _np.shape(array)
    return "%d users x %d items" % (m, n)


class RatingFile(_NamedTuple):
    """A rating file read into memory."""
    ratings: _np.ndarray       #: m x n float64, users by items; 0 where no rating
    user_ids: _List[str]       #: row i -> the user's id as written in the file
    item_ids: _List[str]       #: column j -> the item's id

    def __repr__(self):
        return ("RatingFile(%s, %d ratings, user_ids=%s, item_ids=%s)"
                % (_users_items(self.ratings),
                   int(_np.count_nonzero(_np.asarray(self.ratings) > 0)),
                   _preview(self.user_ids), _preview(self.item_ids)))


class Labels(_NamedTuple):
    """The known truth about an attack."""
    malicious_location: _np.ndarray  #: m x n float64, 1 at each true malicious rating
    attackers: _np.ndarray           #: rows of the true attackers, ascending (int64)

    def __repr__(self):
        return ("Labels(%s, %d malicious ratings, attackers=%s)"
                % (_shape(self.malicious_location),
                   int(_np.count_nonzero(self.malicious_location)), _preview(self.attackers)))


class UserScores(_NamedTuple):
    """Each user's suspicion, from the module's S."""
    score: _np.ndarray    #: (m,) float64: sum of |S| over the user's observed ratings
    flagged: _np.ndarray  #: (m,) int64: the user's observed ratings where S != 0
    ranking: _np.ndarray  #: (m,) int64: rows, most suspicious first
    rank: _np.ndarray     #: (m,) int64: rank[row] = 1-based place of row in ranking

    def __repr__(self):
        return _scores_repr(self)


def _scores_repr(scores, extra=""):
    score = _np.asarray(scores.score)
    top = "%.4g" % score.max() if score.size else "none"
    return ("%s(%d users, %d flagged, highest score %s, ranking=%s%s)"
            % (type(scores).__name__, score.size, int(_np.count_nonzero(scores.flagged > 0)),
               top, _preview(scores.ranking), extra))


class ResidualScores(_NamedTuple):
    """Each user's distance from the taste the users share, from the module's X."""
    score: _np.ndarray    #: (m,) float64: mean of (rating - 3 - taste)^2 over the user's ratings
    flagged: _np.ndarray  #: (m,) int64: the user's observed ratings where S != 0
    ranking: _np.ndarray  #: (m,) int64: rows, most suspicious first
    rank: _np.ndarray     #: (m,) int64: rank[row] = 1-based place of row in ranking
    taste_rank: int       #: the directions of X taken as the shared taste

    def __repr__(self):
        return _scores_repr(self, ", taste_rank=%d" % self.taste_rank)


class Injection(_NamedTuple):
    """Ratings with attack profiles added, and the truth about them."""
    ratings: _np.ndarray             #: the attacked matrix, real users and profiles
    user_ids: _List[str]
    item_ids: _List[str]
    malicious_location: _np.ndarray  #: 1 at every rating of every profile
    attackers: _np.ndarray           #: rows of the profiles (int64)
    attacker_ids: _List[str]         #: the profiles' new user ids
    target_ids: _List[str]           #: the attacked items
    lines: str                       #: the profiles' ratings as lines in the file's layout

    def __repr__(self):
        return ("Injection(%s with %d profiles, attacker_ids=%s, target_ids=%s)"
                % (_users_items(self.ratings), len(self.attackers), _preview(self.attacker_ids),
                   _preview(self.target_ids)))
