function test_make_vek()
% make_vek builds a working module with Octave's own mex into a new folder.

  folder = tempname();
  cleanup = onCleanup(@() remove_folder(folder));
  built = make_vek(fullfile(folder, 'out'));
  assert(strcmp(built, fullfile(folder, 'out', 'VEK.mex')), 'built %s', built);
  assert(exist(built, 'file') ~= 0, 'no %s', built);

  addpath(fileparts(built));
  assert(strcmp(which('VEK'), built), 'VEK resolves to %s', which('VEK'));
  % The data from the build's vek_synth and vek_inject; VEK is make_vek's.
  r = vek_synth(20, 15, 'density', 0.3, 'seed', 2);
  [r, L] = vek_inject(r, 'model', 'random', 'attack_size', 3 / 20, 'filler', 0.08, 'seed', 2);
  [console, err, X, S, E] = vek_capture(r, L, []);
  assert(isempty(err));
  [Xr, Sr, Er, expected] = vek_reference(r, L, []);
  assert(strcmp(console, expected), 'console:\n%s', console);
  assert(max(abs([X(:) - Xr(:); S(:) - Sr(:); E(:) - Er(:)])) <= 1e-9);
  % The Gram route: its LAPACK calls bind to Octave's own at load.
  [~, err, Xg, Sg, Eg] = vek_capture(r, [], [0 0 0 30 1]);
  assert(isempty(err), 'Gram route: %s', vek_error_text(err));
  [~, err, X, S, E] = vek_capture(r, [], [0 0 0 30]);
  assert(isempty(err));
  assert(max(abs([Xg(:) - X(:); Sg(:) - S(:); Eg(:) - E(:)])) <= 1e-10 * max(1, max(abs(X(:)))));
  rmpath(fileparts(built));
end

function remove_folder(folder)
  confirm_recursive_rmdir(false, 'local');
  if exist(folder, 'dir')
    rmdir(folder, 's');
  end
end
