function [ratings, malicious_location, attackers, target] = generate_shilling_ratings(num_users, num_items, num_attackers, seed, varargin)
% GENERATE_SHILLING_RATINGS  Synthetic 1-5 star ratings with injected shilling profiles.
%
%   [ratings, malicious_location, attackers, target] = ...
%       generate_shilling_ratings(num_users, num_items, num_attackers, seed, ...)
%
%   Honest users rate items from a low-rank taste model: a rating is
%   round(3.6 + item bias + user bias + user factors * item factors' + noise),
%   clipped to 1..5. Each honest user rates a random subset of the items,
%   drawn with a popularity skew, so that about `density` of the honest
%   matrix is observed. Missing ratings are 0.
%
%   num_attackers attack profiles are then added as extra users and the rows
%   are shuffled. Every profile pushes one target item to 5 stars and rates
%   round(filler * num_items) filler items:
%     random attack:  filler ratings ~ N(global mean, global std),
%     average attack: filler rating of item j ~ N(mean of item j, std of item j),
%   both rounded and clipped to 1..5, with the statistics taken from the
%   honest ratings. Profiles alternate between the two kinds unless `attack`
%   says otherwise.
%
%   Inputs
%     num_users      honest users (rows before the attack profiles are added)
%     num_items      items (columns)
%     num_attackers  attack profiles added
%     seed           positive integer; the same seed gives the same output in
%                    Octave and MATLAB (a generator of its own is used, the
%                    global rand/randn state is neither read nor changed)
%   Options (name, value)
%     'density'  fraction of honest ratings observed            (default 0.07)
%     'filler'   fraction of the items in each attack profile   (default 0.08)
%     'attack'   'mixed', 'random' or 'average'                  (default 'mixed')
%     'rank'     rank of the taste model                         (default 4)
%     'noise'    std of the honest users' noise before rounding  (default 0.5)
%     'target'   index of the target item                 (default: drawn among
%                the less popular half of the items)
%
%   Outputs
%     ratings             (num_users + num_attackers) x num_items, 0 = missing
%     malicious_location  same size; 1 at every rating of an attack profile
%                         (target item and filler items), 0 elsewhere. The
%                         whole injected profile counts as malicious, which is
%                         what a per-user detector should find.
%     attackers           sorted row indices of the attack profiles
%     target              the target item
%
%   Example
%     [r, L, bad] = generate_shilling_ratings(200, 150, 20, 7);
%     [X, S, E] = VEK(r, L, []);

  opts = struct('density', 0.07, 'filler', 0.08, 'attack', 'mixed', 'rank', 4, 'target', 0, ...
                'noise', 0.5);
  for k = 1:2:numel(varargin)
    opts.(lower(varargin{k})) = varargin{k + 1};
  end

  rng_state = mod(floor(seed), 2147483646) + 1;
  m = num_users;
  n = num_items;
  r = opts.rank;

  % Taste model.
  [g, rng_state] = lcg_normal(rng_state, m * r + n * r + m + n);
  user_factors = reshape(g(1:m * r), m, r);
  item_factors = reshape(g(m * r + 1:m * r + n * r), n, r);
  user_bias = 0.4 * g(m * r + n * r + 1:m * r + n * r + m);
  item_bias = 0.6 * g(m * r + n * r + m + 1:end)';
  [noise, rng_state] = lcg_normal(rng_state, m * n);
  score = 3.6 + user_bias * ones(1, n) + ones(m, 1) * item_bias ...
          + 0.9 * (user_factors * item_factors') / sqrt(r) + opts.noise * reshape(noise, m, n);
  honest = min(max(round(score), 1), 5);

  % Which ratings are observed: item popularity falls off with its rank.
  popularity = 1 ./ (1:n) .^ 0.6;
  [u, rng_state] = lcg_uniform(rng_state, n);
  [~, order] = sort(u);
  popularity(order) = popularity;
  probability = opts.density * n * popularity / sum(popularity);
  [u, rng_state] = lcg_uniform(rng_state, m * n);
  observed = reshape(u, m, n) < ones(m, 1) * min(probability, 0.9);
  honest(~observed) = 0;

  % Statistics the attacker is assumed to know.
  values = honest(honest > 0);
  global_mean = mean(values);
  global_std = std(values);
  item_mean = global_mean * ones(1, n);
  item_std = global_std * ones(1, n);
  for j = 1:n
    column = honest(honest(:, j) > 0, j);
    if numel(column) >= 2
      item_mean(j) = mean(column);
      item_std(j) = max(std(column), 0.5);
    end
  end

  target = opts.target;
  if target <= 0
    [~, by_popularity] = sort(sum(honest > 0, 1), 'descend');
    candidates = by_popularity(ceil(n / 2):end);
    [u, rng_state] = lcg_uniform(rng_state, 1);
    target = candidates(1 + floor(u * numel(candidates)));
  end

  filler_count = max(1, round(opts.filler * n));
  others = setdiff(1:n, target);
  profiles = zeros(num_attackers, n);
  for a = 1:num_attackers
    [u, rng_state] = lcg_uniform(rng_state, numel(others));
    [~, pick] = sort(u);
    fillers = others(pick(1:filler_count));
    [g, rng_state] = lcg_normal(rng_state, filler_count);
    use_average = strcmp(opts.attack, 'average') || (strcmp(opts.attack, 'mixed') && mod(a, 2) == 0);
    if use_average
      values = item_mean(fillers) + item_std(fillers) .* g';
    else
      values = global_mean + global_std * g';
    end
    profiles(a, fillers) = min(max(round(values), 1), 5);
    profiles(a, target) = 5;
  end

  % Shuffle the attack profiles in among the honest users.
  total = m + num_attackers;
  [u, rng_state] = lcg_uniform(rng_state, total);
  [~, rows] = sort(u);
  attackers = sort(rows(1:num_attackers))';
  honest_rows = sort(rows(num_attackers + 1:end))';
  ratings = zeros(total, n);
  ratings(honest_rows, :) = honest;
  ratings(attackers, :) = profiles;
  malicious_location = zeros(total, n);
  malicious_location(attackers, :) = double(profiles > 0);
end

% Park-Miller minimal standard generator: exact in doubles (16807 * 2^31 < 2^53),
% so the sequence is the same on every platform.
function [u, state] = lcg_uniform(state, count)
  u = zeros(count, 1);
  for k = 1:count
    state = mod(16807 * state, 2147483647);
    u(k) = state / 2147483647;
  end
end

% Standard normals by the Box-Muller transform.
function [g, state] = lcg_normal(state, count)
  pairs = ceil(count / 2);
  [u, state] = lcg_uniform(state, 2 * pairs);
  u1 = u(1:2:end);
  u2 = u(2:2:end);
  radius = sqrt(-2 * log(u1));
  g = [radius .* cos(2 * pi * u2); radius .* sin(2 * pi * u2)];
  g = g(1:count);
end
