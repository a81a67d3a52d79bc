// A rating-like matrix for the Windows checks and timings: integer ratings
// 1..5 from a rank-two taste with noise on a share of the entries, and
// attack profiles in the last rows (the target item at 5, filler items at
// their rounded honest mean). Integer draws and plain IEEE arithmetic only,
// so every compiler and C library gives the same bits.

#ifndef VEK_WINDOWS_HOST_RATING_LIKE_H
#define VEK_WINDOWS_HOST_RATING_LIKE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vek {
namespace windows {

struct RatingLike {
    std::size_t m = 0, n = 0;
    std::vector<double> ratings;   // m x n, column-major, 0 = missing
    std::vector<double> location;  // m x n, 1 on every attack rating
};

class Draws {
public:
    explicit Draws(uint64_t seed) : state_(seed * 2 + 1) {}
    // Uniform in [0, 1) with 53 bits.
    double next() {
        state_ = state_ * 6364136223846793005u + 1442695040888963407u;
        return static_cast<double>(state_ >> 11) * (1.0 / 9007199254740992.0);
    }

private:
    uint64_t state_;
};

inline double clampRating(double v) {
    const double r = std::floor(v + 0.5);
    return r < 1.0 ? 1.0 : (r > 5.0 ? 5.0 : r);
}

// density: share of honest entries rated; attackers: rows at the end;
// filler: share of the items each attacker rates besides the target.
inline RatingLike ratingLike(std::size_t m, std::size_t n, double density, std::size_t attackers,
                             double filler, uint64_t seed) {
    RatingLike data;
    data.m = m;
    data.n = n;
    data.ratings.assign(m * n, 0.0);
    data.location.assign(m * n, 0.0);
    Draws draws(seed);
    std::vector<double> userTaste(2 * m), itemTaste(2 * n);
    for (double& v : userTaste) {
        v = draws.next() * 2.0 - 1.0;
    }
    for (double& v : itemTaste) {
        v = draws.next() * 2.0 - 1.0;
    }
    const std::size_t honest = attackers < m ? m - attackers : 0;
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = 0; i < honest; ++i) {
            if (draws.next() < density) {
                const double taste = userTaste[2 * i] * itemTaste[2 * j] +
                                     userTaste[2 * i + 1] * itemTaste[2 * j + 1];
                data.ratings[i + j * m] = clampRating(3.4 + 1.5 * taste + (draws.next() - 0.5));
            }
        }
    }
    std::vector<double> itemMean(n, 3.0);
    for (std::size_t j = 0; j < n; ++j) {
        double sum = 0.0, count = 0.0;
        for (std::size_t i = 0; i < honest; ++i) {
            if (data.ratings[i + j * m] > 0.0) {
                sum = sum + data.ratings[i + j * m];
                count = count + 1.0;
            }
        }
        if (count > 0.0) {
            itemMean[j] = sum / count;
        }
    }
    for (std::size_t i = honest; i < m; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            double rating = 0.0;
            if (j == 0) {
                rating = 5.0;
            } else if (draws.next() < filler) {
                rating = clampRating(itemMean[j]);
            }
            if (rating > 0.0) {
                data.ratings[i + j * m] = rating;
                data.location[i + j * m] = 1.0;
            }
        }
    }
    return data;
}

}  // namespace windows
}  // namespace vek

#endif
