function test_vek_suspect_items()
% vek_suspect_items: a group pushing one item and another nuking one rank
% those two first, with their directions, above an item the honest users
% love; the outputs' shapes and counts, and refusals.

  assert(exist('vek_suspect_items') == 3, 'vek_suspect_items does not resolve to a MEX file');
  help_text = evalc('help vek_suspect_items');
  assert(~isempty(strfind(help_text, 'vek:suspectItems:badArgument')), ...
         'help vek_suspect_items:\n%s', help_text);

  % 40 honest users rate two items of three, each at 3 + their habit
  % (-1, 0 or 1) + a fixed pattern of -1..1, S empty but for one small flag
  % of one user in four; 5 pushers rate item 1 at 5, 5 nukers item 2 at 1,
  % and both groups items 6-15 in the middle, all of that filler in S.
  % Item 20: 4 + habit from every honest user, its 5s from those who rate
  % high, as a real favourite's are.
  honest = 40; m = honest + 10; n = 20;
  r = zeros(m, n); S = zeros(m, n);
  [i, j] = ndgrid(0:honest - 1, 0:n - 2);
  habit = mod(i, 3) - 1;
  pattern = min(5, max(1, 3 + habit + mod(i * 7 + j * 3, 3) - 1));
  pattern(mod(i + j, 3) == 0) = 0;
  r(1:honest, 1:n - 1) = pattern;
  r(1:honest, n) = 4 + mod((0:honest - 1)', 3) - 1;
  for u = 0:4:honest - 1
    item = mod(u + 1, n - 1) + 1;
    if r(u + 1, item) == 0
      r(u + 1, item) = 3;
    end
    S(u + 1, item) = 0.1;
  end
  for g = 0:9
    user = honest + g + 1;
    r(user, 1 + (g >= 5)) = 5 - 4 * (g >= 5);
    for item = 6:15
      r(user, item) = 2 + mod(g + item - 1, 3);
      S(user, item) = 1.5 * (1 - 2 * mod(g + item - 1, 2));
    end
  end

  [items, direction, score, flagged, raters, rank] = vek_suspect_items(S, r);
  % Only items with a group of raters at an extreme are ranked.
  ranked = numel(items);
  assert(ranked >= 2 && ranked <= n && isequal(size(items), [ranked 1]) && ...
         isequal(size(rank), [n 1]), 'items %s, rank %s', mat2str(size(items)), ...
         mat2str(size(rank)));
  assert(isequal(sort(items(1:2)), [1; 2]), 'the first items %s', mat2str(items(1:5)'));
  assert(direction(rank(1)) == 1 && direction(rank(2)) == -1, ...
         'directions of items 1 and 2: %d %d', direction(rank(1)), direction(rank(2)));
  assert(rank(n) == 0 || rank(n) > 2, 'the loved item ranks %d', rank(n));
  assert(isequal(raters, sum(r(:, items) > 0, 1)') && ...
         isequal(flagged, sum(r(:, items) > 0 & S(:, items) ~= 0, 1)'), 'the counts');
  assert(all(diff(score) <= 0) && isequal(rank(items), (1:ranked)') && ...
         all(rank(setdiff(1:n, items)) == 0), 'the order');
  % The same bits as the one output asked alone.
  assert(isequal(vek_suspect_items(S, r), items), 'one output');

  % Refusals name what is wrong; a call after them works.
  bad_r = r; bad_r(1, 4) = NaN;
  cases = {
    % arguments               part of the message
    {S}                       'usage: [items, direction, score, flagged, raters, rank]'
    {S', r}                   'S is 20x50 but ratings is 50x20'
    {S, int8(r)}              'ratings must be a full real double matrix'
    {sparse(S), r}            'S must be a full real double matrix'
    {S, bad_r}                'ratings(1,4) is NaN'
  };
  for c = 1:rows(cases)
    [args, wanted_text] = cases{c, :};
    err = vek_call_error(@vek_suspect_items, args{:});
    assert(~isempty(err) && strcmp(err.identifier, 'vek:suspectItems:badArgument') && ...
           ~isempty(strfind(err.message, wanted_text)), 'case %d: %s (wanted "%s")', c, ...
           vek_error_text(err), wanted_text);
  end
  err = vek_call_error(@seven_outputs, S, r);
  assert(~isempty(err) && ~isempty(strfind(err.message, 'at most six outputs')), ...
         'seven outputs: %s', vek_error_text(err));
  assert(isequal(vek_suspect_items(S, r), items), 'no same call after the errors');
end

function seven_outputs(S, r)
  [a, b, c, d, e, f, g] = vek_suspect_items(S, r);
end
