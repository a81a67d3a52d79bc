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
  rmpath(fileparts(built));
end

function remove_folder(folder)
  confirm_recursive_rmdir(false, 'local');
  if exist(folder, 'dir')
    rmdir(folder, 's');
  end
end
