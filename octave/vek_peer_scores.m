% VEK_PEER_SCORES  Suspicion of each user by a classic shilling detector, and the users ranked by it.
%
%   [score, ranking, rank] = vek_peer_scores(ratings, detector)
%   [score, ranking, rank] = vek_peer_scores(ratings)        % 'rdma'
%
%   Scores the users of a rating matrix with one of the unsupervised
%   detectors VEK is compared with, without running VEK: the same scores,
%   order and ties as `vek detect --detector NAME` and the C++ library
%   behind it. A rating (i,j) is observed where ratings(i,j) > 0, as VEK
%   reads it; a higher score is more suspicious.
%
%   Inputs
%     ratings   m x n full real double matrix, users x items (0 = no rating;
%               NaN and Inf are refused)
%     detector  the detector, in any case:
%                 'rdma'           Rating Deviation from Mean Agreement: the
%                                  mean over the user's items of
%                                  abs(rating - item mean) / the item's
%                                  number of ratings
%                 'degsim'         the mean Pearson correlation with the
%                                  user's 25 most similar other users, over
%                                  co-rated items
%                 'pca-varselect'  (or 'pca') 1 - the user's loading on the
%                                  top 3 principal components, users as the
%                                  variables
%                 'popularity'     abs(z) of the mean number of ratings of
%                                  the user's items, among the users with
%                                  ratings; reads no rating value
%
%   Outputs
%     score    m x 1, the detector's score of each user; users with no
%              rating all score -2, below any other user; never NaN
%     ranking  m x 1, rows ordered most suspicious first: by score, highest
%              first; ties by row, lowest first
%     rank     m x 1, rank(i) = place of row i in ranking (1 = first)
%
%   The same input gives the same scores, bit for bit. Rows are 1-based.
%
%   Errors (nothing is returned)
%     vek:peerScores:badArgument  no ratings or more than two inputs,
%                                 ratings that are not a full real double
%                                 matrix or hold NaN or Inf, an unknown
%                                 detector, more than three outputs
%     vek:peerScores:outOfMemory  the detector's matrices do not fit in
%                                 memory
%
%   Example
%     r = vek_synth(200, 150, 'seed', 7);
%     [r, L, ~, ~, info] = vek_inject(r, 'model', 'random', 'attack_size', 0.1, 'seed', 7);
%     bad = info.attackers;
%     [score, ranking] = vek_peer_scores(r, 'rdma');
%     ranking(1:numel(bad))'   % the top suspects
%
%   See also VEK, VEK_USER_SCORES, VEK_RESIDUAL_SCORES.

% This file holds the help text only: the function itself is
% vek_peer_scores.mex beside it.
