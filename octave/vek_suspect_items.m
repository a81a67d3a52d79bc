% VEK_SUSPECT_ITEMS  The items a group of suspicious users pushed or nuked, from the S of VEK.
%
%   [items, direction, score, flagged, raters, rank] = vek_suspect_items(S, ratings)
%
%   A push or nuke attack rates its target at an extreme of the scale,
%   whatever its filler. Each item's ratings at the scale's maximum (push)
%   and at its minimum (nuke) are tested four ways, and the z-scores added:
%   how far they lie beyond a fit of the ratings (mean, user and item
%   biases and a taste of rank 10), against the 50 items nearest in rating
%   count; how far beyond their raters' own mean ratings; the raters'
%   suspicion from S (each user's mean abs(S) per observed rating), where
%   a group's worth of them are suspects; and how many of them leave a
%   twin on the item (a user who gave nine in ten of the larger profile's
%   ratings alike but not this one), as a group copying real profiles
%   does on its target. An item is tested in a direction only with at
%   least max(5, 1% of the users) ratings at that extreme. A rating (i,j)
%   is observed where ratings(i,j) > 0 and flagged where abs(S(i,j)) > 0
%   (NaN and -0 do not flag).
%
%   Inputs
%     S         m x n, the second output of VEK
%     ratings   m x n, the rating matrix given to VEK (0 = missing); NaN or
%               Inf is refused
%
%   Outputs (K = the items tested in a direction, most suspicious first)
%     items      K x 1, item columns (1-based): by score, highest first;
%                ties by flagged, highest first; then by column
%     direction  K x 1, 1 push (its ratings at the maximum stand out
%                more), -1 nuke (at the minimum)
%     score      K x 1, the larger of its tested directions' scores
%     flagged    K x 1, the item's observed ratings that S flags
%     raters     K x 1, the item's observed ratings
%     rank       n x 1, rank(j) = place of column j in items (0: not ranked)
%
%   These are the items, order and ties of vek detect's suspect_items.csv
%   and of the C++ library it uses.
%
%   Errors (nothing is returned)
%     vek:suspectItems:badArgument  not two inputs, S or ratings not full
%                                   real double or not of one size, NaN or
%                                   Inf in ratings, more than six outputs
%     vek:suspectItems:outOfMemory  the outputs do not fit in memory
%
%   Example
%     r = vek_synth(200, 150, 'seed', 7);
%     [r, L, ~, ~, info] = vek_inject(r, 'model', 'average', 'attack_size', 0.1, 'seed', 7);
%     tau = vek_calibrate(r, 'fast', true);
%     [X, S, E] = VEK(r, L, [tau 0 0 0]);
%     [items, direction] = vek_suspect_items(S, r);
%     [items(1:5) direction(1:5)]   % the attack's target first, with 1 (push)
%
%   See also VEK, VEK_USER_SCORES, VEK_RESIDUAL_SCORES.

% This file holds the help text only: the function itself is
% vek_suspect_items.mex beside it.
