function test_vek_calibrate()
% vek_calibrate: a tau inside its band on a small low-rank case, its
% console lines (and none of the module's, whose MEX API is its own),
% reproducibility whatever the jobs at once, and refusals.

  assert(exist('vek_calibrate') == 3, 'vek_calibrate does not resolve to a MEX file');
  help_text = evalc('help vek_calibrate');
  assert(~isempty(strfind(help_text, '''probe_size''')) && ...
         ~isempty(strfind(help_text, 'vek:calibrate:badAttack')), 'help vek_calibrate:\n%s', ...
         help_text);
  r = low_rank_ratings();
  % 10 iterations per job keep the whole calibration well under a second.
  quick = {'models', {'random', 'average'}, 'seeds', 1, 'params', [0 0 0 10]};

  text = evalc('[tau, table, result] = vek_calibrate(r, quick{:});');
  assert(~isempty(strfind(text, 'vek_calibrate: probes of 2 models x 1 seeds on 100 x 50')), ...
         'no start line:\n%s', text);
  assert(~isempty(regexp(text, 'vek_calibrate: tau [0-9.]+ \(band ', 'once')), ...
         'no choice line:\n%s', text);
  % The jobs' module printed into their own consoles, not Octave's.
  assert(isempty(strfind(text, '#users=')) && isempty(strfind(text, 'Rank of X')), ...
         'the module printed to Octave:\n%s', text);

  assert(isscalar(tau) && result.band_found, 'no band found: %s', result.json);
  assert(result.band_low <= tau && tau <= result.band_high, 'tau %g outside [%g, %g]', tau, ...
         result.band_low, result.band_high);
  assert(abs(tau - sqrt(result.band_low * result.band_high)) <= 1e-12 * tau, ...
         'tau %g is not the geometric mean of the band', tau);
  fields = {'tau', 'jobs', 'precision_at_k', 'auc', 'objective', 'in_band'};
  assert(isequal(sort(fieldnames(table)), sort(fields')), 'table fields: %s', ...
         strjoin(fieldnames(table)', ', '));
  k = numel(table.tau);
  assert(k > 11 && all(diff(table.tau) > 0), 'taus tried: %s', mat2str(table.tau'));
  for f = fields
    assert(isequal(size(table.(f{1})), [k 1]), 'table.%s is not a column of %d', f{1}, k);
  end
  assert(islogical(table.in_band) && islogical(result.band_found), 'flags are not logical');
  assert(table.tau(1) <= tau && tau <= table.tau(end), 'tau %g outside the taus tried', tau);
  band = find(table.in_band);
  assert(isequal(band', band(1):band(end)), 'the band is not contiguous: %s', mat2str(band'));
  assert(table.tau(band(1)) == result.band_low && table.tau(band(end)) == result.band_high, ...
         'the band ends are not its rows');
  assert(result.best_objective == max(table.objective) && ...
         any(table.tau(band) == result.best_tau), 'the best tau is not in the band');
  assert(all(table.jobs == 2) && result.jobs == sum(table.jobs), 'jobs: %s, %d', ...
         mat2str(table.jobs'), result.jobs);
  assert(result.probes == 2 && result.middle_tau == 0.3769 && result.iterations == 10, ...
         'probes %d, middle tau %g, iterations %d', result.probes, result.middle_tau, ...
         result.iterations);
  % The json holds the values returned (to the last bit the parser keeps).
  json = jsondecode(result.json);
  assert(abs(json.tau - tau) <= 1e-15 * tau && json.band.found, 'json: %s', result.json);
  assert(~isempty(strfind(result.rule, 'geometric mean')), 'rule: %s', result.rule);
  % The score is chosen with tau, and the json says the same.
  assert(any(strcmp(result.score, {'sum', 'residual'})) && strcmp(json.score, result.score), ...
         'score %s: %s', result.score, result.json);
  [~, ~, summed] = vek_calibrate(r, quick{:}, 'score', 'sum', 'verbose', false);
  assert(strcmp(summed.score, 'sum'), 'score sum gave %s', summed.score);
  % A sample of the users: the middle is still the matrix's own.
  assert(result.sample_users == size(r, 1), 'sample_users %d', result.sample_users);
  [~, ~, sampled] = vek_calibrate(r, quick{:}, 'sample_users', 60, 'verbose', false);
  sampled_json = jsondecode(sampled.json);
  assert(sampled.sample_users == 60 && sampled.middle_tau == 0.3769 && ...
         sampled_json.sample.users == 60 && sampled_json.sample.of == size(r, 1), ...
         'sample: %d, middle %g', sampled.sample_users, sampled.middle_tau);
  % Hidden probes are probe models of their own.
  [~, hidden_table] = vek_calibrate(r, 'models', {'random', 'average-hidden'}, 'seeds', 1, ...
                                    'params', [0 0 0 10], 'verbose', false);
  assert(all(hidden_table.jobs == 2), 'hidden probes: jobs %s', mat2str(hidden_table.jobs'));

  % The same seed gives the same choice, one job at a time or many; the
  % quiet call prints nothing.
  [quiet_text, again_tau, again_table] = run_quiet(r, [quick, {'jobs', 1, 'verbose', false}]);
  assert(isempty(quiet_text), 'verbose false printed:\n%s', quiet_text);
  % A tau whose jobs all diverged has no AUC: NaN, equal to a NaN here.
  assert(again_tau == tau && isequaln(again_table, table), 'jobs 1 chose %g, not %g', ...
         again_tau, tau);
  other = vek_calibrate(r, quick{:}, 'seed', 2, 'target', 7, 'verbose', false);
  assert(isscalar(other) && other > 0, 'seed 2 with a target gave %s', mat2str(other));

  % Refusals name what is wrong; a call after them works.
  cases = {
    % arguments                              identifier      part of the message
    {}                                         'badArgument'   'usage: [tau, table, result]'
    {'u.data'}                                 'badArgument'   'ratings must be a full real double'
    {[1 NaN; 2 3]}                             'badArgument'   'ratings(1,2) is NaN'
    {r, 'models', {}}                          'badArgument'   'models must name at least one'
    {r, 'models', {'random', 'random'}}        'badArgument'   'twice'
    {r, 'models', 'sideways'}                  'badArgument'   'unknown model ''sideways'''
    {r, 'models', 3}                           'badArgument'   'models must be a model name'
    {r, 'models', 'lovehate'}                  'badArgument'   'love'
    {r, 'score', 'best'}                       'badArgument'   'unknown score ''best'''
    {r, 'intent', 'sideways'}                  'badArgument'   'unknown intent'
    {r, 'probe_size', 0}                       'badArgument'   'probe_size must lie in (0, 1]'
    {r, 'filler', 'a'}                         'badArgument'   'filler must be a real'
    {r, 'filler', 1}                           'badAttack'     'filler'
    {r, 'seeds', 0}                            'badArgument'   'seeds must be a whole number'
    {r, 'params', [0 0 10]}                    'badArgument'   'params must be [] or'
    {r, 'params', [Inf 0 0 10]}                'badArgument'   'params must be [] or'
    {r, 'params', [0 0 0 3.5]}                 'badArgument'   'num_iterations must be a whole number'
    {r, 'params', [0 0 0 1e12]}                'badArgument'   'not 1e+12'
    {r, 'params', [1e-300 0 0 10]}             'badArgument'   'tau 1e-300 is too small'
    {r, 'sample_users', 2}                     'badArgument'   'too small for the probes'
    {r, 'jobs', -1}                            'badArgument'   'jobs must be a whole number'
    {r, 'sample_users', 'half'}                'badArgument'   'sample_users must be ''all'''
    {r, 'sample_users', -3}                    'badArgument'   'sample_users must be'
    {r, 'max_jobs', 21, 'models', {'random', 'average'}, 'seeds', 1} ...
                                               'badArgument'   'coarse grid''s 22 jobs'
    {r, 'target', '999'}                       'badAttack'     '999'
    {r, 'target_band', [1000 Inf]}             'badAttack'     '1000'
    {r, 'labels', ones(size(r))}               'badArgument'   'unknown option ''labels'''
    {r, 'verbose'}                             'badArgument'   'name/value pairs'
  };
  for c = 1:rows(cases)
    [args, reason, wanted] = cases{c, :};
    err = vek_call_error(@vek_calibrate, args{:});
    what = sprintf('case %d', c);
    assert(~isempty(err), '%s: no error', what);
    assert(strcmp(err.identifier, ['vek:calibrate:' reason]) && ...
           ~isempty(strfind(err.message, wanted)), '%s: %s (wanted %s, "%s")', what, ...
           vek_error_text(err), reason, wanted);
  end
  err = vek_call_error(@four_outputs, r);
  assert(~isempty(err) && ~isempty(strfind(err.message, 'at most three outputs')), ...
         'four outputs: %s', vek_error_text(err));
  assert(vek_calibrate(r, quick{:}, 'verbose', false) == tau, 'no same call after the errors');
end

function r = low_rank_ratings()
  % 100 users x 50 items, 1 to 5 stars from a rank-3 taste, 15% observed.
  randn('state', 3);
  rand('state', 3);
  taste = randn(100, 3) * randn(3, 50);
  r = min(max(round(3 + taste), 1), 5);
  r(rand(100, 50) > 0.15) = 0;
  assert(all(any(r, 2)) && all(any(r, 1)), 'a user or item without ratings');
end

function [text, tau, table] = run_quiet(r, options)
  text = evalc('[tau, table] = vek_calibrate(r, options{:});');
end

function four_outputs(r)
  [a, b, c, d] = vek_calibrate(r);
end
