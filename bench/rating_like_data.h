#ifndef VEK_BENCH_RATING_LIKE_DATA_H
#define VEK_BENCH_RATING_LIKE_DATA_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

// The benchmarks' rating-like data, one recipe so that every benchmark
// sees the same matrix at the same size.
namespace benchdata {

// Uniform in [0, 1) from the top 53 bits, the same on every compiler.
inline double uniform(std::mt19937_64& engine) {
    return static_cast<double>(engine() >> 11) * (1.0 / 9007199254740992.0);
}

inline double normal(std::mt19937_64& engine) {
    const double u = 1.0 - uniform(engine);
    const double v = uniform(engine);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
}

// About 6% of the entries observed, each a rating 1..5 from user and item
// biases plus a rank-5 taste and noise; the rest 0 (missing), as a user would
// pass them to VEK.
inline std::vector<double> ratingLikeData(int32_t m, int32_t n) {
    std::mt19937_64 engine(20240501u + static_cast<uint64_t>(m) * 7919u + static_cast<uint64_t>(n));
    const int rank = 5;
    std::vector<double> userBias(m), itemBias(n), userTaste(m * rank), itemTaste(n * rank);
    for (auto& b : userBias)
        b = 0.5 * normal(engine);
    for (auto& b : itemBias)
        b = 0.7 * normal(engine);
    for (auto& t : userTaste)
        t = 0.4 * normal(engine);
    for (auto& t : itemTaste)
        t = 0.4 * normal(engine);
    std::vector<double> ratings(static_cast<size_t>(m) * n, 0.0);
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i < m; ++i) {
            if (uniform(engine) >= 0.06)
                continue;
            double r = 3.5 + userBias[i] + itemBias[j] + 0.5 * normal(engine);
            for (int q = 0; q < rank; ++q)
                r += userTaste[i * rank + q] * itemTaste[j * rank + q];
            ratings[i + static_cast<size_t>(j) * m] = std::min(5.0, std::max(1.0, std::round(r)));
        }
    }
    return ratings;
}

}  // namespace benchdata

#endif
