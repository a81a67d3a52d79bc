function test_vek_read_ratings()
% vek_read_ratings: the matrix and id maps of each layout, labels, and every
% refusal with its identifier, file and line.

  assert(exist('vek_read_ratings') == 3, 'vek_read_ratings does not resolve to a MEX file');
  data = fullfile(fileparts(mfilename('fullpath')), 'data');

  % The same four ratings in every layout. Rows and columns follow numeric
  % id order (9 before 10, 20 before 0100), and ids stay as written.
  want = [0 4 1; 0 5 0; 2.5 0 0];
  want_users = {'3'; '9'; '10'};
  want_items = {'7'; '20'; '0100'};
  layouts = {
    'ratings.tab',   'auto', 'tab'
    'ratings.space', 'auto', 'tab'
    'ratings.dat',   'auto', 'dat'
    'ratings.csv',   'auto', 'csv'
    'ratings.tab',   'tab',  'tab'
    'ratings.dat',   'DAT',  'dat'
    'ratings.csv',   'comma', 'csv'
  };
  for c = 1:rows(layouts)
    [file, layout, read_as] = layouts{c, :};
    path = fullfile(data, file);
    [r, users, items, info] = vek_read_ratings(path, 'layout', layout);
    what = sprintf('%s as %s', file, layout);
    assert(isa(r, 'double') && isreal(r) && ~issparse(r), '%s: class %s', what, class(r));
    assert(isequal(r, want), '%s: ratings\n%s', what, mat2str(r));
    assert(iscellstr(users) && isequal(users, want_users), '%s: user ids %s', what, ...
           strjoin(users', ' '));
    assert(iscellstr(items) && isequal(items, want_items), '%s: item ids %s', what, ...
           strjoin(items', ' '));
    assert(isequal(fieldnames(info), {'path'; 'layout'; 'count'}), '%s: info fields', what);
    assert(strcmp(info.path, path) && strcmp(info.layout, read_as) && info.count == 4, ...
           '%s: info %s %s %g', what, info.path, info.layout, info.count);
  end

  % String ids sort byte-wise (upper case before lower, digits first);
  % fewer outputs give the same leading ones.
  path = fullfile(data, 'reviews.csv');
  [r, users, items] = vek_read_ratings(path);
  assert(isequal(r, [1.5 5; 0 3]), 'reviews: ratings %s', mat2str(r));
  assert(isequal(users, {'A2SUAM1J3GNN3B'; 'a1'}) && isequal(items, {'0042'; 'B000X'}), ...
         'reviews: ids %s / %s', strjoin(users', ' '), strjoin(items', ' '));
  assert(isequal(vek_read_ratings(path), r), 'reviews: one output differs');

  % Labels: attackers mark every rating of theirs; ratings mark themselves.
  path = fullfile(data, 'ratings.tab');
  labels = {
    'attackers.txt',         'users',   3,       [0 0 0; 0 0 0; 1 0 0]
    'malicious_ratings.txt', 'ratings', [1; 2],  [0 0 1; 0 1 0; 0 0 0]
  };
  for c = 1:rows(labels)
    [file, kind, attackers, location] = labels{c, :};
    labels_path = fullfile(data, file);
    [r, users, items, info] = vek_read_ratings(path, 'labels', labels_path);
    assert(isequal(r, want) && isequal(users, want_users) && isequal(items, want_items), ...
           '%s: the ratings changed with labels', file);
    assert(strcmp(info.labels, labels_path) && strcmp(info.labels_kind, kind), ...
           '%s: labels %s, kind %s', file, info.labels, info.labels_kind);
    assert(isequal(info.attackers, attackers), '%s: attackers %s', file, mat2str(info.attackers));
    assert(isequal(info.malicious_location, location), '%s: malicious_location %s', file, ...
           mat2str(info.malicious_location));
  end
  % The outputs feed VEK as they are.
  evalc('[X, S, E] = VEK(r, info.malicious_location, [0 0 0 2]);');
  assert(isequal(size(S), size(r)), 'VEK on the read ratings: S is %s', mat2str(size(S)));

  % help shows the text of the .m beside the MEX file.
  text = evalc('help vek_read_ratings');
  assert(~isempty(strfind(text, '[ratings, user_ids, item_ids, info] = vek_read_ratings(path)')), ...
         'help vek_read_ratings:\n%s', text);
  assert(strcmp(fileparts(which('vek_read_ratings')), ...
                fileparts(file_in_loadpath('vek_read_ratings.m'))), ...
         'vek_read_ratings.m is not beside the MEX file');

  check_bad_files();
  check_bad_arguments(path);
  check_out_of_memory(fullfile(data, 'ratings.tab'));
end

function check_out_of_memory(small)
  % 46000 users x 46000 items: within VEK's limit, but 17 GB as a matrix.
  % In a child Octave whose address space ends 2 GB past ours, the host's
  % failed allocation must come back as our error, and the session must
  % still read a small file afterwards.
  folder = tempname();
  mkdir(folder);
  cleanup = onCleanup(@() rmdir(folder, 's'));
  path = fullfile(folder, 'wide.data');
  k = 1:46000;
  vek_write_text(path, sprintf('%d\t%d\t3\n', [k; k]));
  status = fileread('/proc/self/status');
  size_kb = str2double(regexp(status, 'VmSize:\s*(\d+)', 'tokens', 'once'){1});
  script = sprintf(['addpath(''%s''); err = vek_call_error(@vek_read_ratings, ''%s''); ' ...
                    'printf(''ID %%s\\n'', vek_error_text(err)); ' ...
                    'printf(''SMALL %%d\\n'', numel(vek_read_ratings(''%s'')));'], ...
                   fileparts(which('vek_read_ratings')), path, small);
  octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
  [~, out] = system(sprintf('ulimit -v %d && "%s" -q -f --no-history --eval "addpath(''%s''); %s"', ...
                            round(size_kb + 2e6), octave, fileparts(mfilename('fullpath')), script));
  assert(~isempty(strfind(out, 'ID vek:readRatings:outOfMemory: ')) && ...
         ~isempty(strfind(out, '46000 users x 46000 items')), 'under a memory limit:\n%s', out);
  assert(~isempty(strfind(out, 'SMALL 9')), 'no small read after running out of memory:\n%s', out);
end

function check_bad_files()
  % Each bad file, written here: the identifier, and a message that starts
  % from the file and the line at fault (0: no line).
  folder = tempname();
  mkdir(folder);
  confirm_recursive_rmdir(false);
  cleanup = onCleanup(@() rmdir(folder, 's'));
  good = "1\t1\t4\n1\t2\t3\n2\t1\t5\n";
  cases = {
    'empty',              '',                                  0
    'malformed line',     "1\t1\t4\n1\t2\n",                   2
    'empty id',           "1::1::4::0\n::2::3::0\n",           2
    'non-numeric rating', "1\t1\t4\n2\t2\tgood\n",             2
    'infinite rating',    "1\t1\tInf\n",                       1
    'NaN rating',         "1\t1\t4\n1\t2\tnan\n",              2
    'zero rating',        "1\t1\t4\n1\t2\t3\n2\t2\t0\n",       3
    'negative rating',    "1,1,-2\n",                          1
    'duplicate pair',     "1\t1\t4\n2\t1\t3\n1\t1\t5\n",       3
  };
  for c = 1:rows(cases)
    [name, text, line] = cases{c, :};
    path = fullfile(folder, sprintf('case%d.data', c));
    vek_write_text(path, text);
    err = vek_call_error(@vek_read_ratings, path);
    expect(err, 'vek:readRatings:badFile', path, line, name);
    % The same session still reads a good file.
    vek_write_text(path, good);
    assert(isequal(vek_read_ratings(path), [4 3; 5 0]), '%s: no good read after it', name);
  end

  missing = fullfile(folder, 'no such file');
  expect(vek_call_error(@vek_read_ratings, missing), 'vek:readRatings:badFile', missing, 0, ...
         'missing file');
  expect(vek_call_error(@vek_read_ratings, folder), 'vek:readRatings:badFile', folder, 0, ...
         'a folder');

  % A layout forced on a file of another.
  path = fullfile(folder, 'forced.csv');
  vek_write_text(path, "1,1,4\n");
  expect(vek_call_error(@vek_read_ratings, path, 'layout', 'dat'), 'vek:readRatings:badFile', ...
         path, 1, 'csv read as dat');

  % Labels that do not fit the ratings: their own identifier, their file.
  ratings = fullfile(folder, 'good.data');
  vek_write_text(ratings, good);
  labels = {
    'unknown user',        "1\n7\n",         2
    'not a rating',        "2 2\n",          1
    'mixed kinds',         "1\n2 1\n",       2
    'empty',               '',               0
  };
  for c = 1:rows(labels)
    [name, text, line] = labels{c, :};
    path = fullfile(folder, sprintf('labels%d.txt', c));
    vek_write_text(path, text);
    err = vek_call_error(@vek_read_ratings, ratings, 'labels', path);
    expect(err, 'vek:readRatings:badLabels', path, line, ['labels: ' name]);
  end
end

function check_bad_arguments(path)
  cases = {
    {},                                     'no path'
    {42},                                   'numeric path'
    {{path}},                               'path in a cell'
    {[path; path]},                         'char matrix path'
    {path, 'layout'},                       'option without a value'
    {path, 'layuot', 'tab'},                'unknown option'
    {path, 7, 'tab'},                       'numeric option name'
    {path, 'layout', 'xml'},                'unknown layout'
    {path, 'layout', 3},                    'numeric layout'
    {path, 'layout', 'tab', 'layout', 'tab'}, 'option twice'
    {path, 'labels', 1},                    'numeric labels path'
  };
  for c = 1:rows(cases)
    [args, name] = cases{c, :};
    err = vek_call_error(@vek_read_ratings, args{:});
    assert(~isempty(err) && strcmp(err.identifier, 'vek:readRatings:badArgument'), ...
           '%s: %s', name, vek_error_text(err));
  end
  err = [];
  try
    [a, b, c, d, e] = vek_read_ratings(path);
  catch err
  end
  assert(~isempty(err) && strcmp(err.identifier, 'vek:readRatings:badArgument'), ...
         'five outputs: %s', vek_error_text(err));
  % Unknown names are listed with the known ones, so a typo shows its fix.
  err = vek_call_error(@vek_read_ratings, path, 'Layuot', 'tab');
  assert(~isempty(strfind(err.message, 'Layuot')) && ~isempty(strfind(err.message, 'layout')), ...
         'unknown option: %s', err.message);
end

function expect(err, identifier, path, line, name)
  assert(~isempty(err), '%s: no error', name);
  assert(strcmp(err.identifier, identifier), '%s: %s', name, vek_error_text(err));
  if line > 0
    where = sprintf('%s:%d: ', path, line);
  else
    where = [path ': '];
  end
  assert(~isempty(strfind(err.message, where)), '%s: message "%s" lacks "%s"', name, ...
         err.message, where);
end
