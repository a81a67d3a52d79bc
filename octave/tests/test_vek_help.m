function test_vek_help()
% `help VEK` shows the text of VEK.m while calls go to the module beside it.

  assert(exist('VEK') == 3, 'VEK does not resolve to a MEX file');
  text = evalc('help VEK');
  wanted = {'[X, S, E] = VEK(ratings, malicious_location, params)', 'malicious_location', ...
            'params', 'tau 0.3769, alpha 0.0126, eta 10', 'tau 10/sqrt(m)', 'eta 250', ...
            'Wrong number of input arguments.', 'Wrong number of output arguments.', ...
            'VEK:badInput', 'VEK:tooLarge', 'VEK:decompositionFailed', 'VEK:outOfMemory', ...
            '#users=m, #items=n', 'Rank of X', 'Detection precision', 'Example'};
  for k = 1:numel(wanted)
    assert(~isempty(strfind(text, wanted{k})), 'help VEK lacks "%s":\n%s', wanted{k}, text);
  end
  % The help file and the module are in the same folder.
  assert(strcmp(fileparts(which('VEK')), fileparts(file_in_loadpath('VEK.m'))), ...
         'VEK.m is not beside the module');
end
