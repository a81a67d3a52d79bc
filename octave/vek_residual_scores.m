% VEK_RESIDUAL_SCORES  Distance of each user's ratings from the taste users share, from the X of VEK.
%
%   [score, flagged, ranking, rank, taste_rank] = vek_residual_scores(X, S, ratings)
%   [...] = vek_residual_scores(X, S, ratings, 'taste_rank', K)
%
%   The leading singular directions of X hold what many users have in
%   common; a user whose observed ratings sit far from them is suspicious
%   however its filler was chosen, even when S spreads its flags thin. A
%   rating (i,j) is observed where ratings(i,j) > 0, as VEK reads it, and
%   flagged where abs(S(i,j)) > 0 (NaN and -0 do not flag).
%
%   Inputs
%     X         m x n, the first output of VEK
%     S         m x n, the second output of VEK
%     ratings   m x n, the rating matrix given to VEK (0 = missing)
%   All three full real double matrices; NaN or Inf in X or ratings is
%   refused.
%
%   Options (name/value pairs)
%     'taste_rank'  [0] the directions of X taken as the shared taste, a
%                   whole number >= 0; 0 reads it off X's leading singular
%                   values: the largest gap between consecutive ones from
%                   the second on (all the non-zero ones when X has exactly
%                   that few)
%
%   Outputs
%     score       m x 1, the mean over the user's observed ratings of
%                 (rating - 3 - T)^2, where T is X cut to its leading
%                 taste_rank singular directions and 3 the centre VEK takes
%                 off every rating; 0 for a user with no rating
%     flagged     m x 1, number of the user's observed ratings that S flags
%     ranking     m x 1, rows ordered most suspicious first: by score,
%                 highest first; ties by flagged, highest first; then by
%                 row, lowest first
%     rank        m x 1, rank(i) = place of row i in ranking (1 = first)
%     taste_rank  the directions used
%
%   These are the scores, order and ties of the vek command and of the C++
%   library it uses. Rows are 1-based here.
%
%   Errors (nothing is returned)
%     vek:residualScores:badArgument  fewer than three inputs, X, S or
%                                     ratings not full real double or not
%                                     of one size, NaN or Inf in X or
%                                     ratings, an unknown option, a
%                                     taste_rank that is not a whole number
%                                     >= 0, more than five outputs
%     vek:residualScores:outOfMemory  the outputs do not fit in memory
%
%   Example
%     r = vek_synth(200, 150, 'seed', 7);
%     [r, L, ~, ~, info] = vek_inject(r, 'model', 'average', 'attack_size', 0.1, 'seed', 7);
%     bad = info.attackers;
%     tau = vek_calibrate(r, 'fast', true);   % the size default often empties S
%     [X, S, E] = VEK(r, L, [tau 0 0 0]);
%     [score, flagged, ranking, rank, k] = vek_residual_scores(X, S, r);
%     ranking(1:numel(bad))'   % the top suspects, by k directions of taste
%
%   See also VEK, VEK_USER_SCORES, VEK_PEER_SCORES.

% This file holds the help text only: the function itself is
% vek_residual_scores.mex beside it.
