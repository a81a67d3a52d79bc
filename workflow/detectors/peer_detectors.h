#ifndef VEK_DETECTORS_PEER_DETECTORS_H
#define VEK_DETECTORS_PEER_DETECTORS_H

#include <cstdint>
#include <string>
#include <vector>

#include "workflow/scores/user_scores.h"

namespace vek {

// Classic unsupervised shilling detectors, the peers VEK is compared with.
// Each takes the m x n column-major ratings matrix (users are rows; a
// rating is observed where the entry is > 0, so 0, negative and NaN
// entries are missing, as in workflow/scores) and returns one suspicion
// score per user: higher is more suspicious, and no score is NaN.
//
// Users with no rating carry no evidence: they all get kNoRatingSuspicion,
// below every score a user with ratings can get from any detector here.
// Identical users (the same observed ratings on the same items) get
// bit-identical scores: DegSim and PCA-VarSelect work on the distinct rows
// and hand each result to every copy (matrix products round differently by
// position), RDMA and popularity add each user's terms in item order. Same
// input, same bits, single-threaded.
//
// Every function throws std::invalid_argument for a negative m or n, a null
// ratings array when m x n > 0, or an infinite rating.

constexpr double kNoRatingSuspicion = -2.0;
constexpr int32_t kDegSimNeighbours = 25;
constexpr int32_t kPcaVarSelectComponents = 3;

// RDMA, Rating Deviation from Mean Agreement (Chirita, Nejdl and Zamfir,
// 2005): the mean over the items i the user rated of |r_ui - mean_i| / NR_i,
// where mean_i and NR_i are the mean and the number of item i's ratings.
// Scores are >= 0.
std::vector<double> rdmaScores(const double* ratings, int32_t m, int32_t n);

// DegSim (the same paper): the mean Pearson correlation of the user with its
// k most similar other users, k = min(neighbours, m - 1); a lone user
// scores 0. The correlation is taken over the co-rated items with each
// user's ratings centred by that user's mean over all of its ratings (the
// usual collaborative-filtering form); a pair with fewer than 2 co-rated
// items, or a zero sum of squares on either side, has similarity 0, and
// such pairs still count among the k. Scores lie in [-1, 1]. Takes about
// 3.5 x 8 x m x n bytes besides the input. Throws std::invalid_argument
// when neighbours < 1.
std::vector<double> degSimScores(const double* ratings, int32_t m, int32_t n,
                                 int32_t neighbours = kDegSimNeighbours);

// PCA-VarSelect (Mehta and Nejdl, 2009): each user's observed ratings
// z-scored by the user's mean and population standard deviation over them
// (all zeros when that deviation is 0), missing ratings 0; users are the
// variables, so the components are the top left singular vectors of that
// m x n matrix, min(components, its numerical rank) of them. A user's
// loading is the sum of its squared coefficients in those components, in
// [0, 1]; attack profiles load least, so the score is 1 - loading, in
// [0, 1]. When the last component's singular value is repeated the
// components, and so the loadings, are one choice among several. Throws
// std::invalid_argument when components < 1.
std::vector<double> pcaVarSelectScores(const double* ratings, int32_t m, int32_t n,
                                       int32_t components = kPcaVarSelectComponents);

// The popularity-only check: reads no rating value, only which items each
// user rated. A user's popularity is the mean, over the items it rated, of
// the item's number of ratings; the score is |z| of that popularity among
// the users with ratings (population standard deviation), so that filler
// drawn from unusually obscure and from unusually popular items both stand
// out. All users with ratings score 0 when their popularities are all equal.
std::vector<double> popularityScores(const double* ratings, int32_t m, int32_t n);

enum class PeerDetector { Rdma, DegSim, PcaVarSelect, Popularity };

// "rdma", "degsim", "pca-varselect", "popularity".
const char* peerDetectorName(PeerDetector detector);
// Parses a name as above, in any case, or "pca"; false when it is unknown.
bool parsePeerDetector(const std::string& name, PeerDetector* detector);
// The detector's scores with its default parameters.
std::vector<double> peerDetectorScores(PeerDetector detector, const double* ratings, int32_t m,
                                       int32_t n);

// Ranks users by suspicion, highest first, ties by row, as scoreUsers
// ranks them when no flagged count differs. score is the suspicion given,
// flagged all 0. Throws std::invalid_argument for a NaN score.
UserScores rankBySuspicion(const std::vector<double>& suspicion);

}  // namespace vek

#endif
