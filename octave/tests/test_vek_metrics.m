function test_vek_metrics()
% vek_user_scores and vek_metrics: known answers on hand-built fixtures,
% then the very numbers of the C++ library (through the fixture tool named
% by VEK_METRICS_FIXTURE_TOOL) on seeded random data and on a real VEK call.

  check_scores();
  check_metrics();
  check_history();
  check_errors();

  tool = getenv('VEK_METRICS_FIXTURE_TOOL');
  assert(~isempty(tool) && exist(tool, 'file') == 2, ...
         'VEK_METRICS_FIXTURE_TOOL does not name the fixture tool: "%s"', tool);
  rand('state', 20240611);
  palette = [0, 0, 0, 0, -0, NaN, 0.5, -0.5, 1, 2, Inf];
  for trial = 1:40
    m = randi([1, 30]);
    n = randi([1, 10]);
    ratings = randi(5, m, n) .* (rand(m, n) < 0.6);
    ratings(rand(m, n) < 0.05) = -1;
    S = reshape(palette(randi(numel(palette), m, n)), m, n);
    L = double(rand(m, n) < 0.2);
    if mod(trial, 2) == 0
      is_attacker = any(L, 2);
    else
      is_attacker = rand(m, 1) < 0.3;
    end
    ks = [0, 1, m, m + 3, -2];
    console = random_console(randi([0, 4]));
    compare_with_cpp(tool, ratings, S, L, is_attacker, ks(mod(trial, 5) + 1), console);
  end
  % No users, no items, nobody flagged.
  compare_with_cpp(tool, zeros(0, 4), zeros(0, 4), zeros(0, 4), false(0, 1), 0, '');
  compare_with_cpp(tool, zeros(3, 0), zeros(3, 0), zeros(3, 0), [true; false; false], 2, '');
  compare_with_cpp(tool, ones(3, 2), zeros(3, 2), ones(3, 2), [true; true; false], 0, '');

  % A real call: S and console as VEK leaves them.
  r = vek_synth(60, 40, 'seed', 11);
  [r, L, ~, ~, info] = vek_inject(r, 'model', 'average', 'attack_size', 0.1, 'filler', 0.08, ...
                                  'seed', 11);
  bad = info.attackers;
  console = evalc('[X, S, E] = VEK(r, L, [0.1 0 0 5]);');
  assert(nnz(S) > 0, 'VEK flagged nothing; the comparison would show little');
  is_attacker = false(rows(r), 1);
  is_attacker(bad) = true;
  metrics = compare_with_cpp(tool, r, S, L, is_attacker, 0, console);
  assert(numel(metrics.history) == 5);
end

function check_scores()
  % Users 0 and 2 (rows 1 and 3) tie at 1 with one flag each, row 2
  % reaches 1 with two: flagged count first, then the row.
  ratings = ones(4, 2);
  S = [0 1; 0.5 0.5; -1 0; 0 0];
  [score, flagged, ranking, rank] = vek_user_scores(S, ratings);
  assert(isequal(score, [1; 1; 1; 0]) && isequal(flagged, [1; 2; 1; 0]));
  assert(isequal(ranking, [2; 1; 3; 4]) && isequal(rank, [2; 1; 3; 4]));

  % Unobserved ratings (0, -0, -1, NaN) count for nothing whatever S says;
  % NaN and -0 in S flag nothing; Inf flags.
  ratings = [0 -0; -1 NaN; 4 1; 1 1];
  S = [9 9; 9 9; 0.25 NaN; -Inf -0];
  [score, flagged, ranking, ~, fr] = vek_user_scores(S, ratings);
  assert(isequal(score, [0; 0; 0.25; Inf]) && isequal(flagged, [0; 0; 1; 1]));
  assert(isequal(ranking, [4; 3; 1; 2]));
  assert(isequal(fr, [4 1 1 -Inf; 3 1 4 0.25]));

  % Item order: 1e16 + 1 rounds back to 1e16, twice.
  assert(vek_user_scores([1e16 1 1], [1 1 1]) == 1e16);

  [score, flagged, ranking, rank, fr] = vek_user_scores(zeros(0, 3), zeros(0, 3));
  assert(isempty(score) && isempty(flagged) && isempty(ranking) && isempty(rank));
  assert(isequal(size(fr), [0, 4]));
end

