function test_vek_errors()
% Every refused call: its error, no console output before it, and a good
% call right after it in the same session.

  r = vek_synth(12, 9, 'density', 0.4, 'seed', 5);
  [r, L] = vek_inject(r, 'model', 'random', 'attack_size', 2 / 12, 'filler', 0.08, 'seed', 5);
  p = [0 0 0 2];
  [good_console, err, X0, S0, E0] = vek_capture(r, L, p);
  assert(isempty(err));
  [m, n] = size(r);

  % Argument counts: fixed texts, no identifier, nothing printed.
  counts = {
    'X = VEK(r, L, p);',                 'VEK: Wrong number of output arguments.'
    'VEK(r, L, p);',                     'VEK: Wrong number of output arguments.'
    '[a, b] = VEK(r, L, p);',            'VEK: Wrong number of output arguments.'
    '[a, b, c, d] = VEK(r, L, p);',      'VEK: Wrong number of output arguments.'
    'VEK(r, L);',                        'VEK: Wrong number of input arguments.'
    '[a, b, c] = VEK(r, L);',            'VEK: Wrong number of input arguments.'
    '[a, b, c] = VEK(r, L, p, p);',      'VEK: Wrong number of input arguments.'
    '[a, b, c] = VEK();',                'VEK: Wrong number of input arguments.'
  };
  for c = 1:rows(counts)
    err = [];
    console = evalc(['try, ' counts{c, 1} ' catch err, end']);
    assert(~isempty(err), '%s did not fail', counts{c, 1});
    assert(strcmp(err.message, counts{c, 2}), '%s: message "%s"', counts{c, 1}, err.message);
    assert(isempty(err.identifier), '%s: identifier %s', counts{c, 1}, err.identifier);
    assert(isempty(console), '%s printed "%s"', counts{c, 1}, console);
    check_good_call(r, L, p, good_console, X0, S0, E0);
  end

  % Wrong class, complexity, storage or dimensions, for each input.
  good = {r, L, p};
  for position = 1:3
    v = good{position};
    bad = {single(v), int32(v), logical(v), char(v + 48), {v}, struct('v', v), ...
           complex(v, 0), sparse(v), cat(3, v, v)};
    for b = 1:numel(bad)
      args = good;
      args{position} = bad{b};
      expect_error(args, 'VEK:badInput', sprintf('input %d as %s', position, class(bad{b})));
      check_good_call(r, L, p, good_console, X0, S0, E0);
    end
  end

  % Shapes: malicious_location with rows but not m x n, params with columns
  % but fewer than four values.
  shapes = {
    r, 1,                  p,         'scalar malicious_location'
    r, zeros(m, n + 1),    p,         'one column too many'
    r, zeros(m + 1, n),    p,         'one row too many'
    r, zeros(n, m),        p,         'transposed malicious_location'
    r, zeros(1, m * n),    p,         'malicious_location as a row'
    r, L,                  [1 2 3],   'params with three columns'
    r, L,                  [1; 2; 3], 'params as a 3 x 1 column'
    r, L,                  5,         'scalar params'
  };
  for c = 1:rows(shapes)
    expect_error(shapes(c, 1:3), 'VEK:badInput', shapes{c, 4});
    check_good_call(r, L, p, good_console, X0, S0, E0);
  end

  % Non-finite ratings, named by their 1-based position.
  bad_values = {NaN, 2, 3, 'NaN'; Inf, 4, 1, 'Inf'; -Inf, m, n, '-Inf'};
  for c = 1:rows(bad_values)
    [value, i, j, text] = bad_values{c, :};
    ratings = r;
    ratings(i, j) = value;
    err = expect_error({ratings, L, p}, 'VEK:badInput', ['rating ' text]);
    where = sprintf('ratings(%d,%d) is %s', i, j, text);
    assert(~isempty(strfind(err.message, where)), 'message "%s" lacks "%s"', err.message, where);
    assert(~isempty(strfind(err.message, 'missing rating is given as 0')), err.message);
    check_good_call(r, L, p, good_console, X0, S0, E0);
  end

  % Empty ratings: empty outputs, the input lines only, no iteration.
  empties = {zeros(0, 0), [], []; zeros(0, 5), zeros(0, 5), [0 0 0 3]; ...
             zeros(3, 0), zeros(3, 0), [0 0 0 3]};
  for c = 1:rows(empties)
    ratings = empties{c, 1};
    [console, err, X, S, E] = vek_capture(empties{c, :});
    assert(isempty(err), 'empty %dx%d failed', size(ratings));
    assert(isequal(size(X), size(ratings)) && isequal(size(S), size(ratings)) && ...
           isequal(size(E), size(ratings)));
    [~, ~, ~, expected] = vek_reference(empties{c, :});
    assert(strcmp(console, expected), 'empty %dx%d console:\n%s', size(ratings), console);
    assert(isempty(strfind(console, 'Iteration')));
    check_good_call(r, L, p, good_console, X0, S0, E0);
  end

  % An infinite tau makes the targets non-finite: the decomposition fails.
  [console, err] = vek_capture(r, L, [Inf 0 0 2]);
  assert(~isempty(err) && strcmp(err.identifier, 'VEK:decompositionFailed'), ...
         'Inf tau: %s', vek_error_text(err));
  assert(~isempty(strfind(console, sprintf('#users=%d, #items=%d', m, n))), console);
  check_good_call(r, L, p, good_console, X0, S0, E0);
end

function err = expect_error(args, identifier, what)
  [console, err] = vek_capture(args{:});
  assert(~isempty(err), '%s: no error', what);
  assert(strcmp(err.identifier, identifier), '%s: identifier "%s" (%s)', what, err.identifier, ...
         err.message);
  assert(strncmp(err.message, 'VEK: ', 5), '%s: message "%s"', what, err.message);
  assert(isempty(console), '%s: printed "%s" before the error', what, console);
end

function check_good_call(r, L, p, console0, X0, S0, E0)
  [console, err, X, S, E] = vek_capture(r, L, p);
  assert(isempty(err), 'good call after an error failed: %s', vek_error_text(err));
  assert(strcmp(console, console0) && isequal(X, X0) && isequal(S, S0) && isequal(E, E0), ...
         'good call after an error gave another result');
end
