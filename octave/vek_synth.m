% VEK_SYNTH  Seeded synthetic ratings of honest users.
%
%   ratings = vek_synth(users, items, 'density', 0.07, 'rank', 4, 'seed', 1)
%
%   The same generator as vek synth and vek.synth in Python: the same
%   arguments give the same ratings, bit for bit, on any machine. A rating
%   is round(3.6 + user bias + item bias + 0.9 * taste + 0.5 * noise),
%   halves away from zero, clipped to 1..5, where taste is the dot product
%   of standard normal user and item factors (rank of each) over
%   sqrt(rank), the user bias 0.4 * N and the item bias 0.6 * N. Item
%   popularity falls off as 1 / (place + 1)^0.6 over shuffled items,
%   scaled so that the mean chance of a rating is the density, each
%   item's chance capped at 0.9. Every user rates at least three items
%   (all of them when there are fewer) and every item is rated, so the
%   matrix is exactly users x items.
%
%   Inputs
%     users, items   whole numbers >= 1; users * items at most 2^31 - 1
%   Options (name/value pairs, any order; the defaults in brackets)
%     'density'      [0.07] the mean chance of a rating, in (0, 1]; the cap
%                    of 0.9 per item makes a high density come out lower
%     'rank'         [4] dimensions of the taste model, 1 to 1000
%     'seed'         [1] a whole number >= 0 (uint64 reaches every seed)
%
%   Output
%     ratings        users x items double, 1 to 5 stars, 0 where there is
%                    no rating: the first input of VEK and of vek_inject.
%                    Row i is user "i" and column j item "j" of the file
%                    vek synth writes with the same arguments.
%
%   Errors (nothing is returned)
%     vek:synth:badArgument  a size, density, rank or seed outside its
%                            range or of the wrong kind (the message names
%                            the value), an unknown option, two outputs
%     vek:synth:outOfMemory  the matrix does not fit in memory
%
%   Example: honest ratings, an average attack added, and VEK on them
%     r = vek_synth(200, 150, 'seed', 7);
%     [r, L, ~, ~, info] = vek_inject(r, 'model', 'average', ...
%                                     'attack_size', 0.1, 'seed', 7);
%     [X, S, E] = VEK(r, L, []);
%     found = intersect(find(any(S ~= 0, 2)), info.attackers)
%
%   See also VEK, vek_inject, vek_read_ratings.

% This file holds the help text only: the function itself is vek_synth.mex
% beside it.
