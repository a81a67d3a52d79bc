function test_vek_peer_scores()
% vek_peer_scores: RDMA and popularity worked out by hand, the detectors'
% names in any case, the ranking's ties, and refusals.

  assert(exist('vek_peer_scores') == 3, 'vek_peer_scores does not resolve to a MEX file');
  help_text = evalc('help vek_peer_scores');
  assert(~isempty(strfind(help_text, '''pca-varselect''')) && ...
         ~isempty(strfind(help_text, 'vek:peerScores:badArgument')), ...
         'help vek_peer_scores:\n%s', help_text);

  % Item means 10/3, 2 and 3.5 over 3, 2 and 2 ratings; user 4 rates nothing.
  r = [5 3 0; 4 0 2; 1 1 5; 0 0 0];
  rdma = [(5/9 + 1/2) / 2; (2/9 + 3/4) / 2; (7/9 + 1/2 + 3/4) / 3; -2];
  % Mean raters of the users' items 2.5, 2.5 and 7/3: |z| of them among users 1 to 3.
  popularity_of = [2.5; 2.5; 7/3];
  z = abs(popularity_of - mean(popularity_of)) / std(popularity_of, 1);
  cases = {
    % detector       score               ranking       rank
    'rdma',          rdma,               [3 1 2 4]',   [2 3 1 4]'
    'RDMA',          rdma,               [3 1 2 4]',   [2 3 1 4]'
    'popularity',    [z; -2],            [3 1 2 4]',   [2 3 1 4]'
  };
  for c = 1:rows(cases)
    [detector, score_wanted, ranking_wanted, rank_wanted] = cases{c, :};
    [score, ranking, rank] = vek_peer_scores(r, detector);
    assert(max(abs(score - score_wanted)) <= 1e-14 && isequal(size(score), [4 1]), ...
           '%s: score %s, wanted %s', detector, mat2str(score', 17), mat2str(score_wanted', 17));
    assert(isequal(ranking, ranking_wanted) && isequal(rank, rank_wanted), ...
           '%s: ranking %s, rank %s', detector, mat2str(ranking'), mat2str(rank'));
  end
  % RDMA without a detector named.
  assert(isequal(vek_peer_scores(r), vek_peer_scores(r, 'rdma')), 'the default is not rdma');
  % Users 1 and 2 tie on popularity: the lower row goes first.
  [score, ranking] = vek_peer_scores(r, 'popularity');
  assert(score(1) == score(2) && find(ranking == 1) < find(ranking == 2), ...
         'the tie of users 1 and 2: %s', mat2str(ranking'));

  % Every detector: one finite score per user, the same on every call and
  % under every spelling; users without ratings all last, by row.
  rand('state', 5);
  big = round(1 + 4 * rand(30, 12));
  big(rand(30, 12) > 0.4) = 0;
  big(7, :) = 0;
  big(19, :) = 0;
  for names = {{'rdma'}, {'degsim', 'DegSim'}, {'pca-varselect', 'pca', 'PCA'}, {'popularity'}}
    [score, ranking, rank] = vek_peer_scores(big, names{1}{1});
    assert(isequal(size(score), [30 1]) && all(isfinite(score)), '%s: scores', names{1}{1});
    assert(isequal(sort(ranking), (1:30)') && isequal(rank(ranking), (1:30)'), ...
           '%s: ranking %s', names{1}{1}, mat2str(ranking'));
    assert(isequal(ranking(end - 1:end), [7; 19]) && all(score([7 19]) == -2), ...
           '%s: users without ratings at %s', names{1}{1}, mat2str(rank([7 19])'));
    for name = names{1}
      assert(isequal(vek_peer_scores(big, name{1}), score), '%s: another score', name{1});
    end
  end

  % Refusals name what is wrong; a call after them works.
  cases = {
    % arguments                 part of the message
    {}                          'usage: [score, ranking, rank] = vek_peer_scores'
    {r, 'rdma', 1}              'usage: [score, ranking, rank] = vek_peer_scores'
    {'u.data'}                  'ratings must be a full real double matrix'
    {int32(r)}                  'ratings must be a full real double matrix'
    {sparse(r)}                 'ratings must be a full real double matrix'
    {ones(2, 2, 2)}             'ratings must be a full real double matrix'
    {[1 NaN; 2 3]}              'ratings(1,2) is NaN'
    {[1 2; -Inf Inf]}           'ratings(2,1) is -Inf'
    {r, 'svm'}                  'unknown detector ''svm''; the detectors are ''rdma'', ''degsim'''
    {r, 3}                      'detector must be a string'
  };
  for c = 1:rows(cases)
    [args, wanted] = cases{c, :};
    err = vek_call_error(@vek_peer_scores, args{:});
    assert(~isempty(err) && strcmp(err.identifier, 'vek:peerScores:badArgument') && ...
           ~isempty(strfind(err.message, wanted)), 'case %d: %s (wanted "%s")', c, ...
           vek_error_text(err), wanted);
  end
  err = vek_call_error(@four_outputs, r);
  assert(~isempty(err) && ~isempty(strfind(err.message, 'at most three outputs')), ...
         'four outputs: %s', vek_error_text(err));
  assert(max(abs(vek_peer_scores(r, 'rdma') - rdma)) <= 1e-14, 'no same call after the errors');
end

function four_outputs(r)
  [a, b, c, d] = vek_peer_scores(r);
end
