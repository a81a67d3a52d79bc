function test_vek_synth()
% vek_synth: the shape, scale and floors of its ratings at tiny, dense and
% lopsided sizes, reproducibility, the very ratings vek synth writes,
% vek_inject on the matrix as on the file, refusals, and the help text.

  assert(exist('vek_synth') == 3, 'vek_synth does not resolve to a MEX file');
  folder = tempname();
  mkdir(folder);
  confirm_recursive_rmdir(false);
  cleanup = onCleanup(@() rmdir(folder, 's'));

  shapes = {
    % users  items  options
    200,     300,   {}
    12,      9,     {'density', 0.4}
    1,       1,     {}
    4,       2,     {'density', 0.01}
    3,       500,   {'density', 1e-6}
    500,     3,     {'density', 0.01, 'rank', 1}
  };
  for c = 1:rows(shapes)
    [m, n, options] = shapes{c, :};
    what = sprintf('%d x %d', m, n);
    r = vek_synth(m, n, options{:});
    assert(isa(r, 'double') && isreal(r) && ~issparse(r) && isequal(size(r), [m n]), ...
           '%s: %s %s', what, class(r), mat2str(size(r)));
    assert(all(ismember(r(:), 0:5)), '%s: off the star scale', what);
    % At least three ratings a user (every item when there are fewer), at
    % least one an item.
    assert(all(sum(r > 0, 2) >= min(3, n)) && all(sum(r > 0, 1) >= 1), '%s: floors', what);
  end
  share = nnz(vek_synth(12, 9, 'density', 0.4, 'seed', 5)) / 108;
  assert(share > 0.3 && share < 0.55, 'density 0.4 at 12 x 9 gave %g', share);

  % The seed and the recipe decide the ratings; uint64 reaches every seed.
  a = vek_synth(60, 40, 'seed', 9);
  assert(isequal(vek_synth(60, 40, 'Seed', uint64(9)), a), 'the same seed gave other ratings');
  assert(~isequal(vek_synth(60, 40, 'seed', 10), a), 'seeds 9 and 10 gave the same ratings');
  assert(~isequal(vek_synth(60, 40, 'seed', 9, 'rank', 2), a), 'rank changed nothing');
  assert(nnz(vek_synth(60, 40, 'seed', 9, 'density', 0.3)) > 2 * nnz(a), 'density changed little');
  assert(isequal(size(vek_synth(5, 4, 'seed', intmax('uint64'))), [5 4]));

  % Attack profiles on the matrix: rows after the honest users, labelled.
  [r, L, users, items, info] = vek_inject(a, 'model', 'average', 'attack_size', 0.1, ...
                                          'filler', 0.1, 'seed', 3);
  assert(isequal(r(1:60, :), a) && rows(r) == 66 && isequal(info.attackers, (61:66)'), ...
         'profiles on the matrix: %s, attackers %s', mat2str(size(r)), mat2str(info.attackers));
  assert(isequal(L, double((1:66)' > 60 & r ~= 0)), 'malicious_location of the profiles');
  assert(isequal(users, arrayfun(@num2str, (1:66)', 'UniformOutput', false)) && ...
         numel(items) == 40, 'ids of the attacked matrix');
  assert(isempty(info.path) && isempty(info.layout), 'info of a matrix: path "%s", layout "%s"', ...
         info.path, info.layout);

  check_against_command(folder);
  check_refusals(a);

  text = evalc('help vek_synth');
  assert(~isempty(strfind(text, 'ratings = vek_synth(users, items')), 'help vek_synth:\n%s', text);
  assert(strcmp(fileparts(which('vek_synth')), fileparts(file_in_loadpath('vek_synth.m'))), ...
         'vek_synth.m is not beside the MEX file');
end

function check_against_command(folder)
  % vek synth writes the same ratings in every layout, and vek_inject makes
  % the same attack on its file as on the matrix.
  vek = fullfile(fileparts(which('VEK')), 'vek');
  [status, text] = system(sprintf('"%s" synth --help', vek));
  if status ~= 0
    printf('vek synth is not built here (%s): its comparison is left out\n', strtrim(text));
    return;
  end
  r = vek_synth(70, 45, 'density', 0.12, 'rank', 3, 'seed', 5);
  for layout = {'tab', 'dat', 'csv'}
    path = fullfile(folder, ['ratings.' layout{1}]);
    [status, text] = system(sprintf(['"%s" synth --users 70 --items 45 --density 0.12 ' ...
                                     '--rank 3 --seed 5 --layout %s --out "%s"'], vek, ...
                                    layout{1}, path));
    assert(status == 0, 'vek synth failed: %s', text);
    [from_file, users, items, info] = vek_read_ratings(path);
    assert(isequal(from_file, r) && strcmp(info.layout, layout{1}), ...
           'vek synth --layout %s and vek_synth differ', layout{1});
    assert(isequal(users, arrayfun(@num2str, (1:70)', 'UniformOutput', false)) && ...
           isequal(items, arrayfun(@num2str, (1:45)', 'UniformOutput', false)), ...
           '%s: ids', layout{1});
  end
  attack = {'model', 'bandwagon', 'intent', 'nuke', 'attack_size', 0.1, 'filler', 0.2, 'seed', 9};
  on_file = cell(1, 5);
  on_matrix = cell(1, 5);
  [on_file{:}] = vek_inject(fullfile(folder, 'ratings.tab'), attack{:});
  [on_matrix{:}] = vek_inject(r, attack{:});
  assert(isequal(on_file(1:4), on_matrix(1:4)), 'vek_inject on the file and on the matrix differ');
  assert(isequal(rmfield(on_file{5}, {'path', 'layout'}), ...
                 rmfield(on_matrix{5}, {'path', 'layout'})), ...
         'vek_inject on the file and on the matrix: another info');
end

function check_refusals(r)
  cases = {
    % arguments                           identifier              what
    {5},                                  'vek:synth:badArgument',  'no items'
    {0, 5},                               'vek:synth:badArgument',  'no users'
    {5, -1},                              'vek:synth:badArgument',  'negative items'
    {1.5, 5},                             'vek:synth:badArgument',  'fractional users'
    {'5', 5},                             'vek:synth:badArgument',  'users as text'
    {[5 6], 5},                           'vek:synth:badArgument',  'two sizes'
    {65536, 32768},                       'vek:synth:badArgument',  'past the size limit'
    {5, 5, 'density', 0},                 'vek:synth:badArgument',  'density 0'
    {5, 5, 'density', 1.5},               'vek:synth:badArgument',  'density 1.5'
    {5, 5, 'density', NaN},               'vek:synth:badArgument',  'density NaN'
    {5, 5, 'density', [0.1 0.2]},         'vek:synth:badArgument',  'two densities'
    {5, 5, 'rank', 0},                    'vek:synth:badArgument',  'rank 0'
    {5, 5, 'rank', 1001},                 'vek:synth:badArgument',  'rank 1001'
    {5, 5, 'seed', -1},                   'vek:synth:badArgument',  'negative seed'
    {5, 5, 'seed', 2.5},                  'vek:synth:badArgument',  'fractional seed'
    {5, 5, 'size', 3},                    'vek:synth:badArgument',  'unknown option'
    {5, 5, 'density'},                    'vek:synth:badArgument',  'option without a value'
  };
  for c = 1:rows(cases)
    [args, identifier, what] = cases{c, :};
    err = vek_call_error(@vek_synth, args{:});
    assert(~isempty(err) && strcmp(err.identifier, identifier), '%s: %s', what, ...
           vek_error_text(err));
  end
  % The messages name the value.
  err = vek_call_error(@vek_synth, 5, 5, 'density', 1.5);
  assert(~isempty(strfind(err.message, 'density must be in (0, 1], not 1.5')), err.message);
  err = vek_call_error(@vek_synth, 65536, 32768);
  assert(~isempty(strfind(err.message, '65536 users x 32768 items')), err.message);
  err = [];
  try
    [a, b] = vek_synth(5, 5);
  catch err
  end
  assert(~isempty(err) && strcmp(err.identifier, 'vek:synth:badArgument'), 'two outputs: %s', ...
         vek_error_text(err));

  % A matrix given to vek_inject must be what VEK takes.
  with_nan = r;
  with_nan(3, 2) = NaN;
  matrices = {
    {sparse(r)},                          'sparse'
    {single(r)},                          'single'
    {complex(r, 0)},                      'complex'
    {cat(3, r, r)},                       'three dimensions'
    {{r}},                                'a cell'
    {with_nan},                           'NaN'
    {r, 'layout', 'tab'},                 'a layout for a matrix'
  };
  for c = 1:rows(matrices)
    [args, what] = matrices{c, :};
    err = vek_call_error(@vek_inject, args{:});
    assert(~isempty(err) && strcmp(err.identifier, 'vek:inject:badArgument'), ...
           'vek_inject on %s: %s', what, vek_error_text(err));
  end
  err = vek_call_error(@vek_inject, with_nan);
  assert(~isempty(strfind(err.message, 'ratings(3,2) is NaN')), err.message);
end
