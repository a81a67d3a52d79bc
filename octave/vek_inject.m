% VEK_INJECT  Inject shilling attack profiles into a rating file or matrix.
%
%   [attacked, malicious_location, user_ids, item_ids, info] = vek_inject(path, ...
%       'model', 'average', 'intent', 'push', 'attack_size', 0.05, ...
%       'filler', 0.05, 'target', '120', 'seed', 7)
%   [...] = vek_inject(ratings, 'model', 'average', ...)
%
%   Reads the file as vek_read_ratings does, or takes ratings, an m x n
%   full real double matrix as VEK takes it (an entry > 0 is a rating, 0
%   none; rows are users "1".."m" and columns items "1".."n", as for the
%   file vek synth writes), and adds attack profiles under new user ids,
%   with the same injection as vek inject: the same ratings, options and
%   seed give the same profiles, bit for bit, on any machine.
%
%   Options (name/value pairs, any order; the defaults in brackets)
%     'model'        ['random'] what a profile holds:
%                      random     filler around the global mean, with the
%                                 global standard deviation
%                      average    filler around each filler item's own mean
%                                 and standard deviation
%                      bandwagon  the 'popular' most rated items at the
%                                 maximum, filler as random
%                      segment    the segment's items at the maximum, filler
%                                 at the minimum
%                      lovehate   filler at the maximum, the target at the
%                                 minimum (nuke only)
%                      reverse-bandwagon  the 'popular' most disliked items
%                                 at the minimum, filler as random (nuke
%                                 only)
%                      mixed      random, average and bandwagon profiles
%                                 in turn, one group
%     'intent'       ['push'] 'push' (targets at the maximum) or 'nuke'
%                    (targets at the minimum)
%     'attack_size'  [0.05] profiles as a share of the real users, in (0, 1]
%     'filler'       [0.05] filler items per profile as a share of the items,
%                    in (0, 1]
%     'target'       target item ids: a string, a cell array of strings, or
%                    whole numbers (written in decimal)
%     'target_band'  [1 Inf] without 'target': one target drawn among the
%                    items with low to high ratings ([low high], Inf for no
%                    upper bound)
%     'popular'      [3] bandwagon: how many of the most rated items
%     'segment'      segment: its item ids; without it the 'segment_size'
%                    items rated by the most users who rated a target
%     'segment_size' [5]
%     'target_count' [1] without 'target': how many distinct targets are
%                    drawn from the band
%   Attacks built to hide (each at its default leaves the profiles as
%   without it):
%     'filler_pool'  ['uniform'] filler among all items that may be filler,
%                    or 'popular' / 'popular:SHARE': only among the
%                    round(SHARE x items) most rated of them (SHARE in
%                    (0, 1], default 0.2)
%     'profile_size' ['fixed'] 'filler' sets every profile's filler count;
%                    'real': each profile takes the number of ratings of a
%                    real user drawn at random, less its targets and popular
%                    or segment items (at least 1, at most the pool), and
%                    'filler' sets no count
%     'filler_noise' [0] standard deviation, in rating units, of normal
%                    noise added to every filler rating before rounding
%     'target_shift' [0] the share, in [0, 1], of the profiles (the first
%                    ones) that rate the targets one step inside the
%                    extreme: maximum - step to push, minimum + step to nuke
%     'seed'         [1] a whole number >= 0 (uint64 reaches every seed)
%     'layout'       ['auto'] the file's layout, as for vek_read_ratings
%   The maximum and minimum are those of the data's own scale (1 to 5 in
%   steps of 1, or steps of 0.5 when any rating is a half star); every drawn
%   rating is rounded and clamped to it.
%
%   Outputs
%     attacked            m x n double: the real ratings and the profiles',
%                         0 where there is no rating
%     malicious_location  m x n double, 1 at every rating of a profile: the
%                         second input of VEK
%     user_ids, item_ids  m x 1 and n x 1 cell arrays of the ids, as from
%                         vek_read_ratings; rows and columns are in id order,
%                         so the profiles' rows are where their ids sort
%     info                struct with fields
%                           path, layout, count  as from vek_read_ratings
%                                                (count includes the
%                                                profiles' ratings; path
%                                                and layout are empty for
%                                                a matrix)
%                           injected             the profiles' ratings
%                           model, intent, attack_size, filler,
%                           filler_pool, profile_size, filler_noise,
%                           target_shift, seed   the attack in force
%                                                (filler_pool as
%                                                'uniform' or
%                                                'popular:SHARE')
%                           attacker_ids         the profiles' new ids
%                           attackers            their rows, in the same
%                                                order
%                           target_ids, targets  the target items and their
%                                                columns
%   New user ids: when every real user id is an integer, the integers after
%   the largest; otherwise "vek-attack-" and a zero-padded number (another
%   prefix when a real id starts with that one).
%
%   Errors (nothing is returned)
%     vek:inject:badFile      the ratings file is bad (as for
%                             vek_read_ratings: "PATH:LINE: what was wrong")
%     vek:inject:badAttack    the attack does not fit the data: a size
%                             outside (0, 1], more filler items than the
%                             data has, a target or segment item not in the
%                             data, no item in the target band, lovehate
%                             asked to push, a result past VEK's size
%                             limit, a popular pool smaller than the filler
%                             count or its share outside (0, 1], a negative
%                             filler_noise, a target_shift outside [0, 1],
%                             a target_count above the band
%     vek:inject:badArgument  an unknown option, model or intent, a value
%                             of the wrong kind, 'target' with
%                             'target_band' or 'target_count', an unknown
%                             filler_pool or profile_size, a target_count
%                             below 1, more than five outputs, a
%                             ratings matrix that is not full real double
%                             or holds NaN or Inf, 'layout' with a matrix
%     vek:inject:outOfMemory  the matrices do not fit in memory
%
%   Example
%     [r, L, users, items, info] = vek_inject('u.data', 'model', 'average', ...
%                                             'attack_size', 0.05, 'seed', 7);
%     [X, S, E] = VEK(r, L, []);
%     found = intersect(find(any(S ~= 0, 2)), info.attackers)
%
%   See also VEK, vek_read_ratings, vek_synth.

% This file holds the help text only: the function itself is vek_inject.mex
% beside it.
