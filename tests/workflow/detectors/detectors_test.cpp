// The peer detectors: hand-worked answers for RDMA and popularity, slow
// loop and Jacobi references for DegSim and PCA-VarSelect on random sparse
// matrices, the edge shapes every detector must survive, and a smoke test
// of direction on attacks injected into a synthetic low-rank matrix.

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "workflow/common/mixing.h"
#include "workflow/detectors/peer_detectors.h"

namespace {

using vek::PeerDetector;
using vek::splitMix64;
using vek::UserScores;

constexpr double kEmpty = vek::kNoRatingSuspicion;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const PeerDetector kAllDetectors[] = {PeerDetector::Rdma, PeerDetector::DegSim,
                                      PeerDetector::PcaVarSelect, PeerDetector::Popularity};

struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

std::string detectorCaseName(const ::testing::TestParamInfo<PeerDetector>& info) {
    std::string name = vek::peerDetectorName(info.param);
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return name;
}

// Row-major as written in the fixtures, column-major as the functions take.
std::vector<double> columnMajor(int m, int n, const std::vector<double>& rowMajor) {
    std::vector<double> out(rowMajor.size());
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            out[i + j * m] = rowMajor[i * n + j];
        }
    }
    return out;
}

// A small fixed generator, so that the matrices are the same everywhere.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() { return splitMix64(&state_); }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    double normal() {
        const double u = 1.0 - uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * uniform());
    }

private:
    uint64_t state_;
};

// Integer ratings 1..5 at the given density, column-major; then row 2 is
// copied into rows 5 and 9 (where they exist) and row 4 emptied, so that
// the references also see repeated and empty users.
std::vector<double> randomSparse(int m, int n, double density, uint64_t seed) {
    Random random(seed);
    std::vector<double> r(static_cast<size_t>(m) * n, 0.0);
    for (double& v : r) {
        if (random.uniform() < density) {
            v = 1 + random.below(5);
        }
    }
    for (int j = 0; j < n; ++j) {
        for (int copy : {5, 9}) {
            if (copy < m && m > 2) {
                r[copy + j * m] = r[2 + j * m];
            }
        }
        if (m > 4) {
            r[4 + j * m] = 0.0;
        }
    }
    return r;
}

// The users' means over their ratings and whether each rated anything.
void userMeans(const std::vector<double>& r, int m, int n, std::vector<double>* mean,
               std::vector<int>* count) {
    mean->assign(m, 0.0);
    count->assign(m, 0);
    for (int u = 0; u < m; ++u) {
        for (int j = 0; j < n; ++j) {
            if (r[u + j * m] > 0) {
                (*mean)[u] += r[u + j * m];
                ++(*count)[u];
            }
        }
        if ((*count)[u] > 0) {
            (*mean)[u] /= (*count)[u];
        }
    }
}

// DegSim pair by pair, straight from its definition.
std::vector<double> referenceDegSim(const std::vector<double>& r, int m, int n, int k) {
    std::vector<double> mean;
    std::vector<int> count;
    userMeans(r, m, n, &mean, &count);
    std::vector<double> score(m, kEmpty);
    for (int u = 0; u < m; ++u) {
        if (count[u] == 0) {
            continue;
        }
        std::vector<double> similarity;
        for (int v = 0; v < m; ++v) {
            if (v == u) {
                continue;
            }
            int coRated = 0;
            double num = 0, du = 0, dv = 0;
            for (int j = 0; j < n; ++j) {
                if (r[u + j * m] > 0 && r[v + j * m] > 0) {
                    const double a = r[u + j * m] - mean[u];
                    const double b = r[v + j * m] - mean[v];
                    ++coRated;
                    num += a * b;
                    du += a * a;
                    dv += b * b;
                }
            }
            similarity.push_back(coRated >= 2 && du * dv > 0 ? num / std::sqrt(du * dv) : 0.0);
        }
        std::sort(similarity.begin(), similarity.end(), std::greater<double>());
        const int kk = std::min(k, m - 1);
        double sum = 0;
        for (int i = 0; i < kk; ++i) {
            sum += similarity[i];
        }
        score[u] = kk > 0 ? sum / kk : 0.0;
    }
    return score;
}

