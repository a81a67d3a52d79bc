function test_vek_gram_route()
% The Gram route (params(5) = 1) against the default route in Octave, where
% its BLAS and LAPACK calls bind to Octave's own: the same console lines but
% the route line, the same X, S and E within 1e-10 of their largest entry,
% on tall, wide and square shapes, through the Gram matrix and through its
% fall-backs. Run once per BLAS set-up (single- and multi-threaded OpenBLAS
% when the build found it).

  route_line = sprintf('Low-rank step through the Gram matrix (params(5) = 1).\n');
  cases = {
    % name                     users items params
    'tall',                    60,   25,   [0 0 0 8]
    'wide',                    25,   60,   [0 0 0 8]
    'square',                  40,   40,   [0 0 0 8]
    'medium class, wide',      301,  420,  [0 0 0 4]
    'medium class, tall',      420,  301,  [0.3 0 0 4]
    'large tau: every value below', 30, 45, [1e6 0 0 3]
    'tiny tau: falls back',    30,   45,   [1e-9 0 0 3]
  };
  for c = 1:rows(cases)
    [name, m, n, params] = cases{c, :};
    ratings = vek_synth(m, n, 'density', 0.3, 'seed', c);
    [console, err, X, S, E] = vek_capture(ratings, [], params);
    assert(isempty(err), '%s: default route failed: %s', name, vek_error_text(err));
    [fast_console, err, Xf, Sf, Ef] = vek_capture(ratings, [], [params 1]);
    assert(isempty(err), '%s: Gram route failed: %s', name, vek_error_text(err));

    users = sprintf('#users=%d, #items=%d\n', m, n);
    at = strfind(console, users);
    assert(numel(at) == 1, '%s: no users line', name);
    expected = [console(1:at + numel(users) - 1) route_line console(at + numel(users):end)];
    assert(strcmp(fast_console, expected), '%s: console differs:\n%s\n--- expected ---\n%s', ...
           name, fast_console, expected);
    outputs = {Xf, Sf, Ef; X, S, E};
    for k = 1:3
      got = outputs{1, k};
      want = outputs{2, k};
      scale = max(1, max(abs(want(:))));
      assert(max(abs(got(:) - want(:))) <= 1e-10 * scale, '%s: output %d off by %g', name, ...
             k, max(abs(got(:) - want(:))));
    end
  end
end
