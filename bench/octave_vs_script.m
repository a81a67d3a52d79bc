## octave_vs_script (mexdir, m, n, iterations, repeats, mode)
##
## Times [X, S, E] = VEK (ratings, [], [0 0 0 iterations]) from MEXDIR
## (the svd route of the low-rank step), VEK (ratings, [], [0 0 0 iterations
## 1]) (the Gram route) and the plain Octave script of the same iteration
## (same formulas, vectorised, svd (T, "econ")), once with Octave's default
## svd driver and once with svd_driver ("gesdd"), side by side in each round
## on the same synthetic ratings, vek_synth (m, n) from MEXDIR (about 7% of
## the entries observed, ratings 1..5, the rest 0; the matrix vek_bench
## uses). Prints how far apart the outputs are, the median
## seconds of each and the ratios VEK / script and Gram / svd route.
##
## MODE "data" only builds the data, "vek" builds it and makes one VEK call
## through the svd route, "vek_gram" one through the Gram route:
## run_octave_bench.sh --memory compares the peak memory of the three.
## MODE "gram_vs_gesdd" times only the Gram route and the gesdd script,
## side by side in each round (for large sizes, where the svd route and
## the default driver take minutes), on the BLAS threads Octave was given.
##
## Run through run_octave_bench.sh, which makes the BLAS single-threaded.

function octave_vs_script (mexdir, m, n, iterations, repeats, mode)
  if (nargin < 2)
    m = 943;
  endif
  if (nargin < 3)
    n = 1682;
  endif
  if (nargin < 4)
    iterations = 5;
  endif
  if (nargin < 5)
    repeats = 3;
  endif
  if (nargin < 6)
    mode = "compare";
  endif
  addpath (mexdir);
  ratings = vek_synth (m, n);
  params = [0 0 0 iterations];
  params_gram = [0 0 0 iterations 1];

  switch (mode)
    case "data"
      printf ("data only: %d x %d\n", m, n);
      return;
    case "vek"
      evalc ("[X, S, E] = VEK (ratings, [], params);");
      printf ("one VEK call: %d x %d, %d iterations\n", m, n, iterations);
      return;
    case "vek_gram"
      evalc ("[X, S, E] = VEK (ratings, [], params_gram);");
      printf ("one VEK call, Gram route: %d x %d, %d iterations\n", m, n, iterations);
      return;
    case "gram_vs_gesdd"
      gram_vs_gesdd (ratings, params_gram, iterations, repeats);
      return;
  endswitch

  printf ("Octave %s, BLAS: %s, LAPACK: %s\n", OCTAVE_VERSION, version ("-blas"),
          version ("-lapack"));
  printf ("VEK from %s\n", which ("VEK"));
  printf ("%d x %d, %.1f%% observed, %d iterations, median of %d runs\n", m, n,
          100 * nnz (ratings) / numel (ratings), iterations, repeats);

  default_driver = svd_driver ();
  drivers = {default_driver, "gesdd"};
  t_vek = zeros (repeats, 1);
  t_gram = zeros (repeats, 1);
  t_script = zeros (repeats, numel (drivers));
  for r = 1:repeats
    ## The two routes one after the other, the order alternating.
    for q = 1:2
      if (xor (q == 1, mod (r, 2) == 1))
        tic ();
        out_gram = evalc ("[Xg, Sg, Eg] = VEK (ratings, [], params_gram);");
        t_gram(r) = toc ();
      else
        tic ();
        out_vek = evalc ("[X, S, E] = VEK (ratings, [], params);");
        t_vek(r) = toc ();
      endif
    endfor
    if (r == 1)
      report_routes (out_vek, out_gram, X, S, E, Xg, Sg, Eg);
    endif
    for d = 1:numel (drivers)
      old = svd_driver (drivers{d});
      unwind_protect
        tic ();
        [Xs, Ss, Es] = script_detection (ratings, iterations);
        t_script(r, d) = toc ();
      unwind_protect_cleanup
        svd_driver (old);
      end_unwind_protect
      if (r == 1)
        printf ("  agreement with %s script: max|dX| %.2e, max|dS| %.2e, max|dE| %.2e\n",
                drivers{d}, max (abs (X(:) - Xs(:))), max (abs (S(:) - Ss(:))),
                max (abs (E(:) - Es(:))));
      endif
    endfor
  endfor

  vek = median (t_vek);
  gram = median (t_gram);
  printf ("  VEK                         %8.3f s  (%.3f s/iteration)\n", vek, vek / iterations);
  printf ("  VEK, Gram route             %8.3f s  (%.3f s/iteration)\n", gram, gram / iterations);
  for d = 1:numel (drivers)
    s = median (t_script(:, d));
    printf ("  script, svd_driver %-8s %8.3f s  (%.3f s/iteration)\n", ["'" drivers{d} "'"], s,
            s / iterations);
  endfor
  ## Ratios of the medians; in brackets the range of the same ratio within
  ## each round, where the timed calls ran next to each other.
  for d = 1:numel (drivers)
    printf ("  ratio VEK / script (%s)  %8.3f  (per round %.3f .. %.3f)\n", drivers{d},
            vek / median (t_script(:, d)), min (t_vek ./ t_script(:, d)),
            max (t_vek ./ t_script(:, d)));
  endfor
  for d = 1:numel (drivers)
    printf ("  ratio Gram / script (%s) %8.3f  (per round %.3f .. %.3f)\n", drivers{d},
            gram / median (t_script(:, d)), min (t_gram ./ t_script(:, d)),
            max (t_gram ./ t_script(:, d)));
  endfor
  printf ("  ratio Gram / VEK            %8.3f  (per round %.3f .. %.3f)\n", gram / vek,
          min (t_gram ./ t_vek), max (t_gram ./ t_vek));
