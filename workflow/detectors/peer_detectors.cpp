#include "peer_detectors.h"

#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <Eigen/QR>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include "workflow/common/mixing.h"

namespace vek {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::MatrixXf;

// As in workflow/scores: NaN fails the comparison and so is missing.
bool isObserved(double rating) {
    return rating > 0.0;
}

void checkRatings(const char* function, const double* ratings, int32_t m, int32_t n) {
    if (m < 0 || n < 0) {
        throw std::invalid_argument(std::string(function) + ": the matrix size " +
                                    std::to_string(m) + " x " + std::to_string(n) + " is negative");
    }
    if (m > 0 && n > 0 && ratings == nullptr) {
        throw std::invalid_argument(std::string(function) + ": ratings is null for a " +
                                    std::to_string(m) + " x " + std::to_string(n) + " matrix");
    }
    const std::size_t rows = static_cast<std::size_t>(m);
    const std::size_t entries = rows * static_cast<std::size_t>(n);
    for (std::size_t k = 0; k < entries; ++k) {
        // An infinite rating would turn every mean it enters into NaN.
        if (ratings[k] == std::numeric_limits<double>::infinity()) {
            throw std::invalid_argument(std::string(function) + ": the rating at row " +
                                        std::to_string(k % rows + 1) + ", column " +
                                        std::to_string(k / rows + 1) + " is infinite");
        }
    }
}


// The users grouped by identical observed ratings. Distinct rows are
// numbered in the order of their first user, so the numbering (and every
// computation over it) does not depend on the hash.
struct DistinctRows {
    std::vector<int32_t> ofUser;  // user -> its distinct row
    std::vector<int32_t> user;    // distinct row -> its first user
    std::vector<int32_t> copies;  // distinct row -> how many users have it
};

bool sameRatings(const double* ratings, std::size_t m, std::size_t n, std::size_t a,
                 std::size_t b) {
    for (std::size_t j = 0; j < n; ++j) {
        const double x = ratings[a + j * m];
        const double y = ratings[b + j * m];
        const bool xObserved = isObserved(x);
        if (xObserved != isObserved(y) || (xObserved && x != y)) {
            return false;
        }
    }
    return true;
}

DistinctRows distinctRows(const double* ratings, std::size_t m, std::size_t n) {
    std::vector<uint64_t> hash(m, 0);
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = 0; i < m; ++i) {
            const double r = ratings[i + j * m];
            if (isObserved(r)) {
                uint64_t bits;
                std::memcpy(&bits, &r, sizeof bits);
                hash[i] = splitMix64(hash[i] ^ splitMix64(bits ^ (static_cast<uint64_t>(j) << 1)));
            }
        }
    }
    std::vector<std::size_t> order(m);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return hash[a] != hash[b] ? hash[a] < hash[b] : a < b;
    });
    // Within a run of equal hashes (users in row order), each user joins the
    // first earlier user with the same ratings, or leads a row of its own.
    std::vector<std::size_t> leader(m);
    std::vector<std::size_t> leaders;
    for (std::size_t start = 0; start < m;) {
        std::size_t end = start;
        while (end < m && hash[order[end]] == hash[order[start]]) {
            ++end;
        }
        leaders.clear();
        for (std::size_t p = start; p < end; ++p) {
            const std::size_t u = order[p];
            leader[u] = u;
            for (std::size_t l : leaders) {
                if (sameRatings(ratings, m, n, l, u)) {
                    leader[u] = l;
                    break;
                }
            }
            if (leader[u] == u) {
                leaders.push_back(u);
            }
        }
        start = end;
    }
    DistinctRows rows;
    rows.ofUser.resize(m);
    for (std::size_t u = 0; u < m; ++u) {
        if (leader[u] == u) {
            rows.ofUser[u] = static_cast<int32_t>(rows.user.size());
            rows.user.push_back(static_cast<int32_t>(u));
            rows.copies.push_back(0);
        } else {
            rows.ofUser[u] = rows.ofUser[leader[u]];
        }
        ++rows.copies[static_cast<std::size_t>(rows.ofUser[u])];
    }
    return rows;
}

// Each distinct row's rating count and mean. A row whose ratings are all
// equal gets that value as its mean exactly, so that centring leaves exact
// zeros rather than rounding noise that a later division would blow up.
struct RowMoments {
    std::vector<int32_t> count;
    std::vector<double> mean;
    std::vector<double> deviation;  // population standard deviation
};

