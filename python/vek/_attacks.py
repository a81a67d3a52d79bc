"""Synthetic honest ratings and the shilling attack profiles added to
ratings, as vek synth and vek inject make them; also the attack options
calibrate and sweep pass on for each of their jobs."""
import numpy as _np

from . import _vek
from ._checks import _as_int, _id_list, _refuse, _renamed
from ._inputs import _on_data
from ._results import Injection, RatingFile


def synth(users, items, *, density=0.07, rank=4, seed=1):
    """Seeded synthetic ratings of honest users, as `vek synth` writes them.

    The same generator as `vek synth` and vek_synth in Octave: a rating is
    round(3.6 + user bias + item bias + 0.9 taste + 0.5 noise), clipped to
    1..5, with a rank-`rank` taste model (factors standard normal, taste =
    their dot product / sqrt(rank)), user bias 0.4 N and item bias 0.6 N.
    Item popularity falls off as 1 / (place + 1)^0.6 over shuffled items,
    scaled so that the mean chance of a rating is `density`, each item's
    chance capped at 0.9. Every user rates at least three items (all of
    them when there are fewer) and every item is rated, so the matrix is
    exactly users x items. The same arguments give the same ratings on
    every machine.

    Arguments:
      users, items: the matrix's rows and columns, each at least 1;
        users * items at most 2^31 - 1.
      density: the mean chance of a rating, in (0, 1].
      rank: dimensions of the taste model, 1 to 1000.
      seed: an int in [0, 2^64).

    Returns:
      RatingFile(ratings, user_ids, item_ids), as read_ratings returns it:
      the users x items float64 matrix (0 where there is no rating) and
      the ids "1".."users" and "1".."items". Pass it to inject() to add
      attack profiles, or its ratings to detect().

    Raises:
      TypeError: an argument that is not a number of the right kind.
      ValueError: a value outside the ranges above; the message names it.
    """
    if isinstance(density, bool) or not isinstance(density, (int, float, _np.integer,
                                                             _np.floating)):
        raise _refuse(TypeError, "density must be a number, not %s." % type(density).__name__)
    ratings, user_ids, item_ids, _ = _vek.synth(_as_int(users, "users"), _as_int(items, "items"),
                                                float(density), _as_int(rank, "rank"),
                                                _as_int(seed, "seed", 0, 2**64 - 1))
    return RatingFile(ratings, user_ids, item_ids)


def _probe_attack(target, target_band, popular, segment, segment_size, target_count,
                  filler_pool, profile_size, filler_noise, target_shift):
    """The attack options of calibrate and sweep, as inject takes them; the
    model, intent, sizes and seed here are placeholders, set per job."""
    attack = dict(model="random", intent="push", attack_size=0.05, filler_size=0.05, seed=1,
                  filler_pool=filler_pool, profile_size=profile_size,
                  filler_noise=float(filler_noise), target_shift=float(target_shift),
                  target_count=_as_int(target_count, "target_count"),
                  **_attack_options(target, target_band, popular, segment, segment_size))
    for name in ("filler_pool", "profile_size"):
        if not isinstance(attack[name], str):
            raise _refuse(TypeError, "%s must be a str." % name)
    return attack


def _attack_options(target, target_band, popular, segment, segment_size):
    """The options of an attack that inject, calibrate and sweep take alike."""
    try:
        low, high = target_band
    except (TypeError, ValueError):
        raise _refuse(TypeError, "target_band must be (low, high), high None for no upper "
                                 "bound, not %r." % (target_band,)) from None
    return dict(targets=_id_list(target, "target"),
                band_low=_as_int(low, "target_band low", 0, 2**62),
                band_high=-1 if high is None else _as_int(high, "target_band high", 0, 2**62),
                popular_count=_as_int(popular, "popular"),
                segment=_id_list(segment, "segment"),
                segment_size=_as_int(segment_size, "segment_size"))