endfunction

## The Gram route against the gesdd script alone, interleaved: medians, the
## ratio of the medians and its range over the rounds.
function gram_vs_gesdd (ratings, params_gram, iterations, repeats)
  printf ("Octave %s, BLAS: %s; OPENBLAS_NUM_THREADS=%s\n", OCTAVE_VERSION, version ("-blas"),
          getenv ("OPENBLAS_NUM_THREADS"));
  printf ("%d x %d, %d iterations, %d rounds: Gram route against the gesdd script\n",
          rows (ratings), columns (ratings), iterations, repeats);
  t_gram = zeros (repeats, 1);
  t_script = zeros (repeats, 1);
  old = svd_driver ("gesdd");
  unwind_protect
    for r = 1:repeats
      for q = 1:2
        if (xor (q == 1, mod (r, 2) == 1))
          tic ();
          evalc ("[Xg, Sg, Eg] = VEK (ratings, [], params_gram);");
          t_gram(r) = toc ();
        else
          tic ();
          [Xs, Ss, Es] = script_detection (ratings, iterations);
          t_script(r) = toc ();
        endif
      endfor
      printf ("  round %d: Gram %.3f s/iteration, gesdd script %.3f, ratio %.3f\n", r,
              t_gram(r) / iterations, t_script(r) / iterations, t_gram(r) / t_script(r));
      if (r == 1)
        printf ("  max|X_gram - X_script| / max|X_script| = %.2e\n",
                max (abs (Xg(:) - Xs(:))) / max (abs (Xs(:))));
      endif
    endfor
  unwind_protect_cleanup
    svd_driver (old);
  end_unwind_protect
  printf ("  Gram route %.3f s/iteration, gesdd script %.3f; ratio %.3f (rounds %.3f .. %.3f)\n",
          median (t_gram) / iterations, median (t_script) / iterations,
          median (t_gram) / median (t_script), min (t_gram ./ t_script),
          max (t_gram ./ t_script));
endfunction

## How far the Gram route's outputs are from the svd route's, relative to
## the largest entry of each, and whether both printed the same rank lines.
function report_routes (out_vek, out_gram, X, S, E, Xg, Sg, Eg)
  rel = @(a, b) max (abs (a(:) - b(:))) / max (max (abs (b(:))), realmin);
  printf ("  Gram route against VEK: max|dX| %.2e, max|dS| %.2e, max|dE| %.2e\n",
          max (abs (Xg(:) - X(:))), max (abs (Sg(:) - S(:))), max (abs (Eg(:) - E(:))));
  printf ("    relative to max|X|, max|S|, max|E|: %.2e, %.2e, %.2e\n", rel (Xg, X), rel (Sg, S),
          rel (Eg, E));
  ranks = @(out) regexp (out, 'Rank of X = (\d+)', "tokens");
  same = isequal (ranks (out_vek), ranks (out_gram));
  selected = ! isempty (strfind (out_gram, "Low-rank step through the Gram matrix"));
  printf ("    rank lines %s; route line %s\n", ifelse_text (same, "match", "DIFFER"),
          ifelse_text (selected, "printed", "MISSING"));
endfunction

function text = ifelse_text (condition, yes, no)
  if (condition)
    text = yes;
  else
    text = no;
  endif
endfunction

## The iteration as a user would write it in Octave, with the module's
## default hyper-parameters for the size.
function [X, S, E] = script_detection (ratings, iterations)
  [m, n] = size (ratings);
  if (m <= 300 && n <= 300)
    tau = 0.3769;
    alpha = 0.0126;
    eta = 10;
  else
    tau = 10 / sqrt (m);
    alpha = tau / 30;
    eta = 100;
    if (m > 3000 || n > 3000)
      eta = 250;
    endif
  endif
  beta = tau / 3;
  threshold = tau / beta;
  shrink = 1 / beta;

  Omega = ratings > 0;
  R = ratings;
  R(Omega) -= 3;
  X = S = E = Y = zeros (m, n);
  for i = 1:iterations
    V = R + Y / beta - X - E - (X - 3) * (alpha / beta);
    S = sign (V) .* max (abs (V) - threshold, 0);
    E = Y / beta + R - X - S;
    energy = norm (E(Omega));
    E(Omega) *= min (energy, eta) / max (energy, 1e-5);
    T = R + Y / beta - S - E - S * (alpha / beta);
    [U, D, W] = svd (T, "econ");
    X = U * diag (max (diag (D) - shrink, 0)) * W';
    Y -= (X + S + E - R) * beta;
  endfor
endfunction