RowMoments rowMoments(const double* ratings, std::size_t m, std::size_t n,
                      const DistinctRows& rows) {
    const std::size_t d = rows.user.size();
    RowMoments moments;
    moments.count.assign(d, 0);
    moments.mean.assign(d, 0.0);
    moments.deviation.assign(d, 0.0);
    std::vector<double> sum(d, 0.0);
    std::vector<double> low(d, 0.0);
    std::vector<double> high(d, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t r = 0; r < d; ++r) {
            const double v = ratings[static_cast<std::size_t>(rows.user[r]) + j * m];
            if (isObserved(v)) {
                if (moments.count[r] == 0 || v < low[r]) {
                    low[r] = v;
                }
                if (moments.count[r] == 0 || v > high[r]) {
                    high[r] = v;
                }
                sum[r] += v;
                ++moments.count[r];
            }
        }
    }
    for (std::size_t r = 0; r < d; ++r) {
        if (moments.count[r] > 0) {
            moments.mean[r] = low[r] == high[r] ? low[r] : sum[r] / moments.count[r];
        }
    }
    std::vector<double> squares(d, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t r = 0; r < d; ++r) {
            const double v = ratings[static_cast<std::size_t>(rows.user[r]) + j * m];
            if (isObserved(v)) {
                const double centred = v - moments.mean[r];
                squares[r] += centred * centred;
            }
        }
    }
    for (std::size_t r = 0; r < d; ++r) {
        if (moments.count[r] > 0 && low[r] != high[r]) {
            moments.deviation[r] = std::sqrt(squares[r] / moments.count[r]);
        }
    }
    return moments;
}

// The k largest values pushed, as a min-heap.
class TopValues {
public:
    void push(double value, std::size_t k) {
        if (values_.size() < k) {
            values_.push_back(value);
            std::push_heap(values_.begin(), values_.end(), std::greater<double>());
        } else if (k > 0 && value > values_.front()) {
            std::pop_heap(values_.begin(), values_.end(), std::greater<double>());
            values_.back() = value;
            std::push_heap(values_.begin(), values_.end(), std::greater<double>());
        }
    }
    // The same copy pushed several times: at most k of them can stay.
    void push(double value, std::size_t copies, std::size_t k) {
        for (std::size_t c = 0; c < std::min(copies, k); ++c) {
            push(value, k);
        }
    }
    // Summed largest first, so the sum does not depend on the heap's layout.
    double mean() {
        if (values_.empty()) {
            return 0.0;
        }
        std::sort(values_.begin(), values_.end(), std::greater<double>());
        double sum = 0.0;
        for (double v : values_) {
            sum += v;
        }
        return sum / static_cast<double>(values_.size());
    }

private:
    std::vector<double> values_;
};

MatrixXd orthonormalColumns(const MatrixXd& V) {
    const Eigen::HouseholderQR<MatrixXd> qr(V);
    return qr.householderQ() * MatrixXd::Identity(V.rows(), V.cols());
}

// The first `wanted` left singular vectors of Y (fewer when its numerical
// rank is smaller), by subspace iteration on Y Y^T with a Rayleigh-Ritz step
// each round: only a few vectors are needed, and forming and decomposing an
// m x m or n x n Gram matrix would cost minutes at MovieLens-1M size. The
// start block is fixed, so the result is the same on every run.
MatrixXd leadingLeftSingularVectors(const MatrixXd& Y, Index wanted) {
    const Index p = std::min(Y.rows(), Y.cols());
    if (p == 0) {
        return MatrixXd(Y.rows(), 0);
    }
    // Extra vectors speed convergence: the error falls as (s_{b+1}/s_i)^2
    // per round.
    const Index block = std::min(p, wanted + 12);
    MatrixXd X(Y.rows(), block);
    for (Index c = 0; c < block; ++c) {
        for (Index r = 0; r < Y.rows(); ++r) {
            const uint64_t bits = splitMix64(static_cast<uint64_t>(r) * 0x10001ULL +
                                             static_cast<uint64_t>(c));
            X(r, c) = static_cast<double>(bits >> 11) * 0x1.0p-52 - 1.0;
        }
    }
    X = orthonormalColumns(X);
    constexpr int kMaxRounds = 1000;
    // Noise directions of a rank-deficient Y come out near eps^2 of the
    // largest eigenvalue of Y Y^T; a real component is far above 1e-20.
    constexpr double kRankTolerance = 1e-20;
    constexpr double kResidualTolerance = 1e-12;
    for (int round = 0;; ++round) {
        MatrixXd W = Y.transpose() * X;
        const MatrixXd H = W.transpose() * W;
        const Eigen::SelfAdjointEigenSolver<MatrixXd> eigen(H);
        // Largest first.
        const MatrixXd E = eigen.eigenvectors().rowwise().reverse();
        const Eigen::VectorXd theta = eigen.eigenvalues().reverse();
        X = X * E;
        W = W * E;
        const MatrixXd V = Y * W;
        const double largest = theta(0);
        Index rank = 0;
        while (rank < std::min(wanted, block) && largest > 0.0 &&
               theta(rank) > largest * kRankTolerance) {
            ++rank;
        }
        bool converged = true;
        for (Index c = 0; c < rank && converged; ++c) {
            converged = (V.col(c) - theta(c) * X.col(c)).norm() <= kResidualTolerance * largest;
        }
        if (converged || round + 1 == kMaxRounds) {
            return X.leftCols(rank);
        }
        X = orthonormalColumns(V);
    }
}

