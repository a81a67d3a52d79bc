% VEK_READ_RATINGS  Read a rating file into a rating matrix and its id maps.
%
%   [ratings, user_ids, item_ids, info] = vek_read_ratings(path)
%   [...] = vek_read_ratings(path, 'layout', layout, 'labels', labels_path)
%
%   Reads the file with the same reader as the vek command, so both see the
%   same matrix, ids and errors.
%
%   Layouts, recognised from the file unless 'layout' forces one
%     'tab'   user item rating [timestamp ...], tab- or space-separated
%             (the u.data layout)
%     'dat'   user::item::rating::timestamp (the ratings.dat layout)
%     'csv'   user,item,rating[,timestamp ...], with or without a header
%             line such as userId,movieId,rating,timestamp
%     'auto'  recognise it (the default)
%   Extra columns are ignored. Ratings are finite numbers > 0; half stars
%   (0.5 to 5) are ratings like any other.
%
%   Outputs
%     ratings    m x n double, users by items; 0 where a user did not rate
%                the item. Ready for VEK(ratings, ...).
%     user_ids   m x 1 cell array of char: user_ids{i} is the file's id of
%                row i
%     item_ids   n x 1 cell array of char: item_ids{j} is the file's id of
%                column j
%     info       struct with fields
%                  path    the path as given
%                  layout  the layout the file was read in: 'tab', 'dat'
%                          or 'csv'
%                  count   the number of ratings
%                and, when 'labels' is given,
%                  labels              labels_path
%                  labels_kind         'users' or 'ratings'
%                  attackers           column of the rows of the true
%                                      attackers, ascending
%                  malicious_location  m x n double, 1 at every true
%                                      malicious rating: the second input
%                                      of VEK
%   Ids are kept as the file writes them (integers or strings such as
%   A2SUAM1J3GNN3B). Rows and columns are in the order of the ids:
%   numerically ascending when every id of that kind is an integer,
%   otherwise in byte-wise string order.
%
%   Labels file (the format vek detect --labels reads)
%     either true attackers, one user id per line, or true malicious
%     ratings, "user item" per line (tabs, spaces or one comma); blank lines
%     and lines starting with # are skipped. For attackers, every rating of
%     theirs counts as malicious.
%
%   Errors (nothing is returned)
%     vek:readRatings:badFile      a missing, unreadable or empty file, a
%                                  malformed line, an empty id, a rating
%                                  that is not a finite number > 0, a
%                                  duplicate (user, item) pair, or more
%                                  users x items than VEK takes; the
%                                  message is "PATH:LINE: what was wrong"
%                                  (or "PATH: ..." when no line is at fault)
%     vek:readRatings:badLabels    the same for the labels file, or an id
%                                  or (user, item) pair not in the ratings
%     vek:readRatings:badArgument  a path that is not a string, an unknown
%                                  option or layout, more than four outputs
%     vek:readRatings:outOfMemory  the matrix does not fit in memory
%
%   Example
%     [r, users, items, info] = vek_read_ratings('u.data', 'labels', 'attackers.txt');
%     [X, S, E] = VEK(r, info.malicious_location, []);
%     flagged = users(any(S ~= 0, 2))
%
%   See also VEK, vek_inject.

% This file holds the help text only: the function itself is
% vek_read_ratings.mex beside it.