function check_metrics()
  % Two users, three items: user 1 a hit at item 1; user 2 flagged at item 3
  % and honest. Their scores tie.
  ratings = 3 * ones(2, 3);
  S = [1 0 0; 0 0 -1];
  L = [1 0 0; 0 0 0];
  metrics = vek_metrics(S, L, ratings, [true; false]);
  assert(isequal(metrics.module, struct('precision', 0.5, 'recall', 1, 'f1', 2 / 3)));
  assert(metrics.users == 2 && metrics.attackers == 1);
  assert(metrics.k == 1 && metrics.k_used == 1);
  assert(metrics.precision_at_k == 1 && metrics.recall_at_k == 1);
  assert(metrics.auc == 0.5);
  assert(isequal(metrics.per_rating, struct('precision', 0.5, 'recall', 1, 'f1', 2 / 3)));
  assert(isempty(metrics.history));

  % k beyond the users is capped.
  metrics = vek_metrics(S, L, ratings, [true; false], 5);
  assert(metrics.k == 5 && metrics.k_used == 2 && metrics.precision_at_k == 0.5);

  % No attacker: NaN recalls and AUC. Only attackers: no AUC either.
  metrics = vek_metrics(S, zeros(2, 3), ratings, [false; false]);
  assert(isnan(metrics.module.recall) && metrics.module.precision == 0);
  assert(isnan(metrics.recall_at_k) && isnan(metrics.auc) && metrics.k_used == 0);
  assert(isnan(metrics.per_rating.recall) && metrics.per_rating.f1 == 0);
  metrics = vek_metrics(S, L, ratings, [true; true]);
  assert(isnan(metrics.auc) && metrics.precision_at_k == 1);

  % Attackers score 3 and 1, honest users 2, 1, 0: 4.5 of 6 pairs; an
  % Inf ties an Inf.
  auc = vek_metrics([2 3 1 0 1]', zeros(5, 1), ones(5, 1), [0 1 0 0 1]).auc;
  assert(auc == 0.75, 'auc %g', auc);
  auc = vek_metrics([Inf Inf 0]', zeros(3, 1), ones(3, 1), [1 0 0]).auc;
  assert(auc == 0.75, 'auc %g', auc);
end

function check_history()
  console = sprintf(['#users=2, #items=3\nRank of X = 1\n', ...
                     'Detection precision 0.500000, recall 1.000000, f1  0.666667\n', ...
                     'Detection precision 0.000000, recall -nan, f1  0.000000\n', ...
                     'Detection precision 0.000000, recall nan, f1  0.000000\n', ...
                     'Detection precision 0.000000, recall NaN, f1  0.000000']);
  history = vek_metrics(1, 1, 1, 1, 0, console).history;
  assert(numel(history) == 4);
  assert(isequal(history(1), struct('precision', 0.5, 'recall', 1, 'f1', 0.666667)));
  assert(isnan(history(2).recall) && isnan(history(3).recall) && history(3).f1 == 0);
  assert(isnan(history(4).recall) && history(4).f1 == 0);
  for bad = {'Detection precision 0.5, recall 1, f1 0.6', 'Detection precision 0.5, recall x, f1  0'}
    err = [];
    try
      vek_metrics(1, 1, 1, 1, 0, bad{1});
    catch err
    end
    assert(~isempty(err) && strcmp(err.identifier, 'VEK:metrics:badInput'), ...
           '"%s": %s', bad{1}, vek_error_text(err));
  end
end

function check_errors()
  calls = {
    @() vek_user_scores(ones(2, 3), ones(3, 2)),          'VEK:scores:badInput'
    @() vek_user_scores({1}, 1),                          'VEK:scores:badInput'
    @() vek_user_scores(ones(2, 2, 2), ones(2, 2, 2)),    'VEK:scores:badInput'
    @() vek_metrics(ones(2), ones(2), ones(2), [1 0 1]),  'VEK:metrics:badInput'
    @() vek_metrics(ones(2), ones(3), ones(2), [1 0]),    'VEK:metrics:badInput'
    @() vek_metrics(ones(2), ones(2), ones(2), [1 0], 1.5), 'VEK:metrics:badInput'
  };
  for c = 1:rows(calls)
    err = [];
    try
      calls{c, 1}();
    catch err
    end
    assert(~isempty(err) && strcmp(err.identifier, calls{c, 2}), 'call %d: %s', c, ...
           vek_error_text(err));
  end
end

function console = random_console(lines)
  console = sprintf('#users=3, #items=4\n');
  for i = 1:lines
    values = rand(1, 3);
    if rand() < 0.3
      console = [console, sprintf('Detection precision %f, recall -nan, f1  %f\n', values([1 3]))];
    else
      console = [console, sprintf('Detection precision %f, recall %f, f1  %f\n', values)];
    end
    console = [console, sprintf('Rank of X = %d\n', i)];
  end
end

% Runs the C++ library on the same data and asserts the same results,
% exactly; returns the Octave metrics.
function metrics = compare_with_cpp(tool, ratings, S, L, is_attacker, k, console)
  [m, n] = size(ratings);
  files = struct('input', [tempname() '.txt'], 'console', [tempname() '.txt'], ...
                 'output', [tempname() '.txt'], 'json', [tempname() '.json']);
  cleanup = onCleanup(@() delete_files(files));
  fid = fopen(files.input, 'w');
  fprintf(fid, '%d %d %d\n', m, n, k);
  fprintf(fid, '%.17g\n', ratings(:), S(:), L(:), double(is_attacker(:)));
  fclose(fid);
  fid = fopen(files.console, 'w');
  fprintf(fid, '%s', console);
  fclose(fid);
  [status, text] = system(sprintf('"%s" "%s" "%s" "%s" "%s"', tool, files.input, ...
                                  files.console, files.output, files.json));
  assert(status == 0, 'the fixture tool failed: %s', text);
  cpp = read_tool_output(files.output);

  where = sprintf('%d x %d, k %d', m, n, k);
  [score, flagged, ranking, rank, fr] = vek_user_scores(S, ratings);
  assert(isequal(score, cpp.score), '%s: score differs', where);
  assert(isequal(flagged, cpp.flagged), '%s: flagged differs', where);
  assert(isequal(ranking, cpp.ranking + 1), '%s: ranking differs', where);
  assert(isequal(rank, cpp.rank), '%s: rank differs', where);
  cpp.flagged_ratings(:, 1:2) = cpp.flagged_ratings(:, 1:2) + 1;
  assert(isequal(fr, cpp.flagged_ratings), '%s: flagged ratings differ', where);

  metrics = vek_metrics(S, L, ratings, is_attacker, k, console);
  fields = {'users', 'attackers', 'k', 'k_used', 'precision_at_k', 'recall_at_k', 'auc'};
  for f = 1:numel(fields)
    assert(isequaln(metrics.(fields{f}), cpp.(fields{f})), '%s: %s is %.17g in Octave, %.17g in C++', ...
           where, fields{f}, metrics.(fields{f}), cpp.(fields{f}));
  end
  assert(isequaln(metrics.module, cpp.module), '%s: module metrics differ', where);
  assert(isequaln(metrics.per_rating, cpp.per_rating), '%s: per-rating metrics differ', where);
  assert(isequaln(metrics.history(:), cpp.history(:)), '%s: history differs', where);

  % metrics.json reads back with the same keys and (to the parser's
  % precision) values, null for NaN.
  json = jsondecode(fileread(files.json));
  for f = 1:numel(fields)
    assert(close_to(json.(fields{f}), metrics.(fields{f})), '%s: json %s', where, fields{f});
  end
  assert(numel(json.history) == numel(metrics.history), '%s: json history', where);
  for name = {'precision', 'recall', 'f1'}
    assert(close_to(json.module.(name{1}), metrics.module.(name{1})), '%s: json module', where);
    assert(close_to(json.per_rating.(name{1}), metrics.per_rating.(name{1})), ...
           '%s: json per_rating', where);
    for i = 1:numel(metrics.history)
      assert(close_to(json.history(i).(name{1}), metrics.history(i).(name{1})), ...
             '%s: json history', where);
    end
  end
end

function same = close_to(from_json, value)
  if isnan(value)
    same = isempty(from_json);
  else
    same = isscalar(from_json) && abs(from_json - value) <= 1e-15 * abs(value);
  end
end

function cpp = read_tool_output(path)
  lines = strsplit(fileread(path), sprintf('\n'));
  cpp = struct();
  cpp.history = struct('precision', {}, 'recall', {}, 'f1', {});
  cpp.flagged_ratings = zeros(0, 4);
  for i = 1:numel(lines)
    parts = strsplit(lines{i}, ' ');
    label = parts{1};
    values = reshape(str2double(parts(2:end)), [], 1);
    switch label
      case ''
      case {'flagged_ratings', 'history'}
      case 'rating'
        cpp.flagged_ratings(end + 1, :) = values';
      case 'iteration'
        cpp.history(end + 1) = struct('precision', values(1), 'recall', values(2), ...
                                      'f1', values(3));
      case {'module', 'per_rating'}
        cpp.(label) = struct('precision', values(1), 'recall', values(2), 'f1', values(3));
      otherwise
        cpp.(label) = values;
    end
  end
end

function delete_files(files)
  for name = fieldnames(files)'
    if exist(files.(name{1}), 'file')
      delete(files.(name{1}));
    end
  end
end