// PCA-VarSelect through a full Jacobi SVD of the z-scored matrix.
std::vector<double> referencePcaVarSelect(const std::vector<double>& r, int m, int n,
                                          int components) {
    std::vector<double> mean;
    std::vector<int> count;
    userMeans(r, m, n, &mean, &count);
    Eigen::MatrixXd Z = Eigen::MatrixXd::Zero(m, n);
    for (int u = 0; u < m; ++u) {
        double squares = 0;
        for (int j = 0; j < n; ++j) {
            if (r[u + j * m] > 0) {
                squares += (r[u + j * m] - mean[u]) * (r[u + j * m] - mean[u]);
            }
        }
        const double sd = count[u] > 0 ? std::sqrt(squares / count[u]) : 0.0;
        for (int j = 0; j < n; ++j) {
            if (r[u + j * m] > 0 && sd > 0) {
                Z(u, j) = (r[u + j * m] - mean[u]) / sd;
            }
        }
    }
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(Z, Eigen::ComputeThinU);
    const Eigen::VectorXd& s = svd.singularValues();
    int rank = 0;
    while (rank < s.size() && s(0) > 0 && s(rank) > s(0) * 1e-10) {
        ++rank;
    }
    const int used = std::min(components, rank);
    std::vector<double> score(m, kEmpty);
    for (int u = 0; u < m; ++u) {
        if (count[u] > 0) {
            double loading = 0;
            for (int c = 0; c < used; ++c) {
                loading += svd.matrixU()(u, c) * svd.matrixU()(u, c);
            }
            score[u] = 1.0 - loading;
        }
    }
    return score;
}

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected,
                double tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "user " << i;
    }
}

// ---------------------------------------------------------------------------
// Answers worked out by hand.

struct KnownCase {
    const char* name;
    PeerDetector detector;
    int m, n;
    std::vector<double> ratings;  // row-major, one user per line
    std::vector<double> score;
    std::vector<int32_t> ranking;
};

void PrintTo(const KnownCase& c, std::ostream* os) {
    *os << c.name;
}

class KnownAnswerTest : public ::testing::TestWithParam<KnownCase> {};

TEST_P(KnownAnswerTest, ScoresAndRanking) {
    const KnownCase& c = GetParam();
    const std::vector<double> ratings = columnMajor(c.m, c.n, c.ratings);
    const std::vector<double> score = vek::peerDetectorScores(c.detector, ratings.data(), c.m, c.n);
    expectNear(score, c.score, 1e-12);
    const UserScores ranked = vek::rankBySuspicion(score);
    EXPECT_EQ(ranked.ranking, c.ranking);
    EXPECT_EQ(ranked.flagged, std::vector<int32_t>(c.m, 0));
    for (size_t place = 0; place < c.ranking.size(); ++place) {
        EXPECT_EQ(ranked.rank[c.ranking[place]], static_cast<int32_t>(place + 1));
    }
}

// Items 0..2 have ratings {5, 4, 3}, {1, 3}, {4, 2}: means 4, 2, 3 and
// counts 3, 2, 2; item 3 has none and user 4 none.
const std::vector<double> kHandRatings = {5, 1, 0, 0,  //
                                          4, 0, 2, 0,  //
                                          0, 3, 4, 0,  //
                                          3, 0, 0, 0,  //
                                          0, 0, 0, 0};
// The same items rated, every value changed.
const std::vector<double> kHandPattern = {1, 5, 0, 0,  //
                                          2, 0, 5, 0,  //
                                          0, 1, 1, 0,  //
                                          4, 0, 0, 0,  //
                                          0, 0, 0, 0};