std::string lowerCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

std::vector<double> rdmaScores(const double* ratings, int32_t m, int32_t n) {
    checkRatings("rdmaScores", ratings, m, n);
    const std::size_t rows = static_cast<std::size_t>(m);
    std::vector<double> sum(rows, 0.0);
    std::vector<int32_t> rated(rows, 0);
    // Column by column, so each user's terms are added in item order.
    for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
        const double* column = ratings + j * rows;
        double total = 0.0;
        int32_t count = 0;
        for (std::size_t i = 0; i < rows; ++i) {
            if (isObserved(column[i])) {
                total += column[i];
                ++count;
            }
        }
        if (count == 0) {
            continue;
        }
        const double mean = total / count;
        for (std::size_t i = 0; i < rows; ++i) {
            if (isObserved(column[i])) {
                sum[i] += std::fabs(column[i] - mean) / count;
                ++rated[i];
            }
        }
    }
    std::vector<double> score(rows, kNoRatingSuspicion);
    for (std::size_t i = 0; i < rows; ++i) {
        if (rated[i] > 0) {
            score[i] = sum[i] / rated[i];
        }
    }
    return score;
}

std::vector<double> degSimScores(const double* ratings, int32_t m, int32_t n,
                                 int32_t neighbours) {
    checkRatings("degSimScores", ratings, m, n);
    if (neighbours < 1) {
        throw std::invalid_argument("degSimScores: neighbours is " + std::to_string(neighbours) +
                                    ", not at least 1");
    }
    const std::size_t users = static_cast<std::size_t>(m);
    const std::size_t items = static_cast<std::size_t>(n);
    std::vector<double> score(users, kNoRatingSuspicion);
    if (users == 0) {
        return score;
    }
    const DistinctRows rows = distinctRows(ratings, users, items);
    const RowMoments moments = rowMoments(ratings, users, items, rows);
    const std::size_t d = rows.user.size();
    const Index dRows = static_cast<Index>(d);
    const Index nCols = static_cast<Index>(items);

    // Centred ratings A (0 where missing), their squares and the mask. The
    // pair (a, b) then has numerator (A A^T)(a, b) and co-rated sums of
    // squares (A.^2 M^T)(a, b) and (M A.^2^T)(a, b).
    MatrixXd A = MatrixXd::Zero(dRows, nCols);
    MatrixXd A2 = MatrixXd::Zero(dRows, nCols);
    MatrixXd M = MatrixXd::Zero(dRows, nCols);
    // Co-rated counts in single precision: sums of 0s and 1s, and whether one
    // reaches 2 comes out right under any rounding of such sums.
    MatrixXf Mf = MatrixXf::Zero(dRows, nCols);
    for (Index j = 0; j < nCols; ++j) {
        for (Index r = 0; r < dRows; ++r) {
            const double v =
                ratings[static_cast<std::size_t>(rows.user[r]) + static_cast<std::size_t>(j) * users];
            if (isObserved(v)) {
                const double centred = v - moments.mean[r];
                A(r, j) = centred;
                A2(r, j) = centred * centred;
                M(r, j) = 1.0;
                Mf(r, j) = 1.0f;
            }
        }
    }

    const std::size_t k = std::min(static_cast<std::size_t>(neighbours), users - 1);
    std::vector<TopValues> top(d);
    // Pairs (a, b) with b <= a, a block of rows a at a time: each pair once,
    // and memory of a block, not of the m x m matrices.
    constexpr Index kBlock = 256;
    MatrixXd numerator, ownSquares, otherSquares;
    MatrixXf coRated;
    for (Index b0 = 0; b0 < dRows && k > 0; b0 += kBlock) {
        const Index height = std::min(kBlock, dRows - b0);
        const Index width = b0 + height;
        numerator.noalias() = A.middleRows(b0, height) * A.topRows(width).transpose();
        ownSquares.noalias() = A2.middleRows(b0, height) * M.topRows(width).transpose();
        otherSquares.noalias() = M.middleRows(b0, height) * A2.topRows(width).transpose();
        coRated.noalias() = Mf.middleRows(b0, height) * Mf.topRows(width).transpose();
        for (Index b = 0; b < width; ++b) {
            for (Index local = 0; local < height; ++local) {
                const Index a = b0 + local;
                if (b > a) {
                    continue;
                }
                double similarity = 0.0;
                if (coRated(local, b) >= 2.0f) {
                    const double denominator = ownSquares(local, b) * otherSquares(local, b);
                    if (denominator > 0.0) {
                        similarity = numerator(local, b) / std::sqrt(denominator);
                        similarity = std::min(1.0, std::max(-1.0, similarity));
                    }
                }
                const std::size_t ua = static_cast<std::size_t>(a);
                const std::size_t ub = static_cast<std::size_t>(b);
                if (a == b) {
                    // The user's own copies are its neighbours too.
                    top[ua].push(similarity, static_cast<std::size_t>(rows.copies[ua]) - 1, k);
                } else {
                    top[ua].push(similarity, static_cast<std::size_t>(rows.copies[ub]), k);
                    top[ub].push(similarity, static_cast<std::size_t>(rows.copies[ua]), k);
                }
            }
        }
    }
    std::vector<double> rowScore(d, kNoRatingSuspicion);
    for (std::size_t r = 0; r < d; ++r) {
        if (moments.count[r] > 0) {
            rowScore[r] = top[r].mean();
        }
    }
    for (std::size_t u = 0; u < users; ++u) {
        score[u] = rowScore[static_cast<std::size_t>(rows.ofUser[u])];
    }
    return score;
}

