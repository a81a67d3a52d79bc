function [X, S, E] = demo_vek(num_users, num_items, num_attackers, seed)
% DEMO_VEK  Run VEK on synthetic ratings with injected shilling profiles.
%
%   demo_vek                     200 honest users, 150 items, 20 attackers
%   demo_vek(users, items, attackers, seed)
%   [X, S, E] = demo_vek(...)    also returns the module's outputs
%
%   Generates honest ratings with vek_synth (1-5 stars, about 7% observed)
%   and adds average-attack profiles pushing one item with vek_inject (8%
%   of the items as filler, rows after the honest users), then runs
%   [X, S, E] = VEK(ratings, malicious_location, []) with the default
%   hyper-parameters, which prints its per-iteration lines, and then lists
%   the flagged users and recomputes the final precision, recall and F1 the
%   way the module does, per user: flagged = a non-zero in the user's row of
%   S, malicious = a non-zero in its row of malicious_location, hit = both
%   non-zero at the same item.
%
%   Needs VEK.mex, vek_synth.mex and vek_inject.mex on the path (build them
%   with CMake: addpath('build')).
%
%   See also VEK, vek_synth, vek_inject, make_vek.

  if nargin < 1, num_users = 200; end
  if nargin < 2, num_items = 150; end
  if nargin < 3, num_attackers = round(0.1 * num_users); end
  if nargin < 4, seed = 1; end

  ratings = vek_synth(num_users, num_items, 'seed', seed);
  malicious_location = zeros(size(ratings));
  attackers = zeros(0, 1);
  target = [];
  if num_attackers > 0
    [ratings, malicious_location, ~, ~, info] = ...
        vek_inject(ratings, 'model', 'average', 'attack_size', num_attackers / num_users, ...
                   'filler', 0.08, 'seed', seed);
    attackers = info.attackers;
    target = info.targets;
  end
  [m, n] = size(ratings);
  fprintf('Synthetic ratings: %d users (%d attackers) x %d items, %.1f%% observed, target item %s\n\n', ...
          m, numel(attackers), n, 100 * nnz(ratings) / numel(ratings), mat2str(target));

  [X, S, E] = VEK(ratings, malicious_location, []);

  flagged = any(abs(S) > 0, 2);
  malicious = any(abs(malicious_location) > 0, 2);
  hits = any(abs(S) > 0 & abs(malicious_location) > 0, 2);
  precision = nnz(hits) / max(nnz(flagged), 1);
  recall = nnz(hits) / nnz(malicious);
  f1 = 0;
  if precision ~= 0 && recall ~= 0
    f1 = 2 * precision * recall / (precision + recall);
  end

  fprintf('\nFlagged users (%d): %s\n', nnz(flagged), mat2str(find(flagged)'));
  fprintf('Attackers      (%d): %s\n', nnz(malicious), mat2str(attackers(:)'));
  fprintf('Attackers flagged at one of their own ratings: %d of %d\n', nnz(hits), nnz(malicious));
  fprintf('Flagged ratings: %d (%d of them injected)\n', nnz(abs(S) > 0), ...
          nnz(abs(S) > 0 & malicious_location ~= 0));
  fprintf('Final precision %f, recall %f, f1 %f\n', precision, recall, f1);
  fprintf('(flagging users at random would give precision %f)\n', nnz(malicious) / m);
  if nargout == 0
    clear X S E  % nothing to show at the prompt
  end
end
