function vek_run_test(name)
% VEK_RUN_TEST  Runs one test function and ends Octave: status 0 when it
% passes, 1 (with the failure and where it happened) when it throws.
  try
    feval(name);
  catch err
    fprintf(2, 'FAILED %s: %s\n', name, err.message);
    for k = 1:numel(err.stack)
      fprintf(2, '  at %s line %d\n', err.stack(k).name, err.stack(k).line);
    end
    exit(1);
  end
  printf('PASSED %s\n', name);
  exit(0);
end
