function test_vek_memory()
% A thousand rounds of calls in one session leave its resident memory where
% it was: good calls, refused inputs, count errors and failed
% decompositions (which raise after the working arrays exist).

  r = vek_synth(100, 80, 'density', 0.2, 'seed', 3);
  [r, L] = vek_inject(r, 'model', 'random', 'attack_size', 0.1, 'filler', 0.08, 'seed', 3);
  bad = r;
  bad(end) = NaN;
  p = [0 0 0 2];
  round_of_calls(r, L, p, bad);  % loads the module and warms the allocator
  for k = 1:50
    round_of_calls(r, L, p, bad);
  end
  before = resident_kb();
  for k = 1:1000
    round_of_calls(r, L, p, bad);
  end
  after = resident_kb();
  % One leaked 100 x 80 array per round would be about 64 MB.
  slack = 4096;
  printf('VmRSS before %d kB, after %d kB\n', before, after);
  assert(after - before <= slack, 'resident memory grew by %d kB over 1000 rounds', after - before);
end

function round_of_calls(r, L, p, bad)
  [~, err, X] = vek_capture(r, L, p);
  assert(isempty(err) && isequal(size(X), size(r)));
  [~, err] = vek_capture(bad, L, p);
  assert(strcmp(err.identifier, 'VEK:badInput'));
  [~, err] = vek_capture(r, L, [Inf 0 0 1]);
  assert(strcmp(err.identifier, 'VEK:decompositionFailed'));
  try
    X = VEK(r, L, p);
    error('test:noError', 'one output was accepted');
  catch err
    assert(isempty(err.identifier));
  end
end

function kb = resident_kb()
  status = fileread('/proc/self/status');
  token = regexp(status, 'VmRSS:\s*(\d+)', 'tokens', 'once');
  kb = str2double(token{1});
end
