% VEK_CALIBRATE  Choose tau for a rating matrix without labels.
%
%   [tau, table, result] = vek_calibrate(ratings, ...
%       'models', {'random', 'average', 'bandwagon', 'average-hidden'}, ...
%       'probe_size', 0.02, ...
%       'filler', 0.05, 'seeds', 2, 'params', [0 0 0 30], 'fast', false, ...
%       'jobs', 0, 'max_jobs', 0, 'seed', 1)
%
%   The same calibration as vek calibrate. Each job injects a few known
%   probe profiles (one model, one seed) into the ratings as given and runs
%   VEK at one tau; a tau's objective is the mean over its jobs of
%   (precision@k + max(0, 2 AUC - 1)) / 2 of the probes ranked among the
%   matrix's own users (k = the probes): 0 when they rank no better than
%   chance, 1 when they fill the top. The search tries 11 taus from 1/16 to
%   2 times the middle tau (the size default 10/sqrt(m), or the tau of
%   'params'), then refines both edges of the band: the run of taus around
%   the best whose objective is at least 0.9 of the best. The chosen tau is
%   the geometric mean of the band's ends. No labels are used: every row of
%   ratings counts as an honest user. The same ratings, options and seed
%   give the same choice, however many jobs run at once.
%
%   ratings  m x n real double matrix, users by items, as VEK takes it: an
%            entry > 0 is a rating, 0 means none; NaN and Inf are refused.
%            Rows are users "1".."m" and columns items "1".."n".
%
%   Options (name/value pairs, any order; the defaults in brackets)
%     'models'       [{'random', 'average', 'bandwagon', 'average-hidden'}]
%                    the probe models: a name or a cell array of names, as
%                    for vek_inject ('random', 'average', 'bandwagon',
%                    'segment', 'lovehate', 'reverse-bandwagon', 'mixed'), each
%                    also as 'MODEL-hidden':
%                    filler only among the most rated fifth of the items,
%                    as many ratings as a real user
%     'intent'       ['push'] 'push' or 'nuke' ('lovehate' needs 'nuke')
%     'probe_size'   [0.02] probe profiles per job as a share of the users,
%                    in (0, 1]
%     'filler'       [0.05] filler items per probe as a share of the items,
%                    in (0, 1]
%     'seeds'        [2] probe draws per model
%     'params'       [[]] [tau alpha eta num_iterations] as for VEK: a tau
%                    > 0 is the middle of the search; alpha, eta and
%                    num_iterations (each <= 0 keeps its default) are those
%                    of every job and of the final run
%     'fast'         [false] every job takes the Gram-matrix route of the
%                    low-rank step (params(5) = 1 in VEK)
%     'score'        ['auto'] the user score chosen with tau: 'auto' (the
%                    one whose best objective is highest, 'sum' among
%                    equals), 'sum' or 'residual' to calibrate that one only
%     'iterations'   [0] iterations of each job; 0 takes those of the final
%                    run ('params' or VEK's default for the size), but at
%                    most 15 on every shape, where 15 was measured to rank
%                    the taus as the final run's count did
%     'sample_users' [0] the jobs run on a seeded sample of this many users
%                    and the taus are carried back by (sqrt(sample) +
%                    sqrt(items)) / (sqrt(users) + sqrt(items)); 0 for a
%                    sixth of the users above 800 (at least 400, at most
%                    1000), else all; 'all' for every user
%     'jobs'         [0] jobs at once, on threads of the Octave process; 0
%                    for every core it may use, never more than the
%                    available memory holds
%     'max_jobs'     [0] the job budget, coarse grid included; 0 for 19 per
%                    model and seed; at least the coarse grid's 11 per model
%                    and seed
%     'seed'         [1] mixed into every probe's seed: a whole number >= 0
%                    (uint64 reaches every seed)
%     'target'       the probes' target items: column numbers or their ids
%                    (a string or a cell array of strings)
%     'target_band'  [1 Inf] without 'target': each job draws its target
%                    among the items with low to high ratings
%     'popular'      [3] bandwagon: how many of the most rated items
%     'segment'      segment: its items; without it the 'segment_size'
%                    items rated by the most users who rated a target
%     'segment_size' [5]
%     'verbose'      [true] a line when the jobs start and one with the
%                    choice; false prints nothing
%
%   Outputs
%     tau     the chosen tau, for VEK(ratings, [], [tau alpha eta n])
%     table   struct of column vectors, one row per tau tried, ascending:
%               tau, jobs, precision_at_k, auc (NaN when undefined),
%               objective, and in_band (logical)
%     result  struct with fields
%               band_low, band_high  the band's lowest and highest tau
%               band_found           false when no tau reaches an objective
%                                    of 0.2: the probes were never told
%                                    apart, and tau, band_low and band_high
%                                    are the best tau tried
%               best_tau, best_objective
%               middle_tau           the middle of the search
%               probes               probe profiles per job
%               iterations           iterations of each job
%               jobs                 jobs run
%               rule                 how the choice is made, in words
%               json                 the text vek calibrate writes to
%                                    calibration.json
%               score                the user score chosen with tau: 'sum'
%                                    (of abs(S), as vek_user_scores) or
%                                    'residual' (as vek_residual_scores)
%
%   Ctrl-C starts no new job and stops the running ones at their next
%   iteration; the call then ends as any interrupted command does.
%
%   Errors (nothing is returned)
%     vek:calibrate:badArgument  an unknown option, model or intent, a value
%                                of the wrong kind or out of range, ratings
%                                that are not a real double matrix or hold
%                                NaN or Inf, more than three outputs
%     vek:calibrate:badAttack    the probes do not fit the data: more filler
%                                items than the data has, a target not in
%                                it, no item in the target band, ...
%     vek:calibrate:jobFailed    a job failed (its message)
%     vek:calibrate:outOfMemory  the jobs do not fit in memory
%
%   Example
%     r = vek_read_ratings('u.data');
%     [tau, table, result] = vek_calibrate(r, 'seeds', 1);
%     semilogx(table.tau, table.objective, '-o');
%     [X, S, E] = VEK(r, [], [tau 0 0 0]);
%
%   See also VEK, vek_inject, vek_read_ratings.

% This file holds the help text only: the function itself is
% vek_calibrate.mex beside it.
