% VEK_SUSPECT_ITEMS  The items a group of suspicious users pushed or nuked, from the S of VEK.
%
%   [items, direction, score, flagged, raters, rank] = vek_suspect_items(S, ratings)
%
%   A push or nuke attack rates its target at an extreme of the scale,
%   whatever its filler. X often takes in the target's own shifted ratings,
%   so the evidence is read off its raters: each user's mean abs(S) per
%   observed rating, as a z-score among the users; for each item the sum of
%   those over its ratings at the scale's maximum (push) and at its minimum
%   (nuke); each sum as a z-score against the 50 items nearest in rating
%   count, so that popular items do not win by size. A rating (i,j) is
%   observed where ratings(i,j) > 0 and flagged where abs(S(i,j)) > 0 (NaN
%   and -0 do not flag).
%
%   Inputs
%     S         m x n, the second output of VEK
%     ratings   m x n, the rating matrix given to VEK (0 = missing); NaN or
%               Inf is refused
%
%   Outputs (K = the items with a rater S flags, most suspicious first)
%     items      K x 1, item columns (1-based): by score, highest first;
%                ties by flagged, highest first; then by column
%     direction  K x 1, 1 push (the suspects' ratings at the maximum stand
%                out more), -1 nuke (at the minimum)
%     score      K x 1, the larger of the two z-scores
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
