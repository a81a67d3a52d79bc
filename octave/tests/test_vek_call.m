function test_vek_call()
% Outputs and console text of good calls, against the Octave transcription.

  r = vek_synth(24, 18, 'density', 0.3, 'seed', 11);
  [r, L, ~, ~, info] = vek_inject(r, 'model', 'average', 'attack_size', 4 / 24, 'filler', 0.08, ...
                                  'seed', 11);
  t = info.targets;  % a column with ratings above 3: the profiles' 5s
  % Off-scale entries: a positive value below 1 is observed, a negative one
  % is not (and stays as it is in the centred copy).
  r(2, 3) = 0.5;
  r(5, 7) = -1;
  r(6, 1) = 7;

  cases = {
    'defaults, locations',      r, L, []
    'given params, row',        r, L, [0.5 0 -1 20]
    'given params, column',     r, L, [0.5; 0; -1; 20]
    'extra params ignored',     r, [], [0 0.02 8 12 99 -5]
    'params with no columns',   r, L, zeros(4, 0)
    'locations with no rows',   r, zeros(0, 18), [0 0 0 6]
    'truncated count 2.7',      r, L, [0 0 0 2.7]
    'wide',                     r(1:5, :)', [], [3 0.1 1 6]
    'single column',            r(:, t), double(r(:, t) > 3), [3 0 1 4]
    'medium class 301 x 12',    medium_ratings(), [], []
  };
  for c = 1:rows(cases)
    [name, ratings, locations, params] = cases{c, :};
    [console, err, X, S, E] = vek_capture(ratings, locations, params);
    assert(isempty(err), '%s: unexpected error %s', name, vek_error_text(err));
    [Xr, Sr, Er, expected] = vek_reference(ratings, locations, params);
    assert(strcmp(console, expected), '%s: console differs:\n%s\n--- expected ---\n%s', ...
           name, console, expected);
    outputs = {X, S, E; Xr, Sr, Er};
    for k = 1:3
      got = outputs{1, k};
      want = outputs{2, k};
      assert(isa(got, 'double') && isreal(got) && ~issparse(got), '%s: output %d class', name, k);
      assert(isequal(size(got), size(ratings)), '%s: output %d size', name, k);
      scale = max(1, max(abs(want(:))));
      assert(max(abs(got(:) - want(:))) <= 1e-9 * scale, '%s: output %d off by %g', name, k, ...
             max(abs(got(:) - want(:))));
    end
  end

  % The fixture must exercise the detector: something flagged, something hit.
  [~, ~, ~, S] = vek_capture(r, L, []);
  assert(any(abs(S(:)) > 0) && any(abs(S(:)) > 0 & L(:) > 0), 'fixture flags nothing');

  % No solver line at all when the count truncates to 0; outputs stay zero.
  [console, err, X, S, E] = vek_capture(r, L, [0 0 0 0.5]);
  assert(isempty(err));
  assert(isempty(strfind(console, 'Iteration')) && isempty(strfind(console, 'Rank')));
  assert(~any(X(:)) && ~any(S(:)) && ~any(E(:)));

  % Locations present but all zero: nobody is malicious, recall is 0/0,
  % printed as Octave prints a NaN (the C library would say -nan).
  [console, err] = vek_capture(r, zeros(size(r)), [0 0 0 1]);
  assert(isempty(err));
  assert(~isempty(strfind(console, sprintf('Detection precision 0.000000, recall NaN, f1  0.000000\n'))), ...
         'NaN recall line: %s', console);

  % The caller's arrays are only read, also when shared between names and
  % passed twice. Copies made by an indexed write do not share data.
  a = r;
  b = a;
  p = [0 0 0 3];
  q = p;
  l = L;
  want_r = deep_copy(r);
  want_p = deep_copy(p);
  want_L = deep_copy(L);
  [~, err] = vek_capture(a, l, p);
  assert(isempty(err));
  [~, err] = vek_capture(a, a, q);
  assert(isempty(err));
  assert(isequal(a, want_r) && isequal(b, want_r), 'ratings changed by the call');
  assert(isequal(p, want_p) && isequal(q, want_p), 'params changed by the call');
  assert(isequal(l, want_L) && isequal(L, want_L), 'malicious_location changed by the call');
end

function r = medium_ratings()
  % 301 users leave the small class; a deterministic 1-5 pattern, half missing.
  [i, j] = ndgrid(1:301, 1:12);
  r = mod(i .* 7 + j .* 3 + mod(i .* j, 5), 5) + 1;
  r(mod(i + 2 * j, 2) == 0) = 0;
end

function c = deep_copy(x)
  c = x;
  c(1) = x(1);  % forces a private copy of the data
end
