function test_vek_inject()
% vek_inject: the profiles of each model in the attacked matrix, their
% labels and ids, reproducibility, refusals, and VEK on the result.

  assert(exist('vek_inject') == 3, 'vek_inject does not resolve to a MEX file');
  folder = tempname();
  mkdir(folder);
  confirm_recursive_rmdir(false);
  cleanup = onCleanup(@() rmdir(folder, 's'));

  % 40 users x 30 items, 1 to 5 stars; items 128-130 rated by everyone, so
  % they are the popular ones, every other item by about 10 users.
  [numeric_path, real] = write_ratings(folder, 'numeric.data', @(i) sprintf('%d', i));
  [string_path, real_s] = write_ratings(folder, 'strings.data', @(i) sprintf('u%02d', i));
  assert(isequal(real, real_s), 'the two rating files differ');
  [r0, users0, items0] = vek_read_ratings(numeric_path);
  assert(isequal(r0, real), 'the numeric file does not read back');
  m = rows(r0);

  % attack_size 0.1 of 40 users: 4 profiles; filler 0.1 of 30 items: 3.
  common = {'attack_size', 0.1, 'filler', 0.1, 'target', '105', 'seed', 7};
  segment = {'110', '111'};
  models = {
    % model       intent   extra options            target  filler  fixed items at 5
    'random',     'push',  {},                      5,      [],     {}
    'average',    'push',  {},                      5,      [],     {}
    'average',    'nuke',  {},                      1,      [],     {}
    'bandwagon',  'push',  {},                      5,      [],     {'128', '129', '130'}
    'bandwagon',  'nuke',  {'popular', 2},          1,      [],     {'128', '129'}
    'segment',    'push',  {'segment', segment},    5,      1,      segment
    'lovehate',   'nuke',  {},                      1,      5,      {}
  };
  for c = 1:rows(models)
    [model, intent, extra, target_value, filler_value, fixed] = models{c, :};
    what = sprintf('%s %s', model, intent);
    [r, L, users, items, info] = vek_inject(numeric_path, 'model', model, 'intent', intent, ...
                                            common{:}, extra{:});
    check_injection(what, r, L, users, items, info, r0, users0, items0, 4);
    assert(strcmp(info.model, model) && strcmp(info.intent, intent), '%s: info says %s %s', ...
           what, info.model, info.intent);
    assert(isequal(info.target_ids, {'105'}) && isequal(info.targets, 5), '%s: target %s', ...
           what, mat2str(info.targets));
    % New numeric ids come after the largest real one.
    assert(all(str2double(info.attacker_ids) > 40), '%s: attacker ids %s', what, ...
           strjoin(info.attacker_ids', ' '));
    fixed_columns = find(ismember(items, fixed));
    for a = info.attackers'
      profile = r(a, :);
      assert(profile(info.targets) == target_value, '%s: target rated %g', what, ...
             profile(info.targets));
      assert(all(profile(fixed_columns) == 5), '%s: fixed items %s', what, ...
             mat2str(profile(fixed_columns)));
      filler = setdiff(find(profile), [info.targets; fixed_columns]);
      assert(numel(filler) == 3, '%s: %d filler items', what, numel(filler));
      assert(isempty(filler_value) || all(profile(filler) == filler_value), ...
             '%s: filler %s', what, mat2str(profile(filler)));
      assert(all(ismember(profile(filler), 1:5)), '%s: off the scale: %s', what, ...
             mat2str(profile(filler)));
    end
  end

  % String user ids: the profiles get ids that sort among them by bytes,
  % so rows must be matched by id, not by position.
  [r, L, users, items, info] = vek_inject(string_path, 'model', 'average', common{:});
  [rs, users_s, items_s] = vek_read_ratings(string_path);
  check_injection('string ids', r, L, users, items, info, rs, users_s, items_s, 4);
  assert(all(strncmp(info.attacker_ids, 'vek-attack-', 11)), 'string ids: attacker ids %s', ...
         strjoin(info.attacker_ids', ' '));

  % The same file, options and seed give the same outputs; another seed
  % other profiles. The target may be given as a number.
  call = {numeric_path, 'model', 'average', 'attack_size', 0.1, 'filler', 0.2, 'seed', 11};
  first = cell(1, 5);
  again = cell(1, 5);
  [first{:}] = vek_inject(call{:}, 'target', '105');
  [again{:}] = vek_inject(call{:}, 'target', 105);
  assert(isequal(first, again), 'the same seed gave other outputs');
  other = vek_inject(numeric_path, call{2:end - 1}, 12, 'target', '105');
  assert(~isequal(other, first{1}), 'seeds 11 and 12 gave the same profiles');
  assert(isequal(first{5}.seed, uint64(11)), 'info.seed is %s', num2str(first{5}.seed));
  big = intmax('uint64');
  [~, ~, ~, ~, info] = vek_inject(numeric_path, 'seed', big);
  assert(isequal(info.seed, big), 'the largest seed came back as %s', num2str(info.seed));

  % Without a target, one drawn from the band: only items 128-130 have 20
  % ratings or more.
  [~, ~, ~, items, info] = vek_inject(numeric_path, 'target_band', [20 Inf], 'seed', 3);
  assert(ismember(info.target_ids, {'128', '129', '130'}) && ...
         strcmp(items{info.targets}, info.target_ids{1}), 'target_band: target %s', ...
         info.target_ids{1});

  % Attacks built to hide: filler only among the popular items 128-130,
  % the first half of the profiles rating the target one step in; each
  % option at its default gives the plain profiles.
  [r, ~, ~, items, info] = vek_inject(numeric_path, common{:}, 'filler_pool', 'popular:0.1', ...
                                      'target_shift', 0.5, 'filler_noise', 0.5, ...
                                      'profile_size', 'fixed');
  filler = r(info.attackers, :);
  filler(:, info.targets) = 0;
  assert(all(ismember(items(any(filler, 1)), {'128', '129', '130'})) && ...
         isequal(r(info.attackers, info.targets)', [4 4 5 5]), 'hiding: targets %s', ...
         mat2str(r(info.attackers, info.targets)));
  assert(strcmp(info.filler_pool, 'popular:0.1') && info.target_shift == 0.5, ...
         'hiding: info.filler_pool %s', info.filler_pool);
  plain = vek_inject(numeric_path, common{:});
  spelled = vek_inject(numeric_path, common{:}, 'filler_pool', 'uniform', 'profile_size', ...
                       'fixed', 'filler_noise', 0, 'target_shift', 0);
  assert(isequal(plain, spelled), 'hiding: the defaults changed the profiles');
  [~, ~, ~, ~, info] = vek_inject(numeric_path, 'target_count', 3, 'profile_size', 'real');
  assert(numel(unique(info.target_ids)) == 3, 'target_count: %d targets', numel(info.target_ids));

  % The result is a VEK input as it stands.
  [r, L] = vek_inject(numeric_path, 'model', 'average', 'attack_size', 0.1, 'seed', 5);
  evalc('[X, S, E] = VEK(r, L, [0 0 0 3]);');
  assert(isequal(size(S), size(r)) && all(isfinite(X(:))), 'VEK on the attacked ratings');

  text = evalc('help vek_inject');
  assert(~isempty(strfind(text, '[attacked, malicious_location, user_ids, item_ids, info] = vek_inject(path')), ...
         'help vek_inject:\n%s', text);
  assert(strcmp(fileparts(which('vek_inject')), fileparts(file_in_loadpath('vek_inject.m'))), ...
         'vek_inject.m is not beside the MEX file');

  check_against_command(folder, numeric_path);
  check_refusals(folder, numeric_path);
end

function check_injection(what, r, L, users, items, info, r0, users0, items0, profiles)
  % The real ratings unchanged under their own ids, the profiles' rows new
  % and labelled, and nothing else labelled.
  assert(isequal(items, items0), '%s: the items changed', what);
  assert(numel(users) == numel(users0) + profiles && isequal(size(r), [numel(users) numel(items)]), ...
         '%s: %d users, r is %s', what, numel(users), mat2str(size(r)));
  [is_real, where] = ismember(users, users0);
  assert(isequal(r(is_real, :), r0(where(is_real), :)), '%s: the real ratings changed', what);
  attackers = find(~is_real);
  assert(isequal(info.attackers, attackers), '%s: info.attackers %s, new rows %s', what, ...
         mat2str(info.attackers), mat2str(attackers));
  assert(isequal(users(info.attackers), info.attacker_ids), '%s: attacker ids and rows', what);
  assert(isequal(L, double(r ~= 0 & ~is_real)), '%s: malicious_location', what);
  assert(info.count == nnz(r) && info.injected == nnz(L), '%s: count %g, injected %g', what, ...
         info.count, info.injected);
end

function check_against_command(folder, path)
  % vek inject writes the same attack to files; read back, they are what
  % vek_inject returns.
  vek = fullfile(fileparts(which('VEK')), 'vek');
  [status, text] = system(sprintf('"%s" inject --help', vek));
  if status ~= 0
    printf('vek inject is not built here (%s): its comparison is left out\n', strtrim(text));
    return;
  end
  out = fullfile(folder, 'attacked.data');
  labels = fullfile(folder, 'labels.txt');
  [status, text] = system(sprintf(['"%s" inject "%s" --model bandwagon --intent nuke ' ...
                                   '--attack-size 0.1 --filler 0.2 --target 105 --seed 9 ' ...
                                   '--out "%s" --labels-out "%s"'], vek, path, out, labels));
  assert(status == 0, 'vek inject failed: %s', text);
  [r, users, items, info] = vek_read_ratings(out, 'labels', labels);
  [r2, L2, users2, items2] = vek_inject(path, 'model', 'bandwagon', 'intent', 'nuke', ...
                                        'attack_size', 0.1, 'filler', 0.2, 'target', '105', ...
                                        'seed', 9);
  assert(isequal(r, r2) && isequal(users, users2) && isequal(items, items2), ...
         'vek inject and vek_inject made different ratings');
  assert(isequal(info.malicious_location, L2), 'vek inject and vek_inject label differently');
end

function check_refusals(folder, path)
  bad_file = fullfile(folder, 'bad.data');
  vek_write_text(bad_file, "1\t1\t4\n1\t2\tfour\n");
  cases = {
    {bad_file},                                      'vek:inject:badFile',     'bad ratings file'
    {path, 'model', 'sybil'},                        'vek:inject:badArgument', 'unknown model'
    {path, 'intent', 'boost'},                       'vek:inject:badArgument', 'unknown intent'
    {path, 'filler_size', 0.1},                      'vek:inject:badArgument', 'unknown option'
    {path, 'attack_size'},                           'vek:inject:badArgument', 'no value'
    {path, 'attack_size', '0.1'},                    'vek:inject:badArgument', 'size as text'
    {path, 'attack_size', NaN},                      'vek:inject:badArgument', 'NaN size'
    {path, 'attack_size', [0.1 0.2]},                'vek:inject:badArgument', 'two sizes'
    {path, 'seed', -1},                              'vek:inject:badArgument', 'negative seed'
    {path, 'seed', 1.5},                             'vek:inject:badArgument', 'fractional seed'
    {path, 'seed', int64(-3)},                       'vek:inject:badArgument', 'negative int64 seed'
    {path, 'target', {105}},                         'vek:inject:badArgument', 'number in a cell'
    {path, 'target', 10.5},                          'vek:inject:badArgument', 'fractional target'
    {path, 'target', {}},                            'vek:inject:badArgument', 'no target'
    {path, 'target', '105', 'target_band', [1 5]},   'vek:inject:badArgument', 'target and band'
    {path, 'target_band', [5 2]},                    'vek:inject:badArgument', 'band upside down'
    {path, 'target_band', 5},                        'vek:inject:badArgument', 'band of one value'
    {path, 'target_band', [-1 5]},                   'vek:inject:badArgument', 'negative band'
    {path, 'popular', 0},                            'vek:inject:badArgument', 'popular 0'
    {path, 'attack_size', 0},                        'vek:inject:badAttack',   'attack size 0'
    {path, 'attack_size', 1.5},                      'vek:inject:badAttack',   'attack size 1.5'
    {path, 'filler', 2},                             'vek:inject:badAttack',   'filler 2'
    {path, 'filler', 1},                             'vek:inject:badAttack',   'more filler than items'
    {path, 'target', '999'},                         'vek:inject:badAttack',   'unknown target'
    {path, 'target', '0105'},                        'vek:inject:badAttack',   'target written otherwise'
    {path, 'target_band', [41 Inf]},                 'vek:inject:badAttack',   'empty band'
    {path, 'model', 'lovehate', 'intent', 'push'},   'vek:inject:badAttack',   'love/hate push'
    {path, 'model', 'segment', 'segment', {'777'}},  'vek:inject:badAttack',   'unknown segment item'
    {path, 'model', 'bandwagon', 'popular', 31},     'vek:inject:badAttack',   'popular past the items'
    {path, 'filler_pool', 'best'},                   'vek:inject:badArgument', 'unknown filler pool'
    {path, 'profile_size', 'huge'},                  'vek:inject:badArgument', 'unknown profile size'
    {path, 'target_count', 0},                       'vek:inject:badArgument', 'target count 0'
    {path, 'target', '105', 'target_count', 2},      'vek:inject:badArgument', 'target and count'
    {path, 'filler_pool', 'popular:0.01'},           'vek:inject:badAttack',   'popular pool too small'
    {path, 'filler_noise', -1},                      'vek:inject:badAttack',   'negative noise'
    {path, 'target_shift', 2},                       'vek:inject:badAttack',   'target shift 2'
    {path, 'target_count', 31},                      'vek:inject:badAttack',   'count past the band'
  };
  for c = 1:rows(cases)
    [args, identifier, name] = cases{c, :};
    err = vek_call_error(@vek_inject, args{:});
    assert(~isempty(err) && strcmp(err.identifier, identifier), '%s: %s', name, ...
           vek_error_text(err));
  end
  % The messages say what was wrong, naming the file and line or the option.
  err = vek_call_error(@vek_inject, bad_file);
  assert(~isempty(strfind(err.message, [bad_file ':2: '])), 'bad file: %s', err.message);
  err = vek_call_error(@vek_inject, path, 'target', '999');
  assert(~isempty(strfind(err.message, '999')), 'unknown target: %s', err.message);
  err = [];
  try
    [a, b, c, d, e, f] = vek_inject(path);
  catch err
  end
  assert(~isempty(err) && strcmp(err.identifier, 'vek:inject:badArgument'), 'six outputs: %s', ...
         vek_error_text(err));
end

function [path, r] = write_ratings(folder, name, user_id)
  m = 40;
  n = 30;
  [j, i] = meshgrid(1:n, 1:m);
  r = (1 + mod(i + 2 * j, 5)) .* (mod(7 * i + 3 * j, 4) == 0 | j >= 28);
  [i, j] = find(r);
  lines = cell(numel(i), 1);
  for k = 1:numel(i)
    lines{k} = sprintf('%s\t%d\t%d\t%d\n', user_id(i(k)), 100 + j(k), r(i(k), j(k)), 880000000 + k);
  end
  path = fullfile(folder, name);
  vek_write_text(path, [lines{:}]);
end
