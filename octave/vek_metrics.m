function metrics = vek_metrics(S, L, ratings, is_attacker, k, console)
% VEK_METRICS  Detection metrics of the S of VEK against the known attack.
%
%   metrics = vek_metrics(S, L, ratings, is_attacker)
%   metrics = vek_metrics(S, L, ratings, is_attacker, k)
%   metrics = vek_metrics(S, L, ratings, is_attacker, k, console)
%
%   Inputs
%     S            m x n, the second output of VEK
%     L            m x n, the true malicious ratings (non-zero = malicious),
%                  as passed to VEK as malicious_location
%     ratings      m x n, the rating matrix given to VEK (0 = missing)
%     is_attacker  m entries, true (non-zero) for the true attackers
%     k            precision and recall at k; 0 or less (the default) means
%                  the number of attackers; capped at m
%     console      the text VEK printed (for instance from evalc); its
%                  "Detection precision ..." lines become the history
%
%   Output: a struct with the fields
%     users, attackers  m and the number of true attackers
%     module            the per-user precision, recall and f1 of S as VEK
%                       prints them: a user is flagged by a non-zero in its
%                       row of S, malicious by one in its row of L, a hit
%                       with both at one item; precision 0 when nobody is
%                       flagged, recall NaN when nobody is malicious
%     history           struct array (precision, recall, f1), one per
%                       metrics line of console, at its printed precision
%     k, k_used         k asked for (after the default) and after the cap
%     precision_at_k    attackers among the top k_used of the ranking of
%                       vek_user_scores, divided by k_used (0 when k_used is 0)
%     recall_at_k       the same count divided by the attackers (NaN without)
%     auc               ROC AUC of the user score: the share of
%                       (attacker, honest user) pairs where the attacker
%                       scores higher, a tie counting one half; NaN without
%                       an attacker or without an honest user
%     per_rating        precision, recall and f1 of the flags of S against
%                       L over the observed ratings (precision 0 when
%                       nothing is flagged, recall NaN when nothing is
%                       malicious, f1 0 when either is 0)
%
%   The fields are those of the metrics.json that `vek detect --labels`
%   writes, computed by the same rules as the C++ library behind it.
%
%   Example
%     r = vek_synth(200, 150, 'seed', 7);
%     [r, L, ~, ~, info] = vek_inject(r, 'model', 'average', 'attack_size', 0.1, 'seed', 7);
%     bad = info.attackers;
%     console = evalc('[X, S, E] = VEK(r, L, [0.1 0 0 0]);');
%     is_attacker = false(size(r, 1), 1); is_attacker(bad) = true;
%     metrics = vek_metrics(S, L, r, is_attacker, 0, console)
%
%   See also VEK, VEK_USER_SCORES.

  if nargin < 4 || nargin > 6
    error('VEK:metrics:badInput', 'vek_metrics takes 4 to 6 inputs');
  end
  if nargin < 5 || isempty(k)
    k = 0;
  end
  if nargin < 6
    console = '';
  end
  check_matrix(L, 'L');
  if ~isequal(size(L), size(S))
    error('VEK:metrics:badInput', 'L is %dx%d but S is %dx%d', size(L, 1), size(L, 2), ...
          size(S, 1), size(S, 2));
  end
  [score, ~, ranking] = vek_user_scores(S, ratings);  % checks S and ratings
  m = size(S, 1);
  if ~(isnumeric(is_attacker) || islogical(is_attacker)) || numel(is_attacker) ~= m
    error('VEK:metrics:badInput', 'is_attacker must have one entry per user (%d), not %d', ...
          m, numel(is_attacker));
  end
  if ~isnumeric(k) || ~isscalar(k) || ~isreal(k) || k ~= fix(k)
    error('VEK:metrics:badInput', 'k must be a whole number');
  end
  if ~ischar(console)
    error('VEK:metrics:badInput', 'console must be text');
  end
  S = full(double(S));
  L = full(double(L));
  ratings = full(double(ratings));
  is_attacker = reshape(is_attacker ~= 0, m, 1);

  metrics.users = m;
  metrics.attackers = sum(is_attacker);
  metrics.module = user_metrics(S, L);
  metrics.history = parse_history(console);
  if k <= 0
    k = metrics.attackers;
  end
  metrics.k = k;
  metrics.k_used = max(0, min(k, m));
  hits = sum(is_attacker(ranking(1:metrics.k_used)));
  if metrics.k_used == 0
    metrics.precision_at_k = 0;
  else
    metrics.precision_at_k = hits / metrics.k_used;
  end
  metrics.recall_at_k = hits / metrics.attackers;
  metrics.auc = roc_auc(score, is_attacker);
  metrics.per_rating = rating_metrics(S, L, ratings);
