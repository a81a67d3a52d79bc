#ifndef VEK_BENCH_SYNTHETIC_MATRIX_H
#define VEK_BENCH_SYNTHETIC_MATRIX_H

#include <cstdint>
#include <vector>

#include "workflow/rating_files/rating_data.h"
#include "workflow/synthetic/synthetic_ratings.h"

// The benchmarks' data: the project's synthetic ratings (workflow/synthetic/, seed 1,
// the default recipe) as the dense m x n column-major matrix VEK takes, 0
// where there is no rating. The same matrix as vek_synth(m, n) in Octave,
// vek.synth(m, n) in Python and `vek synth --users m --items n` read back.
namespace benchdata {

inline std::vector<double> syntheticMatrix(int32_t m, int32_t n) {
    vek::SyntheticRatingsSpec recipe;
    recipe.users = m;
    recipe.items = n;
    return vek::ratingMatrix(vek::syntheticRatings(recipe));
}

}  // namespace benchdata

#endif
