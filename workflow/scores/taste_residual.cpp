#include "taste_residual.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "score_cells.h"
#include "workflow/common/mixing.h"

namespace vek {
namespace {

using Matrix = Eigen::MatrixXd;
using ConstMap = Eigen::Map<const Matrix>;

// Subspace iterations after the first product: three leave the leading
// directions of a matrix whose taste stands well above its tail exact to
// far more digits than a ranking needs.
constexpr int kPowerIterations = 3;
// Directions kept beyond those asked for, so that the last ones asked for
// converge too.
constexpr int32_t kOversampling = 8;


Matrix orthonormal(const Matrix& block) {
    Eigen::HouseholderQR<Matrix> qr(block);
    return qr.householderQ() * Matrix::Identity(block.rows(), block.cols());
}

struct Triplets {
    Matrix u;                 // m x l
    Eigen::VectorXd values;   // l, largest first
    Matrix v;                 // n x l
};

Triplets leadingTriplets(const ConstMap& X, int32_t count) {
    const Eigen::Index m = X.rows(), n = X.cols();
    const Eigen::Index l = std::min<Eigen::Index>(std::min(m, n), count + kOversampling);
    Matrix start(n, l);
    for (Eigen::Index j = 0; j < l; ++j) {
        for (Eigen::Index i = 0; i < n; ++i) {
            const uint64_t bits = splitMix64(static_cast<uint64_t>(i) * 1000003ULL +
                                      static_cast<uint64_t>(j));
            start(i, j) = (bits >> 63) ? 1.0 : -1.0;
        }
    }
    Matrix q = orthonormal(X * start);
    for (int it = 0; it < kPowerIterations; ++it) {
        const Matrix z = orthonormal(X.transpose() * q);
        q = orthonormal(X * z);
    }
    const Matrix b = q.transpose() * X;  // l x n
    Eigen::JacobiSVD<Matrix> svd(b, Eigen::ComputeThinU | Eigen::ComputeThinV);
    Triplets t;
    t.u = q * svd.matrixU();
    t.values = svd.singularValues();
    t.v = svd.matrixV();
    return t;
}

}  // namespace

const char* userScoreName(UserScore score) {
    switch (score) {
        case UserScore::Residual:
            return "residual";
        case UserScore::Items:
            return "items";
        case UserScore::Sum:
            break;
    }
    return "sum";
}

bool parseUserScore(const std::string& name, UserScore* score) {
    std::string lower = name;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    UserScore parsed = UserScore::Sum;
    if (lower == "residual") {
        parsed = UserScore::Residual;
    } else if (lower == "items") {
        parsed = UserScore::Items;
    } else if (lower != "sum") {
        return false;
    }
    if (score)
        *score = parsed;
    return true;
}

std::vector<double> leadingSingularValues(const double* X, int32_t m, int32_t n, int32_t count) {
    scores::checkMatrices("leadingSingularValues", X, "X", X, "X", m, n);
    if (count <= 0 || m == 0 || n == 0)
        return {};
    const ConstMap x(X, m, n);
    const Triplets t = leadingTriplets(x, count);
    const Eigen::Index kept = std::min<Eigen::Index>(count, t.values.size());
    return std::vector<double>(t.values.data(), t.values.data() + kept);
}

int32_t tasteRank(const std::vector<double>& values) {
    if (values.empty() || !(values[0] > 0.0))
        return 0;
    const double floor = values[0] * 1e-9;
    int32_t nonZero = 0;
    while (nonZero < static_cast<int32_t>(values.size()) && values[nonZero] > floor)
        ++nonZero;
    // An exact rank within the values looked at: X holds no fits of single
    // users past it, so all of it is shared.
    if (nonZero <= 2 || nonZero < static_cast<int32_t>(values.size()))
        return nonZero;
    int32_t best = 2;
    double bestRatio = -1.0;
    for (int32_t c = 2; c < nonZero; ++c) {
        const double ratio = values[c - 1] / values[c];
        if (ratio > bestRatio) {
            bestRatio = ratio;
            best = c;
        }
    }
    return best;
}

ResidualScores residualScores(const double* X, const double* S, const double* ratings, int32_t m,
                              int32_t n, int32_t rank) {
    scores::checkMatrices("residualScores", X, "X", ratings, "ratings", m, n);
    if (m > 0 && n > 0 && S == nullptr) {
        throw std::invalid_argument("residualScores: S is null for a " + std::to_string(m) +
                                    " x " + std::to_string(n) + " matrix");
    }
    if (rank < 0) {
        throw std::invalid_argument("residualScores: the taste rank " + std::to_string(rank) +
                                    " is negative");
    }
    const std::size_t rows = static_cast<std::size_t>(m);
    std::vector<double> sum(rows, 0.0);
    std::vector<int32_t> count(rows, 0);
    std::vector<int32_t> flagged(rows, 0);
    ResidualScores result;
    if (m > 0 && n > 0) {
        const ConstMap x(X, m, n);
        const int32_t asked = rank > 0 ? rank : kTasteDirections;
        const Triplets t = leadingTriplets(x, asked);
        if (rank == 0) {
            const Eigen::Index kept = std::min<Eigen::Index>(kTasteDirections, t.values.size());
            rank = tasteRank(std::vector<double>(t.values.data(), t.values.data() + kept));
        }
        rank = static_cast<int32_t>(std::min<Eigen::Index>(rank, t.values.size()));
        // The users' side carries the singular values, so that each
        // prediction below is one dot product per rating.
        const Matrix left = t.u.leftCols(rank) * t.values.head(rank).asDiagonal();
        const Matrix right = t.v.leftCols(rank);
        for (int32_t j = 0; j < n; ++j) {
            const std::size_t column = static_cast<std::size_t>(j) * rows;
            for (int32_t i = 0; i < m; ++i) {
                const double r = ratings[column + static_cast<std::size_t>(i)];
                if (!(r > 0.0))
                    continue;
                double taste = 0.0;
                for (int32_t c = 0; c < rank; ++c) {
                    const double term = left(i, c) * right(j, c);
                    taste += term;
                }
                const double centred = r - kModuleCentre;
                const double residual = centred - taste;
                const double square = residual * residual;
                sum[i] += square;
                ++count[i];
                if (std::fabs(S[column + static_cast<std::size_t>(i)]) > 0.0)
                    ++flagged[i];
            }
        }
    }
    // An empty matrix has no direction to take, whatever was asked.
    result.tasteRank = m > 0 && n > 0 ? rank : 0;
    for (std::size_t i = 0; i < rows; ++i) {
        // A NaN residual (X not finite) must not reach the ranking.
        const double mean = count[i] > 0 ? sum[i] / count[i] : 0.0;
        sum[i] = std::isfinite(mean) ? mean : 0.0;
    }
    result.scores = rankByScore(std::move(sum), std::move(flagged));
    return result;
}

}  // namespace vek