std::vector<double> pcaVarSelectScores(const double* ratings, int32_t m, int32_t n,
                                       int32_t components) {
    checkRatings("pcaVarSelectScores", ratings, m, n);
    if (components < 1) {
        throw std::invalid_argument("pcaVarSelectScores: components is " +
                                    std::to_string(components) + ", not at least 1");
    }
    const std::size_t users = static_cast<std::size_t>(m);
    const std::size_t items = static_cast<std::size_t>(n);
    std::vector<double> score(users, kNoRatingSuspicion);
    if (users == 0) {
        return score;
    }
    const DistinctRows rows = distinctRows(ratings, users, items);
    const RowMoments moments = rowMoments(ratings, users, items, rows);
    const std::size_t d = rows.user.size();
    const Index dRows = static_cast<Index>(d);
    const Index nCols = static_cast<Index>(items);

    // The z-scores of the distinct rows, each weighted by the square root of
    // its copies: Z Z^T of all users and Y Y^T of these share their nonzero
    // eigenvalues, and a user's coefficient is its row's divided by that
    // root.
    MatrixXd Y = MatrixXd::Zero(dRows, nCols);
    for (Index j = 0; j < nCols; ++j) {
        for (Index r = 0; r < dRows; ++r) {
            if (moments.deviation[r] == 0.0) {
                continue;
            }
            const double v =
                ratings[static_cast<std::size_t>(rows.user[r]) + static_cast<std::size_t>(j) * users];
            if (isObserved(v)) {
                Y(r, j) = (v - moments.mean[r]) / moments.deviation[r] *
                          std::sqrt(static_cast<double>(rows.copies[r]));
            }
        }
    }
    const MatrixXd U = leadingLeftSingularVectors(Y, components);
    for (std::size_t u = 0; u < users; ++u) {
        const Index r = rows.ofUser[u];
        if (moments.count[r] == 0) {
            continue;
        }
        double loading = 0.0;
        for (Index c = 0; c < U.cols(); ++c) {
            loading += U(r, c) * U(r, c);
        }
        loading /= rows.copies[r];
        score[u] = std::max(0.0, 1.0 - loading);
    }
    return score;
}