@_renamed(filler_size="filler", targets="target", band="target_band", popular_count="popular")
def inject(data, model="random", *, intent="push", attack_size=0.05, filler=0.05,
           target=None, target_band=(1, None), popular=3, segment=None, segment_size=5, seed=1,
           filler_pool="uniform", profile_size="fixed", filler_noise=0.0, target_shift=0.0,
           target_count=1, layout="auto", user_ids=None, item_ids=None):
    """Add shilling attack profiles to real ratings.

    The same data, options and seed give the same profiles bit for bit on
    every machine: the same C++ code as `vek inject`.

    Arguments:
      data: a rating file (str or os.PathLike, read as read_ratings reads
        it), a RatingFile from read_ratings, an m x n ratings matrix, dense
        or scipy.sparse (with user_ids and item_ids, default "1".."m" and
        "1".."n"), or long ratings with their own ids, read as
        Detector.fit reads them (tuples, a DataFrame, ...). A matrix is
        read as a rating file of the same ratings is: an entry > 0 is a
        rating, 0 none; a negative entry, NaN, a NaN id and an input with
        no rating, or with fewer than 2 users or items rated, are refused
        (ValueError).
      model: "random", "average", "bandwagon", "segment", "lovehate"
        (nuke only), "reverse-bandwagon" (the most disliked items at the
        minimum; nuke only), "mixed" (random, average and bandwagon
        profiles in turn, one group) or "copy" (each profile a real user's
        ratings copied whole, plus the target; filler is not used).
      intent: "push" (targets rated at the maximum) or "nuke" (minimum).
      attack_size: profiles, as a share of the real users, in (0, 1].
      filler: filler items per profile, as a share of the items, in (0, 1]
        (older name: filler_size).
      target: target item ids (older name: targets); None draws one from
        the items whose number of ratings lies in target_band.
      target_band: (low, high) number of ratings of a drawn target; high
        None for no upper bound (older name: band).
      popular: bandwagon: the most popular items rated at the maximum
        (older name: popular_count).
      segment: segment: its item ids; None takes the segment_size items
        most often rated together with the target.
      seed: the random stream's seed, an int in [0, 2^64).
      filler_pool: "uniform" (filler among all other items) or "popular"
        / "popular:SHARE": only among the round(SHARE x items) most rated
        items besides the targets and popular or segment items (SHARE in
        (0, 1], default 0.2).
      profile_size: "fixed" (filler_size sets every profile's filler
        count) or "real": each profile takes the number of ratings of a
        real user drawn at random, less its targets and popular or segment
        items (at least 1, at most the pool); filler_size then sets none.
      filler_noise: standard deviation, in rating units, of normal noise
        added to every filler rating before rounding; 0 for none.
      target_shift: the share, in [0, 1], of the profiles (the first ones)
        that rate the targets one scale step inside the extreme: maximum
        - step to push, minimum + step to nuke.
      target_count: with targets None, how many distinct targets are drawn
        from band.
      layout: the file's layout when data is a path (see read_ratings).

    Each obfuscation option at its default leaves the profiles exactly as
    without it.

    Returns:
      Injection(ratings, user_ids, item_ids, malicious_location, attackers,
      attacker_ids, target_ids, lines): the attacked matrix with its ids
      (ids reordered as a reader orders them), the truth for detect() and
      metrics(), the profiles' new user ids, the targets, and the
      profiles' ratings as lines to append to a copy of the file.

    Raises:
      ValueError: options that do not fit the data (a size outside (0, 1],
        more filler items than the data has or the popular pool holds, a
        target not in the data, more targets than the band has, ...) or an
        unknown model, intent, filler_pool or profile_size;
        FileNotFoundError, InputFileError for a file as read_ratings.
    """
    options = dict(model=model, intent=intent, attack_size=float(attack_size),
                   filler_size=float(filler), seed=_as_int(seed, "seed", 0, 2**64 - 1),
                   filler_pool=filler_pool, profile_size=profile_size,
                   filler_noise=float(filler_noise), target_shift=float(target_shift),
                   target_count=_as_int(target_count, "target_count"),
                   **_attack_options(target, target_band, popular, segment, segment_size))
    for name in ("model", "intent", "filler_pool", "profile_size"):
        if not isinstance(options[name], str):
            raise _refuse(TypeError, "%s must be a str." % name)
    result = _on_data(data, layout, user_ids, item_ids, _vek.inject_file, _vek.inject_matrix,
                      options)
    ratings, users, items, _, location, attackers, _, attacker_ids, target_ids, lines = result
    return Injection(ratings, users, items, location, attackers, attacker_ids, target_ids, lines)