end

function check_matrix(value, name)
  if ~(isnumeric(value) || islogical(value)) || ~isreal(value) || ndims(value) ~= 2
    error('VEK:metrics:badInput', '%s must be a real 2-D numeric matrix', name);
  end
end

% The module's counts of users, divided as it divides them.
function result = user_metrics(S, L)
  s = abs(S) > 0;
  l = abs(L) > 0;
  flagged_users = sum(any(s, 2));
  malicious_users = sum(any(l, 2));
  hit_users = sum(any(s & l, 2));
  if flagged_users == 0
    flagged_users = 1;
  end
  result = triple(hit_users / flagged_users, hit_users / malicious_users);
end

function result = rating_metrics(S, L, ratings)
  observed = ratings > 0;
  s = observed & abs(S) > 0;
  l = observed & abs(L) > 0;
  flagged = sum(s(:));
  hits = sum(s(:) & l(:));
  if flagged == 0
    precision = 0;
  else
    precision = hits / flagged;
  end
  result = triple(precision, hits / sum(l(:)));
end

% F1 with the module's grouping, 0 unless both are non-zero.
function result = triple(precision, recall)
  f1 = 0;
  if precision ~= 0 && recall ~= 0
    f1 = (precision + precision) * recall / (precision + recall);
  end
  result = struct('precision', precision, 'recall', recall, 'f1', f1);
end

% Mann-Whitney U over groups of equal scores: an attacker beats the honest
% users of the groups below and ties one half with those of its own group.
% Counted doubled, in whole numbers, then divided once, as in C++.
function auc = roc_auc(score, is_attacker)
  attackers = sum(is_attacker);
  honest = numel(is_attacker) - attackers;
  if attackers == 0 || honest == 0 || any(isnan(score))
    auc = NaN;
    return;
  end
  [sorted, order] = sort(score);
  attacker = is_attacker(order);
  % Compared directly, not by diff: Inf - Inf is NaN and would split a tie.
  starts = [true; sorted(2:end) ~= sorted(1:end - 1)];
  group = cumsum(starts);
  group_attackers = accumarray(group, double(attacker));
  group_honest = accumarray(group, double(~attacker));
  honest_below = [0; cumsum(group_honest(1:end - 1))];
  doubled_u = sum(group_attackers .* (2 * honest_below + group_honest));
  auc = doubled_u / (2 * attackers * honest);
end

function history = parse_history(console)
  history = struct('precision', {}, 'recall', {}, 'f1', {});
  prefix = 'Detection precision ';
  lines = strsplit(console, sprintf('\n'));
  for i = 1:numel(lines)
    text_line = lines{i};
    if strncmp(text_line, prefix, numel(prefix))
      tokens = regexp(text_line, '^Detection precision ([^ ,]+), recall ([^ ,]+), f1  ([^ ,]+)$', ...
                      'tokens', 'once');
      values = NaN(1, 3);
      readable = numel(tokens) == 3;
      for t = 1:numel(tokens)
        value = printed_value(tokens{t});
        readable = readable && ~isempty(value);
        if ~isempty(value)
          values(t) = value;
        end
      end
      if ~readable
        error('VEK:metrics:badInput', 'line %d is not a metrics line of VEK: "%s"', i, text_line);
      end
      history(end + 1) = struct('precision', values(1), 'recall', values(2), 'f1', values(3));
    end
  end
end

% A "%f" value; "nan" and "-nan" are NaN, anything else unreadable is
% reported as [] so that the caller can name the line.
function value = printed_value(text)
  if any(strcmpi(text, {'nan', '-nan'}))
    value = NaN;
    return;
  end
  value = str2double(text);
  if isnan(value) || ~isreal(value)
    value = [];
  end
end
