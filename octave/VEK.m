% VEK  Find malicious (shilling) ratings in a user-by-item rating matrix.
%
%   [X, S, E] = VEK(ratings, malicious_location, params)
%
%   The observed ratings (entries > 0) are centred by 3 and split into a
%   low-rank matrix X (honest taste), a sparse matrix S whose non-zero
%   entries mark the ratings judged malicious, and a noise matrix E whose
%   norm over the observed entries is held within eta. The split is a fixed
%   number of multiplier iterations with singular-value thresholding; there
%   is no convergence test. Exactly three inputs and three outputs.
%
%   Inputs (each a full, real double matrix)
%     ratings             m x n; row i is a user, column j an item. An entry
%                         > 0 is an observed rating (normally 1 to 5); give a
%                         missing rating as 0. NaN and Inf are refused.
%     malicious_location  [] (any array with no rows), or m x n: the true
%                         positions of the malicious ratings, non-zero where
%                         a rating is malicious. When given, every iteration
%                         prints the per-user precision, recall and F1 of S.
%     params              [] (any array with no columns), or a vector of at
%                         least four values [tau alpha eta num_iterations],
%                         optionally a fifth (see "Low-rank step"); later
%                         elements are ignored. A value <= 0 (or NaN) keeps
%                         the default below; num_iterations is truncated
%                         toward zero.
%
%   Outputs (each m x n, double)
%     X   low-rank estimate of the centred ratings
%     S   malicious ratings: S(i,j) ~= 0 flags rating (i,j); a user whose row
%         of S holds a non-zero is a suspected attacker
%     E   noise
%
%   Defaults, by the size of ratings
%     small   m <= 300 and n <= 300:  tau 0.3769, alpha 0.0126, eta 10,
%             30 iterations
%     medium  otherwise, with m <= 3000 and n <= 3000:  tau 10/sqrt(m),
%             alpha tau/30, eta 100, 100 iterations
%     large   m > 3000 or n > 3000:  tau 10/sqrt(m), alpha tau/30, eta 250,
%             200 iterations
%
%   Low-rank step
%     Every iteration sets X from the thin SVD of its targets T, with each
%     singular value shrunk by mu = 1/beta and those that reach 0 dropped.
%     params(5) == 1 selects a second route to the same X: the
%     eigendecomposition of the Gram matrix of T's smaller side (T*T' when
%     m <= n, else T'*T), which costs less when m and n differ or the rank
%     is small (about 0.6x the time at 943 x 1682 and 6040 x 3706). Its
%     error grows like eps * (sigma1/mu)^2, so an iteration where that would
%     pass 1e-10, where mu is 0, or where a singular value lies too close to
%     mu to tell its side, uses the SVD of T instead. X, S and E then agree
%     with the default route's within about 1e-10 of their largest entry, and
%     the rank lines are the same. Any other fifth element, or none, keeps
%     the default route. Give [0 0 0 0 1] for the defaults with this route.
%
%   Console output, in this order
%     Input contains malicious location, the evaluation output in each
%       iteration is OPEN.                       (or ... does not contain ...
%       ... is CLOSED. when malicious_location is [])
%     You have provided hyper-parameters (tau=..., alpha=..., eta=...,
%       num_iterations=...), and the positive values are adopted.
%                                                (only when params is given)
%     #users=m, #items=n
%     Low-rank step through the Gram matrix (params(5) = 1).
%                                                (only when params(5) == 1)
%   then for every iteration k = 0, 1, ...
%     ----------------Iteration k----------------
%     Rank of X = r
%     Detection precision p, recall r, f1  f     (only with malicious_location)
%   A user counts as flagged when its row of S holds a non-zero, as malicious
%   when its row of malicious_location does, and as a hit when both are
%   non-zero at the same item; precision = hits / max(flagged, 1), recall =
%   hits / malicious (NaN when no user is malicious), f1 their harmonic mean
%   (0 when either is 0).
%
%   Errors
%     "Wrong number of input arguments."   not exactly three inputs
%     "Wrong number of output arguments."  not exactly three outputs
%     VEK:badInput   an input that is not a full real double matrix (single,
%                    integer, logical, char, cell, struct, complex, sparse),
%                    more than two dimensions, malicious_location with rows
%                    but not m x n, params with columns but fewer than four
%                    values, or a NaN/Inf rating (the message names it)
%     VEK:tooLarge   more than 2^31 - 1 ratings
%     VEK:decompositionFailed  the SVD failed (e.g. an Inf hyper-parameter)
%     VEK:outOfMemory  the working matrices do not fit in memory
%   Inputs are checked before anything is printed. An empty ratings matrix
%   (m or n is 0) returns empty outputs without iterating. Ctrl-C stops the
%   call at the start of the next iteration. The inputs are never modified.
%
%   Example
%     ratings = [5 3 0 1; 4 0 0 1; 1 1 0 5; 1 0 0 4; 0 1 5 4];
%     [X, S, E] = VEK(ratings, [], [0 0 0 10]);  % defaults, 10 iterations
%     suspects = find(any(S ~= 0, 2))'
%
%   See also make_vek, demo_vek, vek_synth, vek_inject.

% This file holds the help text only: the function itself is VEK.mex (or
% VEK.mexa64, VEK.mexw64), which takes precedence over this file when both
% are in the same folder.