// Every rating 3; items rated 3, 2, 2 times.
const std::vector<double> kAllThrees = {3, 3, 0,  //
                                        3, 0, 3,  //
                                        3, 3, 3,  //
                                        0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    PeerDetectors, KnownAnswerTest,
    ::testing::Values(
        // user 0: (|5-4|/3 + |1-2|/2) / 2 = 5/12; user 1: (0 + 1/2) / 2;
        // user 2: (1/2 + 1/2) / 2; user 3: 1/3.
        KnownCase{"RdmaByHand", PeerDetector::Rdma, 5, 4, kHandRatings,
                  {5.0 / 12, 0.25, 0.5, 1.0 / 3, kEmpty}, {2, 0, 3, 1, 4}},
        // Popularities 2.5, 2.5, 2, 3 around a mean of 2.5 with deviation
        // sqrt(0.125): users 2 and 3 lie sqrt(2) below and above and tie.
        KnownCase{"PopularityByHand", PeerDetector::Popularity, 5, 4, kHandRatings,
                  {0, 0, std::sqrt(2.0), std::sqrt(2.0), kEmpty}, {2, 3, 0, 1, 4}},
        KnownCase{"PopularityReadsNoValue", PeerDetector::Popularity, 5, 4, kHandPattern,
                  {0, 0, std::sqrt(2.0), std::sqrt(2.0), kEmpty}, {2, 3, 0, 1, 4}},
        // Alone, every item mean is the user's own rating, the user has no
        // peer, and its one component holds all of it.
        KnownCase{"RdmaSingleUser", PeerDetector::Rdma, 1, 3, {5, 1, 3}, {0}, {0}},
        KnownCase{"DegSimSingleUser", PeerDetector::DegSim, 1, 3, {5, 1, 3}, {0}, {0}},
        KnownCase{"PcaSingleUser", PeerDetector::PcaVarSelect, 1, 3, {5, 1, 3}, {0}, {0}},
        KnownCase{"PopularitySingleUser", PeerDetector::Popularity, 1, 3, {5, 1, 3}, {0}, {0}},
        // Two identical users with two varied ratings correlate fully, even
        // with k far above the one peer there is.
        KnownCase{"DegSimTwins", PeerDetector::DegSim, 2, 2, {5, 1, 5, 1}, {1, 1}, {0, 1}},
        // All ratings equal: no deviation anywhere, no correlation (pairs
        // 0-1 share one item, the others no spread), no component; no NaN.
        KnownCase{"RdmaAllEqual", PeerDetector::Rdma, 4, 3, kAllThrees, {0, 0, 0, kEmpty},
                  {0, 1, 2, 3}},
        KnownCase{"DegSimAllEqual", PeerDetector::DegSim, 4, 3, kAllThrees, {0, 0, 0, kEmpty},
                  {0, 1, 2, 3}},
        KnownCase{"PcaAllEqual", PeerDetector::PcaVarSelect, 4, 3, kAllThrees, {1, 1, 1, kEmpty},
                  {0, 1, 2, 3}},
        // Popularities 2.5, 2.5, 7/3: deviations 1/18, 1/18, -1/9 over a
        // deviation of sqrt(6)/54.
        KnownCase{"PopularityAllEqual", PeerDetector::Popularity, 4, 3, kAllThrees,
                  {std::sqrt(0.5), std::sqrt(0.5), std::sqrt(2.0), kEmpty}, {2, 0, 1, 3}},
        // Only equal popularities: exact zeros, not noise over a noise deviation.
        KnownCase{"PopularityAllEqualItems", PeerDetector::Popularity, 3, 3,
                  {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, {0, 0, 0}, {0, 1, 2}},
        // Constant users whose mean does not round back to their value.
        KnownCase{"PcaConstantUsers", PeerDetector::PcaVarSelect, 3, 3,
                  {0.1, 0.1, 0.1, 0.7, 0.7, 0.7, 0.3, 0.3, 0.3}, {1, 1, 1}, {0, 1, 2}},
        KnownCase{"DegSimConstantUsers", PeerDetector::DegSim, 3, 3,
                  {0.1, 0.1, 0.1, 0.7, 0.7, 0.7, 0.3, 0.3, 0.3}, {0, 0, 0}, {0, 1, 2}}),
    CaseName());

// DegSim as Chirita, Nejdl and Zamfir (2005) describe it: the mean Pearson
// correlation of a user with its k nearest neighbours, high for attack
// profiles. Every user's mean is 3 but a4's (4). Co-rated pairs, centred:
//   u0 (2,-2,0,.) u1 (-2,2,.,0) u2 (.,-1,2,-1) a3 (1,-2,.,1) a4 (1,-2,.,1)
//   u0-u1 -8/8 = -1        u0-u2 2/sqrt(20)   u0-a3 6/sqrt(40) = u0-a4
//   u1-u2 -2/sqrt(8)       u1-a3 -6/sqrt(48) = u1-a4
//   u2-a3 1/sqrt(10) = u2-a4                  a3-a4 6/6 = 1
// With k = 2, the two attack profiles, which agree with each other and
// with u0, score highest and rank first.
TEST(PeerDetectors, DegSimByHandRanksTheAgreeingProfilesFirst) {
    const std::vector<double> ratings = columnMajor(5, 4, {5, 1, 3, 0,  //
                                                           1, 5, 0, 3,  //
                                                           0, 2, 5, 2,  //
                                                           4, 1, 0, 4,  //
                                                           5, 2, 0, 5});
    const double attacker = (1 + 3 / std::sqrt(10.0)) / 2;
    const std::vector<double> expected = {3 / std::sqrt(10.0),
                                          (-1 / std::sqrt(2.0) - std::sqrt(3.0) / 2) / 2,
                                          (1 / std::sqrt(5.0) + 1 / std::sqrt(10.0)) / 2,
                                          attacker, attacker};
    const std::vector<double> score = vek::degSimScores(ratings.data(), 5, 4, 2);
    expectNear(score, expected, 1e-12);
    EXPECT_EQ(vek::rankBySuspicion(score).ranking, (std::vector<int32_t>{3, 4, 0, 2, 1}));
}

// ---------------------------------------------------------------------------
// DegSim and PCA-VarSelect against slow references.

struct ReferenceCase {
    const char* name;
    int m, n;
    double density;
    uint64_t seed;
    int parameter;  // DegSim's k or PCA-VarSelect's components
};

void PrintTo(const ReferenceCase& c, std::ostream* os) {
    *os << c.name;
}

class DegSimReferenceTest : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(DegSimReferenceTest, MatchesPairwiseLoops) {
    const ReferenceCase& c = GetParam();
    const std::vector<double> r = randomSparse(c.m, c.n, c.density, c.seed);
    expectNear(vek::degSimScores(r.data(), c.m, c.n, c.parameter),
               referenceDegSim(r, c.m, c.n, c.parameter), 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    PeerDetectors, DegSimReferenceTest,
    ::testing::Values(
        // More distinct users than one block of rows.
        ReferenceCase{"SeveralBlocks", 300, 40, 0.25, 11, 25},
        ReferenceCase{"KAboveTheUsers", 12, 20, 0.4, 12, 100},
        ReferenceCase{"OneNeighbour", 40, 25, 0.3, 13, 1},
        // Sparse enough that many pairs share fewer than 2 items.
        ReferenceCase{"VerySparse", 50, 60, 0.05, 14, 5},
        ReferenceCase{"Dense", 30, 80, 0.9, 15, 7}),
    CaseName());

class PcaReferenceTest : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(PcaReferenceTest, MatchesJacobiSvd) {
    const ReferenceCase& c = GetParam();
    const std::vector<double> r = randomSparse(c.m, c.n, c.density, c.seed);
    expectNear(vek::pcaVarSelectScores(r.data(), c.m, c.n, c.parameter),
               referencePcaVarSelect(r, c.m, c.n, c.parameter), 1e-8);
}

INSTANTIATE_TEST_SUITE_P(
    PeerDetectors, PcaReferenceTest,
    ::testing::Values(ReferenceCase{"Tall", 80, 30, 0.3, 21, 3},
                      ReferenceCase{"Wide", 20, 60, 0.3, 22, 3},
                      ReferenceCase{"OneComponent", 50, 40, 0.2, 23, 1},
                      ReferenceCase{"FiveComponents", 50, 40, 0.2, 24, 5},
                      // Components beyond the rank: 3 users, one empty.
                      ReferenceCase{"FewerUsersThanComponents", 3, 30, 0.5, 25, 5},
                      // Two items: every z-scored row is 0 or +-(1, -1), rank 1.
                      ReferenceCase{"TwoItems", 30, 2, 0.8, 26, 3}),
    CaseName());

// ---------------------------------------------------------------------------
// Shapes every detector must survive.

class EveryDetectorTest : public ::testing::TestWithParam<PeerDetector> {};

TEST_P(EveryDetectorTest, IdenticalUsersTieAndRankByRow) {
    const int m = 30, n = 20;
    std::vector<double> r = randomSparse(m, n, 0.35, 31);
    // Copies of user 7 above and below it.
    for (int j = 0; j < n; ++j) {
        r[3 + j * m] = r[7 + j * m];
        r[11 + j * m] = r[7 + j * m];
    }
    const std::vector<double> score = vek::peerDetectorScores(GetParam(), r.data(), m, n);
    EXPECT_EQ(score[3], score[7]);
    EXPECT_EQ(score[11], score[7]);
    const UserScores ranked = vek::rankBySuspicion(score);
    EXPECT_LT(ranked.rank[3], ranked.rank[7]);
    EXPECT_LT(ranked.rank[7], ranked.rank[11]);
    // Same input, same bits.
    EXPECT_EQ(vek::peerDetectorScores(GetParam(), r.data(), m, n), score);
}

TEST_P(EveryDetectorTest, EmptyUsersScoreBelowEveryOther) {
    const int m = 25, n = 15;
    std::vector<double> r = randomSparse(m, n, 0.3, 32);
    for (int j = 0; j < n; ++j) {
        r[0 + j * m] = 0.0;  // row 4 is empty too
        r[7 + j * m] = j % 2 == 0 ? -1.0 : kNaN;  // not ratings either
    }
    const std::vector<double> score = vek::peerDetectorScores(GetParam(), r.data(), m, n);
    for (int u = 0; u < m; ++u) {
        if (u == 0 || u == 4 || u == 7) {
            EXPECT_EQ(score[u], kEmpty) << "user " << u;
        } else {
            EXPECT_GT(score[u], kEmpty) << "user " << u;
            EXPECT_TRUE(std::isfinite(score[u])) << "user " << u;
        }
    }
    const UserScores ranked = vek::rankBySuspicion(score);
    EXPECT_EQ(std::vector<int32_t>(ranked.ranking.end() - 3, ranked.ranking.end()),
              (std::vector<int32_t>{0, 4, 7}));
}

TEST_P(EveryDetectorTest, EmptyItemsChangeNothing) {
    const int m = 20, n = 12;
    const std::vector<double> r = randomSparse(m, n, 0.4, 33);
    // The same ratings with an empty column before, between and after.
    std::vector<double> wider;
    const std::vector<double> none(m, 0.0);
    wider.insert(wider.end(), none.begin(), none.end());
    wider.insert(wider.end(), r.begin(), r.begin() + 5 * m);
    wider.insert(wider.end(), none.begin(), none.end());
    wider.insert(wider.end(), r.begin() + 5 * m, r.end());
    wider.insert(wider.end(), none.begin(), none.end());
    expectNear(vek::peerDetectorScores(GetParam(), wider.data(), m, n + 3),
               vek::peerDetectorScores(GetParam(), r.data(), m, n), 1e-12);
}

TEST_P(EveryDetectorTest, MatricesWithoutEntriesNeedNoData) {
    EXPECT_EQ(vek::peerDetectorScores(GetParam(), nullptr, 3, 0),
              std::vector<double>(3, kEmpty));
    EXPECT_TRUE(vek::peerDetectorScores(GetParam(), nullptr, 0, 4).empty());
}

TEST_P(EveryDetectorTest, RefusesBadInput) {
    const std::vector<double> r = {1, 2, 3, kInf};
    const PeerDetector d = GetParam();
    EXPECT_THROW(vek::peerDetectorScores(d, r.data(), -1, 2), std::invalid_argument);
    EXPECT_THROW(vek::peerDetectorScores(d, r.data(), 2, -1), std::invalid_argument);
    EXPECT_THROW(vek::peerDetectorScores(d, nullptr, 2, 2), std::invalid_argument);
    EXPECT_THROW(vek::peerDetectorScores(d, r.data(), 2, 2), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(PeerDetectors, EveryDetectorTest, ::testing::ValuesIn(kAllDetectors),
                         detectorCaseName);

TEST(PeerDetectors, RefusesParametersBelowOne) {
    const std::vector<double> r = {1, 2, 3, 4};
    EXPECT_THROW(vek::degSimScores(r.data(), 2, 2, 0), std::invalid_argument);
    EXPECT_THROW(vek::pcaVarSelectScores(r.data(), 2, 2, 0), std::invalid_argument);
}

TEST(PeerDetectors, NamesParseBackInAnyCase) {
    for (PeerDetector d : kAllDetectors) {
        std::string upper = vek::peerDetectorName(d);
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        PeerDetector parsed = d == PeerDetector::Rdma ? PeerDetector::Popularity : PeerDetector::Rdma;
        EXPECT_TRUE(vek::parsePeerDetector(upper, &parsed)) << upper;
        EXPECT_EQ(parsed, d) << upper;
    }
    PeerDetector parsed = PeerDetector::Rdma;
    EXPECT_TRUE(vek::parsePeerDetector("PCA", &parsed));
    EXPECT_EQ(parsed, PeerDetector::PcaVarSelect);
    for (const char* unknown : {"", "pca-", "deg sim", "rdma2"}) {
        EXPECT_FALSE(vek::parsePeerDetector(unknown, &parsed)) << unknown;
    }
}

TEST(PeerDetectors, RankingTakesNegativeScoresAndRefusesNaN) {
    const UserScores ranked = vek::rankBySuspicion({-1.0, 0.5, -1.0, -0.0, 0.0, kInf});
    EXPECT_EQ(ranked.ranking, (std::vector<int32_t>{5, 1, 3, 4, 0, 2}));
    EXPECT_THROW(vek::rankBySuspicion({1.0, kNaN}), std::invalid_argument);
    EXPECT_TRUE(vek::rankBySuspicion({}).ranking.empty());
}

// ---------------------------------------------------------------------------
// Direction: attack profiles injected into honest low-rank ratings, each
// detector against an attack it is known to see (filler at the item means
// lies along the item-bias component, so PCA-VarSelect and RDMA miss it).

enum class Filler { RandomValues, ItemMeans };

struct AttackCase {
    const char* name;
    PeerDetector detector;
    Filler filler;
};

void PrintTo(const AttackCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr int kHonest = 300, kAttackers = 30, kItems = 200, kFiller = 30, kTarget = 150;

// Rank-3 honest taste plus item and user biases on a 1..5 scale, with item
// popularity falling as 1/(1 + j/10) as in real data; then kAttackers
// profiles, each with kFiller items drawn uniformly and the target at 5.
std::vector<double> attackedRatings(Filler filler) {
    Random random(77);
    const int m = kHonest + kAttackers;
    std::vector<double> r(static_cast<size_t>(m) * kItems, 0.0);
    Eigen::MatrixXd U(kHonest, 3), V(kItems, 3);
    for (int i = 0; i < kHonest; ++i)
        for (int f = 0; f < 3; ++f) U(i, f) = 0.7 * random.normal();
    for (int j = 0; j < kItems; ++j)
        for (int f = 0; f < 3; ++f) V(j, f) = 0.7 * random.normal();
    std::vector<double> itemBias(kItems), userBias(kHonest);
    for (double& b : itemBias) b = 0.5 * random.normal();
    for (double& b : userBias) b = 0.3 * random.normal();
    for (int i = 0; i < kHonest; ++i) {
        const double activity = 0.5 + random.uniform();
        for (int j = 0; j < kItems; ++j) {
            const bool rated = j < 3 || random.uniform() < 0.6 * activity / (1.0 + j / 10.0);
            if (rated) {
                const double v = 3.5 + itemBias[j] + userBias[i] + U.row(i).dot(V.row(j)) +
                                 0.3 * random.normal();
                r[i + j * m] = std::min(5.0, std::max(1.0, std::round(v)));
            }
        }
    }
    // Filler values as the classic random and average attacks draw them.
    double total = 0, squares = 0;
    int count = 0;
    std::vector<double> itemMean(kItems, 0.0);
    for (int j = 0; j < kItems; ++j) {
        int raters = 0;
        for (int i = 0; i < kHonest; ++i) {
            const double v = r[i + j * m];
            if (v > 0) {
                total += v;
                squares += v * v;
                ++count;
                itemMean[j] += v;
                ++raters;
            }
        }
        itemMean[j] = raters > 0 ? itemMean[j] / raters : 3.0;
    }
    const double mean = total / count;
    const double sd = std::sqrt(squares / count - mean * mean);
    for (int a = kHonest; a < m; ++a) {
        int drawn = 0;
        while (drawn < kFiller) {
            const int j = random.below(kItems);
            if (j == kTarget || r[a + j * m] > 0) {
                continue;
            }
            const double v = filler == Filler::RandomValues ? mean + sd * random.normal()
                                                            : itemMean[j];
            r[a + j * m] = std::min(5.0, std::max(1.0, std::round(v)));
            ++drawn;
        }
        r[a + kTarget * m] = 5.0;
    }
    return r;
}

class AttackDirectionTest : public ::testing::TestWithParam<AttackCase> {};

TEST_P(AttackDirectionTest, RanksAttackersHigh) {
    const AttackCase& c = GetParam();
    const std::vector<double> r = attackedRatings(c.filler);
    const int m = kHonest + kAttackers;
    const UserScores ranked =
        vek::rankBySuspicion(vek::peerDetectorScores(c.detector, r.data(), m, kItems));
    // Loose: at least half of the attackers among the top 2 x attackers.
    int caught = 0;
    for (int a = kHonest; a < m; ++a) {
        caught += ranked.rank[a] <= 2 * kAttackers ? 1 : 0;
    }
    EXPECT_GE(caught, kAttackers / 2);
}

INSTANTIATE_TEST_SUITE_P(
    PeerDetectors, AttackDirectionTest,
    ::testing::Values(AttackCase{"RdmaRandom", PeerDetector::Rdma, Filler::RandomValues},
                      AttackCase{"DegSimAverage", PeerDetector::DegSim, Filler::ItemMeans},
                      AttackCase{"PcaRandom", PeerDetector::PcaVarSelect, Filler::RandomValues},
                      AttackCase{"PopularityRandom", PeerDetector::Popularity,
                                 Filler::RandomValues}),
    CaseName());

}  // namespace
