function [score, flagged, ranking, rank, flagged_ratings] = vek_user_scores(S, ratings)
% VEK_USER_SCORES  Suspicion score of each user from the S of VEK, and the users ranked by it.
%
%   [score, flagged, ranking, rank, flagged_ratings] = vek_user_scores(S, ratings)
%
%   A rating (i,j) is observed where ratings(i,j) > 0, as VEK reads it, and
%   flagged where abs(S(i,j)) > 0 (NaN and -0 do not flag). Only observed
%   ratings count, whatever S holds elsewhere.
%
%   Inputs
%     S         m x n, the second output of VEK
%     ratings   m x n, the rating matrix given to VEK (0 = missing)
%
%   Outputs
%     score            m x 1, sum of abs(S) over the user's flagged observed
%                      ratings, added item by item (column 1 first); never NaN
%     flagged          m x 1, number of the user's observed ratings that S flags
%     ranking          m x 1, rows ordered most suspicious first: by score,
%                      highest first; ties by flagged, highest first; then by
%                      row, lowest first
%     rank             m x 1, rank(i) = place of row i in ranking (1 = first)
%     flagged_ratings  F x 4, [user item rating s] for every flagged observed
%                      rating, ordered by the rank of its user, then by item
%
%   These are the scores, order and ties of the vek command and of the C++
%   library it uses. Rows and items are 1-based here.
%
%   Example
%     r = vek_synth(200, 150, 'seed', 7);
%     [r, L, ~, ~, info] = vek_inject(r, 'model', 'average', 'attack_size', 0.1, 'seed', 7);
%     bad = info.attackers;
%     [X, S, E] = VEK(r, L, [0.1 0 0 0]);
%     [score, flagged, ranking] = vek_user_scores(S, r);
%     ranking(1:numel(bad))'   % the top suspects
%
%   See also VEK, VEK_METRICS, VEK_RESIDUAL_SCORES, VEK_PEER_SCORES.

  if nargin ~= 2
    error('VEK:scores:badInput', 'vek_user_scores takes two inputs: S and ratings');
  end
  check_matrix(S, 'S');
  check_matrix(ratings, 'ratings');
  if ~isequal(size(S), size(ratings))
    error('VEK:scores:badInput', 'S is %dx%d but ratings is %dx%d', size(S, 1), size(S, 2), ...
          size(ratings, 1), size(ratings, 2));
  end
  S = full(double(S));
  ratings = full(double(ratings));
  [m, n] = size(ratings);

  counts = ratings > 0 & abs(S) > 0;
  magnitude = abs(S);
  magnitude(~counts) = 0;
  % One column at a time, so each user's sum is added in item order, as in
  % the C++ library: a different order can round differently.
  score = zeros(m, 1);
  for j = 1:n
    score = score + magnitude(:, j);
  end
  flagged = reshape(sum(counts, 2), m, 1);

  [~, ranking] = sortrows([score, flagged, (1:m)'], [-1, -2, 3]);
  ranking = reshape(ranking, m, 1);
  rank = zeros(m, 1);
  rank(ranking) = (1:m)';

  % Columns throughout: a row vector indexed by a column gives a row.
  index = find(counts(:));
  [user, item] = ind2sub([m, n], index);
  [~, order] = sortrows([reshape(rank(user), [], 1), item]);
  index = index(order);
  rating_values = ratings(:);
  s_values = S(:);
  flagged_ratings = [user(order), item(order), rating_values(index), s_values(index)];
  flagged_ratings = reshape(flagged_ratings, numel(index), 4);
end

function check_matrix(value, name)
  if ~(isnumeric(value) || islogical(value)) || ~isreal(value) || ndims(value) ~= 2
    error('VEK:scores:badInput', '%s must be a real 2-D numeric matrix', name);
  end
end
