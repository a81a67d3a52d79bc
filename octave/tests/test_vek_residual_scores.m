function test_vek_residual_scores()
% vek_residual_scores: the residual of a user whose ratings leave an exactly
% rank-2 X, the taste rank read off X or given, the flags, and refusals.

  assert(exist('vek_residual_scores') == 3, ...
         'vek_residual_scores does not resolve to a MEX file');
  help_text = evalc('help vek_residual_scores');
  assert(~isempty(strfind(help_text, '''taste_rank''')) && ...
         ~isempty(strfind(help_text, 'vek:residualScores:badArgument')), ...
         'help vek_residual_scores:\n%s', help_text);

  % Ratings 3 + X where observed, but user 3's off by deviation; user 6
  % rates nothing.
  U = [0.5 0.2; -0.4 0.3; 0.3 -0.5; 0.1 0.4; -0.2 -0.3; 0.4 0.1];
  V = [1.0 0.5; -0.8 1.2; 0.6 -1.0; 1.1 0.9];
  X = U * V';
  observed = logical([1 1 0 1; 1 0 1 1; 1 1 1 0; 0 1 1 1; 1 1 0 1; 0 0 0 0]);
  r = zeros(6, 4);
  r(observed) = 3 + X(observed);
  deviation = [1.0 -0.5 2.0];
  r(3, 1:3) = r(3, 1:3) + deviation;
  % Flags at observed ratings count; those elsewhere, NaN and -0 do not.
  S = zeros(6, 4);
  S(1, 1) = 0.3; S(1, 3) = 0.7; S(2, 1) = NaN; S(2, 2) = -0; S(4, 2) = -0.1;

  [score, flagged, ranking, rank, taste_rank] = vek_residual_scores(X, S, r);
  wanted = [0; 0; mean(deviation .^ 2); 0; 0; 0];
  assert(taste_rank == 2, 'taste rank %d read off a rank-2 X', taste_rank);
  assert(isequal(size(score), [6 1]) && max(abs(score - wanted)) <= 1e-12, ...
         'score %s, wanted %s', mat2str(score', 17), mat2str(wanted'));
  assert(isequal(flagged, [1; 0; 0; 1; 0; 0]), 'flagged %s', mat2str(flagged'));
  assert(ranking(1) == 3 && rank(3) == 1 && isequal(rank(ranking), (1:6)'), ...
         'ranking %s, rank %s', mat2str(ranking'), mat2str(rank'));

  % One direction: the second is then a residual of every user.
  [u, s, v] = svd(X);
  taste = s(1, 1) * u(:, 1) * v(:, 1)';
  squared = (r - 3 - taste) .^ 2;
  squared(~observed) = 0;
  wanted = sum(squared, 2) ./ max(sum(observed, 2), 1);
  [score, flagged, ranking, ~, taste_rank] = vek_residual_scores(X, S, r, 'Taste_Rank', 1);
  assert(taste_rank == 1 && max(abs(score - wanted)) <= 1e-9 * max(wanted), ...
         'taste rank 1: %d, score %s, wanted %s', taste_rank, mat2str(score', 17), ...
         mat2str(wanted', 17));
  [~, order] = sortrows([score, flagged, (1:6)'], [-1, -2, 3]);
  assert(isequal(ranking, order), 'taste rank 1: ranking %s', mat2str(ranking'));

  % Refusals name what is wrong; a call after them works.
  bad_X = X; bad_X(2, 3) = NaN;
  bad_r = r; bad_r(1, 4) = Inf;
  cases = {
    % arguments                           part of the message
    {X, S}                                'usage: [score, flagged, ranking, rank, taste_rank]'
    {X(:, 1:3), S, r}                     'X is 6x3 but ratings is 6x4'
    {X, S', r}                            'S is 4x6 but ratings is 6x4'
    {X, S, int8(r)}                       'ratings must be a full real double matrix'
    {X, sparse(S), r}                     'S must be a full real double matrix'
    {bad_X, S, r}                         'X(2,3) is NaN'
    {X, S, bad_r}                         'ratings(1,4) is Inf'
    {X, S, r, 'taste_rank', -1}           'taste_rank must be a whole number from 0'
    {X, S, r, 'taste_rank', 1.5}          'taste_rank must be a whole number from 0'
    {X, S, r, 'taste_rank', 'all'}        'taste_rank must be a whole number from 0'
    {X, S, r, 'rank', 1}                  'unknown option ''rank''; the options are ''taste_rank'''
    {X, S, r, 'taste_rank'}               'name/value pairs'
  };
  for c = 1:rows(cases)
    [args, wanted_text] = cases{c, :};
    err = vek_call_error(@vek_residual_scores, args{:});
    assert(~isempty(err) && strcmp(err.identifier, 'vek:residualScores:badArgument') && ...
           ~isempty(strfind(err.message, wanted_text)), 'case %d: %s (wanted "%s")', c, ...
           vek_error_text(err), wanted_text);
  end
  err = vek_call_error(@six_outputs, X, S, r);
  assert(~isempty(err) && ~isempty(strfind(err.message, 'at most five outputs')), ...
         'six outputs: %s', vek_error_text(err));
  assert(isequal(vek_residual_scores(X, S, r, 'taste_rank', 1), score), ...
         'no same call after the errors');
end

function six_outputs(X, S, r)
  [a, b, c, d, e, f] = vek_residual_scores(X, S, r);
end