std::vector<double> popularityScores(const double* ratings, int32_t m, int32_t n) {
    checkRatings("popularityScores", ratings, m, n);
    const std::size_t rows = static_cast<std::size_t>(m);
    // Counts and their sums are integers well below 2^53: exact in double.
    std::vector<double> total(rows, 0.0);
    std::vector<int32_t> rated(rows, 0);
    for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
        const double* column = ratings + j * rows;
        double count = 0.0;
        for (std::size_t i = 0; i < rows; ++i) {
            count += isObserved(column[i]) ? 1.0 : 0.0;
        }
        for (std::size_t i = 0; i < rows; ++i) {
            if (isObserved(column[i])) {
                total[i] += count;
                ++rated[i];
            }
        }
    }
    std::vector<double> popularity(rows, 0.0);
    double sum = 0.0;
    int32_t raters = 0;
    double first = 0.0;
    bool allEqual = true;
    for (std::size_t i = 0; i < rows; ++i) {
        if (rated[i] > 0) {
            popularity[i] = total[i] / rated[i];
            if (raters == 0) {
                first = popularity[i];
            }
            allEqual = allEqual && popularity[i] == first;
            sum += popularity[i];
            ++raters;
        }
    }
    std::vector<double> score(rows, kNoRatingSuspicion);
    if (raters == 0) {
        return score;
    }
    const double mean = sum / raters;
    double squares = 0.0;
    for (std::size_t i = 0; i < rows; ++i) {
        if (rated[i] > 0) {
            squares += (popularity[i] - mean) * (popularity[i] - mean);
        }
    }
    const double deviation = std::sqrt(squares / raters);
    for (std::size_t i = 0; i < rows; ++i) {
        if (rated[i] > 0) {
            // Equal popularities give exact zeros, not rounding noise over a
            // deviation of rounding noise.
            score[i] = allEqual || deviation == 0.0 ? 0.0 : std::fabs(popularity[i] - mean) / deviation;
        }
    }
    return score;
}

const char* peerDetectorName(PeerDetector detector) {
    switch (detector) {
        case PeerDetector::Rdma:
            return "rdma";
        case PeerDetector::DegSim:
            return "degsim";
        case PeerDetector::PcaVarSelect:
            return "pca-varselect";
        case PeerDetector::Popularity:
            return "popularity";
    }
    return "unknown";
}

bool parsePeerDetector(const std::string& name, PeerDetector* detector) {
    const std::string lower = lowerCase(name);
    for (PeerDetector candidate : {PeerDetector::Rdma, PeerDetector::DegSim,
                                   PeerDetector::PcaVarSelect, PeerDetector::Popularity}) {
        if (lower == peerDetectorName(candidate)) {
            *detector = candidate;
            return true;
        }
    }
    if (lower == "pca") {
        *detector = PeerDetector::PcaVarSelect;
        return true;
    }
    return false;
}

std::vector<double> peerDetectorScores(PeerDetector detector, const double* ratings, int32_t m,
                                       int32_t n) {
    switch (detector) {
        case PeerDetector::Rdma:
            return rdmaScores(ratings, m, n);
        case PeerDetector::DegSim:
            return degSimScores(ratings, m, n);
        case PeerDetector::PcaVarSelect:
            return pcaVarSelectScores(ratings, m, n);
        case PeerDetector::Popularity:
            return popularityScores(ratings, m, n);
    }
    throw std::invalid_argument("peerDetectorScores: unknown detector " +
                                std::to_string(static_cast<int>(detector)));
}

UserScores rankBySuspicion(const std::vector<double>& suspicion) {
    if (suspicion.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::invalid_argument("rankBySuspicion: " + std::to_string(suspicion.size()) +
                                    " users are more than a ranking can number");
    }
    for (std::size_t i = 0; i < suspicion.size(); ++i) {
        if (std::isnan(suspicion[i])) {
            throw std::invalid_argument("rankBySuspicion: the score of row " +
                                        std::to_string(i + 1) + " is NaN");
        }
    }
    // No NaN: rankByScore orders totally; with no flags, ties go by row.
    return rankByScore(suspicion, std::vector<int32_t>(suspicion.size(), 0));
}

}  // namespace vek
